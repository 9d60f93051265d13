/*
 * Makes the pieces a test needs to run a module that carries the exception-reporting library and
 * read what it reports. TTempFolder gives each test its own folder, and ActiveCopy or
 * MakeActiveCopy puts a copy of a module there with a data-block trailer appended. TStartedModule
 * deletes any old report, points TMP and TEMP at the module's "temp" folder through
 * EnvironmentBlock, and starts the module with the report path as its last argument. Finish then
 * waits out what is left of a 30 s bound counted from the start and reads the report.
 * RunTestModule does both steps in one call, and BlockState reads a module's named "MODULE" block
 * while the module runs.
 */
#include "TestModules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

#include "FolderTree.h"
#include "ProcessStart.h"
#include "core/Streams.h"
#include "options/VezavuModuleOptions.h"

namespace brx_test {

namespace {

// Keeps everything before the last backslash or slash, so "C:\t\m.exe" gives "C:\t". With neither
// separator, find_last_of gives npos and the whole path comes back.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// Reports run to tens of kilobytes; 16 MB is far beyond any.
std::string ReadAll(const std::wstring& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char chunk[65536];
  DWORD read = 0;
  // Stops once 16u << 20 = 16,777,216 bytes are held, so the text can end up at most one 64 KiB
  // chunk beyond that. A read of 0 bytes marks the end of the file.
  while (text.size() < (16u << 20) && ReadFile(handle, chunk, sizeof chunk, &read, nullptr) && read > 0)
    text.append(chunk, read);
  CloseHandle(handle);
  return text;
}

}  // namespace

// "C:\t\m.exe" gives "C:\t\temp".
std::wstring ModuleTempFolder(const std::wstring& exe) { return FolderOf(exe) + L"\\temp"; }

TTempFolder::TTempFolder(const std::wstring& label) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  static int made = 0;
  // The name is "<temp path>brx <label> <pid>-<n>". The static counter keeps two folders with the
  // same label in one process apart. The label is narrowed by cutting each character to a char,
  // which is why labels must be ASCII.
  FNarrowPath = std::string(temp) + "brx " + std::string(label.begin(), label.end()) + " " +
                std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
  FPath.assign(FNarrowPath.begin(), FNarrowPath.end());
  // The result is not checked; a folder left by an earlier run with the same name is reused.
  CreateDirectoryA(FNarrowPath.c_str(), nullptr);
}

// The programs under test may leave folders of their own (a daily log).
TTempFolder::~TTempFolder() { RemoveTree(FNarrowPath); }

std::string OwnFileName() {
  char name[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, name, MAX_PATH);
  return name;
}

std::vector<uint8_t> WrittenOptions(const RevavaRez::TVezavuModuleOptions& options) {
  RevavaRez::TMemoryStream stream;
  options.WriteToStream(stream);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

std::wstring TestModulePath(const std::wstring& fileName) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return FolderOf(self) + L"\\" + fileName;
}

// The process ID is written as 8 upper-case hex digits, then the module address padded to pointer
// width, then "MODULE". On a 32-bit build, process 0x1A4 with module 0x400000 gives
// "000001A400400000MODULE". The longest name is 8 + 16 + 6 characters, which fits in 64.
std::string ModuleBlockName(DWORD process, HMODULE module) {
  char name[64];
  std::snprintf(name, sizeof name, "%08lX%0*llXMODULE", process, static_cast<int>(sizeof(void*) * 2),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)));
  return name;
}

// The mapping is opened read-only by its name. "block=none" means no such mapping;
// "block=unreadable" means it opened but could not be viewed.
std::string BlockState(DWORD process, HMODULE module) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, ModuleBlockName(process, module).c_str());
  if (mapping == nullptr) return "block=none";
  std::string state = "block=unreadable";
  if (const auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
    uint32_t size = 0;
    std::memcpy(&size, view, 4);
    // The first 4 bytes are the size word. The byte after them is shown only when the size is
    // above 4, so a size of 4 gives "block=4,-".
    state = "block=" + std::to_string(size) + "," + (size > 4 ? std::to_string(view[4]) : std::string("-"));
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return state;
}

