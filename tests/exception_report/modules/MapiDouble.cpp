// A mail client's Simple MAPI library for the tests: it records what it is
// given into the file named by BRX_MAPI_RECORD and answers as
// BRX_MAPI_ANSWER says: "refuse" (it will not load), "logon-fails", or the
// number MAPISendMail returns (0 when unset). The variables are read from
// the environment of the run, so no test changes the registry while others
// run.
#include <windows.h>
// After <windows.h>: the Simple MAPI header relies on its types.
#include <mapi.h>

#include <string>

namespace {

std::string Variable(const char* name) {
  char value[1024];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Line breaks and tabs shown, so that each record stays one line.
std::string Shown(const char* text) {
  if (text == nullptr) return "(null)";
  std::string shown;
  for (; *text; ++text) {
    if (*text == '\r')
      shown += "\\r";
    else if (*text == '\n')
      shown += "\\n";
    else if (*text == '\t')
      shown += "\\t";
    else
      shown += *text;
  }
  return shown;
}

void Record(const std::string& line) {
  const std::string file = Variable("BRX_MAPI_RECORD");
  if (file.empty()) return;
  HANDLE handle =
      CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(handle);
}

const LHANDLE kSession = 0x5E55;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  return reason != DLL_PROCESS_ATTACH || Variable("BRX_MAPI_ANSWER") != "refuse";
}

__declspec(dllexport) ULONG WINAPI
    MAPILogon(ULONG_PTR ui, LPSTR profile, LPSTR password, FLAGS flags, ULONG, LPLHANDLE session) {
  Record("logon ui=" + std::string(ui ? "window" : "none") + " profile=" + Shown(profile) +
         " password=" + Shown(password) + " flags=" + std::to_string(flags));
  if (Variable("BRX_MAPI_ANSWER") == "logon-fails") return MAPI_E_LOGIN_FAILURE;
  *session = kSession;
  return SUCCESS_SUCCESS;
}

__declspec(dllexport) ULONG WINAPI
    MAPISendMail(LHANDLE session, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG) {
  Record("send session=" + std::string(session == kSession ? "ours" : "other") +
         " flags=" + std::to_string(flags) + " subject=" + Shown(message->lpszSubject) +
         " note=" + Shown(message->lpszNoteText) + " originator=" + (message->lpOriginator ? "set" : "none") +
         " type=" + Shown(message->lpszMessageType));
  for (ULONG i = 0; i < message->nRecipCount; ++i) {
    const MapiRecipDesc& to = message->lpRecips[i];
    Record("to class=" + std::to_string(to.ulRecipClass) + " name=" + Shown(to.lpszName) +
           " address=" + Shown(to.lpszAddress) + " entry=" + std::to_string(to.ulEIDSize));
  }
  for (ULONG i = 0; i < message->nFileCount; ++i) {
    const MapiFileDesc& file = message->lpFiles[i];
    Record("file position=" + std::to_string(static_cast<LONG>(file.nPosition)) +
           " flags=" + std::to_string(file.flFlags) + " path=" + Shown(file.lpszPathName) +
           " name=" + Shown(file.lpszFileName) + " type=" + (file.lpFileType ? "set" : "none"));
  }
  const std::string answer = Variable("BRX_MAPI_ANSWER");
  return answer.empty() || answer[0] < '0' || answer[0] > '9' ? SUCCESS_SUCCESS : std::stoul(answer);
}

__declspec(dllexport) ULONG WINAPI MAPILogoff(LHANDLE session, ULONG_PTR, FLAGS flags, ULONG) {
  Record("logoff session=" + std::string(session == kSession ? "ours" : "other") +
         " flags=" + std::to_string(flags));
  return SUCCESS_SUCCESS;
}

}  // extern "C"
