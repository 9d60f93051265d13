// The log file, the internal-error log and the dialog's settings go wherever
// FindUsableFile says; the helpers under it answer empty rather than fail.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/ExceptionLog.h"
#include "FolderTree.h"
#include "core/VArev.h"
#include "core/VArevText.h"

using namespace RevavaRez;

namespace {

// The result of CreateDirectoryA is ignored, so an existing folder is reused as it is.
std::string TestFolder(const std::string& name) {
  std::string folder = TempFolder() + name;
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// UserProfile is pointed at a fresh folder so that FindUsableFile's fallback folder lands inside
// it.
class ProfileFolderSet : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = EnvironmentText("UserProfile");
    profile = TestFolder("brx_profile_test");
    SetEnvironmentVariableA("UserProfile", profile.c_str());
  }
  void TearDown() override {
    // Passing nullptr deletes the variable, so an unset variable and an empty one both end up
    // unset.
    SetEnvironmentVariableA("UserProfile", saved.empty() ? nullptr : saved.c_str());
    RemoveTree(profile);
  }
  std::string saved, profile;
};

TEST_F(ProfileFolderSet, AnUnusableNameMovesIntoTheLibraryFolderOfTheProfile) {
  // A folder stands in for a file nobody may write: the tests run as root.
  std::string work = TestFolder("brx_unusable_test");
  std::string blocked = work + "\\Report.log";
  // A folder takes the file's name, so the file cannot be written even by a user allowed to write
  // anywhere.
  ASSERT_TRUE(CreateDirectoryA(blocked.c_str(), nullptr));
  ASSERT_FALSE(CanWriteFile(blocked));

  std::string name = blocked;
  ASSERT_TRUE(FindUsableFile(name, false, false));
  EXPECT_EQ(name, profile + "\\RevavaRez\\Report.log");
  EXPECT_TRUE(FolderExists(profile + "\\RevavaRez"));
  // Only tested, not left behind.
  EXPECT_EQ(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES);

  name = blocked;
  ASSERT_TRUE(FindUsableFile(name, true, false));
  // The program's file name without its extension: "C:\t\FilesTest.exe" gives "FilesTest", which
  // adds a subfolder when the second argument is true.
  std::string program = ChangeFileExt(ExtractFileName(ModuleFileNameOf(nullptr)), "");
  EXPECT_EQ(name, profile + "\\RevavaRez\\" + program + "\\Report.log");

  // Read-only use needs an existing file.
  name = blocked;
  // With the third argument true, a fallback without an existing file is refused, and the name is
  // left as it was.
  EXPECT_FALSE(FindUsableFile(name, false, true));
  EXPECT_EQ(name, blocked);

  // A usable name stays.
  name = work + "\\Fine.log";
  // A writable name is returned unchanged.
  ASSERT_TRUE(FindUsableFile(name, true, false));
  EXPECT_EQ(name, work + "\\Fine.log");
  RemoveTree(work);
}

TEST_F(ProfileFolderSet, NoFolderCanBeMadeMeansNoFile) {
  // The library folder's name is taken by a file.
  HANDLE file =
      CreateFileA((profile + "\\RevavaRez").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  std::string name = profile + "\\RevavaRez\\x.log";
  EXPECT_FALSE(FindUsableFile(name, false, false));
}

TEST(FileHelpers, EnvironmentAndRegistryTextsAreEmptyRatherThanWrong) {
  // A 1500-character value reads as "" rather than as a cut-off part of it.
  std::string longValue(1500, 'v');
  SetEnvironmentVariableA("BRX_LONG_VALUE", longValue.c_str());
  EXPECT_EQ(EnvironmentText("BRX_LONG_VALUE"), "");
  SetEnvironmentVariableA("BRX_LONG_VALUE", "short");
  EXPECT_EQ(EnvironmentText("BRX_LONG_VALUE"), "short");
  SetEnvironmentVariableA("BRX_LONG_VALUE", nullptr);
  EXPECT_EQ(EnvironmentText("BRX_LONG_VALUE"), "");

  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\BrindoluxTests\\ReadText", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // "Zero" is stored with its terminating NUL (4 bytes) and "NoZero" without it (3 bytes); both
  // must read as "abc".
  RegSetValueExA(key, "Zero", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 4);
  RegSetValueExA(key, "NoZero", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3);
  RegSetValueExA(key, "Empty", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 0);
  RegCloseKey(key);
  const char* path = "\\Software\\BrindoluxTests\\ReadText";
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, path, "Zero"), "abc");
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, path, "NoZero"), "abc");
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, path, "Empty"), "");
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, path, "Missing"), "");
  // The key path with a leading backslash and the one without it are both accepted; a key that
  // does not exist reads as "".
  EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, "Software\\BrindoluxTests\\Nowhere", "Zero"), "");
  // The child key is deleted before its parent, since RegDeleteKeyA does not remove a key that
  // still has subkeys.
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\BrindoluxTests\\ReadText");
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\BrindoluxTests");
}

TEST(FileHelpers, ModuleNamesDatesAndTheComputer) {
  char own[MAX_PATH];
  GetModuleFileNameA(nullptr, own, MAX_PATH);
  EXPECT_EQ(UpperCase(ModuleFileNameOf(nullptr)), UpperCase(own));
  // 0x10 is not a module handle, so the name is "".
  EXPECT_EQ(ModuleFileNameOf(reinterpret_cast<HMODULE>(0x10)), "");
  EXPECT_EQ(ModuleHandleOfFile(own), GetModuleHandleA(nullptr));
  EXPECT_GT(FileDateOf(own), 40000.0);
  EXPECT_EQ(FileDateOf(std::string(own) + ".missing"), 0.0);

  std::string computer = ComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_EQ(SafeComputerName(), SafeFileNamePart(computer));
  // With an empty first argument, the log goes beside the program, under the program's name joined
  // to the safe computer name with "_", and with the extension ".rrl".
  EXPECT_EQ(LogFilePath("", "C:\\App\\Prog.exe", 0x08), "C:\\App\\Prog_" + SafeComputerName() + ".rrl");
  // "\" stands for the profile folder when UserProfile is empty or unset.
  EXPECT_EQ(ProfileFolder(), EnvironmentText("UserProfile").empty() ? "\\" : EnvironmentText("UserProfile"));
}

TEST(FileHelpers, ExpandLongPathGivesTheLongNames) {
  std::string folder = TestFolder("brx_long_folder_name_test");
  char shortName[MAX_PATH];
  DWORD length = GetShortPathNameA(folder.c_str(), shortName, MAX_PATH);
  // A short name without '~' shows that the file system gave the long name back, so there is
  // nothing to test.
  if (length == 0 || std::string(shortName).find('~') == std::string::npos)
    GTEST_SKIP() << "the file system gives no short names";
  EXPECT_EQ(UpperCase(ExpandLongPath(shortName)), UpperCase(folder));
  // Parts that do not exist are kept as given, even when they look like short names.
  EXPECT_EQ(UpperCase(ExpandLongPath(std::string(shortName) + "\\missing~1\\x")),
            UpperCase(folder + "\\missing~1\\x"));
  RemoveDirectoryA(folder.c_str());
}

}  // namespace
