// The request for the steps to reproduce and the send-progress dialog: the
// conditions that show them, what the request adds to the report, where it
// places its controls, and what the progress dialog shows and when it ends.
// The request runs on a thread of its own as processing would run it; the
// test thread drives its real windows with bounded waits.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "MessageBoxWatchdog.h"
#include "PumpUntil.h"
#include "WindowShot.h"
#include "core/Hooks.h"
#include "dialog/DialogResources.h"
#include "dialog/DialogState.h"
#include "dialog/RequestDialog.h"
#include "dialog/SendProgress.h"
#include "moduleinfo/PEImage.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingState.h"
#include "report/LogItem.h"
#include "report/ReportFiles.h"
#include "web/WebHost.h"

namespace {

using namespace RevavaRez;

// Bound in milliseconds for every wait on a thread, a window or a condition; a wait that reaches
// it fails the check instead of hanging.
constexpr DWORD kBound = 20000;
// Control ids in the request dialog: 101 is the steps edit and 100 the prompt, looked up with
// GetDlgItem.
constexpr int kIdSteps = 101;
constexpr int kIdPrompt = 100;

// A visible dialog of this process with the caption and the control.
HWND FindDialog(const std::string& caption, int controlId) {
  // The search arguments and the result travel to the captureless callback through the LPARAM,
  // because the lambda can only become a plain function pointer if it captures nothing.
  struct TLook {
    std::string Caption;
    int Control;
    HWND Found;
  } look = {caption, controlId, nullptr};
  // Returning FALSE stops the enumeration at the first match, so Found holds the first top-level
  // window that qualifies, or stays nullptr when none does.
  EnumWindows(
      [](HWND window, LPARAM data) CALLBACK -> BOOL {
        auto* look = reinterpret_cast<TLook*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // The caption is read into 255 characters plus the terminator, so only that much of a
        // longer caption is compared.
        char text[256] = {};
        GetWindowTextA(window, text, sizeof(text));
        // A window qualifies only if it belongs to this process, is visible, has exactly the
        // caption, and contains the control; another process's window with the same caption is
        // ignored.
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && look->Caption == text &&
            GetDlgItem(window, look->Control)) {
          look->Found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&look));
  return look.Found;
}

// The buffer starts zeroed, so a missing control or a failed read yields an empty string; longer
// text is cut to 1023 characters.
std::string ChildText(HWND dialog, int id) {
  char text[1024] = {};
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  return text;
}

// Passing the rectangle as two points turns both corners from screen coordinates into the dialog's
// client coordinates, so the results can be compared with the layout's offsets from the client
// origin.
RECT ChildRect(HWND dialog, int id) {
  RECT rect = {};
  GetWindowRect(GetDlgItem(dialog, id), &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// A function on a thread of its own, as the processing thread runs it.
class TThreadRun {
 public:
  // The thread starts at once with this object as its argument, so the object must outlive the
  // thread; the destructor waits for it.
  explicit TThreadRun(void (*body)()) : FBody(body) { FThread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
  // If the body is still running, the destructor presses OK on a request dialog that is still open
  // so that the body can return. It then waits at most kBound and closes the handle either way.
  ~TThreadRun() {
    if (!FThread) return;
    // A zero timeout only polls whether the thread has already ended.
    if (WaitForSingleObject(FThread, 0) != WAIT_OBJECT_0) {
      // A dialog a failed test left open.
      if (HWND dialog = FindDialog(TextAt(81), kIdSteps)) PostMessageA(dialog, WM_COMMAND, kIdOk, 0);
      WaitForSingleObject(FThread, kBound);
    }
    CloseHandle(FThread);
  }
  // Returns whatever PumpUntilSignalled reports for the thread handle within the bound; the tests
  // assert it is true before they read Failure or the state.
  bool Finish(DWORD bound = kBound) { return PumpUntilSignalled(FThread, bound); }
  // Empty when the body returned normally; otherwise it holds the exception's text. The worker
  // writes it, and it is read only after Finish.
  std::string Failure;

 private:
  // Every exception is caught here so that none leaves the thread procedure; one not derived from
  // std::exception records a fixed text.
  static DWORD WINAPI Run(void* self) {
    auto* run = static_cast<TThreadRun*>(self);
    try {
      run->FBody();
    } catch (const std::exception& e) {
      run->Failure = e.what();
    } catch (...) {
      run->Failure = "not an exception";
    }
    return 0;
  }
  void (*FBody)();
  HANDLE FThread = nullptr;
};

// Adapters that give the calls the plain void() shape TThreadRun takes.
void RunRequest() { RunReproduceRequest(); }
void ShowRequest() { ShowReproduceRequest(); }

// The report is built as kShown followed by kRest; kShown is 19 characters, 15 for "General
// section" and 4 for the two line breaks.
const char kShown[] = "General section\r\n\r\n";
const char kRest[] = "Call stack\r\n";

class RequestDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fresh options for each test, so no setting made by a test carries into the next one.
    LibraryState().Options = std::make_unique<TVezavuModuleOptionsEx>(false, "");
    TProcessingState& state = ProcessingState();
    state.ReportText = std::string(kShown) + kRest;
    state.TextToSend = state.ReportText;
    state.Record = TVezavuExceptionRecord{};
    // The record points into ReportText's buffer, so it has to be repointed whenever the text is
    // rebuilt; the test with the typed steps checks that.
    state.Record.ReportText = state.ReportText.c_str();
    // The shown part ends three characters before the rest.
    state.Record.ReportLength = static_cast<uint32_t>(sizeof(kShown) - 1 - 3);
    state.SendChecked = false;
    DuplicateFound = false;
    // The watchdog is given the request dialog's caption and the steps control; TearDown fails the
    // test for every box the watchdog reports as dismissed.
    Boxes.Spare(L"Request", kIdSteps);
  }
  void TearDown() override {
    // The wide caption is narrowed one character at a time, which keeps ASCII text intact.
    for (const std::wstring& box : Boxes.TakeDismissed())
      ADD_FAILURE() << "a box came up: " << std::string(box.begin(), box.end());
    // Puts back the default module for the dialog templates after the test that points it at
    // kernel32.
    SetDialogResourceModule(nullptr);
    LibraryState().Options.reset();
  }
  TVezavuModuleOptionsEx& Options() { return *LibraryState().Options; }
  // Waits until the dialog is found and has painted once, so text set afterwards lands in a fully
  // built window. It returns nullptr when the bound runs out, and callers assert against that.
  HWND RequestDialog() {
    HWND dialog = nullptr;
    PumpUntil([&] { return (dialog = FindDialog(TextAt(81), kIdSteps)) != nullptr && DialogState().DialogPainted; },
              kBound);
    return dialog;
  }
  TMessageBoxWatchdog Boxes;
};

TEST_F(RequestDialogsTest, TheTextsAreTheRequestAndSendOnes) {
  EXPECT_EQ(Options().TextAt(81), "Request");
  EXPECT_EQ(Options().TextAt(75), "Send.");
}

TEST_F(RequestDialogsTest, RequestIsWantedOnlyWhenAllFourConditionsHold) {
  struct TCase {
    const char* Name;
    bool Flag;
    bool Gui;
    bool Duplicate;
    bool SendChecked;
    bool SaveLog;
    bool Wanted;
  } cases[] = {
      {"all, by the send choice", true, true, false, true, false, true},
      {"all, by the log", true, true, false, false, true, true},
      {"flag clear", false, true, false, true, true, false},
      {"no dialogs allowed", true, false, false, true, true, false},
      {"duplicate", true, true, true, true, true, false},
      {"neither sent nor logged", true, true, false, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // 0x02 sets only the tested bit and 0xFD sets every other bit, so the outcome depends on that
    // one bit alone.
    Options().SetLogFlags(c.Flag ? 0x02 : 0xFD);
    Options().SetSaveLog(c.SaveLog);
    DuplicateFound = c.Duplicate;
    ProcessingState().SendChecked = c.SendChecked;
    // Per the table, the request is wanted only with the flag set, dialogs allowed, no duplicate,
    // and at least one of sending or logging chosen.
    EXPECT_EQ(ReproduceRequestWanted(c.Gui), c.Wanted);
  }
}

TEST_F(RequestDialogsTest, AConsoleProgramNeverShowsTheRequest) {
  // The test program is a console program, so showing the request has to return without any
  // dialog, which Finish confirms, and must leave the report untouched.
  ASSERT_TRUE(IsConsoleProgram());
  Options().SetLogFlags(0x02);
  Options().SetSaveLog(true);
  ProcessingState().SendChecked = true;
  TThreadRun run(ShowRequest);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Failure, "");
  EXPECT_EQ(ProcessingState().ReportText, std::string(kShown) + kRest);
}

// OK, the close box and the auto-close count all keep what was typed.
TEST_F(RequestDialogsTest, TypedStepsEnterTheReportAfterTheShownPartHoweverTheDialogEnds) {
  enum TEnd { ByOk, ByCloseBox, ByAutoClose };
  struct TCase {
    const char* Name;
    TEnd End;
  } cases[] = {{"ok", ByOk}, {"close box", ByCloseBox}, {"auto-close", ByAutoClose}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The fixture's SetUp ran only once before the loop, so it is run again here to give each case
    // the original report, record and options.
    SetUp();
    // Only the auto-close case gets a one-second count; the other cases end the dialog themselves.
    Options().SetAutoCloseSeconds(c.End == ByAutoClose ? 1 : 0);
    TThreadRun run(RunRequest);
    HWND dialog = RequestDialog();
    ASSERT_NE(dialog, nullptr);
    // The leading spaces, trailing spaces and final line break have to be trimmed away: the
    // expected item holds "Open a file\r\nPress Play".
    SetDlgItemTextA(dialog, kIdSteps, "  Open a file\r\nPress Play  \r\n");
    // BM_CLICK is sent and handled synchronously. The close box is posted as WM_SYSCOMMAND, and in
    // the auto-close case nothing is done while the count runs out.
    if (c.End == ByOk) SendMessageA(GetDlgItem(dialog, kIdOk), BM_CLICK, 0, 0);
    if (c.End == ByCloseBox) PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Failure, "");

    // The expected insertion is built with the same TLogItem calls, then one line break is added
    // to separate it from kRest.
    TLogItem item(7);
    item.AddSection("Request");
    item.AddItem(std::string(), "Open a file\r\nPress Play");
    const std::string inserted = item.GetText() + "\r\n";
    const TProcessingState& state = ProcessingState();
    // The text is inserted after the whole of kShown (19 characters), not at the 16 characters the
    // record's length marks.
    EXPECT_EQ(state.ReportText, std::string(kShown) + inserted + kRest);
    EXPECT_EQ(state.TextToSend, state.ReportText);
    EXPECT_EQ(state.Record.ReportText, state.ReportText.c_str());
    // The shown length grows by exactly the inserted size: 16 + inserted.size().
    EXPECT_EQ(state.Record.ReportLength, sizeof(kShown) - 1 - 3 + inserted.size());
    EXPECT_NE(inserted.find("Open a file"), std::string::npos);
  }
}

TEST_F(RequestDialogsTest, ABlankAnswerAddsNothing) {
  // An empty answer and one made only of spaces, tabs and line breaks must both leave the text and
  // the length at their original values.
  for (const char* answer : {"", "  \r\n\t  \r\n"}) {
    SCOPED_TRACE(answer);
    TThreadRun run(RunRequest);
    HWND dialog = RequestDialog();
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextA(dialog, kIdSteps, answer);
    SendMessageA(GetDlgItem(dialog, kIdOk), BM_CLICK, 0, 0);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(ProcessingState().ReportText, std::string(kShown) + kRest);
    EXPECT_EQ(ProcessingState().Record.ReportLength, sizeof(kShown) - 1 - 3);
  }
}

// Each width needs ceil(width / 100) lines of 13: 50 and 100 take one line (13), 101 takes two
// (26), and 250, 5 and 100 take 3 + 1 + 1 = 5 lines, 65 in all.
TEST(RequestLayout, PromptHeightCountsEveryStartedInnerWidth) {
  struct TCase {
    std::vector<int> Widths;
    int Height;
  } cases[] = {
      {{50}, 13}, {{100}, 13}, {{101}, 26}, {{250, 5, 100}, 65},
  };
  for (const TCase& c : cases) EXPECT_EQ(RequestPromptHeight(c.Widths, 13, 100), c.Height);
}

TEST_F(RequestDialogsTest, PromptEditAndOkSitWhereTheLayoutPutsThem) {
  struct TCase {
    const char* Name;
    const char* Prompt;
    int Lines;  // at the dialog's inner width
    unsigned char Flags;
  } cases[] = {
      {"one line, plain", "Describe the steps:", 1, 0},
      {"three lines with a blank, own look", "First\r\n\r\nxxxx", 3, 0x80},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Options().SetDialogFlags(c.Flags);
    // Text 82 is the prompt shown above the edit.
    Options().SetTextAt(82, c.Prompt);
    TThreadRun run(RunRequest);
    HWND dialog = RequestDialog();
    ASSERT_NE(dialog, nullptr);
    RECT window;
    GetWindowRect(dialog, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int inner = width - 27;
    TEXTMETRICA metrics = {};
    HDC dc = GetDC(dialog);
    // Measures with the prompt's own font, since a fresh DC's default font has other metrics, and
    // puts the old object back before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, kIdPrompt, WM_GETFONT, 0, 0)));
    GetTextMetricsA(dc, &metrics);
    SIZE one = {0, 0};
    GetTextExtentPoint32A(dc, "x", 1, &one);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    // The prompt is as tall as its lines times the height of one line in its font.
    const int promptHeight = c.Lines * one.cy;
    // The edit takes whatever height is left after the prompt and a fixed 83 pixels.
    const int editHeight = height - promptHeight - 83;

    const RECT prompt = ChildRect(dialog, kIdPrompt);
    EXPECT_EQ(prompt.left, 10);
    EXPECT_EQ(prompt.top, 10);
    EXPECT_EQ(prompt.right - prompt.left, inner);
    EXPECT_EQ(prompt.bottom - prompt.top, promptHeight);
    const RECT edit = ChildRect(dialog, kIdSteps);
    EXPECT_EQ(edit.left, 10);
    // The edit starts 4 pixels below the prompt's bottom (10 + promptHeight + 4).
    EXPECT_EQ(edit.top, promptHeight + 14);
    EXPECT_EQ(edit.bottom - edit.top, editHeight);
    const RECT ok = ChildRect(dialog, kIdOk);
    // OK's left edge is inner - 65 and its width 75, so its right edge is inner + 10, flush with
    // the prompt's right edge. Its top is 6 pixels below the edit's bottom.
    EXPECT_EQ(ok.left, inner - 65);
    EXPECT_EQ(ok.top, promptHeight + editHeight + 20);
    EXPECT_EQ(ok.right - ok.left, 75);
    EXPECT_EQ(ok.bottom - ok.top, 23);
    EXPECT_EQ(ChildText(dialog, kIdOk), "&OK");

    int shotWidth = 0, shotHeight = 0;
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    CaptureWholeWindow(dialog, c.Flags ? "request-own-look" : "request-plain", shotWidth, shotHeight);
    // Pressing OK ends the request so the thread can finish before the next case.
    SendMessageA(GetDlgItem(dialog, kIdOk), BM_CLICK, 0, 0);
    ASSERT_TRUE(run.Finish());
  }
}

class SendProgressTest : public RequestDialogsTest {
 protected:
  void SetUp() override {
    RequestDialogsTest::SetUp();
    // The progress dialog is given to the watchdog as well. Send flag 0x01 and mail mode 1 are the
    // settings under which a start is allowed; the tests below show that 0xFE, or no mail and no
    // web, refuse it.
    Boxes.Spare(L"Send.", kIdProgressBar);
    Options().SetSendFlags(0x01);
    Options().SetMailMode(1);
  }
  void TearDown() override {
    // Closes any progress dialog a test left up and waits until none is shown, before the base
    // class resets the options that the dialog reads.
    CloseSendProgress();
    PumpUntil([] { return !SendProgressDialogUp(); }, kBound);
    RequestDialogsTest::TearDown();
  }
};

TEST_F(SendProgressTest, ShowsStatusAndPositionAndClosesOnItsMessage) {
  // 0x00 gives the plain look and 0x80 the dialog's own look.
  for (unsigned char flags : {0x00, 0x80}) {
    SCOPED_TRACE(flags);
    Options().SetDialogFlags(flags);
    ASSERT_TRUE(StartSendProgressFor(true));
    ASSERT_TRUE(SendProgress().Ready);
    HWND dialog = SendProgress().Dialog;
    ASSERT_TRUE(SendProgressDialogUp());
    // What the warnings read to stay quiet while the dialog is up.
    EXPECT_TRUE(LibraryHooks.SendProgressDialogUp());
    // Ready comes with the focus, inside the dialog's set-up; it shows once
    // that has returned.
    EXPECT_TRUE(PumpUntil([dialog] { return FindDialog("Send.", kIdProgressBar) == dialog; }, kBound));
    // A server's name may carry an "&": it is shown, not taken for a mnemonic.
    SetSendProgressText("Sending message to R&D...");
    SetSendProgressPosition(40);
    EXPECT_EQ(ChildText(dialog, kIdProgressStatus), "Sending message to R&D...");
    // SS_NOPREFIX keeps "&" as a literal character rather than an underline marker.
    EXPECT_NE(GetWindowLongPtrA(GetDlgItem(dialog, kIdProgressStatus), GWL_STYLE) & SS_NOPREFIX, 0);
    EXPECT_EQ(SendDlgItemMessageA(dialog, kIdProgressBar, PBM_GETPOS, 0, 0), 40);
    int width = 0, height = 0;
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    CaptureWholeWindow(dialog, flags ? "send-progress-own-look" : "send-progress-plain", width, height);

    CloseSendProgress();
    // The close is not immediate, so the check waits, pumping, until the window is destroyed.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(dialog); }, kBound));
    EXPECT_FALSE(SendProgressDialogUp());
    EXPECT_FALSE(LibraryHooks.SendProgressDialogUp());
    // Once it is gone its handle is withdrawn: a late update cannot reach a
    // window that comes to have the same handle.
    EXPECT_EQ(SendProgress().Dialog, nullptr);
    // A sender that updates it late brings nothing back and leaves nothing
    // for the next dialog.
    SetSendProgressText("late");
    SetSendProgressPosition(80);
    EXPECT_FALSE(SendProgressDialogUp());
    EXPECT_EQ(FindDialog("Send.", kIdProgressBar), nullptr);
    EXPECT_EQ(SendProgress().Dialog, nullptr);
    // A new dialog must start with its own status and with the bar at 0, not with the late 80.
    ASSERT_TRUE(StartSendProgressFor(true));
    HWND next = SendProgress().Dialog;
    ASSERT_NE(next, nullptr);
    EXPECT_NE(ChildText(next, kIdProgressStatus), "late");
    EXPECT_EQ(SendDlgItemMessageA(next, kIdProgressBar, PBM_GETPOS, 0, 0), 0);
    CloseSendProgress();
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(next); }, kBound));
  }
}

