#pragma once
// Handing an exception to the processing: on a processing thread of its own
// while the faulting thread waits, answering its messages and running what
// must run on it.
#include <windows.h>

#include <cstdint>
#include <string>

namespace RevavaRez {

// The result of ProcessException (1: passed on) or 1 when nothing was
// processed, 0 for an exception already being processed on this thread.
// context, framePointer and stackTop may be none: the faulting thread's own
// are taken. A thread that does not wait for the processing gives a copy of
// its stack from framePointer up, taken while it stood still; the report
// reads its stack there. Nothing is processed while another thread keeps
// the loader lock for longer than a short bound. Never raises.
uint8_t DispatchException(void* object, uintptr_t address, bool languageRaise, uint8_t handlerKind, HMODULE module,
                          uint8_t raiserType, const void* context, uintptr_t framePointer, uintptr_t stackTop,
                          const uint8_t* stackCopy = nullptr, size_t stackCopySize = 0);

// The object is the one the last processing on this thread was given, and
// the thread has raised nothing since: an uncaught exception that is that
// object is the same exception, reported already.
bool ProcessedOnThisThread(const void* object);

// The thread is the one a processing runs on now.
bool IsProcessingThread(DWORD threadID);

// What the faulting thread does meanwhile when a library dialog is up: at
// most 11 messages of its queue, input dropped with a beep. False once a
// dispatch raised or faulted: the caller pumps no more during this wait, and
// the thread goes on with it. A "WM_QUIT"
// met is kept in quitCode, for the caller to post again after the wait.
bool PumpWaitingMessages(bool& quitSeen, int& quitCode);

// The message prefix of an exception that left a safecall method.
extern const char kSafeCallPrefix[];
bool IsSafeCallException(const void* object);
// Prefixes the message once; objects that are not this system's
// Exception are left alone.
void TagSafeCallException(void* object);

// The class name of the focused window (remembered with the cursor for the
// screenshot's frame), and its text, "*" for every character of a password
// edit.
std::string FocusedWindowClass();
std::string FocusedWindowText();

}  // namespace RevavaRez
