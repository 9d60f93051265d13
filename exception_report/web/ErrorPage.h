#pragma once
// The HTML error page a web host answers the failing request with.
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <string>

namespace RevavaRez {

class TVezavuModuleOptions;

// The line that takes the reader back to the page before.
extern const char kOkButtonLine[];

// The page for a report text, from the options' page template: the working
// options of the library, or a fresh set where it has none.
std::string BuildErrorPage(const std::string& text, bool withOkButton);
std::string BuildErrorPage(const TVezavuModuleOptions& options, const std::string& text, bool withOkButton);
// The response headers before a page of that many bytes; the status line
// only for CGI and WinCGI, which have no other way to give it.
std::string ErrorPageHeaders(size_t pageBytes, bool withStatusLine);
// To the CGI, WinCGI or ISAPI client; true only when every write went
// through. Failures become warnings. An ISAPI page goes to the request of
// the thread given (the one whose exception it reports), and only while
// that thread is inside the extension's entry.
bool SendErrorPage(const std::string& page, DWORD thread = GetCurrentThreadId());

// The "<!-- RevavaRez ID: ... -->" line of the last page built.
extern std::string LastPageIDComment;

// The control block of the request the calling thread serves, kept by the
// extension's entry hook: set on the way in, the one before (an outer call's,
// or none) given back, which the hook sets again on the way out. A block
// belongs to its thread's request only: the server frees it once the entry
// returns, and other threads serve other requests.
EXTENSION_CONTROL_BLOCK* SetExtensionControlBlock(EXTENSION_CONTROL_BLOCK* block);
// The block of the request that thread serves; null when it serves none.
EXTENSION_CONTROL_BLOCK* ExtensionControlBlock(DWORD thread);
// Set while the library writes to the ISAPI client itself, so that its own
// WriteClient hook lets the write through.
extern bool ISAPIClientWriting;

}  // namespace RevavaRez
