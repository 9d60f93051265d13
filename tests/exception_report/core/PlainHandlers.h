#pragma once
// Handlers as a program built without -fnon-call-exceptions has them: their
// unwind tables cover calls that may throw, not the instructions that fault.

// Each holds an object with a destructor (so its frame has cleanups) and
// faults: in its own frame, or in a callee the compiler knew cannot throw.
void PlainFaultsInItsOwnFrame(void*);
void PlainCallsANoThrowCalleeThatFaults(void*);
// How many of their objects were destroyed.
extern int PlainDestroyed;
