#pragma once
// A stack overflow leaves its thread too little stack for anything of the
// report: once nothing of the program has caught it, the thread hands its
// record and context to a thread of the library that waits for them with a
// stack of its own, and waits itself while that thread reports it.
#include <windows.h>

namespace RevavaRez {

// Starts the waiting thread; nothing happens when it cannot start. An
// overflow is handed over only once that thread runs: one that comes
// earlier (a library's attach holds the loader lock, which keeps it from
// starting) is left to the system. Stop takes it away again.
void StartStackOverflowRelay();
void StopStackOverflowRelay();

// Gives the calling thread the stack that the unhandled-exception filter
// needs to hand an overflow over; for the threads the library tracks.
void GuaranteeOverflowStack();

// On the overflowing thread, from the unhandled-exception filter: an
// overflow nothing of the program caught. Does not return when the library
// reported it (the thread, or for the main thread the program, ends as
// after any other uncaught fault). False when the library leaves it to the
// system: it does not report it (handling off, the thread excluded, the
// class filtered, a handler passed it on), or the relay is not running, or
// the report stands still past the bound while the thread waits.
bool HandOverUncaughtOverflow(EXCEPTION_POINTERS* pointers);

}  // namespace RevavaRez