std::wstring EnvironmentBlock(const std::vector<std::wstring>& settings) {
  const auto nameOf = [](const std::wstring& setting) {
    // The name search starts at index 1, so an entry such as "=C:=C:\x" keeps its leading '=' in
    // its name. A setting with no '=' is all name. Names are upper-cased so that "tmp" replaces
    // "TMP".
    std::wstring name = setting.substr(0, setting.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  std::vector<std::wstring> names;
  for (const std::wstring& setting : settings) names.push_back(nameOf(setting));
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring inherited(entry);
    // Inherited variables named by a setting are dropped here, and the settings themselves go in
    // after. For example, settings {"tmp=X"} with inherited "TMP=Y" and "PATH=Z" give
    // "PATH=Z\0tmp=X\0\0".
    if (std::find(names.begin(), names.end(), nameOf(inherited)) == names.end()) block += inherited + L'\0';
  }
  if (strings) FreeEnvironmentStringsW(strings);
  for (const std::wstring& setting : settings) block += setting + L'\0';
  // Each entry ends with its own NUL, and one more NUL ends the block.
  return block + L'\0';
}

TStartedModule::TStartedModule(const std::wstring& exe, const std::wstring& arguments,
                               const std::vector<std::wstring>& environment)
    : FReport(FolderOf(exe) + L"\\report.txt"), FStarted(GetTickCount()) {
  // Deleting first keeps a report from an earlier run from being read as this run's.
  DeleteFileW(FReport.c_str());
  const std::wstring temp = ModuleTempFolder(exe);
  CreateDirectoryW(temp.c_str(), nullptr);
  std::vector<std::wstring> settings = {L"TMP=" + temp, L"TEMP=" + temp};
  settings.insert(settings.end(), environment.begin(), environment.end());
  std::wstring block = EnvironmentBlock(settings);
  // The command line is the quoted exe, the arguments, and then the quoted report path.
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments + L" \"" + FReport + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!brx_test::StartProcessW(exe.c_str(), &commandLine[0], FALSE,
                               CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &startup,
                               &started)) {
    // FProcess stays null, so the destructor does nothing and Finish returns only StartError, with
    // Ended false.
    FStartError = GetLastError();
    // The test sees only that the run did not end; the cause goes to its output.
    fwprintf(stderr, L"could not start %ls: error %lu\n", exe.c_str(), FStartError);
    return;
  }
  CloseHandle(started.hThread);
  FProcess = started.hProcess;
  FProcessId = started.dwProcessId;
}

// This acts only when Finish was never called, because Finish clears FProcess. The unfinished
// module is ended with code 99.
TStartedModule::~TStartedModule() {
  if (FProcess) {
    TerminateProcess(FProcess, 99);
    CloseHandle(FProcess);
  }
}

TModuleRun TStartedModule::Finish() {
  TModuleRun run;
  run.StartError = FStartError;
  if (!FProcess) return run;
  const DWORD spent = GetTickCount() - FStarted;
  // The bound counts from construction, so time spent driving the module's windows is taken off.
  // Started 12 s ago gives a wait of 18 s; after 30 s or more the wait is 0. Unsigned subtraction
  // of tick counts holds across a wrap.
  const DWORD left = spent < 30000 ? 30000 - spent : 0;
  if (WaitForSingleObject(FProcess, left) == WAIT_OBJECT_0) {
    run.Ended = true;
    GetExitCodeProcess(FProcess, &run.ExitCode);
  } else {
    fwprintf(stderr, L"%ls did not end within 30 s\n", FReport.c_str());
    TerminateProcess(FProcess, 99);
  }
  CloseHandle(FProcess);
  FProcess = nullptr;
  // The report is read only after the module has ended or been terminated, and it is read in both
  // cases.
  run.Report = ReadAll(FReport);
  return run;
}

bool MakeActiveCopy(const std::wstring& from, const std::wstring& to, const TOptionsImage& image) {
  TDataBlock block;
  block.Options = OptionsStream(image, block.Version);
  // The trailer is appended only when the copy succeeded.
  return CopyModule(from, to) && AppendToFile(to, TrailerBlock(block));
}

std::wstring ActiveCopy(const TTempFolder& folder, const std::wstring& module, const TOptionsImage& image) {
  const std::wstring to = folder.Path() + L"\\" + module;
  return MakeActiveCopy(TestModulePath(module), to, image) ? to : std::wstring();
}

std::string ReadFileText(const std::wstring& file) {
  // Sharing write access lets this read a file that another process still has open for writing.
  // Unlike ReadAll, there is no size cap. "(missing)" tells an unopenable file apart from an empty
  // one.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "(missing)";
  std::string text;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(handle);
  return text;
}

TModuleRun RunTestModule(const std::wstring& exe, const std::wstring& arguments,
                         const std::vector<std::wstring>& environment) {
  // Finish runs on the temporary before its destructor, and because Finish cleared the handle, the
  // destructor terminates nothing.
  return TStartedModule(exe, arguments, environment).Finish();
}

}  // namespace brx_test