TEST_F(SendProgressTest, NoThreadStartsUnlessAskedForAndAllowed) {
  struct TCase {
    const char* Name;
    uint16_t SendFlags;
    uint8_t Mail;
    uint8_t Web;
    bool RealHost;  // the test program itself decides: a console one
  } cases[] = {
      {"progress flag clear", 0xFE, 1, 1, false},
      {"no mail and no web", 0x01, 0, 0, false},
      {"console program", 0x01, 1, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Options().SetSendFlags(c.SendFlags);
    Options().SetMailMode(c.Mail);
    Options().SetWebMode(c.Web);
    // Non-zero values are planted first, so the check can see that a refused start still clears
    // them.
    SendProgress().Dialog = reinterpret_cast<HWND>(1);
    SendProgress().Done = 7;
    // The console case calls StartSendProgress, which decides for itself from the running program;
    // the others force the decision with StartSendProgressFor(true).
    EXPECT_FALSE(c.RealHost ? StartSendProgress() : StartSendProgressFor(true));
    // Cleared whole all the same.
    EXPECT_EQ(SendProgress().Dialog, nullptr);
    EXPECT_EQ(SendProgress().Done, 0);
    EXPECT_FALSE(SendProgressDialogUp());
  }
}

// A retry that follows a fast failure starts the next dialog while the last
// one is still closing; however the two interleave, each ends when its
// sender closes it.
TEST_F(SendProgressTest, OpeningAndClosingWithNoGapLeavesNoDialog) {
  // Thirty start/close pairs with no wait between them; each start must still succeed.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(StartSendProgressFor(true)) << i;
    CloseSendProgress();
  }
  // Once the pairs are done, the shared flag must be clear and no progress window left.
  EXPECT_TRUE(PumpUntil([] { return !SendProgressDialogUp() && !FindDialog("Send.", kIdProgressBar); }, kBound));
  EXPECT_EQ(SendProgress().Dialog, nullptr);
}

