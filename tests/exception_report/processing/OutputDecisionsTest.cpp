// Where a report is shown and whether it is sent, as tables over the options
// and the kind of program; and the web output in this test program, which is
// a console program and so a CGI host once REQUEST_METHOD is set, and an
// IntraWeb host with doubles for the framework.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

#include "TestModules.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/OutputDecisions.h"
#include "processing/ProcessException.h"
#include "processing/ProcessingSeams.h"
#include "processing/ProcessingState.h"
#include "processing/ReportLog.h"
#include "processing/ReportOutput.h"
#include "stack/StackList.h"
#include "web/IntraWeb.h"
#include "web/WebModules.h"

using namespace RevavaRez;

namespace {

// The Ok-button line that WithOkButtonLine appends to a page; the tests also use it in capitals
// and as a 30-character prefix, and compare it with pages after lowering both sides.
const char kOkLine[] =
    "<br><input type=button value=\"Ok\" OnClick=\"history.go(-1)\" "
    "style=\"width:75;height:25;z-index:100;font-style:normal;font-size:10pt;text-decoration:none;\">";

// Copies the text and lowercases each byte. The cast to unsigned char keeps bytes above 0x7F out
// of tolower as negative values, which would be undefined.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Counts every match, overlapping ones included, because each search restarts one past the last
// hit. For example, "aa" in "aaa" counts 2. Lowered on both sides, it shows whether the Ok line
// appears exactly once.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Each row is checked for all four requested kinds, and the trace names program and kind so that a
// failure points at its cell. Kind 2 gives the web page and kind 3 the dialog in every program;
// kinds 0 and 1 depend on the program.
TEST(OutputDecisions, TheOutputKindByRequestAndProgram) {
  struct TProgram {
    const char* What;
    bool Web, Console;
    // What the requested kinds 0 to 3 give.
    uint8_t Kinds[4];
  };
  const TProgram programs[] = {
      {"windowed", false, false, {okDialog, okDialog, okWebPage, okDialog}},
      {"console", false, true, {okConsole, okConsole, okWebPage, okDialog}},
      // A CGI program is a console program as well: asked for the console,
      // it writes there.
      {"CGI", true, true, {okWebPage, okConsole, okWebPage, okDialog}},
      {"ISAPI library", true, false, {okWebPage, okDialog, okWebPage, okDialog}},
  };
  for (const TProgram& program : programs) {
    for (uint8_t requested = 0; requested < 4; ++requested) {
      SCOPED_TRACE(std::string(program.What) + ", requested " + std::to_string(requested));
      EXPECT_EQ(OutputKindFor(requested, program.Web, program.Console), program.Kinds[requested]);
    }
  }
  // A requested kind outside 0 to 3 falls back to the dialog, even in a CGI program.
  EXPECT_EQ(OutputKindFor(255, true, true), okDialog);
}

// Mail mode 1 supplies a sending method; WebMode and any other field keep TSendInputs' defaults.
TSendInputs Mail(uint8_t dialogFlags, bool sendChecked, bool duplicate = false, uint16_t sendFlags = 0) {
  TSendInputs inputs;
  inputs.MailMode = 1;
  inputs.DialogFlags = dialogFlags;
  inputs.SendChecked = sendChecked;
  inputs.DuplicateFound = duplicate;
  inputs.SendFlags = sendFlags;
  return inputs;
}

// Bit 0x01 of DialogFlags makes SendChecked decide. 0xFE sets every other bit, so an unticked box
// still allows the send. Only a duplicate or the absence of both mail and web blocks a report
// without that bit.
TEST(OutputDecisions, AReportCanBeSent) {
  TSendInputs byWeb;
  byWeb.WebMode = 2;
  TSendInputs none = Mail(0, true);
  none.MailMode = 0;
  struct TCase {
    const char* What;
    TSendInputs Inputs;
    bool Expected;
  };
  const TCase cases[] = {
      {"no sending method", none, false},
      {"by mail without a dialog", Mail(0, false), true},
      {"by web without a dialog", byWeb, true},
      {"a duplicate", Mail(0, true, true), false},
      {"the dialog's send box ticked", Mail(0x01, true), true},
      {"the dialog's send box cleared", Mail(0x01, false), false},
      {"other dialog bits do not ask for the box", Mail(0xFE, false), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ReportCanBeSent(c.Inputs), c.Expected);
  }
}

// After the dialog, send flag 0x01 or 0x10 is enough, but 0xEE, which holds neither, is not, and a
// duplicate stops the send whatever its flags. Before the dialog the answer follows GuiAllowed,
// and any other action gives false even with every input set.
TEST(OutputDecisions, AReportIsToBeSent) {
  struct TCase {
    const char* What;
    uint8_t Action;
    bool GuiAllowed;
    TSendInputs Inputs;
    bool Expected;
  };
  const TCase cases[] = {
      {"after the dialog, sendable with the progress dialog", acAfterDialog, false, Mail(0, false, false, 0x01), true},
      {"after the dialog, sendable with a screenshot", acAfterDialog, false, Mail(0, false, false, 0x10), true},
      {"after the dialog, sendable with neither", acAfterDialog, false, Mail(0, false, false, 0xEE), false},
      {"after the dialog, not sendable", acAfterDialog, false, Mail(0, false, true, 0x11), false},
      {"after the dialog, the dialog shown and its box cleared", acAfterDialog, false, Mail(0x01, false), true},
      {"before the dialog where dialogs may be shown", acBeforeDialog, true, Mail(0, false, false, 0x10), true},
      {"before the dialog in a web or console program", acBeforeDialog, false, Mail(0x01, true, false, 0x11), false},
      {"another action", acBeforeLog, true, Mail(0x01, true, false, 0x11), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ReportIsToBeSent(c.Action, c.GuiAllowed, c.Inputs), c.Expected);
  }
}

// The line is added unless the page already holds it in any letter case, and a mere prefix does
// not count. The second expectation shows that a second call leaves the result unchanged.
TEST(OutputDecisions, TheOkButtonLineIsAppendedOnce) {
  struct TCase {
    const char* What;
    std::string Page;
    std::string Expected;
  };
  const std::string page = "<html><body>Error</body></html>";
  const std::string shouted = Upper(kOkLine);
  const std::string half = std::string(kOkLine).substr(0, 30);
  const TCase cases[] = {
      {"a page without it", page, page + kOkLine},
      {"a page that holds it", kOkLine + page, kOkLine + page},
      {"a page that holds it in other letter case", page + shouted, page + shouted},
      {"a page with only its start", page + half, page + half + kOkLine},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string once = WithOkButtonLine(c.Page);
    EXPECT_EQ(once, c.Expected);
    EXPECT_EQ(WithOkButtonLine(once), once);
  }
}

// Its class name leads the shown text, as in "EWebFault: Report &lt;1&gt;". The "ignored" passed
// to runtime_error does not appear; the report text does.
class EWebFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// This program as a CGI host: REQUEST_METHOD set and standard output a file,
// the page template given through the library's working options.
class TCgiHost {
 public:
  // Sends the process's standard output to output.txt in a temporary folder and keeps the old
  // handle for Finish. It then sets REQUEST_METHOD so that the program counts as CGI and installs
  // fresh options carrying the page template.
  explicit TCgiHost(const std::string& pageTemplate) {
    FOutputPath = FFolder.Path() + L"\\output.txt";
    FOutput = CreateFileW(FOutputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    FStandardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, FOutput);
    SetEnvironmentVariableW(L"REQUEST_METHOD", L"GET");
    LibraryState().Options = std::make_unique<TVezavuModuleOptionsEx>(false, std::string());
    LibraryState().Options->SetPageTemplate(pageTemplate);
  }
  // Finish runs first so that standard output is restored before the options go. Passing null to
  // SetEnvironmentVariableW removes REQUEST_METHOD again.
  ~TCgiHost() {
    Finish();
    LibraryState().Options.reset();
    SetEnvironmentVariableW(L"REQUEST_METHOD", nullptr);
  }
  TCgiHost(const TCgiHost&) = delete;
  TCgiHost& operator=(const TCgiHost&) = delete;

