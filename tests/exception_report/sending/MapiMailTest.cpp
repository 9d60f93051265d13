// The mail client's transports against the tests' doubles: the Simple MAPI
// library in active copies of the console test module, whose options and
// environment each case chooses, and the mailto command from this process.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "MailDoubles.h"
#include "TestModules.h"
#include "core/ExceptionLog.h"
#include "processing/ProcessingState.h"
#include "sending/MapiMail.h"

namespace {

const wchar_t kConsole[] = L"brx_test_module_console.exe";
// The console test module under a name for which Wine's own Simple MAPI
// library is disabled.
const wchar_t kWithoutSystemMapi[] = L"brx_console_without_mapi.exe";

// Keeps only the low byte of each wide character, so the result matches the double's record only
// when every character of the path fits in one byte.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += static_cast<char>(c);
  return narrow;
}

// The text as a pattern that matches only itself.
std::string Literal(const std::string& text) {
  // Puts a backslash before each regex special character ($& is the whole match), so "C:\a.txt"
  // becomes "C:\\a\.txt" and matches only that text.
  return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}

void WriteFileText(const std::wstring& file, const std::string& text) {
  // CREATE_ALWAYS replaces any earlier file of that name; the ASSERT_NE only returns from this
  // helper, so the calling test goes on after a failed open.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(handle);
}

// Splits at each LF and keeps any CR: "a\nb\n" gives {"a", "b"} with no empty last entry, while
// "a\n\nb" keeps the empty line between.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // A last piece without its LF still counts as a line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Each test first registers the mail doubles; a failed registration ends the test before it runs
// anything.
class MapiMail : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(brx_test::RegisterMailDoubles()); }
};

// The "mapi" verb in an active copy with these send flags; the double's
// record comes back in Record.
struct TMapiRun {
  // How the copied console module ended and what it reported.
  brx_test::TModuleRun Run;
  // The MAPI double's record file as text, read after the module has ended.
  std::string Record;
};

// Copies the console module under the name in program, then runs it with the command line "mapi
// <flags in decimal> <arguments>" (0x0051 goes as "mapi 81 ..."). MapiDoubleSettings points the
// double at the record file and at its answer.
TMapiRun RunMapi(const brx_test::TTempFolder& folder, uint16_t sendFlags, const std::wstring& answer,
                 const std::wstring& arguments, const std::wstring& program = kConsole) {
  const std::wstring exe = folder.Path() + L"\\" + program;
  EXPECT_TRUE(brx_test::MakeActiveCopy(brx_test::TestModulePath(kConsole), exe));
  const std::wstring record = folder.Path() + L"\\mapi.txt";
  // Deleting the old record first means a record left by an earlier case in the same folder cannot
  // pass for this run's.
  DeleteFileW(record.c_str());
  TMapiRun result;
  result.Run = brx_test::RunTestModule(exe, L"mapi " + std::to_wstring(sendFlags) + L" " + arguments,
                                       brx_test::MapiDoubleSettings(record, answer));
  result.Record = brx_test::ReadFileText(record);
  return result;
}

