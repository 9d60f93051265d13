/*
 * Shows the error page inside an IntraWeb application by writing it to a template file and passing
 * that file to the captured ShowMessage. ShowIntraWebErrorPage builds the page with BuildErrorPage
 * around the escaped message and an OK tag. It then tries folders in turn: the temp folder when it
 * shares the template folder's drive, that drive's Temp folder, then the template folder itself.
 * It gives ShowMessage the written file's path relative to the template folder. KeepReplyPage and
 * KeptReplyPage separately hold the last reply page under ReplyPageLock, so any thread may use
 * them.
 */
#include "web/IntraWeb.h"

#include <windows.h>

#include <vector>

#include "core/ExceptionLog.h"
#include "core/ExceptionLogText.h"
#include "core/SectionScope.h"
#include "core/VArevText.h"
#include "web/ErrorPage.h"

namespace RevavaRez {

// ShowIntraWebErrorPage escapes it in place, so after a call it holds HTML instead of the raw
// text.
std::string IntraWebMessage;

TIntraWebHost& IntraWebHost() {
  // A function-local static, built on first use.
  static TIntraWebHost host;
  return host;
}

namespace {

// Guards the reply page for both KeepReplyPage and KeptReplyPage.
SRWLOCK ReplyPageLock = SRWLOCK_INIT;
// Never destroyed: a reply may still be sent while the program ends.
std::string& ReplyPage() {
  static std::string* page = new std::string;
  return *page;
}

}  // namespace

void KeepReplyPage(std::string page) {
  TExclusiveScope locked(ReplyPageLock);
  // The swap moves the new page in under the lock. The old text ends in the argument, which is
  // freed only after the lock is released.
  ReplyPage().swap(page);
}

std::string KeptReplyPage() {
  TExclusiveScope locked(ReplyPageLock);
  // The copy is made while the lock is held.
  return ReplyPage();
}

namespace {

// Placed after the message in the page; appended again when the built page lost it.
const char kOkTag[] = "{%butnOk%}";

// "C:" of "C:\x", "\\server\share" of a network path, else empty.
std::string DriveOf(const std::string& path) {
  // "\\srv\share\dir" gives "\\srv\share", cut at the backslash after the share. A network path
  // with nothing after the share, or only a server, is returned whole.
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    size_t end = path.find('\\', 2);
    if (end != std::string::npos) end = path.find('\\', end + 1);
    return path.substr(0, end);
  }
  return std::string();
}

// Empty pieces are skipped, so "a\\b\" gives "a" and "b".
std::vector<std::string> Components(const std::string& folder) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < folder.size()) {
    size_t end = folder.find('\\', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) parts.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The file's path as seen from the folder: ".." for each of the folder's
// components past the shared ones, then the file's own. A file on another
// drive keeps its whole path.
std::string RelativePath(const std::string& folder, const std::string& file) {
  const std::string drive = DriveOf(folder);
  // Drives compare without regard to case. An empty folder has no drive, so any file with a drive
  // keeps its whole path.
  if (UpperCase(drive) != UpperCase(DriveOf(file))) return file;
  const std::vector<std::string> from = Components(folder.substr(drive.size()));
  const std::vector<std::string> to = Components(ExtractFilePath(file).substr(drive.size()));
  size_t shared = 0;
  while (shared < from.size() && shared < to.size() && UpperCase(from[shared]) == UpperCase(to[shared])) ++shared;
  std::string path;
  for (size_t i = shared; i < from.size(); ++i) path += "..\\";
  for (size_t i = shared; i < to.size(); ++i) path += to[i] + "\\";
  return path + ExtractFileName(file);
}

// Creates the folder after any missing parents, recursing upwards first. An empty path or a bare
// drive counts as present, and an existing non-folder fails.
bool MakeFolders(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  if (path.empty() || (path.size() == 2 && path[1] == ':')) return true;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string parent = ExtractFilePath(path);
  // The size test stops the recursion when ExtractFilePath yields nothing shorter.
  if (!parent.empty() && parent != path && parent.size() < path.size() && !MakeFolders(parent)) return false;
  // A folder made by someone else in between still counts as made.
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// True only when the whole page is in the file.
bool WriteTemplate(const std::string& file, const std::string& page) {
  if (!MakeFolders(ExtractFilePath(file))) return false;
  // CREATE_ALWAYS truncates an older template, and no sharing is allowed while it is written.
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = page.size() <= MAXDWORD &&
                     WriteFile(handle, page.data(), static_cast<DWORD>(page.size()), &written, nullptr) &&
                     written == page.size();
  // The handle is closed in every case once opened, and a failed close also gives false.
  return CloseHandle(handle) && whole;
}

}  // namespace

bool ShowIntraWebErrorPage() {
  try {
    TIntraWebHost& host = IntraWebHost();
    // Both objects come from the framework's hooks; without them nothing can be shown.
    if (host.Application == nullptr || host.ServerController == nullptr) {
      ReportWarning(eeShowError, "IntraWeb: IntraWebApplication e/o IntraWebServerController are set to nil.");
      return false;
    }
    IntraWebMessage = EscapeHtml(IntraWebMessage);
    std::string page = BuildErrorPage(IntraWebMessage + "<br>" + kOkTag, false);
    // BuildErrorPage can lose the tag, for example with a template that has no placeholder; then
    // the tag is appended.
    if (Pos(UpperCase(kOkTag), UpperCase(page)) == 0) page += kOkTag;

    const std::string templateDir =
        Trim(host.ControllerString ? host.ControllerString(host.ServerController, "TemplateDir") : std::string());
    const std::string drive = DriveOf(templateDir);
    std::vector<std::string> folders;
    const std::string temp = TempFolder();
    // The temp folder is tried only on the template folder's drive, so a relative path can reach
    // it. An empty template folder has no drive and skips it.
    if (!temp.empty() && UpperCase(DriveOf(temp)) == UpperCase(drive)) folders.push_back(WithTrailingBackslash(temp));
    // With an empty template folder this is "\Temp\", the Temp folder at the root of the current
    // drive.
    folders.push_back(drive + "\\Temp\\");
    // An empty template folder stays empty, so the bare file name goes to the current directory.
    folders.push_back(templateDir.empty() ? templateDir : WithTrailingBackslash(templateDir));

    std::string tried, written;
    for (const std::string& folder : folders) {
      // tried keeps the last path attempted, for the warning below.
      tried = folder + kIntraWebTemplateName;
      if (WriteTemplate(tried, page)) {
        written = tried;
        break;
      }
    }
    // An empty argument when no folder took the file; ShowMessage is still called.
    const std::string templateArgument = written.empty() ? std::string() : RelativePath(templateDir, written);

    // The framework's own routine may fail in any way; then the page was
    // not shown.
    bool shown = false;
    try {
      if (host.ShowMessage) {
        host.ShowMessage(host.Application, IntraWebMessage, 2, templateArgument);
        shown = true;
      }
    } catch (...) {
    }
    if (!shown) ReportWarning(eeShowError, "IntraWeb: Cannot show the error page.");
    if (written.empty()) ReportWarning(eeShowError, "IntraWeb: Cannot create the \"" + tried + "\" template.");
    // Both warnings can be reported for one call; only the showing decides the result.
    return shown;
  } catch (...) {
    InternalErrorHandler("IntraWeb");
    return false;
  }
}

}  // namespace RevavaRez
