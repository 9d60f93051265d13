#pragma once
// Starting programs from the tests. Wine now and then fails to set up a new
// process before any of its code runs: the new process cannot map its
// shared user data (another mapping already holds that address) and ends,
// and CreateProcess fails with ERROR_INTERNAL_ERROR. Such a start is made
// again, a few times at most; nothing of the program ran, so no outcome is
// hidden. Every other failure is the caller's to see.
#include <windows.h>

#include <functional>

namespace brx_test {

// Attempts in all before a start that keeps failing so is given up.
constexpr int kProcessStartAttempts = 4;

// Calls start until it succeeds, fails otherwise, or has failed so
// kProcessStartAttempts times; its last result, with its last error.
BOOL StartAgainWhileSetUpFails(const std::function<BOOL()>& start);

// CreateProcessW and CreateProcessA with no security attributes, through
// StartAgainWhileSetUpFails.
BOOL StartProcessW(const wchar_t* application, wchar_t* commandLine, BOOL inheritHandles, DWORD flags,
                   void* environment, const wchar_t* folder, STARTUPINFOW* startup,
                   PROCESS_INFORMATION* started);
BOOL StartProcessA(const char* application, char* commandLine, BOOL inheritHandles, DWORD flags,
                   void* environment, const char* folder, STARTUPINFOA* startup,
                   PROCESS_INFORMATION* started);

}  // namespace brx_test
