#pragma once
// Running code that may fault, and reading memory that may vanish, without
// letting a fault end the thread: the reporting calls the user's handlers
// and reads other threads' memory while it holds its locks.
#include <cstddef>
#include <cstdint>

namespace RevavaRez {

// Runs procedure(argument) and answers true when it returned. A system
// exception that nothing inside it handles (an access violation, a division
// by zero, a raise no handler of its own takes) ends the procedure instead of
// the thread; a C++ exception it lets out is swallowed as well. Either way
// the answer is false and code (when given) receives the system exception's
// code, 0 for a C++ exception. Handlers inside the procedure come first, as
// they would without the guard. Its frames are left as they stood, not
// unwound: no destructor of theirs runs, and what they held stays held, so
// only code that owns nothing the rest of the program waits for belongs
// inside.
bool RunFaultGuarded(void (*procedure)(void*), void* argument, uint32_t* code = nullptr);

// How RunUnwindingGuarded's procedure ended.
enum class TGuardedEnd {
  Returned,
  // It faulted, raised or threw, and its frames were unwound.
  Failed,
  // It faulted where its frames could not be unwound; they were left as
  // they stood.
  Abandoned,
};

// The same for the program's own code (its event handlers, its window
// procedures), which may hold what the rest of the program waits for. A
// system exception that nothing inside handles becomes a C++ exception at
// its own place, so that the frames up to the guard unwind, their
// destructors run and their locks are let go, before it is swallowed. (Only
// code built with -fnon-call-exceptions has cleanups for the faulting
// instruction's own frame.) Where the frames cannot be unwound (code without
// unwind data on the way, a frame whose table has no entry for the place it
// stands at, which the C++ unwinder would end the program in, a stack
// overflow, a second fault while they unwind) they are abandoned as RunFaultGuarded abandons them (on i686 the
// frames below the first without unwind data still unwind), the answer
// is Abandoned and FramesAbandoned answers true from then on: what they
// held may never be let go, and the caller ends the program once its report
// is on disk. code (when given) receives the system exception's code, 0
// for a C++ exception and for a return.
TGuardedEnd RunUnwindingGuarded(void (*procedure)(void*), void* argument, uint32_t* code = nullptr);
bool FramesAbandoned();
// For a guard of another kind that had to leave the program's frames as they
// stood (a stack overflow brought back to a point taken before them).
void NoteFramesAbandoned();

// The check the library makes before it reads memory that is not its own
// (ReadableLength). Tests point it at one that also says yes for memory that
// is gone, as when another thread frees it between the check and the read.
using TReadableLengthCheck = size_t (*)(const void* address, size_t wanted);
extern TReadableLengthCheck ReadCheck;

// Copies size bytes from memory that may vanish meanwhile; false, with to
// left in any state, when the check refuses them or the copy faults.
bool CopyReadable(void* to, const void* from, size_t size);

}  // namespace RevavaRez
