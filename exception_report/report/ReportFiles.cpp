/*
 * Names, writes and reads the files that go with a report, and builds the list of files a sent
 * report carries. Each temporary name is worked out again from the options on every call, inside
 * the temporary folder, with the process's number in front. BuildAttachmentList gathers these
 * names after the user's own files, and PlainFileName and AttachmentName take the process part
 * back off. The globals are shared state for one exception's processing: OpenLog and CloseLog look
 * after LogObject, CheckDuplicate opens the log and always closes it again, and ScreenshotChecked
 * and LastHtmlPage decide whether the picture and the page are listed. IniRead and IniWrite reach
 * the settings file through SettingsPath.
 */
#include "report/ReportFiles.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/ExceptionLog.h"
#include "core/Streams.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "options/VezavuModuleOptions.h"
#include "report/LogFile.h"
#include "report/LogFilePlace.h"

namespace RevavaRez {

TLogFile* LogObject = nullptr;
std::string LogObjectPath;
bool DuplicateFound = false;
std::string LastHtmlPage;
std::string CodedNamesPassword;
bool ScreenshotChecked = false;
TDateTime ExceptionTime = 0;

namespace {

// These are bits of the options' SendFlags and LogFlags, tested below. kIniReadBuffer is the most
// one settings value may take, its terminator included.
constexpr uint16_t kSendXmlCopy = 0x0008;
constexpr uint16_t kSendScreenshot = 0x0010;
constexpr uint16_t kSendHtmlPage = 0x0040;
constexpr uint16_t kSendDatedNames = 0x0100;
constexpr uint8_t kLogCheckDuplicates = 0x01;
constexpr DWORD kIniReadBuffer = 2048;

bool SendFlag(const TVezavuModuleOptions& options, uint16_t bit) { return (options.SendFlags() & bit) != 0; }

std::string InTemp(const std::string& name) { return WithTrailingBackslash(TempFolder()) + name; }

// The temporary files of a report carry the process's number: programs
// with the library that send at once would otherwise write, pack and delete
// each other's files, and a copy of a log kept in the temporary folder
// would be the log itself.
std::string OwnPrefix() { return "RR" + std::to_string(GetCurrentProcessId()) + "_"; }
// For process 1234, "Screenshot.png" becomes the temporary folder's "RR1234_Screenshot.png".
std::string InOwnTemp(const std::string& name) { return InTemp(OwnPrefix() + name); }

std::string DateStamp(TDateTime time) {
  TDateParts parts = DecodeDateTime(time);
  char text[32];
  // The result is fourteen zero-padded digits, year first and down to the second, with no
  // separators. Its width is fixed, so the names sort in time order.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", parts.Year, parts.Month, parts.Day, parts.Hour,
                parts.Minute, parts.Second);
  return text;
}

// The settings file's full path, or empty when no usable place exists.
std::string SettingsPath(const std::string& file, bool reading) {
  std::string path = file;
  // A bare name goes into the Windows folder, and a name that already has a folder keeps it.
  if (ExtractFilePath(path).empty()) {
    char folder[MAX_PATH];
    UINT length = GetWindowsDirectoryA(folder, sizeof folder);
    // A length of zero means the call failed, and a length that reaches the buffer's size means
    // the folder did not fit. In both cases no path is built.
    if (length == 0 || length >= sizeof folder) return std::string();
    path = WithTrailingBackslash(std::string(folder, length)) + file;
  }
  // One settings file for the whole process, hence no folder per program.
  if (!FindUsableFile(path, false, reading)) return std::string();
  return path;
}

}  // namespace

std::string LogCopyName(const TVezavuModuleOptions& options) {
  return InOwnTemp(ExtractFileName(LogFilePath(options)));
}

std::string XmlCopyName(const TVezavuModuleOptions& options) {
  // The result is empty when the XML bit is off, so callers leave the file out. Otherwise it is
  // the log copy's name with ".xml".
  if (!SendFlag(options, kSendXmlCopy)) return std::string();
  return InOwnTemp(ChangeFileExt(ExtractFileName(LogFilePath(options)), ".xml"));
}

std::string ScreenshotName(const TVezavuModuleOptions& options) {
  return SendFlag(options, kSendScreenshot) ? InOwnTemp("Screenshot.png") : std::string();
}

std::string SentScreenshotName(const TVezavuModuleOptions& options) {
  // The screenshot is listed only once it was checked for sending, and is left out otherwise even
  // when the option is on.
  return ScreenshotChecked ? ScreenshotName(options) : std::string();
}

std::string HtmlPageName(const TVezavuModuleOptions& options) {
  return SendFlag(options, kSendHtmlPage) ? InOwnTemp("LastHTMLPage.html") : std::string();
}

std::string SentHtmlPageName(const TVezavuModuleOptions& options) {
  // The page is listed only when one was recorded for the exception and the page option is on.
  return LastHtmlPage.empty() ? std::string() : HtmlPageName(options);
}

std::string ArchiveName() { return InOwnTemp("CompressFiles.tgz"); }

std::string PlainFileName(const std::string& path) {
  const std::string name = ExtractFileName(path), prefix = OwnPrefix();
  // Only a name that starts with this process's prefix and lies directly in the temporary folder
  // loses the prefix, compared without case. A user's "RR1234_x.txt" in another folder keeps its
  // name, and a name that is the bare prefix is returned whole rather than emptied.
  if (name.size() > prefix.size() && UpperCase(name.substr(0, prefix.size())) == UpperCase(prefix) &&
      UpperCase(ExtractFilePath(path)) == UpperCase(WithTrailingBackslash(TempFolder())))
    return name.substr(prefix.size());
  return name;
}

