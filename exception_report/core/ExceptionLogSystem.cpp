// Modules, the computer, the debugger, handles, threads and restarts.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "core/ExceptionLog.h"
#include "core/VArev.h"
#include "core/VArevText.h"

namespace RevavaRez {

namespace {

template <typename F>
F ProcAs(FARPROC proc) {
  // The cast goes through a plain function pointer type, so it converts one function pointer type
  // to another.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

std::string& StartDirectoryText() {
  // As a function-local static, it is constructed on first use, whenever RememberStart runs.
  static std::string directory;
  return directory;
}

// Set by a restart for the process it starts: the restarting process's ID.
// The process that the restarted one starts in turn inherits it, but was
// not started by that ID.
const char kRestartedByVariable[] = "REVAVAREZ_RESTARTED_BY";
uint64_t StartTickCount = 0;
bool Restarted = false;

DWORD ParentProcessID() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  const DWORD self = GetCurrentProcessId();
  // The snapshot is walked until this process's own entry is found. When the snapshot fails or the
  // entry is not found, the answer is 0.
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  CloseHandle(snapshot);
  return parent;
}

}  // namespace

uintptr_t CallTargetOf(uintptr_t site) {
  const void* code = reinterpret_cast<const void*>(site);
  // The site and its four-byte displacement must be readable. The opcode byte itself is not
  // examined here.
  if (!IsReadable(code, 5)) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(code);
  // The displacement is assembled little-endian from bytes 1 to 4.
  int32_t displacement =
      static_cast<int32_t>(bytes[1] | bytes[2] << 8 | bytes[3] << 16 | static_cast<uint32_t>(bytes[4]) << 24);
  // The target is relative to the next instruction: a site at 0x1000 with displacement 0x10 gives
  // 0x1015. A negative displacement is sign-extended and wraps.
  return ResolveImportJump(site + 5 + static_cast<uintptr_t>(static_cast<intptr_t>(displacement)));
}

std::string ModuleFileNameOf(HMODULE module) {
  char name[261];
  // One extra byte holds the terminator. A return of 260 means the name was truncated, and it then
  // counts as a failure.
  DWORD length = GetModuleFileNameA(module, name, 260);
  if (length == 0 || length >= 260) return std::string();
  std::string path(name, length);
  // "\??\C:\dir\file" and the like: keep the drive letter and what follows.
  size_t question = Pos("?", path);
  if (question > 0) {
    size_t colon = PosFrom(":", path, question);
    if (colon > 1) path = Copy(path, colon - 1, path.size());
  }
  return ExpandLongPath(path);
}

HMODULE ModuleHandleOfFile(const std::string& fileName) {
  return fileName.empty() ? nullptr : GetModuleHandleA(fileName.c_str());
}

std::string TempFolder() {
  char folder[MAX_PATH + 1];
  // When the buffer is too small, the call answers the size it needs, which exceeds MAX_PATH, and
  // the result is then empty.
  DWORD length = GetTempPathA(MAX_PATH, folder);
  return length == 0 || length > MAX_PATH ? std::string() : std::string(folder, length);
}

std::string ComputerName() {
  // Sixteen bytes fit the longest NetBIOS computer name and its terminator. On success, size holds
  // the length without the terminator.
  char name[16];
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string SafeComputerName() { return SafeFileNamePart(ComputerName()); }

std::string WindowsVersionName() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return WindowsVersionText(0, 0, 0, std::string());
  return WindowsVersionText(static_cast<int>(info.dwPlatformId), static_cast<int>(info.dwMajorVersion),
                            static_cast<int>(info.dwMinorVersion), info.szCSDVersion);
}

std::string MailDate(TDateTime date) { return MailDateText(date, TimeZoneHours()); }

bool IsDebuggerAttached() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return false;
  auto present = ProcAs<BOOL(WINAPI*)()>(GetProcAddress(kernel, "IsDebuggerPresent"));
  if (present) return present() != FALSE;
  // Without the export, a debugger shows by a redirected GetProcAddress.
  FARPROC own = GetProcAddress(kernel, "GetProcAddress");
  // The test answers true when GetProcAddress's own address lies below kernel32's base.
  return reinterpret_cast<uintptr_t>(own) < reinterpret_cast<uintptr_t>(kernel);
}

bool HandleIsValid(HANDLE handle, DWORD platformId) {
  DWORD flags;
  // On NT, GetHandleInformation settles validity. Otherwise, or when it fails, a successful
  // duplication proves the handle usable, and the copy is closed at once.
  if (platformId == VER_PLATFORM_WIN32_NT && GetHandleInformation(handle, &flags)) return true;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  CloseHandle(copy);
  return true;
}

bool ThreadIsRunning(HANDLE thread) {
  DWORD code;
  // The thread runs only while its exit code is still STILL_ACTIVE.
  return HandleIsValid(thread) && GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
}

void RememberStart() {
  StartTickCount = GetTickCount64();
  char folder[MAX_PATH + 1];
  // When the directory is too long, the call answers the size needed, so the check below stores an
  // empty directory instead.
  DWORD length = GetCurrentDirectoryA(MAX_PATH, folder);
  try {
    StartDirectoryText().assign(folder, length <= MAX_PATH ? length : 0);
    const std::string restartedBy = EnvironmentText(kRestartedByVariable);
    // An empty variable never matches. The restart only counts when the variable names this
    // process's actual parent.
    Restarted = !restartedBy.empty() && restartedBy == std::to_string(ParentProcessID());
  } catch (...) {
  }
}

std::string StartDirectory() { return StartDirectoryText(); }

uint64_t StartTicks() { return StartTickCount; }

bool StartedByRestart() { return Restarted; }

void RestartOrTerminate(bool restart) {
  if (restart) {
    try {
      std::string line = GetCommandLineA();
      // CreateProcessA may write into its command line, so it gets a writable, terminated copy.
      std::vector<char> command(line.begin(), line.end());
      command.push_back('\0');
      STARTUPINFOA startup = {};
      startup.cb = sizeof startup;
      // The new process starts with this one's startup settings and, when one was remembered, its
      // start directory.
      GetStartupInfoA(&startup);
      std::string folder = StartDirectory();
      // The new process inherits this environment; this one ends anyway.
      SetEnvironmentVariableA(kRestartedByVariable, std::to_string(GetCurrentProcessId()).c_str());
      PROCESS_INFORMATION process;
      if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE,
                         CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr,
                         folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        // Nothing waits for the new process, so both of its handles are closed at once.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      }
    } catch (...) {
    }
  }
  // Both calls end the process with exit code 1. ExitProcess runs only if TerminateProcess
  // returns.
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}

}  // namespace RevavaRez