TEST_F(MapiMail, TheClientGetsItsRecipientsTheExistingFilesAndTheFlattenedSubject) {
  struct TCase {
    const char* What;
    uint16_t SendFlags;
    const wchar_t* Answer;
    const char* Flags;
    bool DatedNames;
  };
  // Only the flags and the double's answer differ. With the Simple MAPI flags, the record's 9 is
  // MAPI_LOGON_UI | MAPI_DIALOG and 1 is MAPI_LOGON_UI alone. An answer of 1 is MAPI_USER_ABORT,
  // which still reports sent=1.
  const TCase cases[] = {
      {"send dialogs shown: logon interface and send dialog", 0x0051, L"0", "9", false},
      {"no send dialogs, dated names; the user's abort counts as sent", 0x0150, L"1", "1", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh folder for each case keeps the files and record of one case out of the other.
    brx_test::TTempFolder folder(L"mapi send");
    const std::string path = Narrow(folder.Path());
    WriteFileText(folder.Path() + L"\\first.txt", "first");
    WriteFileText(folder.Path() + L"\\second.log", "second");
    // The list's files come after the extra ones; a missing file and an
    // empty name are dropped, and the path goes in full.
    const std::wstring list = folder.Path() + L"\\.\\second.log|" + folder.Path() + L"\\missing.txt|";
    const std::wstring extra = folder.Path() + L"\\first.txt";
    // The arguments are recipients, subject, body, file list and extra files, each quoted. In the
    // recipients, blanks are trimmed and the empty entries between ",," and after the last "," are
    // dropped, which leaves two "to" lines. The run of CR, LF and tab in the subject becomes one
    // space ("Crash in main"), while the body reaches the double unchanged.
    const TMapiRun run =
        RunMapi(folder, c.SendFlags, c.Answer,
                L"\" a@brx.test ;b@brx.test,, \" \"Crash\\r\\n\\tin main\" \"Line 1\\r\\nLine 2\" \"" + list +
                    L"\" \"" + extra + L"\"");
    // Ended must hold before Report or Record mean anything; a run that never ended fails the case
    // here.
    ASSERT_TRUE(run.Run.Ended);
    EXPECT_EQ(run.Run.Report, "sent=1 warning=eeNoError:");
    const std::vector<std::string> lines = Lines(run.Record);
    // The seven lines are logon, send, two "to", two "file" and logoff, in that order.
    ASSERT_EQ(lines.size(), 7u) << run.Record;
    EXPECT_EQ(lines[0], "logon ui=none profile=(null) password=(null) flags=1");
    EXPECT_EQ(lines[1], std::string("send session=ours flags=") + c.Flags +
                            " subject=Crash in main note=Line 1\\r\\nLine 2 originator=none type=(null)");
    EXPECT_EQ(lines[2], "to class=1 name=a@brx.test address=SMTP:a@brx.test entry=0");
    EXPECT_EQ(lines[3], "to class=1 name=b@brx.test address=SMTP:b@brx.test entry=0");
    // With dated names, each attachment's name gets "_" and 14 digits before its extension, for
    // example "first_20240305060708.txt", while the path still names the file on disk.
    const std::string dated = c.DatedNames ? "_[0-9]{14}" : "";
    // The path comes back resolved: "\.\second.log" in the list is recorded as
    // "<folder>\second.log". The extra file comes before the list's file.
    const std::string file = "file position=-1 flags=0 path=" + Literal(path + "\\");
    EXPECT_TRUE(std::regex_match(
        lines[4], std::regex(file + R"(first\.txt name=first)" + dated + R"(\.txt type=none)")))
        << lines[4];
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex(file + R"(second\.log name=second)" + dated + R"(\.log type=none)")))
        << lines[5];
    // A logoff closes the session, even in the case where the double answered with an abort.
    EXPECT_EQ(lines[6], "logoff session=ours flags=0");
  }
}

