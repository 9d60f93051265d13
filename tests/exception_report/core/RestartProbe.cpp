// Restarts itself once: the first run leaves a marker and restarts, the
// second writes the folder it started in and starts a plain child of its
// own, and signals the test's event once the child is done. Each run notes
// whether it knows itself restarted.
// Arguments: marker folder, event name, and "child" for the child.
#include <windows.h>

#include <string>

#include "ProcessStart.h"
#include "core/ExceptionLog.h"

namespace {

void WriteText(const std::string& file, const std::string& text) {
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(handle);
}

std::string Restarted() { return RevavaRez::StartedByRestart() ? "restarted=1" : "restarted=0"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  RevavaRez::RememberStart();
  const std::string folder = argv[1];
  if (argc > 3) {
    WriteText(folder + "\\third", Restarted());
    return 0;
  }
  std::string first = folder + "\\first";
  if (GetFileAttributesA(first.c_str()) == INVALID_FILE_ATTRIBUTES) {
    WriteText(first, Restarted());
    // The restarted run starts in the start directory, not in this one.
    SetCurrentDirectoryA("C:\\");
    RevavaRez::RestartOrTerminate(true);
  }
  char current[MAX_PATH] = {};
  DWORD length = GetCurrentDirectoryA(MAX_PATH, current);
  WriteText(folder + "\\second", std::string(current, length) + "\n" + Restarted());

  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = "\"" + std::string(self) + "\" \"" + folder + "\" " + argv[2] + " child";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  if (brx_test::StartProcessA(nullptr, &command[0], FALSE, 0, nullptr, nullptr, &startup, &child)) {
    WaitForSingleObject(child.hProcess, 30000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  SetEvent(done);
  RevavaRez::RestartOrTerminate(false);
}
