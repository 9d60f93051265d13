// An ISAPI extension that leaves the control block to the library's entry
// hook: it echoes the request's data to the client and, for the query
// "fail", answers with the error page after that; for the query "report"
// it hands an exception to the library, whose processing answers with the
// page; for "nested" it first serves a request of its own through its
// entry, on the same connection, and then reports.
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/VArev.h"
#include "interception/ExceptionManager.h"
#include "report/ReportFiles.h"
#include "web/ErrorPage.h"

extern "C" __declspec(dllexport) DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* block) {
  try {
    if (block == nullptr || block->WriteClient == nullptr) return HSE_STATUS_ERROR;
    DWORD bytes = block->cbAvailable;
    if (bytes > 0 && !block->WriteClient(block->ConnID, block->lpbData, &bytes, HSE_IO_SYNC))
      return HSE_STATUS_ERROR;
    const std::string query = block->lpszQueryString ? block->lpszQueryString : "";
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

// The last HTML page's length, and as much of it as fits.
extern "C" __declspec(dllexport) int __stdcall TestModuleLastHtmlPage(char* buffer, int size) {
  const std::string& page = RevavaRez::LastHtmlPage;
  if (buffer != nullptr && size > 0) {
    const size_t length = page.size() < static_cast<size_t>(size) ? page.size() : static_cast<size_t>(size);
    std::memcpy(buffer, page.data(), length);
  }
  return static_cast<int>(page.size());
}
