// The mailto command of the tests' prefix, in place of the mail program
// Wine would hand the mail to: it records its process id and command line
// into the file named by BRX_MAILTO_RECORD and, when BRX_MAILTO_STAY is set,
// stays open as a mail program would while the user writes (at most a
// minute; the tests end it sooner).
#include <windows.h>

#include <string>

namespace {

std::string Variable(const char* name) {
  char value[1024];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string file = Variable("BRX_MAILTO_RECORD");
  const std::string text = "pid=" + std::to_string(GetCurrentProcessId()) + "\n" + GetCommandLineA();
  HANDLE handle =
      CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(handle);
  }
  if (Variable("BRX_MAILTO_STAY").empty()) return 0;
  // Waits for messages as a mail program's window would, which answers the
  // starter's wait for input idle.
  SetTimer(nullptr, 0, 60000, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER) DispatchMessageA(&message);
  return 0;
}
