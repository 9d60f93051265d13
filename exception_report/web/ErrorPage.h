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
// True when the text holds that line: a page of the library's own. Safe
// while other threads build pages.
bool HoldsLastPageID(const std::string& text);

}  // namespace RevavaRez