TEST_F(MapiMail, FailuresWarnAndLogOffOnlyAfterALogon) {
  struct TCase {
    const char* What;
    const wchar_t* Answer;
    bool DisableSystemMapi;
    const char* Warning;
    const char* Record;  // the kinds of the double's lines, in order
  };
  // The kinds of the record lines show the order: a refused send still logs off, a failed logon
  // leaves no send and no logoff, and without a library the double records nothing.
  const TCase cases[] = {
      {"the client refuses the message", L"2", false, "Cannot send the MAPI message.",
       "logon send to logoff"},
      {"the logon fails", L"logon-fails", false, "Cannot LogOn into the MAPI service.", "logon"},
      {"no library: the client's will not load and the system's is disabled", L"refuse", true,
       "Cannot open the MAPI dll.", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    brx_test::TTempFolder folder(L"mapi fails");
    std::wstring program = kConsole;
    if (c.DisableSystemMapi) {
      program = kWithoutSystemMapi;
      // The disabled system library applies only to this program name, so only the third case runs
      // under kWithoutSystemMapi.
      ASSERT_TRUE(brx_test::DisableSystemDllFor(program, L"mapi32"));
    }
    // Empty list and extra arguments, so the record has no "file" lines. The flags are those of
    // the first case in the previous test.
    const TMapiRun run = RunMapi(folder, 0x0051, c.Answer, L"a@brx.test Subject Body \"\" \"\"", program);
    ASSERT_TRUE(run.Run.Ended);
    EXPECT_EQ(run.Run.Report, std::string("sent=0 warning=eeEmailMAPIError:") + c.Warning);
    std::string kinds;
    // A record that was never written reads as "(missing)" and counts as no lines, so kinds stays
    // "". Otherwise kinds holds the first word of each line.
    for (const std::string& line : Lines(run.Record == "(missing)" ? std::string() : run.Record))
      kinds += (kinds.empty() ? "" : " ") + line.substr(0, line.find(' '));
    EXPECT_EQ(kinds, c.Record) << run.Record;
  }
}

// The mailto command and the Simple MAPI library called from this process,
// as the e-mail step calls them; the doubles read their settings from its
// environment.
class MailFromThisProcess : public MapiMail {
 protected:
  // Folder is built with the fixture, before SetUp, so its path is ready here. The doubles called
  // from this process find their record files through these variables. ClearWarning keeps a
  // warning from an earlier test out of this test's checks.
  void SetUp() override {
    MapiMail::SetUp();
    SetEnvironmentVariableW(L"BRX_MAPI_RECORD", (Folder.Path() + L"\\mapi.txt").c_str());
    SetEnvironmentVariableW(L"BRX_MAILTO_RECORD", (Folder.Path() + L"\\mailto.txt").c_str());
    RevavaRez::ClearWarning();
  }
  // These variables, the shell mail wait bound and the report text belong to the whole test
  // process. Without resetting them, one test's answer, stay flag, bound or report would reach the
  // tests that follow.
  void TearDown() override {
    for (const wchar_t* name :
         {L"BRX_MAPI_RECORD", L"BRX_MAPI_ANSWER", L"BRX_MAILTO_RECORD", L"BRX_MAILTO_STAY"})
      SetEnvironmentVariableW(name, nullptr);
    RevavaRez::SetShellMailWait(RevavaRez::kShellMailWait);
    RevavaRez::ProcessingState().ReportText.clear();
  }
  std::string MailtoRecord() { return brx_test::ReadFileText(Folder.Path() + L"\\mailto.txt"); }
  std::string MapiRecord() { return brx_test::ReadFileText(Folder.Path() + L"\\mapi.txt"); }

  brx_test::TTempFolder Folder{L"mail here"};
};

// Answer 2 makes the MAPI double refuse the message, so the test follows the e-mail step's
// fallback from MAPI to the mailto command.
TEST_F(MailFromThisProcess, AFailedMapiSendFallsBackToTheMailtoCommandWithAnEncodedUrl) {
  SetEnvironmentVariableW(L"BRX_MAPI_ANSWER", L"2");
  RevavaRez::ProcessingState().ReportText = "Report: a b.c";
  const std::string addresses = "a+b@brx.test;c@brx.test";
  const std::string subject = "a b.c";
  const std::string body = "Body-1 caf\xE9";
  bool sent = RevavaRez::SendMAPIMessage(addresses, subject, body, RevavaRez::TStringList(),
                                         RevavaRez::TStringList());
  EXPECT_FALSE(sent);
  EXPECT_EQ(RevavaRez::LastWarning().Message, "Cannot send the MAPI message.");
  if (!sent) sent = RevavaRez::SendShellMail(addresses, subject, body);
  EXPECT_TRUE(sent);

  // The mailto double's second record line is the command line it was started with.
  const std::vector<std::string> lines = Lines(MailtoRecord());
  ASSERT_EQ(lines.size(), 2u) << MailtoRecord();
  // In the URL, ";" between recipients becomes ",", "+" and "@" stay, a blank becomes %20, "."
  // becomes %2E and ":" becomes %3A. The byte 0xE9 passes unescaped. The report text follows the
  // body after three CR LFs.
  EXPECT_EQ(lines[1], "\"" + Narrow(brx_test::TestModulePath(L"brx_mailto_double.exe")) +
                          "\" \"mailto:a+b@brx.test,c@brx.test?Subject=a%20b%2Ec&Body=Body-1%20caf\xE9"
                          "%0D%0A%0D%0A%0D%0AReport%3A%20a%20b%2Ec\"");
}

// Expected results by case: "?" becomes %3F, "=" becomes %3D, "&" becomes %26, "#" becomes %23 and
// "%" becomes %25. So "100%25" goes out as "100%2525" and decodes back to the address as written.
// The last case also shows the trimming, the "," separator and the dropped empty entry.
TEST_F(MailFromThisProcess, EachRecipientIsEncodedForTheMailtoUrl) {
  // Raw, a "?", "&" or "#" would begin the header fields (a "cc" of the
  // sender's choice) or end the URL, a "%" would escape what follows.
  const std::pair<std::string, std::string> cases[] = {
      {"a@brx.test?cc=evil@evil.test", "a@brx.test%3Fcc%3Devil@evil.test"},
      {"a@brx.test&bcc=evil@evil.test", "a@brx.test%26bcc%3Devil@evil.test"},
      {"100%25@brx.test", "100%2525@brx.test"},
      {" a#b@brx.test ; c@brx.test,", "a%23b@brx.test,c@brx.test"},
  };
  const std::string command = "\"" + Narrow(brx_test::TestModulePath(L"brx_mailto_double.exe")) + "\" \"mailto:";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Each case needs its own record, since the same file would otherwise still hold the last
    // case's command.
    DeleteFileW((Folder.Path() + L"\\mailto.txt").c_str());
    EXPECT_TRUE(RevavaRez::SendShellMail(c.first, "Subject", "Body"));
    const std::vector<std::string> lines = Lines(MailtoRecord());
    ASSERT_EQ(lines.size(), 2u) << MailtoRecord();
    // TearDown cleared the report text, so nothing follows the body's three CR LFs.
    EXPECT_EQ(lines[1], command + c.second + "?Subject=Subject&Body=Body%0D%0A%0D%0A%0D%0A\"");
  }
}

