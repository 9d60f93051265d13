#pragma once
// What a loaded module's import address table holds for the routines it
// imports from one library, read through ReadProcessMemory, so that a test
// reads another process's modules as it reads its own.
#include <windows.h>

#include <cstdint>
#include <map>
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

}  // namespace brx_test
