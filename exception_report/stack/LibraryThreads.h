#pragma once
// The library's own threads (processing, freeze watch, send dialog, send):
// all start at one procedure, which the thread tracking knows and keeps no
// record of.
#include <windows.h>

namespace RevavaRez {

// A thread of the library, started at once or suspended; null when it
// could not be created. The body runs with what it raises swallowed. With
// a module reference (from ReferenceThisLibrary), the thread owns it once
// its body has run and gives it back on its way out, past this module's
// code and after its own start is freed; until then, and when no thread
// was made, it stays the caller's.
HANDLE StartLibraryThread(DWORD (*body)(void*), void* parameter, bool suspended = false, DWORD* threadID = nullptr,
                          HMODULE giveBack = nullptr);
class TThreadStartGate;

// As StartLibraryThread, suspended, but at a start gate of its own, which
// CancelUnbegunLibraryThread may close before the thread begins. The kernel
// makes it past the thread-tracking hook. Sets gate unless it returns null;
// the caller frees the gate once the thread is known past it (or ended).
HANDLE StartCancellableLibraryThread(DWORD (*body)(void*), void* parameter, DWORD* threadID, TThreadStartGate*& gate);
// True when that thread had not begun and never will: it ends with exit code
// 1 touching nothing of this module, and its start is freed here. Its gate
// must then stay allocated. False when it has begun.
bool CancelUnbegunLibraryThread(TThreadStartGate* gate);
// The start address every library thread but a cancellable one has.
LPTHREAD_START_ROUTINE LibraryThreadProcedure();

using TResumeThread = DWORD(WINAPI*)(HANDLE);
// The system's own routine, past the import hook that tracks resumes;
// fetched from kernel32.dll by name when null.
extern TResumeThread OriginalResumeThread;

// A reference on this module for a thread it starts, so that an unload
// waits for the thread's end: given back with FreeLibraryAndExitThread.
// Null in the main program, which stays loaded anyway.
HMODULE ReferenceThisLibrary();

// Resumes past the hook, for the library's own short suspensions of a
// thread (to read its context and stack): the hook allocates and takes
// the list's lock, which the suspended thread may hold.
DWORD ResumeThreadUntracked(HANDLE thread);

}  // namespace RevavaRez
