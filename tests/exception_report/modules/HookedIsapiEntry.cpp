// An ISAPI extension that leaves the control block to the library's entry
// hook: it echoes the request's data to the client and, for the query
// "fail", answers with the error page after that; for "page" it writes
// "page=" and the page the library keeps for the request after that; for
// the query "report"
// it hands an exception to the library, whose processing answers with the
// page; for "nested" it first serves a request of its own through its
// entry, on the same connection, and then reports.
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/VArev.h"
#include "interception/ExceptionManager.h"
#include "report/ReportFiles.h"
#include "web/ClientRequests.h"
#include "web/ErrorPage.h"

namespace {

// The page each thread's last request had kept as it ended.
std::mutex PagesLock;
std::map<DWORD, std::string> PagesAtEnd;

void KeepPageAtEnd() {
  std::string page = RevavaRez::RequestPage(GetCurrentThreadId());
  const std::lock_guard<std::mutex> locked(PagesLock);
  PagesAtEnd[GetCurrentThreadId()] = std::move(page);
}

DWORD Serve(EXTENSION_CONTROL_BLOCK* block);

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* block) {
  const DWORD status = Serve(block);
  try {
    KeepPageAtEnd();
  } catch (...) {
  }
  return status;
}

namespace {

DWORD Serve(EXTENSION_CONTROL_BLOCK* block) {
  try {
    if (block == nullptr || block->WriteClient == nullptr) return HSE_STATUS_ERROR;
    DWORD bytes = block->cbAvailable;
    if (bytes > 0 && !block->WriteClient(block->ConnID, block->lpbData, &bytes, HSE_IO_SYNC))
      return HSE_STATUS_ERROR;
    const std::string query = block->lpszQueryString ? block->lpszQueryString : "";
    if (query == "page") {
      std::string answer = "page=" + RevavaRez::RequestPage(GetCurrentThreadId());
      DWORD size = static_cast<DWORD>(answer.size());
      return block->WriteClient(block->ConnID, &answer[0], &size, HSE_IO_SYNC) ? HSE_STATUS_SUCCESS
                                                                             : HSE_STATUS_ERROR;
    }
    if (query == "fail")
      return RevavaRez::SendErrorPage(RevavaRez::BuildErrorPage("The request failed", true)) ? HSE_STATUS_SUCCESS
                                                                                            : HSE_STATUS_ERROR;
    if (query == "nested") {
      EXTENSION_CONTROL_BLOCK inner = *block;
      inner.cbAvailable = 0;
      inner.lpszQueryString = const_cast<char*>("");
      const auto entry = reinterpret_cast<DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*)>(
          reinterpret_cast<void*>(GetProcAddress(RevavaRez::ThisModule(), "HttpExtensionProc")));
      if (entry == nullptr || entry(&inner) != HSE_STATUS_SUCCESS) return HSE_STATUS_ERROR;
    }
    if (query == "report" || query == "nested") {
      std::runtime_error error("The request was reported");
      ExceptionManager(&error, nullptr, 2, RevavaRez::ThisModule());
    }
    return HSE_STATUS_SUCCESS;
  } catch (...) {
    return HSE_STATUS_ERROR;
  }
}

}  // namespace

// The length of the page the last report took, and as much of it as fits.
extern "C" __declspec(dllexport) int __stdcall TestModuleReportedPage(char* buffer, int size) {
  const std::string& page = RevavaRez::LastHtmlPage;
  if (buffer != nullptr && size > 0) {
    const size_t length = page.size() < static_cast<size_t>(size) ? page.size() : static_cast<size_t>(size);
    std::memcpy(buffer, page.data(), length);
  }
  return static_cast<int>(page.size());
}

// The length of the page the calling thread's last request had kept as it
// ended, and as much of it as fits.
extern "C" __declspec(dllexport) int __stdcall TestModuleLastHtmlPage(char* buffer, int size) {
  std::string page;
  {
    const std::lock_guard<std::mutex> locked(PagesLock);
    page = PagesAtEnd[GetCurrentThreadId()];
  }
  if (buffer != nullptr && size > 0) {
    const size_t length = page.size() < static_cast<size_t>(size) ? page.size() : static_cast<size_t>(size);
    std::memcpy(buffer, page.data(), length);
  }
  return static_cast<int>(page.size());
}
