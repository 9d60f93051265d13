#pragma once
// A stack overflow leaves its thread too little stack for anything of the
// report: the thread hands its record and context at once to a thread of
// the library that waits for them with a stack of its own, and waits
// itself until that thread has reported the exception for it.

namespace RevavaRez {

// Starts the waiting thread and puts the first-chance handler that hands
// the overflow over in place; nothing happens when the thread cannot start.
// Stop takes both away again.
void StartStackOverflowRelay();
void StopStackOverflowRelay();

}  // namespace RevavaRez
