#pragma once
// What a library's start-up may change in a process, as a test reads it: a
// loaded module's import address table for the routines it imports from
// one library (read through ReadProcessMemory, so that another process's
// modules read as this one's), the unhandled-exception filter and the
// process's threads.
#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace brx_test {

// The kernel32.dll routines the library hooks in import tables.
extern const char* const kHookedKernelRoutines[6];

// Name to entry for every routine imported by name from dll (compared
// without case); empty when the image cannot be read.
std::map<std::string, uint64_t> ImportedEntries(HANDLE process, const void* module, const std::string& dll);
// The same for the hooked kernel32.dll routines only.
std::map<std::string, uint64_t> HookedKernelEntries(HANDLE process, const void* module);
// Each hooked routine a module imports with kernel32's own address: its
// entry is untouched ("" when all of them are).
std::string EntriesNotKernels(const std::map<std::string, uint64_t>& entries);

// The current filter, read by setting it back.
LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter();
// The IDs of this process's threads.
std::set<DWORD> ThreadsOfThisProcess();

}  // namespace brx_test
