// A restart starts the same command line again in the start directory and
// ends this process with exit code 1; the process it starts knows that a
// restart started it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ProcessStart.h"
#include "core/ExceptionLog.h"

using namespace RevavaRez;

namespace {

std::string ReadText(const std::string& file) {
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "(missing)";
  char text[MAX_PATH + 32] = {};
  DWORD read = 0;
  ReadFile(handle, text, sizeof text - 1, &read, nullptr);
  CloseHandle(handle);
  return std::string(text, read);
}

TEST(Restart, TheProgramRestartsOnceInItsStartDirectoryAndExitsWithOne) {
  std::string folder = TempFolder() + "brx_restart_test";
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const char* name : {"\\first", "\\second", "\\third"}) DeleteFileA((folder + name).c_str());
  std::string eventName = "BrxRestartProbe" + std::to_string(GetCurrentProcessId());
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(done, nullptr);

  std::string command = "\"" BRX_RESTART_PROBE "\" \"" + folder + "\" " + eventName;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ASSERT_TRUE(
      brx_test::StartProcessA(nullptr, &command[0], FALSE, 0, nullptr, folder.c_str(), &startup, &process));
  CloseHandle(process.hThread);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 1u);

  ASSERT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0) << "the restarted run did not come up";
  CloseHandle(done);
  // Only the restarted run knows itself restarted; a program it starts
  // does not take itself for one.
  EXPECT_EQ(ReadText(folder + "\\first"), "restarted=0");
  const std::string second = ReadText(folder + "\\second");
  const size_t end = second.find('\n');
  EXPECT_STRCASEEQ(second.substr(0, end).c_str(), folder.c_str());
  EXPECT_EQ(second.substr(end + 1), "restarted=1");
  EXPECT_EQ(ReadText(folder + "\\third"), "restarted=0");
  for (const char* name : {"\\first", "\\second", "\\third"}) DeleteFileA((folder + name).c_str());
  RemoveDirectoryA(folder.c_str());
}

}  // namespace
