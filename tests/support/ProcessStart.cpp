/*
 * Starts processes and starts them again only while creation fails with ERROR_INTERNAL_ERROR, up
 * to kProcessStartAttempts attempts in all; every other result goes straight to the caller. The W
 * and A wrappers call CreateProcess with null security attributes inside that loop.
 */
#include "ProcessStart.h"

#include <cstdio>

namespace brx_test {

BOOL StartAgainWhileSetUpFails(const std::function<BOOL()>& start) {
  for (int attempt = 1;; ++attempt) {
    if (start()) return TRUE;
    const DWORD error = GetLastError();
    // The error is set again so the caller's GetLastError sees the failed attempt's code. With
    // four attempts, the fourth ERROR_INTERNAL_ERROR is returned as it is.
    if (error != ERROR_INTERNAL_ERROR || attempt == kProcessStartAttempts) {
      SetLastError(error);
      return FALSE;
    }
    // In the test's output, so that a run shows how often Wine failed so.
    std::fprintf(stderr, "a process start failed before the program ran (error %lu); starting it again\n",
                 static_cast<unsigned long>(error));
  }
}

BOOL StartProcessW(const wchar_t* application, wchar_t* commandLine, BOOL inheritHandles, DWORD flags,
                   void* environment, const wchar_t* folder, STARTUPINFOW* startup,
                   PROCESS_INFORMATION* started) {
  return StartAgainWhileSetUpFails([&] {
    return CreateProcessW(application, commandLine, nullptr, nullptr, inheritHandles, flags, environment,
                          folder, startup, started);
  });
}

BOOL StartProcessA(const char* application, char* commandLine, BOOL inheritHandles, DWORD flags,
                   void* environment, const char* folder, STARTUPINFOA* startup,
                   PROCESS_INFORMATION* started) {
  return StartAgainWhileSetUpFails([&] {
    return CreateProcessA(application, commandLine, nullptr, nullptr, inheritHandles, flags, environment,
                          folder, startup, started);
  });
}

}  // namespace brx_test
