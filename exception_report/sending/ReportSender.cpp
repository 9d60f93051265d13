#include "sending/ReportSender.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/ExceptionLog.h"
#include "core/Streams.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "dialog/SendProgress.h"
#include "events/EventChain.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "packing/TGZWriter.h"
#include "processing/ProcessingSeams.h"
#include "processing/ProcessingState.h"
#include "processing/ReportLog.h"
#include "report/LogFile.h"
#include "report/LogFilePlace.h"
#include "report/ReportFiles.h"
#include "sending/ClientSMTP.h"
#include "sending/MXLookup.h"
#include "sending/MapiMail.h"
#include "sending/SMTPMessage.h"
#include "sending/SendState.h"
#include "sending/SendTimeLimit.h"
#include "sending/WebTools.h"

namespace RevavaRez {

namespace {

constexpr uint16_t kShowResultBox = 0x0002;
constexpr uint16_t kPackAttachments = 0x0200;
constexpr uint8_t kClipboardOnFailure = 0x20;
constexpr uint8_t kKeepCopyOnFailure = 0x40;
constexpr uint8_t kErrorMail = 5;
constexpr char kArchiveFile[] = "CompressFiles.tgz";
constexpr char kArchiveCopyStem[] = "COMPRESSFILES";
constexpr char kArchiveCopyExtension[] = ".TGZ";

enum : int {
  kTextInformation = 0,
  kTextMessage = 76,
  kTextResolving = 77,
  kTextConnecting = 78,
  kTextConnected = 79,
  kTextSending = 80,
  kTextSent = 94,
  kTextNotSent = 95,
};

TVezavuModuleOptionsEx& Options() {
  TLibraryState& library = LibraryState();
  if (!library.Options) throw std::logic_error("Sending has no options.");
  return *library.Options;
}

void DeleteIfThere(const std::string& path) {
  if (!path.empty()) DeleteFileA(path.c_str());
}

// A copy that cannot be written is a warning: the report still goes with
// the files that exist, and a copy written in part is not one of them.
void WriteLogCopy(const std::string& path, const std::string& logText) {
  if (path.empty()) return;
  try {
    std::string text = logText;
    const std::string terminator = kEntryTerminator;
    if (text.size() < terminator.size() || text.compare(text.size() - terminator.size(), terminator.size(),
                                                        terminator) != 0)
      text += terminator;
    TFileStream file(path, fmCreate);
    file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  } catch (...) {
    DeleteFileA(path.c_str());
    WarnFromException(eeLogError, "Log");
  }
}

void WriteXmlCopy(const TVezavuModuleOptions& options, const std::string& reportText) {
  try {
    SaveXmlCopy(options, reportText);
  } catch (...) {
    DeleteIfThere(XmlCopyName(options));
    WarnFromException(eeLogError, "Log");
  }
}

// Each file under its attachment name; Close writes the archive, and
// raises when it cannot.
void PackInto(const std::string& archive, const TVezavuModuleOptions& options, const TStringList& files) {
  TTGZWriter writer(archive, PlainFileName(archive));
  for (int i = 0; i < files.Count(); ++i) writer.AddFile(files[i], AttachmentName(options, files[i]));
  writer.Close();
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsArchiveCopyName(const std::string& name) {
  const std::string upper = UpperCase(name);
  const size_t stem = sizeof kArchiveCopyStem - 1, extension = sizeof kArchiveCopyExtension - 1;
  return upper.size() >= stem + extension && upper.compare(0, stem, kArchiveCopyStem) == 0 &&
         upper.compare(upper.size() - extension, extension, kArchiveCopyExtension) == 0;
}

// A kept copy's place among the others: the numbers of its name after the
// stem ("_20240305060708", "_000011", both for a dated name made twice in
// one second), compared as numbers; the name without any comes first.
std::vector<uint64_t> CopyRank(const std::string& name) {
  std::vector<uint64_t> rank;
  const size_t end = name.size() - (sizeof kArchiveCopyExtension - 1);
  for (size_t at = sizeof kArchiveCopyStem - 1; at < end && name[at] == '_';) {
    uint64_t number = 0;
    size_t next = at + 1;
    for (; next < end && next - at <= 18 && name[next] >= '0' && name[next] <= '9'; ++next)
      number = number * 10 + static_cast<uint64_t>(name[next] - '0');
    rank.push_back(number);
    at = next;
  }
  return rank;
}

struct TKeptCopy {
  std::string Name;
  uint64_t Written;
  std::vector<uint64_t> Rank;
};

// Only the copies this step makes count: the folder may be the program's,
// and other archives there are not the library's to delete. The oldest go,
// by their time of writing and, for copies written alike, by their
// numbers: the letters of a name say nothing of its age (the copy without
// a number, the first, sorts before every numbered one, and undated copies
// before dated ones).
void DeleteOldArchiveCopies(const std::string& folder) {
  std::vector<TKeptCopy> copies;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "CompressFiles*.tgz").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern also matches by short names and longer extensions.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsArchiveCopyName(found.cFileName))
      copies.push_back({found.cFileName,
                        uint64_t(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime,
                        CopyRank(found.cFileName)});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  if (copies.size() <= static_cast<size_t>(KeptArchiveCopies)) return;
  std::sort(copies.begin(), copies.end(), [](const TKeptCopy& a, const TKeptCopy& b) {
    if (a.Written != b.Written) return a.Written < b.Written;
    if (a.Rank != b.Rank) return a.Rank < b.Rank;
    return a.Name < b.Name;
  });
  for (size_t i = 0; i + KeptArchiveCopies < copies.size(); ++i) DeleteFileA((folder + copies[i].Name).c_str());
}

// The highest number N of the copies named Stem + "_" + N + Extension in
// the folder; 0 when there is none.
int HighestCopyNumber(const std::string& folder, const std::string& stem, const std::string& extension) {
  int highest = 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + stem + "_*" + extension).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return highest;
  const std::string upperStem = UpperCase(stem) + "_", upperExtension = UpperCase(extension);
  do {
    const std::string name = UpperCase(found.cFileName);
    if (name.size() <= upperStem.size() + upperExtension.size() || name.compare(0, upperStem.size(), upperStem) != 0 ||
        name.compare(name.size() - upperExtension.size(), upperExtension.size(), upperExtension) != 0)
      continue;
    const std::string digits =
        name.substr(upperStem.size(), name.size() - upperStem.size() - upperExtension.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    highest = std::max(highest, std::stoi(digits));
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return highest;
}

// A new, empty file for the kept copy, made here so that no other send
// (also another process's) takes its name: the name the copy is known by
// while no copy of that name is there, numbered or not; otherwise that name
// with "_" and a number past the highest one there (the copy without a
// number counts as the first), six digits wide. A free plain name beside
// numbered copies is never taken: the newest copy would have the place of
// the oldest. Empty when it cannot be made (a folder in the way): the copy
// then fails as its writing would.
std::string NewCopyFile(const std::string& folder, const std::string& name) {
  const std::string stem = ChangeFileExt(name, ""), extension = ExtractFileExt(name);
  const std::string plain = folder + name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int highest = HighestCopyNumber(folder, stem, extension);
    std::string candidate = plain;
    if (highest > 0 || GetFileAttributesA(plain.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (highest == 0 && !IsFile(plain)) return std::string();
      char number[16];
      std::snprintf(number, sizeof number, "_%06d", std::max(highest, 1) + 1);
      candidate = folder + stem + number + extension;
    }
    HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return candidate;
    }
    // Taken meanwhile by another send: the next number. Anything else in
    // the way stays there.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

// Best effort: a copy that cannot be made is a warning, and the sequence
// and what the processing does after it (the screenshot's deletion, the
// crash rule, a requested close) go on. A copy never replaces one kept
// before.
void KeepPackedCopy(const TVezavuModuleOptions& options) {
  std::string copy;
  try {
    const std::string folder = ExtractFilePath(LogFileIn(options, ModuleFileNameOf(nullptr)));
    copy = NewCopyFile(folder, AttachmentName(options, kArchiveFile));
    // Where nothing could be made, packing there raises the reason.
    const std::string target = copy.empty() ? folder + AttachmentName(options, kArchiveFile) : copy;
    if ((options.SendFlags() & kPackAttachments) != 0) {
      // The temporary folder may lie on another drive; the file it
      // replaces is the one just made for it.
      const std::string archive = ArchiveName();
      if (!MoveFileExA(archive.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        throw EWriteError("Cannot move "" + archive + "" to "" + target + "" (error " +
                          std::to_string(GetLastError()) + ")");
    } else {
      PackInto(target, options, SendState().Attachments);
    }
    DeleteOldArchiveCopies(folder);
  } catch (...) {
    if (!copy.empty()) DeleteFileA(copy.c_str());
    WarnFromException(eeLogError, "Log");
  }
}

void ShowResult(const TVezavuModuleOptions& options, bool ok) {
  const std::string& text = options.TextAt(ok ? kTextSent : kTextNotSent);
  MessageBoxA(nullptr, text.c_str(), options.TextAt(kTextInformation).c_str(),
              (ok ? MB_ICONINFORMATION : MB_ICONERROR) | MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION);
}

void DeleteTemporaryFiles(const TVezavuModuleOptions& options) {
  if ((options.SendFlags() & kPackAttachments) != 0) DeleteIfThere(ArchiveName());
  DeleteIfThere(XmlCopyName(options));
  // The page file is this process's own copy for the send, also in a CGI
  // program (whose answer went to its output): one process per request
  // would leave one for every failing request.
  DeleteIfThere(HtmlPageName(options));
  DeleteIfThere(LogCopyName(options));
}

bool RunSteps(TVezavuModuleOptionsEx& options) {
  TSendState& send = SendState();
  TProcessingState& state = ProcessingState();
  send.Attachments.Clear();
  CustomFieldsFirst().Clear();
  CustomFieldsSecond().Clear();
  ClearWarning();
  WriteLogCopy(LogCopyName(options), state.TextToSend);
  SaveLastHtmlPage(options, LastHtmlPage);
  WriteXmlCopy(options, state.ReportText);

  bool ok = true;
  if (options.MailMode() != 0) {
    PrepareAttachments(true);
    ok = SendByEMail();
  }
  if (options.WebMode() != 0) {
    if (options.MailMode() == 0 || options.AppendReports()) PrepareAttachments(false);
    // The web step runs also after a failed mail: each transport has its
    // own chance.
    const bool web = SendByWeb();
    ok = ok && web;
  }
  if (!ok && (options.BehaviourFlags() & kClipboardOnFailure) != 0) CopyTextToClipboard(state.ReportText);
  if ((options.SendFlags() & kShowResultBox) != 0) ShowResult(options, ok);
  if (!ok && (options.BehaviourFlags() & kKeepCopyOnFailure) != 0) KeepPackedCopy(options);
  return ok;
}

// An address that would break its command warns, and nothing of it goes
// out: no conversation, and no lookup of its mail exchanger either.
bool Refused(const std::string& address) {
  const std::string refusal = SMTPAddressRefusal(address);
  if (refusal.empty()) return false;
  ReportWarning(eeEmailSMTPError, "[SMTP] " + refusal);
  return true;
}

// The library's texts are in the system's code page; the mail labels its
// texts UTF-8.
std::string Utf8FromAnsi(const std::string& text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }))
    return text;
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return text;
  std::wstring unicode(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &unicode[0], wide);
  const int size = WideCharToMultiByte(CP_UTF8, 0, unicode.data(), wide, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return text;
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, unicode.data(), wide, &utf8[0], size, nullptr, nullptr);
  return utf8;
}

// The existing files of the list, read whole, under their attachment names.
void ReadAttachments(const TStringList& files, const TVezavuModuleOptions& options,
                     std::vector<std::string>& contents, std::vector<std::string>& names) {
  for (int i = 0; i < files.Count(); ++i) {
    const std::string& file = files[i];
    if (!FileExists(file)) continue;
    TFileStream stream(file, fmOpenRead | fmShareDenyNone);
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    if (!bytes.empty()) stream.ReadBuffer(&bytes[0], static_cast<int64_t>(bytes.size()));
    contents.push_back(std::move(bytes));
    names.push_back(Utf8FromAnsi(AttachmentName(options, file)));
  }
}

}  // namespace

std::string SendStatusLine(int TextIndex) {
  const TVezavuModuleOptions& options = Options();
  const TSendState& send = SendState();
  const std::string& label = options.TextAt(kTextMessage);
  std::vector<char> line(label.size() + 32);
  std::snprintf(line.data(), line.size(), "%s %d/%d: ", label.c_str(), send.CurrentRecipient, send.RecipientCount);
  return line.data() + options.TextAt(TextIndex);
}

bool SendReport() {
  TVezavuModuleOptionsEx& options = Options();
  bool ok = false;
  try {
    ok = RunSteps(options);
  } catch (...) {
    DeleteTemporaryFiles(options);
    throw;
  }
  DeleteTemporaryFiles(options);
  return ok;
}

void PrepareAttachments(bool ForMail) {
  const TVezavuModuleOptions& options = Options();
  TStringList& list = SendState().Attachments;
  BuildAttachmentList(options, ForMail, list);
  RaiseAttachedFilesRequest(list);
  TStringList existing;
  for (int i = 0; i < list.Count(); ++i)
    if (FileExists(list[i])) existing.Add(list[i]);
  if ((options.SendFlags() & kPackAttachments) != 0) {
    const std::string archive = ArchiveName();
    DeleteFileA(archive.c_str());
    PackInto(archive, options, existing);
    existing.Clear();
    existing.Add(archive);
  }
  list.Assign(existing);
}

bool SendByEMail() {
  const TVezavuModuleOptions& options = Options();
  TSendState& send = SendState();
  send.Execute = true;
  RaiseActionNotify(acBeforeMail, send.Execute);
  if (!send.Execute) return false;
  bool ok = false;
  do {
    const std::string& addresses = options.MailRecipients();
    const std::string& subject = options.MailSubjectLine();
    const std::string& message = options.MailBody();
    const std::string appended =
        options.AppendReports() ? "\r\n\r\n\r\n" + ProcessingState().TextToSend : std::string();
    if (options.MailMode() == 2 || options.MailMode() == 3) {
      StartSendProgress();
      ok = SendSMTP(options.MailMode() == 3, options.MailFrom(), options.MailServer(), send.Attachments,
                    TStringList(), message + appended, subject, addresses, options.MailPassword(),
                    options.MailUser(), options.MailPort());
    } else {
      ok = SendMAPIMessage(addresses, subject, message + appended, send.Attachments, TStringList());
      if (!ok) ok = SendShellMail(addresses, subject, message);
    }
    send.Retry = false;
    if (!ok) RaiseErrorNotify(kErrorMail, send.Retry);
  } while (send.Retry);
  bool after = true;
  RaiseActionNotify(acAfterMail, after);
  return ok;
}

bool SendSMTP(bool Direct, const std::string& From, const std::string& Server, const TStringList& AttachmentList,
              const TStringList& Attachments, const std::string& Body, const std::string& Subject,
              const std::string& Recipients, const std::string& Password, const std::string& User, uint16_t Port) {
  TSendState& send = SendState();
  bool ok = false;
  try {
    const std::vector<std::string> recipients = SplitAddresses(Recipients);
    send.RecipientCount = static_cast<int>(recipients.size());
    for (size_t i = 0; i < recipients.size(); ++i) {
      SetSendProgressPosition(0);
      send.CurrentRecipient = static_cast<int>(i) + 1;
      if (Refused(From) || Refused(recipients[i])) continue;
      std::string server = Server, user = User, password = Password;
      const uint64_t start = GetTickCount64();
      if (Direct) {
        SetSendProgressText(SendStatusLine(kTextResolving));
        server = ResolveMX(recipients[i], SMTPTimeout, start + SendTimeLimit(0));
        // A mail exchanger takes mail for its own domain without a login.
        user.clear();
        password.clear();
      }
      ok = SendSMTPMessage(From, server, AttachmentList, Attachments, Body, Subject, recipients[i], password, user,
                           Port, start) ||
           ok;
    }
  } catch (...) {
    // A recipient that got the message keeps it: sending again on a retry
    // would only duplicate it.
    WarnFromException(eeEmailSMTPError, "SMTP");
  }
  CloseSendProgress();
  return ok;
}

bool SendSMTPMessage(const std::string& From, const std::string& Server, const TStringList& AttachmentList,
                     const TStringList& Attachments, const std::string& Body, const std::string& Subject,
                     const std::string& Recipient, const std::string& Password, const std::string& User,
                     uint16_t Port, uint64_t Start) {
  try {
    const TVezavuModuleOptions& options = Options();
    SetSendProgressText(SendStatusLine(kTextConnecting));
    const uint64_t start = Start != 0 ? Start : GetTickCount64();
    TVezavuClientSMTP client(Server, Port, SMTPTimeout);
    client.SetDeadline(start + SendTimeLimit(0));
    client.Connect();
    std::vector<std::string> contents, names;
    ReadAttachments(AttachmentList, options, contents, names);
    ReadAttachments(Attachments, options, contents, names);
    std::vector<TMailAttachment> attachments(contents.size());
    for (size_t i = 0; i < contents.size(); ++i) attachments[i] = {names[i], contents[i].data(), contents[i].size()};
    SetSendProgressText(SendStatusLine(kTextConnected));
    client.Hello(User, Password);
    client.MailFrom(From);
    SetSendProgressText(SendStatusLine(kTextSending));
    client.RcptTo(Recipient);
    client.Data();
    if (SendProgressDialogUp())
      client.OnSent = [](TVezavuClientSocket&, int position, int total) {
        if (total > 0) SetSendProgressPosition(static_cast<int>(int64_t(position) * 100 / total));
      };
    TMailHeader header;
    header.From = From;
    header.Subject = Utf8FromAnsi(Subject);
    header.Recipient = Recipient;
    header.Date = ProcessingNow();
    header.Ticks = GetTickCount();
    const std::string data = SMTPMessageData(header, Utf8FromAnsi(Body), attachments);
    // The conversation may take longer for a larger message.
    client.SetDeadline(start + SendTimeLimit(data.size()));
    client.SendDataText(data);
    client.OnSent = nullptr;
    return true;
  } catch (...) {
    WarnFromException(eeEmailSMTPError, "SMTP");
    return false;
  }
}

void CheckCrashRule() {
  ProcessingSeams.DeleteScreenshotFile();
  ApplyCrashRule(Options());
}

}  // namespace RevavaRez
