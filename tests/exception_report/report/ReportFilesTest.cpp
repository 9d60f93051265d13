// The files that go with a report: their names and the attachment list under
// the send options, the XML copy, the duplicate test over the log, and the
// settings file's place.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "FolderTree.h"
#include "core/ExceptionLog.h"
#include "core/Streams.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "options/VezavuModuleOptions.h"
#include "report/LogFile.h"
#include "report/LogFilePlace.h"
#include "report/LogItem.h"
#include "report/ReportFiles.h"

using namespace RevavaRez;

namespace {

// Builds a path in the temporary folder, adding the backslash when the folder lacks one.
std::string Temp(const std::string& name) { return WithTrailingBackslash(TempFolder()) + name; }
// A temporary file of this process's.
std::string Own(const std::string& name) { return Temp("RR" + std::to_string(GetCurrentProcessId()) + "_" + name); }

// True for folders as well as files.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Copied into a vector so EXPECT_EQ compares, and prints, the whole list at once.
std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

// A report as the log keeps it: the general sections, then a call-stack
// table (an entry without a table is not read back).
std::string Report(const std::string& address, const std::string& message) {
  TLogItem item(1);
  // Address, module, type and message are the four values that CheckDuplicate is later given to
  // match against a logged entry.
  item.AddSection("Exception");
  item.AddItem("Date", "2007-01-31");
  item.AddItem("Address", address);
  item.AddItem("Module", "Demo.exe");
  item.AddItem("Type", "EAccessViolation");
  item.AddItem("Message", message);
  return "RevavaRez 5.1.10\r\n\r\n" + item.GetText() +
         "\r\nCall Stack Information:\r\n"
         "----------------\r\n"
         "|Address |Module|\r\n"
         "----------------\r\n"
         "|00401000|Demo  |\r\n"
         "----------------\r\n";
}

class ReportFiles : public ::testing::Test {
 protected:
  // Each test gets a fresh folder holding its log, with log flags off and the shared send state
  // reset. The screenshot tick, the last page and the password are cleared, and the exception time
  // is fixed so that time-stamped names are predictable.
  void SetUp() override {
    folder = Temp("brx_report_files");
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    options.SetLogLocation(folder + "\\Report.rrl");
    options.SetLogFlags(0);
    ScreenshotChecked = false;
    LastHtmlPage.clear();
    CodedNamesPassword.clear();
    ExceptionTime = EncodeDateTime(2007, 1, 31, 23, 59, 59);
  }
  void TearDown() override {
    // The log is closed before its files are removed; the process's own temporary copies lie
    // outside the folder, so they are deleted by name.
    CloseLog();
    DeleteFileA(Own("Report.rrl").c_str());
    DeleteFileA(Own("Report.xml").c_str());
    RemoveTree(folder);
  }
  std::string folder;
  // Options as for a program named Demo.exe, whose base name the attachment names for the log and
  // XML copies take.
  TVezavuModuleOptions options{false, "C:\\Program\\Demo.exe"};
};

TEST_F(ReportFiles, NamesFollowTheSendFlags) {
  // With no send flags, only the log copy and the archive have names, and each optional file's
  // name is empty.
  options.SetSendFlags(0);
  EXPECT_EQ(LogCopyName(options), Own("Report.rrl"));
  EXPECT_EQ(ArchiveName(), Own("CompressFiles.tgz"));
  EXPECT_EQ(XmlCopyName(options), "");
  EXPECT_EQ(ScreenshotName(options), "");
  EXPECT_EQ(HtmlPageName(options), "");

  // 0x0008 turns on the XML copy, 0x0010 the screenshot and 0x0040 the HTML page.
  options.SetSendFlags(0x0008 | 0x0010 | 0x0040);
  EXPECT_EQ(XmlCopyName(options), Own("Report.xml"));
  EXPECT_EQ(ScreenshotName(options), Own("Screenshot.png"));
  EXPECT_EQ(HtmlPageName(options), Own("LastHTMLPage.html"));
  // What is sent also needs the user's tick and a page.
  EXPECT_EQ(SentScreenshotName(options), "");
  EXPECT_EQ(SentHtmlPageName(options), "");
  ScreenshotChecked = true;
  LastHtmlPage = "<html></html>";
  EXPECT_EQ(SentScreenshotName(options), Own("Screenshot.png"));
  EXPECT_EQ(SentHtmlPageName(options), Own("LastHTMLPage.html"));

  options.SetSendFlags(0);
  EXPECT_EQ(AttachmentName(options, "C:\\Logs\\Report.rrl"), "Report.rrl");
  // 0x0100 inserts the exception time as fourteen digits, from year to second, before the
  // extension.
  options.SetSendFlags(0x0100);
  EXPECT_EQ(AttachmentName(options, "C:\\Logs\\Report.rrl"), "Report_20070131235959.rrl");
}

TEST_F(ReportFiles, TheTemporaryFilesAreTheProcesssOwnAndTravelUnderTheirNames) {
  options.SetSendFlags(0x0008 | 0x0010 | 0x0040);
  // A log kept in the temporary folder: its copy is another file.
  options.SetLogLocation(TempFolder());
  // Even with the log in the temporary folder, its copy has a different name, so copying never
  // writes over the log itself.
  EXPECT_NE(UpperCase(LogCopyName(options)), UpperCase(LogFilePath(options)));
  const std::vector<std::pair<std::string, std::string>> travels = {{LogCopyName(options), "Demo.rrl"},
                                                                    {XmlCopyName(options), "Demo.xml"},
                                                                    {ScreenshotName(options), "Screenshot.png"},
                                                                    {HtmlPageName(options), "LastHTMLPage.html"},
                                                                    {ArchiveName(), "CompressFiles.tgz"}};
  for (const auto& file : travels) {
    // The process-prefixed temporary name is dropped when sent: the log and XML copies travel
    // under the program's name, the others under their plain names.
    EXPECT_EQ(AttachmentName(options, file.first), file.second) << file.first;
    // Another process sending at once has files of its own.
    EXPECT_NE(ExtractFileName(file.first), file.second) << file.first;
  }

  options.SetSendFlags(0x0010 | 0x0100);
  EXPECT_EQ(AttachmentName(options, ScreenshotName(options)), "Screenshot_20070131235959.png");
  // Another process's file, or one elsewhere, keeps its whole name.
  options.SetSendFlags(0);
  // Only this process's prefix in the temporary folder is stripped; a prefix with another id, or
  // an archive-named file in another folder, keeps its name.
  for (const std::string& name : {Temp("RR1_Screenshot.png"), folder + "\\" + ExtractFileName(ArchiveName())})
    EXPECT_EQ(AttachmentName(options, name), ExtractFileName(name));
}

// The expected order is the user's extra files, then the log copy, screenshot, HTML page and XML
// copy; 0x0058 is the three flags 0x0040, 0x0010 and 0x0008.
TEST_F(ReportFiles, AttachmentListsInTheirOrder) {
  struct Case {
    uint16_t sendFlags;
    bool appendReports, forEmail, ticked, page;
    std::vector<std::string> expected;
  } cases[] = {
      {0, false, true, false, false, {"a.txt", "b c.txt", Own("Report.rrl")}},
      // An e-mail carries appended reports in its body, the web does not.
      {0, true, true, false, false, {"a.txt", "b c.txt"}},
      {0, true, false, false, false, {"a.txt", "b c.txt", Own("Report.rrl")}},
      {0x0058, false, false, true, true,
       {"a.txt", "b c.txt", Own("Report.rrl"), Own("Screenshot.png"), Own("LastHTMLPage.html"),
        Own("Report.xml")}},
      // Flags set but nothing to send: only the XML copy follows.
      {0x0058, false, false, false, false, {"a.txt", "b c.txt", Own("Report.rrl"), Own("Report.xml")}},
  };
  // Entries are trimmed, empty ones are dropped, and the space inside "b c.txt" is kept.
  options.SetAttachedFileList("  a.txt ;; ; b c.txt  ;");
  TStringList list;
  // A left-over entry that must not survive, showing that the list is cleared before it is built.
  list.Add("left over");
  for (const Case& c : cases) {
    options.SetSendFlags(c.sendFlags);
    options.SetAppendReports(c.appendReports);
    ScreenshotChecked = c.ticked;
    LastHtmlPage = c.page ? "<html></html>" : "";
    BuildAttachmentList(options, c.forEmail, list);
    EXPECT_EQ(Items(list), c.expected) << "flags " << c.sendFlags << " append " << c.appendReports;
  }
}

TEST_F(ReportFiles, TheXmlCopyOnlyWithItsFlag) {
  {
    // The scope closes and saves the copy before SaveXmlCopy reads it.
    TLogFile copy(LogCopyName(options), false);
    copy.AddEntry(Report("00401000", "First."), 32);
    copy.AddEntry(Report("00402000", "Second."), 32);
    copy.Save();
  }
  options.SetSendFlags(0);
  SaveXmlCopy(options, Report("00403000", "Current."));
  EXPECT_FALSE(Exists(Own("Report.xml")));

  options.SetSendFlags(0x0008);
  // The XML is made from the log copy's entries; the report text passed in does not reach it, as
  // the missing "Current." shows.
  SaveXmlCopy(options, Report("00403000", "Current."));
  std::string xml = ReadTextFile(Own("Report.xml"));
  EXPECT_EQ(xml.rfind("<Doc>\r\n", 0), 0u) << xml;
  EXPECT_NE(xml.find("Value=\"First.\""), std::string::npos);
  EXPECT_NE(xml.find("Value=\"Second.\""), std::string::npos);
  EXPECT_EQ(xml.find("Current."), std::string::npos);
}

TEST_F(ReportFiles, TextFilesAndTheLastPage) {
  EXPECT_EQ(ReadTextFile(""), "");
  EXPECT_EQ(ReadTextFile(folder + "\\missing.txt"), "");
  {
    // Sparse: only the size is set, no disk is used.
    TFileStream large(folder + "\\large.txt", fmCreate);
    large.WriteBuffer("text", 4);
    // Past kLogFileLimit the file is not read at all, and an empty text is returned.
    large.SetSize(kLogFileLimit + 1);
  }
  EXPECT_EQ(ReadTextFile(folder + "\\large.txt"), "") << "larger than any file a report sends";
  options.SetSendFlags(0x0040);
  SaveLastHtmlPage(options, "<html>\r\n<body>Sorry</body>\n</html>");
  // Bare LF line ends become CR LF, and a final CR LF is added.
  EXPECT_EQ(ReadTextFile(Own("LastHTMLPage.html")), "<html>\r\n<body>Sorry</body>\r\n</html>\r\n");
  DeleteFileA(Own("LastHTMLPage.html").c_str());
  options.SetSendFlags(0);
  SaveLastHtmlPage(options, "<html></html>");
  EXPECT_FALSE(Exists(Own("LastHTMLPage.html")));
}

TEST_F(ReportFiles, DuplicatesOnlyWhenAskedFor) {
  std::string log = folder + "\\Report.rrl";
  {
    TLogFile file(log, false);
    file.AddEntry(Report("00401000", "Boom."), 32);
    file.Save();
  }
  // With the duplicate check off, DuplicateFound is cleared even though it was set before.
  options.SetLogFlags(0);
  DuplicateFound = true;
  CheckDuplicate(options, "00401000", "Demo.exe", "EAccessViolation", "Boom.");
  EXPECT_FALSE(DuplicateFound);

  // Flag 0x01 turns the check on: all four values matching a logged entry count as a duplicate,
  // and a different message does not.
  options.SetLogFlags(0x01);
  CheckDuplicate(options, "00401000", "Demo.exe", "EAccessViolation", "Boom.");
  EXPECT_TRUE(DuplicateFound);
  // The check opens the log only for its own use and closes it again.
  EXPECT_EQ(LogObject, nullptr);
  CheckDuplicate(options, "00401000", "Demo.exe", "EAccessViolation", "Bang.");
  EXPECT_FALSE(DuplicateFound);

  // A log that cannot be read is the caller's error, and no log stays open.
  std::ofstream(log, std::ios::binary | std::ios::app) << std::string(size_t(kLogFileLimit), 'x');
  // A log grown past kLogFileLimit cannot be read, so the Exception reaches the caller.
  EXPECT_THROW(CheckDuplicate(options, "00401000", "Demo.exe", "EAccessViolation", "Boom."), Exception);
  EXPECT_EQ(LogObject, nullptr);
}

TEST_F(ReportFiles, OpenLogFollowsThePath) {
  // OpenLog keeps the same object while the path is unchanged and opens a new one when the options
  // point elsewhere.
  OpenLog(options);
  TLogFile* first = LogObject;
  ASSERT_NE(first, nullptr);
  OpenLog(options);
  EXPECT_EQ(LogObject, first);
  options.SetLogLocation(folder + "\\Other.rrl");
  OpenLog(options);
  EXPECT_EQ(LogObjectPath, folder + "\\Other.rrl");
  CloseLog();
  EXPECT_EQ(LogObject, nullptr);
}

// The Windows folder's settings file is shared by every test that touches it.
class SettingsFile : public ::testing::Test {
 protected:
  // UserProfile is pointed at a fresh temporary folder so the fallback place for the settings is
  // known and empty.
  void SetUp() override {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    inWindows = WithTrailingBackslash(windows) + kSettingsFileName;
    saved = EnvironmentText("UserProfile");
    profile = Temp("brx_settings_profile");
    RemoveTree(profile);
    CreateDirectoryA(profile.c_str(), nullptr);
    SetEnvironmentVariableA("UserProfile", profile.c_str());
  }
  void TearDown() override {
    // An empty saved value removes the variable instead of setting it to empty.
    SetEnvironmentVariableA("UserProfile", saved.empty() ? nullptr : saved.c_str());
    RemoveTree(profile);
    // Both calls are needed because a test may leave either a folder or a file in the settings
    // file's place.
    RemoveTree(inWindows);
    DeleteFileA(inWindows.c_str());
  }
  std::string inWindows, saved, profile;
};

TEST_F(SettingsFile, WrittenInTheWindowsFolderOrTheProfile) {
  DeleteFileA(inWindows.c_str());
  IniWrite(kSettingsFileName, "Dialog", "Width", "640");
  EXPECT_EQ(IniRead(kSettingsFileName, "Dialog", "Width", "0"), "640");
  EXPECT_TRUE(Exists(inWindows));
  ASSERT_TRUE(DeleteFileA(inWindows.c_str()));

  // A folder in the file's place: the settings go to the library's folder
  // of the profile, and are read back from there.
  ASSERT_TRUE(CreateDirectoryA(inWindows.c_str(), nullptr));
  IniWrite(kSettingsFileName, "Dialog", "Width", "800");
  std::string moved = profile + "\\RevavaRez\\" + kSettingsFileName;
  EXPECT_TRUE(Exists(moved));
  EXPECT_EQ(IniRead(kSettingsFileName, "Dialog", "Width", "0"), "800");
  // A key that was never written gives the default passed in.
  EXPECT_EQ(IniRead(kSettingsFileName, "Dialog", "Height", "480"), "480");
}

TEST_F(SettingsFile, NoUsablePlaceGivesTheDefault) {
  ASSERT_TRUE(CreateDirectoryA(inWindows.c_str(), nullptr));
  // A file where the library's profile folder would be made.
  std::ofstream(profile + "\\RevavaRez") << "x";
  // With neither place usable, the write is lost and the read returns the default.
  IniWrite(kSettingsFileName, "Dialog", "Width", "800");
  EXPECT_EQ(IniRead(kSettingsFileName, "Dialog", "Width", "default"), "default");
}

TEST(LogFilePlace, TheOptionsPlaceTheLog) {
  TVezavuModuleOptions options(false, "C:\\App\\Prog.exe");
  options.SetLogLocation("D:\\Logs");
  // A folder as location gives the program's name with .rrl; LogFileIn keeps a given file's name
  // but places it in the log's folder.
  EXPECT_EQ(LogFilePath(options), "D:\\Logs\\Prog.rrl");
  EXPECT_EQ(LogFileIn(options, "E:\\x\\Report.txt"), "D:\\Logs\\Report.txt");
  // Flag 0x08 adds the computer name, after an underscore, before the extension.
  options.SetLogFlags(0x08);
  options.SetLogLocation("D:\\Logs\\All.rrl");
  EXPECT_EQ(LogFilePath(options), "D:\\Logs\\All_" + SafeComputerName() + ".rrl");
}

}  // namespace