// An earlier dialog that ends while a later one is up takes nothing of the
// later one's with it: neither its fonts nor its place as the dialog shown.
TEST_F(SendProgressTest, AnEarlierDialogEndingLeavesTheLiveOneWhole) {
  ASSERT_TRUE(StartSendProgressFor(true));
  const HWND earlier = SendProgress().Dialog;
  ASSERT_NE(earlier, nullptr);
  ASSERT_TRUE(StartSendProgressFor(true));
  const HWND live = SendProgress().Dialog;
  ASSERT_NE(live, nullptr);
  ASSERT_NE(live, earlier);
  // The close message goes only to the earlier window, leaving the shared state pointing at the
  // live one.
  PostMessageA(earlier, kCloseSendProgress, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(earlier); }, kBound));

  EXPECT_TRUE(SendProgressDialogUp());
  EXPECT_EQ(SendProgress().Dialog, live);
  const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendDlgItemMessageA(live, kIdProgressStatus, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTA data = {};
  // GetObjectA returns the number of bytes it fills; a shorter result means the handle no longer
  // names a font.
  EXPECT_EQ(GetObjectA(font, sizeof data, &data), static_cast<int>(sizeof data)) << "the font was freed";
  SetSendProgressText("Still sending");
  EXPECT_EQ(ChildText(live, kIdProgressStatus), "Still sending");
  CloseSendProgress();
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(live); }, kBound));
}

// Adapter with the void() shape TThreadRun takes; the result is dropped.
void StartProgress() { StartSendProgressFor(true); }

TEST_F(SendProgressTest, StartReturnsWhenTheDialogCannotBeMade) {
  // A module without the templates.
  SetDialogResourceModule(GetModuleHandleA("kernel32.dll"));
  TThreadRun run(StartProgress);
  // Far below forever, above the start's own bound.
  EXPECT_TRUE(run.Finish(kBound));
  EXPECT_FALSE(SendProgressDialogUp());
}

}  // namespace