TEST_F(MailFromThisProcess, AMailProgramThatStaysOpenIsGivenUpAfterTheBound) {
  SetEnvironmentVariableW(L"BRX_MAILTO_STAY", L"1");
  // The bound is far shorter than the double's stay, so a send that waited for the program to end
  // would not return while the program is still open.
  RevavaRez::SetShellMailWait(3000);
  // The double stays a minute; the send returns while it is still open.
  EXPECT_TRUE(RevavaRez::SendShellMail("a@brx.test", "Subject", "Body"));
  const std::string record = MailtoRecord();
  // The staying double records "pid=<number>"; stoul reads the digits after the prefix.
  ASSERT_EQ(record.rfind("pid=", 0), 0u) << record;
  HANDLE program = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(record.substr(4)));
  ASSERT_NE(program, nullptr);
  // A zero timeout returns WAIT_TIMEOUT only while the process is still running.
  EXPECT_EQ(WaitForSingleObject(program, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the mail program had ended";
  TerminateProcess(program, 0);
  // Ending the double and waiting for it keeps it from outliving the test and holding files in
  // Folder.
  WaitForSingleObject(program, 10000);
  CloseHandle(program);
}

TEST_F(MailFromThisProcess, AMailtoCommandThatCannotStartWarnsWithTheSystemsText) {
  // The whole report goes into the URL: a large one passes the length a
  // command line may have.
  RevavaRez::ProcessingState().ReportText.assign(40000, 'x');
  EXPECT_FALSE(RevavaRez::SendShellMail("a@brx.test", "Subject", "Body"));
  EXPECT_EQ(RevavaRez::LastWarning().Code, RevavaRez::eeEmailShellError);
  EXPECT_NE(RevavaRez::LastWarning().Message, "");
  // No record shows the double never ran.
  EXPECT_EQ(MailtoRecord(), "(missing)");
}

TEST_F(MailFromThisProcess, AnAddressThatWouldBreakItsCommandLineIsRefusedUnsent) {
  struct TCase {
    std::string Address;
    bool Mapi;  // the mail client's library refuses it too
  } cases[] = {
      {"a@brx.test\" \"mailto:attacker@evil.test", false},
      {"a@brx.test\r\nb@brx.test", true},
      {"a@brx.test\tb@brx.test", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Address));
    // Clearing the warning before each case makes sure the warning checked is this case's own.
    RevavaRez::ClearWarning();
    if (c.Mapi) {
      EXPECT_FALSE(RevavaRez::SendMAPIMessage(c.Address, "Subject", "Body", RevavaRez::TStringList(),
                                              RevavaRez::TStringList()));
      EXPECT_EQ(RevavaRez::LastWarning().Code, RevavaRez::eeEmailMAPIError);
      EXPECT_EQ(RevavaRez::LastWarning().Message.rfind("Invalid e-mail address: \"", 0), 0u)
          << RevavaRez::LastWarning().Message;
      EXPECT_EQ(MapiRecord(), "(missing)");
    }
    EXPECT_FALSE(RevavaRez::SendShellMail(c.Address, "Subject", "Body"));
    EXPECT_EQ(RevavaRez::LastWarning().Code, RevavaRez::eeEmailShellError);
    EXPECT_EQ(RevavaRez::LastWarning().Message.rfind("Invalid e-mail address: \"", 0), 0u)
        << RevavaRez::LastWarning().Message;
    // Folder is new for this test and every case is refused, so the record file must never appear.
    EXPECT_EQ(MailtoRecord(), "(missing)");
  }
}

TEST_F(MailFromThisProcess, TheInternalErrorReportsFileTextSplitsIntoFiles) {
  WriteFileText(Folder.Path() + L"\\first.txt", "first");
  WriteFileText(Folder.Path() + L"\\second.log", "second");
  const std::string path = Narrow(Folder.Path());
  // The file text is split at ";" and ",", with blanks trimmed and the empty entry after the last
  // "," dropped, giving two files with their names undated.
  EXPECT_TRUE(RevavaRez::SendMAPIWithFileText("a@brx.test", "Subject", "Body",
                                              " " + path + "\\first.txt ; " + path + "\\second.log,"));
  const std::vector<std::string> lines = Lines(MapiRecord());
  // The six lines are logon, send, one "to", two "file" and logoff.
  ASSERT_EQ(lines.size(), 6u) << MapiRecord();
  // Without the library's options (this process) no send dialog.
  EXPECT_EQ(lines[1].substr(0, lines[1].find(" subject=")), "send session=ours flags=1");
  EXPECT_EQ(lines[3], "file position=-1 flags=0 path=" + path + "\\first.txt name=first.txt type=none");
  EXPECT_EQ(lines[4], "file position=-1 flags=0 path=" + path + "\\second.log name=second.log type=none");
}

}  // namespace