  bool Ready() const { return FOutput != INVALID_HANDLE_VALUE; }
  // Gives standard output back and answers what the client got.
  std::string Finish() {
    // A second call returns empty, so the destructor's call after a test's own Finish does
    // nothing.
    if (FOutput == INVALID_HANDLE_VALUE) return std::string();
    // Standard output is restored before the handle closes, so nothing is later written to a
    // closed handle. The file is closed before it is read back.
    SetStdHandle(STD_OUTPUT_HANDLE, FStandardOutput);
    CloseHandle(FOutput);
    FOutput = INVALID_HANDLE_VALUE;
    return brx_web_test::ReadFileText(FOutputPath);
  }

 private:
  // Declared first, the folder exists before the constructor body builds the path from it and is
  // destroyed after the destructor has closed the file.
  brx_test::TTempFolder FFolder{L"output decisions"};
  std::wstring FOutputPath;
  HANDLE FOutput = INVALID_HANDLE_VALUE;
  HANDLE FStandardOutput = nullptr;
};

// In a CGI host, both the program's own choice and an explicit web-page request reach the client
// as a page with no dialog. The status line comes first, "<1>" is escaped to "&lt;1&gt;", and the
// Ok line appears once, whether it was added or already in the template.
TEST(WebOutput, ACgiProgramsReportReachesItsClientWithOneOkButton) {
  struct TCase {
    const char* What;
    uint8_t RaiserType;
    std::string Template;
  };
  const TCase cases[] = {
      {"decided by the program, a template without the button", rtDecide, "<html><%HTML_TAG%></html>"},
      {"the web page asked for, a template with the button in capitals", rtWebPage,
       "<html><%HTML_TAG%>" + Upper(kOkLine) + "</html>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TCgiHost host(c.Template);
    ASSERT_TRUE(host.Ready());
    // The seam's lambda captures nothing, so the counter it raises is a static, reset for each
    // case.
    static int dialogs;
    dialogs = 0;
    // The original seam is put back right after ShowReport, so later cases and tests see it.
    const auto showDialog = ProcessingSeams.ShowExceptionDialog;
    ProcessingSeams.ShowExceptionDialog = [] {
      ++dialogs;
      return true;
    };
    EWebFault fault("ignored");
    TProcessingState state;
    state.LastExceptionObject = &fault;
    state.ReportText = "Report <1>";
    // Starting from false, the later EXPECT_TRUE shows that ShowReport set the result itself.
    state.DialogResult = false;
    ShowReport(c.RaiserType, state);
    ProcessingSeams.ShowExceptionDialog = showDialog;
    const std::string written = host.Finish();
    EXPECT_TRUE(state.DialogResult);
    EXPECT_EQ(dialogs, 0);
    // An rfind from position 0 that returns 0 means the output starts with the status line.
    EXPECT_EQ(written.rfind("Status: 200 Error\r\n", 0), 0u) << written;
    EXPECT_NE(written.find("<html>EWebFault: Report &lt;1&gt;"), std::string::npos) << written;
    EXPECT_EQ(Occurrences(Lower(written), Lower(kOkLine)), 1u) << written;
  }
}

// The IntraWeb doubles: the application, its server controller with the
// template folder, and the captured ShowMessage, which notes what it shows.
int Application = 0, Controller = 0;
// The folder the controller double reports as TemplateDir. Application and Controller are used
// only for their addresses.
std::string TemplateDir;
std::string ShownMessage;
int ShownCount = 0;

// Answers the template folder for "TemplateDir" and an empty string for any other name.
std::string ControllerString(void*, const std::string& name) {
  return name == "TemplateDir" ? TemplateDir : std::string();
}
// Keeps only the last message, and counts the calls so that the test can show each ShowWebPage
// shows exactly one.
void ShowMessage(void*, const std::string& message, int, const std::string&) {
  ShownMessage = message;
  ++ShownCount;
}

// The pending IntraWebMessage leads the first message and "<a>" is escaped. The second call shows
// only its own text.
TEST(WebOutput, IntraWebShowsThePendingMessageWithTheTextOnce) {
  brx_test::TTempFolder folder(L"output decisions intraweb");
  TemplateDir = brx_web_test::Narrow(folder.Path());
  TIntraWebHost& host = IntraWebHost();
  host.Application = &Application;
  host.ServerController = &Controller;
  host.ControllerString = ControllerString;
  host.ShowMessage = ShowMessage;
  ShownCount = 0;
  EWebFault fault("ignored");
  TProcessingState state;
  state.LastExceptionObject = &fault;

  IntraWebMessage = "Pending. ";
  state.DialogResult = false;
  ShowWebPage("First <a>", state);
  EXPECT_TRUE(state.DialogResult);
  EXPECT_EQ(ShownMessage, "Pending. EWebFault: First &lt;a&gt;");
  // What was shown does not come again, escaped twice, with the next one.
  ShowWebPage("Second", state);
  EXPECT_EQ(ShownMessage, "EWebFault: Second");
  EXPECT_EQ(ShownCount, 2);

  // Resets the host so that later tests see no framework and clears the pending message.
  // GetTempPathA's returned length bounds the temp path from which a file named
  // kIntraWebTemplateName is deleted.
  host = TIntraWebHost();
  IntraWebMessage.clear();
  char temp[MAX_PATH];
  DeleteFileA((std::string(temp, GetTempPathA(MAX_PATH, temp)) + kIntraWebTemplateName).c_str());
}

}  // namespace
