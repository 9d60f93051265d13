/*
 * Builds the HTML error page from the options' template and sends it to whichever web host the
 * process runs in. BuildErrorPage escapes the report text into the template's placeholder and
 * makes sure the page has a title. It then appends a random ID comment, which HoldsLastPageID
 * later looks for; both functions go through PageIDLock to reach LastPageIDComment. SendErrorPage
 * tests for an ISAPI, then a CGI, then a WinCGI host, forms headers for the page's byte length
 * with ErrorPageHeaders, and hands headers and page to the matching sender. An ISAPI page needs
 * the thread's control block, so it can only be sent while that thread is inside the extension's
 * entry.
 */
#include "web/ErrorPage.h"

#include <cstdio>
#include <random>

#include "core/ExceptionLog.h"
#include "core/ExceptionLogText.h"
#include "core/SectionScope.h"
#include "core/Streams.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "web/ClientRequests.h"
#include "web/WebHost.h"

namespace RevavaRez {

// BuildErrorPage writes it only under PageIDLock, and HoldsLastPageID reads it under the same
// lock.
std::string LastPageIDComment;
const char kOkButtonLine[] =
    "<br><input type=button value=\"Ok\" OnClick=\"history.go(-1)\" "
    "style=\"width:75;height:25;z-index:100;font-style:normal;font-size:10pt;text-decoration:none;\">";

namespace {

// Guards LastPageIDComment, which each page build replaces and each HoldsLastPageID call reads,
// from any thread.
SRWLOCK PageIDLock = SRWLOCK_INIT;

// Where the escaped report text goes; a spelling in another letter case is brought to this exact
// one before the replacement.
const char kPlaceholder[] = "<%HTML_TAG%>";
const char kCannotWriteCGI[] = "CGI: Cannot write in the ouput file.";

// Position from 1 of sub in text without regard to ASCII case, 0 when absent.
size_t PosText(const std::string& sub, const std::string& text) { return Pos(UpperCase(sub), UpperCase(text)); }

// The word behind a page's ID. std::random_device may throw when it has no source; then the
// performance counter, mixed with the process and thread IDs, is used instead.
uint32_t RandomWord() {
  try {
    std::random_device device;
    return static_cast<uint32_t>(device());
  } catch (...) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<uint32_t>(counter.QuadPart) ^ GetCurrentProcessId() ^ (GetCurrentThreadId() << 16);
  }
}

// True only when one WriteFile call takes every byte. A null or invalid handle, as when the
// process has no standard output, fails without writing.
bool WriteAll(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Returns false at once when the thread serves no request. While TClientWriting lives, the
// write-client hook lets these writes through without keeping them as the request's page.
bool SendToISAPI(const std::string& headers, const std::string& page, DWORD thread) {
  EXTENSION_CONTROL_BLOCK* block = ExtensionControlBlock(thread);
  if (block == nullptr) {
    ReportWarning(eeShowError, "ISAPI: ServerECB = nil");
    return false;
  }
  // A page above what one write can state never reaches the client whole.
  if (page.size() > MAXDWORD) return false;
  const TClientWriting writing(thread);
  block->dwHttpStatusCode = 200;
  // Status "200" with the reason "Error"; the size handed over leaves out the terminating zero.
  char status[] = "200 Error";
  DWORD statusSize = sizeof status - 1;
  // A writable copy, because the header call takes the text through a non-const pointer.
  std::string headerText = headers;
  const BOOL headed =
      block->ServerSupportFunction != nullptr &&
      block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status, &statusSize,
                                   reinterpret_cast<LPDWORD>(&headerText[0]));
  DWORD pageSize = static_cast<DWORD>(page.size());
  // The page is written even when the header call failed; either failure makes the result false.
  const BOOL written = block->WriteClient != nullptr &&
                       block->WriteClient(block->ConnID, const_cast<char*>(page.data()), &pageSize, HSE_IO_SYNC);
  return headed && written;
}

// For CGI the headers carry their own Status line and go to standard output just before the page.
bool SendToCGI(const std::string& headers, const std::string& page) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!WriteAll(output, headers) || !WriteAll(output, page)) {
    ReportWarning(eeShowError, kCannotWriteCGI);
    return false;
  }
  return true;
}

