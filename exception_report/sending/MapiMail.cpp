#include "sending/MapiMail.h"

#include <windows.h>
// After <windows.h>: the Simple MAPI header relies on its types.
#include <mapi.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/SystemText.h"
#include "core/ExceptionLog.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingState.h"
#include "report/ReportFiles.h"
#include "sending/SMTPMessage.h"
#include "sending/SendState.h"

namespace RevavaRez {

namespace {

constexpr size_t kExpandedLimit = 2048;
constexpr size_t kRecipientFieldLimit = 256;
constexpr DWORD kMailProgramIdleWait = 10000;
constexpr DWORD kMailProgramWindowWait = 2000;

std::atomic<uint32_t> ShellMailWait{kShellMailWait};

// Empty when the expansion fails or would be longer than the limit.
std::string Expanded(const std::string& text) {
  char buffer[kExpandedLimit + 1];
  const DWORD length = ExpandEnvironmentStringsA(text.c_str(), buffer, sizeof buffer);
  if (length == 0 || length > sizeof buffer) return std::string();
  return std::string(buffer, length - 1);
}

// The mail client's library: the current user's default client, else the
// machine's, else the system's Simple MAPI library.
HMODULE LoadMailLibrary() {
  const char* const kClients = "SOFTWARE\\Clients\\Mail";
  std::string path;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const std::string client = ReadRegistryText(root, kClients, "");
    path = ReadRegistryText(root, std::string(kClients) + "\\" + client, "DLLPath");
    if (!path.empty()) break;
  }
  HMODULE library = nullptr;
  path = Expanded(path);
  if (!path.empty()) library = LoadLibraryA(path.c_str());
  if (library == nullptr) library = LoadLibraryA("mapi32.dll");
  return library;
}

class TLoadedLibrary {
 public:
  explicit TLoadedLibrary(HMODULE module) : FModule(module) {}
  ~TLoadedLibrary() {
    if (FModule) FreeLibrary(FModule);
  }
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;
  HMODULE Module() const { return FModule; }
  template <typename T>
  T Entry(const char* name) const {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(FModule, name)));
  }

 private:
  HMODULE FModule;
};

bool Fail(TRevavaRezErrorCode code, const std::string& message) {
  ReportWarning(code, message);
  return false;
}

const TVezavuModuleOptions* CurrentOptions() { return LibraryState().Options.get(); }

// The mail client takes only the files' names, so the texts must outlive the
// call: the descriptors point into these vectors, sized before they are
// read.
struct TMapiFiles {
  std::vector<std::string> Paths, Names;
  std::vector<MapiFileDesc> Descriptors;

  void Add(const std::string& name) {
    if (name.empty() || !FileExists(name)) return;
    const std::string path = FullPathOf(name);
    const TVezavuModuleOptions* options = CurrentOptions();
    Paths.push_back(path);
    Names.push_back(options ? AttachmentName(*options, path) : ExtractFileName(path));
  }
  void Describe() {
    Descriptors.assign(Paths.size(), MapiFileDesc{});
    for (size_t i = 0; i < Paths.size(); ++i) {
      Descriptors[i].ulReserved = 0;
      Descriptors[i].flFlags = 0;
      Descriptors[i].nPosition = static_cast<ULONG>(-1);
      Descriptors[i].lpszPathName = &Paths[i][0];
      Descriptors[i].lpszFileName = &Names[i][0];
      Descriptors[i].lpFileType = nullptr;
    }
  }
};

struct TMapiRecipients {
  std::vector<std::string> Names, Addresses;
  std::vector<MapiRecipDesc> Descriptors;

  explicit TMapiRecipients(const std::vector<std::string>& recipients) {
    for (const std::string& recipient : recipients) {
      Names.push_back(recipient.substr(0, kRecipientFieldLimit));
      Addresses.push_back(("SMTP:" + recipient).substr(0, kRecipientFieldLimit));
    }
    Descriptors.assign(Names.size(), MapiRecipDesc{});
    for (size_t i = 0; i < Names.size(); ++i) {
      Descriptors[i].ulRecipClass = MAPI_TO;
      Descriptors[i].lpszName = &Names[i][0];
      Descriptors[i].lpszAddress = &Addresses[i][0];
      Descriptors[i].ulEIDSize = 0;
      Descriptors[i].lpEntryID = nullptr;
    }
  }
};

// Each byte that keep does not let stand goes as "%" and two upper-case
// hexadecimal digits.
template <typename TKeep>
void AppendPercentEncoded(std::string& encoded, const std::string& text, TKeep keep) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 15];
    }
  }
}

bool LetterOrDigit(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Anything but "-", digits, letters and the bytes from 128 up is encoded.
std::string MailtoEncode(const std::string& text) {
  std::string encoded;
  encoded.reserve(text.size() * 3);
  AppendPercentEncoded(encoded, text, [](unsigned char byte) { return byte == '-' || LetterOrDigit(byte) || byte >= 128; });
  return encoded;
}

// The recipients as the URL's address part: each one's characters that
// would end it ("?" begins the header fields, "#" the fragment), join
// fields ("&", "=") or escape ("%") are encoded, and the recipients are
// separated by ",". Letters, digits, what may stand in an address part as
// it is, and the bytes from 128 up (as the subject and body keep them) stay.
std::string MailtoAddresses(const std::string& addresses) {
  std::string encoded;
  for (const std::string& address : SplitAddresses(addresses)) {
    if (!encoded.empty()) encoded += ',';
    AppendPercentEncoded(encoded, address, [](unsigned char byte) {
      return LetterOrDigit(byte) || byte >= 128 || (byte != 0 && std::strchr("-._~!$'()*+:@", byte) != nullptr);
    });
  }
  return encoded;
}

}  // namespace

