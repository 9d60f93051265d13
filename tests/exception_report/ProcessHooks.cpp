/*
 * Reads the PE import tables of a module, in this process or another, through ReadProcessMemory.
 * It finds the address each routine imported by name from a given DLL currently holds, narrows
 * that to the six listed kernel32 routines, and compares those with kernel32's exports in this
 * process. It also reads back the current unhandled-exception filter and lists the thread ids of
 * this process.
 */
#include "ProcessHooks.h"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace brx_test {

const char* const kHookedKernelRoutines[6] = {"RaiseException", "RtlUnwind",    "WriteFile",
                                              "CreateThread",   "ResumeThread", "ExitThread"};

namespace {

// Succeeds only when the whole value was read.
template <typename T>
bool Read(HANDLE process, uintptr_t address, T& value) {
  SIZE_T read = 0;
  return ReadProcessMemory(process, reinterpret_cast<const void*>(address), &value, sizeof value, &read) &&
         read == sizeof value;
}

// Reads one byte at a time and stops at a null, a failed read, or 256 characters. A name running
// into unreadable memory ends where the reading stopped.
std::string ReadName(HANDLE process, uintptr_t address) {
  std::string name;
  for (char c = 0; name.size() < 256 && Read(process, address + name.size(), c) && c != 0;) name += c;
  return name;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

std::map<std::string, uint64_t> ImportedEntries(HANDLE process, const void* module, const std::string& dll) {
  std::map<std::string, uint64_t> entries;
  const auto base = reinterpret_cast<uintptr_t>(module);
  int32_t headers = 0;
  uint16_t magic = 0;
  // Offset 60 holds the PE header's offset; 24 bytes past it begins the optional header, whose
  // magic 0x20B marks a 64-bit image.
  if (base == 0 || !Read(process, base + 60, headers) || !Read(process, base + headers + 24, magic))
    return entries;
  const bool wide = magic == 0x20B;
  // The import directory is data directory 1.
  const uintptr_t directoryAt = base + headers + 24 + (wide ? 112 : 96) + 8;
  uint32_t directory = 0;
  if (!Read(process, directoryAt, directory) || directory == 0) return entries;
  const size_t entrySize = wide ? 8 : 4;
  // Import descriptors are 20 bytes each: fields[0] is the lookup table, fields[3] the DLL name,
  // and fields[4] the address table. A zero name ends the list.
  for (uintptr_t descriptor = base + directory;; descriptor += 20) {
    uint32_t fields[5] = {};
    if (!Read(process, descriptor, fields) || fields[3] == 0) break;
    if (Lower(ReadName(process, base + fields[3])) != Lower(dll)) continue;
    // The lookup table names what the address table holds; an image bound
    // without one has only the address table, whose names are gone.
    const uint32_t lookup = fields[0] != 0 ? fields[0] : fields[4];
    for (size_t i = 0;; ++i) {
      uint64_t named = 0, entry = 0;
      // Each entry is read into a zeroed 64-bit value, so a 4-byte entry fills only the low half
      // on little-endian Windows. A zero lookup entry ends the table.
      if (!ReadProcessMemory(process, reinterpret_cast<const void*>(base + lookup + i * entrySize), &named,
                             entrySize, nullptr) ||
          !ReadProcessMemory(process, reinterpret_cast<const void*>(base + fields[4] + i * entrySize), &entry,
                             entrySize, nullptr) ||
          named == 0)
        break;
      const uint64_t ordinalFlag = wide ? 0x8000000000000000ull : 0x80000000ull;
      // Imports by ordinal carry no name and are skipped.
      if ((named & ordinalFlag) != 0) continue;
      // A name entry points to a two-byte hint followed by the name, hence the +2.
      entries[ReadName(process, base + static_cast<uint32_t>(named) + 2)] = entry;
    }
  }
  return entries;
}

std::map<std::string, uint64_t> HookedKernelEntries(HANDLE process, const void* module) {
  // Routines the module does not import from kernel32 are left out rather than entered as zero.
  std::map<std::string, uint64_t> all = ImportedEntries(process, module, "kernel32.dll"), hooked;
  for (const char* name : kHookedKernelRoutines)
    if (all.count(name) != 0) hooked[name] = all[name];
  return hooked;
}

// Compares against GetProcAddress in this process. For example, a patched WriteFile gives
// "WriteFile", and two differing routines give "A,B" in map order.
std::string EntriesNotKernels(const std::map<std::string, uint64_t>& entries) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  std::string differing;
  for (const auto& entry : entries)
    if (entry.second != reinterpret_cast<uintptr_t>(GetProcAddress(kernel, entry.first.c_str())))
      differing += (differing.empty() ? "" : ",") + entry.first;
  return differing;
}

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  // The filter can only be read by swapping it out, so it is replaced with null and put straight
  // back.
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> threads;
  // The snapshot covers the threads of every process, so entries are filtered by this process's
  // id. The result is empty when the snapshot fails.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
  CloseHandle(snapshot);
  return threads;
}

}  // namespace brx_test
