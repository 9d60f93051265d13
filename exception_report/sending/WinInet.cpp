/*
 * Loads wininet.dll on demand, resolves its sixteen entry points into one shared table and counts
 * loads so that several callers share one library. LoadWinInet, UnloadWinInet and WinInetLoaded
 * take one mutex around the handle, the count and the table. WinInet reads the table without it.
 */
#include "sending/WinInet.h"

#include <mutex>

namespace RevavaRez {

namespace {

std::mutex Lock;
HMODULE Library = nullptr;
int Loads = 0;
TWinInet EntryPoints = {};

template <class T>
bool Find(HMODULE library, const char* name, T& entry) {
  entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return entry != nullptr;
}

bool FindAll(HMODULE library, TWinInet& e) {
  // The && chain stops at the first missing name, leaving later fields unset; the caller then
  // discards the whole table.
  return Find(library, "InternetOpenA", e.InternetOpenA) &&
         Find(library, "InternetConnectA", e.InternetConnectA) &&
         Find(library, "HttpOpenRequestA", e.HttpOpenRequestA) &&
         Find(library, "HttpAddRequestHeadersA", e.HttpAddRequestHeadersA) &&
         Find(library, "HttpSendRequestA", e.HttpSendRequestA) &&
         Find(library, "HttpSendRequestExA", e.HttpSendRequestExA) &&
         Find(library, "InternetWriteFile", e.InternetWriteFile) &&
         Find(library, "HttpEndRequestA", e.HttpEndRequestA) &&
         Find(library, "HttpQueryInfoA", e.HttpQueryInfoA) &&
         Find(library, "InternetCloseHandle", e.InternetCloseHandle) &&
         Find(library, "InternetSetOptionA", e.InternetSetOptionA) &&
         Find(library, "FtpOpenFileA", e.FtpOpenFileA) &&
         Find(library, "InternetGetLastResponseInfoA", e.InternetGetLastResponseInfoA) &&
         Find(library, "InternetOpenUrlA", e.InternetOpenUrlA) &&
         Find(library, "InternetReadFile", e.InternetReadFile) &&
         Find(library, "InternetGetConnectedState", e.InternetGetConnectedState);
}

}  // namespace

bool LoadWinInet() {
  std::lock_guard<std::mutex> guard(Lock);
  // A later load only bumps the count; the library and table are already in place.
  if (Loads > 0) {
    ++Loads;
    return true;
  }
  HMODULE library = LoadLibraryA("wininet.dll");
  if (!library) return false;
  // Filled in a local so that a failed lookup leaves the shared table untouched.
  TWinInet found = {};
  if (!FindAll(library, found)) {
    FreeLibrary(library);
    return false;
  }
  Library = library;
  EntryPoints = found;
  Loads = 1;
  return true;
}

bool UnloadWinInet() {
  std::lock_guard<std::mutex> guard(Lock);
  if (Loads == 0) return false;
  // Example: two loads and then two unloads; the first unload leaves Loads at 1 and returns true,
  // and the second frees the library.
  if (--Loads > 0) return true;
  // Cleared before the free so that a read of the table afterwards finds null pointers.
  EntryPoints = TWinInet{};
  const bool freed = FreeLibrary(Library) != FALSE;
  Library = nullptr;
  return freed;
}

const TWinInet& WinInet() { return EntryPoints; }

bool WinInetLoaded() {
  std::lock_guard<std::mutex> guard(Lock);
  return Loads > 0;
}

}  // namespace RevavaRez