std::string AttachmentName(const TVezavuModuleOptions& options, const std::string& path) {
  std::string name = PlainFileName(path);
  if (!SendFlag(options, kSendDatedNames)) return name;
  std::string extension = ExtractFileExt(name);
  // With the dated-names bit, the stamp goes between the name and the extension: "Screenshot.png"
  // becomes "Screenshot_" plus the fourteen digits of ExceptionTime plus ".png".
  return ChangeFileExt(name, "") + "_" + DateStamp(ExceptionTime) + extension;
}

// The user's list is split at semicolons, each piece trimmed and empty pieces dropped, so " a.txt;
// ;b.log" adds a.txt and b.log. Then come the log copy, the screenshot, the HTML page and the XML
// copy, in that order, each only when its name is not empty.
void BuildAttachmentList(const TVezavuModuleOptions& options, bool forEmail, TStringList& list) {
  list.BeginUpdate();
  list.Clear();
  const std::string& attached = options.AttachedFileList();
  size_t start = 0;
  for (;;) {
    size_t end = attached.find(';', start);
    std::string piece = Trim(attached.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!piece.empty()) list.Add(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Appended reports already travel in the mail's body.
  if (!(forEmail && options.AppendReports())) list.Add(LogCopyName(options));
  for (const std::string& name : {SentScreenshotName(options), SentHtmlPageName(options), XmlCopyName(options)})
    if (!name.empty()) list.Add(name);
  list.EndUpdate();
}

void SaveLastHtmlPage(const TVezavuModuleOptions& options, const std::string& text) {
  std::string name = HtmlPageName(options);
  // Nothing is written when the page option is off.
  if (name.empty()) return;
  try {
    TStringList lines;
    lines.SetText(text);
    std::string content = lines.Text();
    TFileStream file(name, fmCreate);
    file.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  } catch (...) {
    // A page that cannot be written is simply not sent.
  }
}

void SaveXmlCopy(const TVezavuModuleOptions& options, const std::string& currentReport) {
  std::string xmlName = XmlCopyName(options);
  if (xmlName.empty()) return;
  std::string copyName = LogCopyName(options);
  std::unique_ptr<TLogFile> log;
  if (!copyName.empty()) {
    log = std::make_unique<TLogFile>(copyName, true);
  } else {
    log = std::make_unique<TLogFile>(std::string(), true);
    log->AddEntry(currentReport, 1);
  }
  // The report's password goes to the log object before it writes the XML. Errors from reading the
  // copy or writing the XML are not caught here.
  log->Password = CodedNamesPassword;
  log->SaveAsXML(xmlName);
}

std::string ReadTextFile(const std::string& path) {
  if (path.empty()) return std::string();
  try {
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    int64_t size = file.Size();
    // The files read here go with a report, and none of them may be larger
    // than the log. Bounded before it becomes a length, which on 32-bit
    // would keep only the low part of a size past 4 GiB.
    if (size <= 0 || size > kLogFileLimit) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    // A file cut meanwhile gives what is left of it.
    text.resize(static_cast<size_t>(file.Read(&text[0], static_cast<int64_t>(text.size()))));
    return text;
  } catch (...) {
    return std::string();
  }
}

void OpenLog(const TVezavuModuleOptions& options) {
  std::string path = LogFilePath(options);
  // A log object opened for another path is closed first, so changed options open the new log. The
  // same path keeps the object that is already open.
  if (LogObject != nullptr && LogObjectPath != path) CloseLog();
  if (LogObject == nullptr) {
    LogObject = new TLogFile(path, false);
    LogObjectPath = path;
  }
}

void CloseLog() {
  // Deleting null is allowed, so CloseLog may run when nothing is open. LogObjectPath is left as
  // it was and matters only while LogObject is set.
  delete LogObject;
  LogObject = nullptr;
}

void CheckDuplicate(const TVezavuModuleOptions& options, const std::string& address, const std::string& module,
                    const std::string& type, const std::string& message) {
  // DuplicateFound is cleared first, so an earlier exception's answer never carries over: not when
  // the bit is off, and not when reading throws.
  DuplicateFound = false;
  if ((options.LogFlags() & kLogCheckDuplicates) == 0) return;
  try {
    OpenLog(options);
    DuplicateFound = LogObject->HasEntryWith({"2.2", "2.3", "2.4", "2.5"}, {address, module, type, message});
  } catch (...) {
    CloseLog();
    throw;
  }
  CloseLog();
}

std::string IniRead(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& defaultValue) {
  std::string path = SettingsPath(file, true);
  if (path.empty()) return defaultValue;
  std::vector<char> buffer(kIniReadBuffer);
  DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                          kIniReadBuffer, path.c_str());
  // A longer value is cut to fit the buffer, 2047 characters at most. The returned length does not
  // count the terminator.
  return std::string(buffer.data(), length);
}

void IniWrite(const std::string& file, const std::string& section, const std::string& key, const std::string& value) {
  std::string path = SettingsPath(file, false);
  if (path.empty()) return;
  // With no usable place nothing is written, as the path check above returns first.
  WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
}

}  // namespace RevavaRez
