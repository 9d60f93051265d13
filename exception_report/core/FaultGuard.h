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

// The check the library makes before it reads memory that is not its own
// (ReadableLength). Tests point it at one that also says yes for memory that
// is gone, as when another thread frees it between the check and the read.
using TReadableLengthCheck = size_t (*)(const void* address, size_t wanted);
extern TReadableLengthCheck ReadCheck;

// Copies size bytes from memory that may vanish meanwhile; false, with to
// left in any state, when the check refuses them or the copy faults.
bool CopyReadable(void* to, const void* from, size_t size);

}  // namespace RevavaRez