bool SendToWinCGI(const std::string& headers, const std::string& page) {
  try {
    const std::string file = WinCGIOutputFile();
    const bool exists = FileExists(file);
    // The output file is opened for writing when it exists and created otherwise; any stream
    // exception ends in InternalErrorHandler and a false result.
    TFileStream stream(file, exists ? uint16_t(fmOpenWrite | fmShareDenyNone) : uint16_t(fmCreate));
    stream.WriteBuffer(headers.data(), static_cast<int64_t>(headers.size()));
    stream.WriteBuffer(page.data(), static_cast<int64_t>(page.size()));
    // Whatever the program wrote there before must not trail the page.
    stream.SetSize(stream.Position());
    return true;
  } catch (...) {
    InternalErrorHandler("WinCGI");
    return false;
  }
}

}  // namespace

std::string BuildErrorPage(const TVezavuModuleOptions& options, const std::string& text, bool withOkButton) {
  // The text is escaped before the button line is added, so the button's own markup stays intact.
  std::string body = EscapeHtml(text);
  if (withOkButton) body += kOkButtonLine;

  std::string layout = options.PageTemplate();
  // A template made only of blanks and control characters is replaced by the one that fresh
  // default options give.
  if (Trim(FlattenControlChars(layout)).empty()) layout = TVezavuModuleOptions(false, std::string()).PageTemplate();

  // Only the exact spelling is replaced below; the first placeholder in any
  // case is made to count.
  if (const size_t at = PosText(kPlaceholder, layout)) {
    // Pos counts from 1: for "<%html_tag%>" found at 5, the 12 characters at 5 are deleted and the
    // exact spelling inserted there, so ReplaceAll below finds it.
    Delete(layout, at, sizeof kPlaceholder - 1);
    Insert(kPlaceholder, layout, at);
  }

  const size_t open = PosText("<title>", layout);
  const size_t close = PosText("</title>", layout);
  // A title from options.TextAt(2) is prepended when there is no opening tag, or when a closing
  // tag comes before it.
  if (open == 0 || (close != 0 && close < open)) layout = "<title>" + options.TextAt(2) + "</title>" + layout;

  // Eight hex digits of a random word, so pages built one after another carry different IDs.
  const std::string comment = "<!-- RevavaRez ID: " + HexText(RandomWord(), 8) + " -->";
  {
    // Requests build pages on many threads at once: one at a time replaces
    // the comment, whose room, once made, every later one fits.
    TExclusiveScope locked(PageIDLock);
    LastPageIDComment = comment;
  }
  // Every exact placeholder receives the body, and the ID comment goes after the whole layout.
  return ReplaceAll(layout, kPlaceholder, body) + comment;
}

bool HoldsLastPageID(const std::string& text) {
  TExclusiveScope locked(PageIDLock);
  // False while no page has been built yet, because the comment is still empty.
  return !LastPageIDComment.empty() && text.find(LastPageIDComment) != std::string::npos;
}

// Uses the library's working options when they are set, otherwise a fresh default set.
std::string BuildErrorPage(const std::string& text, bool withOkButton) {
  const TLibraryState& state = LibraryState();
  if (state.Options) return BuildErrorPage(*state.Options, text, withOkButton);
  return BuildErrorPage(TVezavuModuleOptions(false, std::string()), text, withOkButton);
}

// Content-Length counts the page's bytes: a 120-byte page gives "Content-Length: 120". The Status
// line comes first only when asked for.
std::string ErrorPageHeaders(size_t pageBytes, bool withStatusLine) {
  return std::string(withStatusLine ? "Status: 200 Error\r\n" : "") +
         "Cache-Control: no-cache\r\n"
         "Expires: 0\r\n"
         "Content-Type: text/html\r\n"
         "Content-Length: " +
         std::to_string(pageBytes) +
         "\r\n"
         "Content:\r\n\r\n";
}

// Hosts are tested in order, so a process that counts as both ISAPI and CGI answers through ISAPI.
// No web host gives false. Exceptions from building headers or sending go to InternalErrorHandler
// and give false.
bool SendErrorPage(const std::string& page, DWORD thread) {
  try {
    if (IsISAPIHost()) return SendToISAPI(ErrorPageHeaders(page.size(), false), page, thread);
    if (IsCGIHost()) return SendToCGI(ErrorPageHeaders(page.size(), true), page);
    if (IsWinCGIHost()) return SendToWinCGI(ErrorPageHeaders(page.size(), true), page);
    return false;
  } catch (...) {
    InternalErrorHandler("SendErrorPage");
    return false;
  }
}

}  // namespace RevavaRez