void SetShellMailWait(uint32_t milliseconds) { ShellMailWait = milliseconds; }

bool SendMAPIMessage(const std::string& Addresses, const std::string& Subject, const std::string& Body,
                     const TStringList& AttachmentList, const TStringList& Attachments) {
  const std::vector<std::string> recipients = SplitAddresses(Addresses);
  // The mail client would put a line break into its own commands.
  for (const std::string& recipient : recipients) {
    const std::string refusal = AddressRefusal(recipient);
    if (!refusal.empty()) return Fail(eeEmailMAPIError, refusal);
  }
  TLoadedLibrary library(LoadMailLibrary());
  if (library.Module() == nullptr) return Fail(eeEmailMAPIError, "Cannot open the MAPI dll.");
  const auto logon = library.Entry<LPMAPILOGON>("MAPILogon");
  const auto logoff = library.Entry<LPMAPILOGOFF>("MAPILogoff");
  const auto sendMail = library.Entry<LPMAPISENDMAIL>("MAPISendMail");
  if (!logon || !logoff || !sendMail) return Fail(eeEmailMAPIError, "Cannot found the MAPI functions.");

  HWND parent = nullptr;
  if (LibraryState().MainThreadID != 0 && GetCurrentThreadId() == LibraryState().MainThreadID)
    parent = FindProcessWindow(GetCurrentProcessId());
  const ULONG_PTR ui = reinterpret_cast<ULONG_PTR>(parent);

  LHANDLE session = 0;
  if (logon(ui, nullptr, nullptr, MAPI_LOGON_UI, 0, &session) != SUCCESS_SUCCESS)
    return Fail(eeEmailMAPIError, "Cannot LogOn into the MAPI service.");
  // Logged on: every way out logs off before the library goes.
  struct TLogoff {
    LPMAPILOGOFF Logoff;
    LHANDLE Session;
    ULONG_PTR UI;
    ~TLogoff() { Logoff(Session, UI, 0, 0); }
  } logoffOnExit{logoff, session, ui};

  TMapiFiles files;
  for (const TStringList* list : {&Attachments, &AttachmentList})
    for (int i = 0; i < list->Count(); ++i) files.Add(list->Strings(i));
  files.Describe();
  TMapiRecipients to(recipients);

  std::string subject = FlattenControlChars(Subject);
  std::string note = Body;
  MapiMessage message{};
  message.lpszSubject = &subject[0];
  message.lpszNoteText = &note[0];
  message.nRecipCount = static_cast<ULONG>(to.Descriptors.size());
  message.lpRecips = to.Descriptors.empty() ? nullptr : to.Descriptors.data();
  message.nFileCount = static_cast<ULONG>(files.Descriptors.size());
  message.lpFiles = files.Descriptors.empty() ? nullptr : files.Descriptors.data();

  const TVezavuModuleOptions* options = CurrentOptions();
  const FLAGS flags =
      options && (options->SendFlags() & kSendShowDialogs) ? MAPI_LOGON_UI | MAPI_DIALOG : MAPI_LOGON_UI;
  const ULONG result = sendMail(session, ui, &message, flags, 0);
  if (result != SUCCESS_SUCCESS && result != MAPI_USER_ABORT)
    return Fail(eeEmailMAPIError, "Cannot send the MAPI message.");
  return true;
}

bool SendMAPIWithFileText(const std::string& Addresses, const std::string& Subject, const std::string& Body,
                          const std::string& FilesText) {
  TStringList files;
  // The files come in the addresses' list form.
  for (const std::string& name : SplitAddresses(FilesText)) files.Add(name);
  return SendMAPIMessage(Addresses, Subject, Body, files, TStringList());
}

bool SendShellMail(const std::string& Address, const std::string& Subject, const std::string& Body) {
  // The address goes into the command line as it is: a quote would end its
  // argument there.
  const std::string refusal = AddressRefusal(Address, true);
  if (!refusal.empty()) return Fail(eeEmailShellError, refusal);
  const std::string command =
      Expanded(ReadRegistryText(HKEY_CLASSES_ROOT, "mailto\\shell\\open\\command", ""));
  const std::string url = "mailto:" + MailtoAddresses(Address) + "?Subject=" + MailtoEncode(Subject) +
                          "&Body=" + MailtoEncode(Body + "\r\n\r\n\r\n" + ProcessingState().ReportText);
  std::string commandLine = ReplaceAll(command, "%1", url);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWMAXIMIZED;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                      CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &process))
    return Fail(eeEmailShellError, SysErrorMessage(GetLastError()));
  CloseHandle(process.hThread);

  WaitForInputIdle(process.hProcess, kMailProgramIdleWait);
  // Time for the mail program to show its window, which then goes on top of
  // ours; a program that ended meanwhile has none.
  if (WaitForSingleObject(process.hProcess, kMailProgramWindowWait) == WAIT_TIMEOUT) {
    if (HWND window = FindProcessWindow(process.dwProcessId))
      SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  bool sent = false;
  switch (WaitForSingleObject(process.hProcess, ShellMailWait)) {
    case WAIT_OBJECT_0: {
      DWORD exitCode = 0;
      sent = GetExitCodeProcess(process.hProcess, &exitCode) != FALSE;
      break;
    }
    case WAIT_TIMEOUT:
      // The user still writes the mail: it is in the mail program's hands.
      sent = true;
      break;
    default:
      break;
  }
  CloseHandle(process.hProcess);
  return sent;
}

}  // namespace RevavaRez
