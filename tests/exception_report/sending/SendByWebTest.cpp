// The web step of the sending against the loopback peers: the
// notifications and retries around it, the sinks' fields, the log-in from
// the options, the warnings, the progress dialog, and a process without
// WinInet.
// clang-format off
// Winsock before anything that includes windows.h.
#include "FtpPeer.h"
#include "HttpPeer.h"
#include "MailDoubles.h"
#include "ProcessStart.h"
// clang-format on
#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PumpUntil.h"
#include "TestModules.h"
#include "core/ExceptionLog.h"
#include "dialog/SendProgress.h"
#include "events/EventChain.h"
#include "events/EventSinks.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "packing/Base64.h"
#include "sending/SendState.h"
#include "sending/WebTools.h"

using namespace RevavaRez;

namespace {

constexpr DWORD kBound = 20000;
// Set in the copy of this program that runs without WinInet: where it
// writes what it saw.
constexpr char kChildReport[] = "BRX_WEB_CHILD_REPORT";

class SendByWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryState().Options = std::make_unique<TVezavuModuleOptionsEx>(false, "");
    Options().SetSendFlags(0);
    Options().SetWebMode(1);
    Options().SetWebAddress("http://127.0.0.1/upload");
    ClearWarning();
    SendState().Attachments.Clear();
    CustomFieldsFirst().Clear();
    CustomFieldsSecond().Clear();
    Sink.Data = this;
    Sink.ActionNotify = [](void* data, TVezavuExceptionRecord*, uint8_t action, bool& flag) {
      auto* test = static_cast<SendByWebTest*>(data);
      test->Actions += std::to_string(action) + ",";
      if (action == 6 && test->ClearExecute) flag = false;
    };
    Sink.ErrorNotify = [](void* data, TVezavuExceptionRecord*, uint8_t action, bool& retry) {
      auto* test = static_cast<SendByWebTest*>(data);
      test->Errors += std::to_string(action) + ",";
      if (test->Retries > 0) {
        --test->Retries;
        retry = true;
      }
    };
    Sink.CustomFieldsRequest = [](void* data, TVezavuExceptionRecord*, TStringList& first,
                                  TStringList& second) {
      auto* test = static_cast<SendByWebTest*>(data);
      for (const auto& field : test->Fields) {
        first.Add(field.first);
        second.Add(field.second);
      }
    };
    RevavaRezList().Register(&Sink);
  }
  void TearDown() override {
    RevavaRezList().Unregister(&Sink);
    SendState().Attachments.Clear();
    CustomFieldsFirst().Clear();
    CustomFieldsSecond().Clear();
    LibraryState().Options.reset();
  }

  TVezavuModuleOptionsEx& Options() { return *LibraryState().Options; }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = Dir + "\\" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void Attach(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) SendState().Attachments.Add(path);
  }

  brx_test::TTempFolder Folder{L"send by web"};
  const std::string Dir{Folder.Path().begin(), Folder.Path().end()};
  TRevavaRezEvents Sink;
  std::string Actions, Errors;
  bool ClearExecute = false;
  int Retries = 0;
  std::vector<std::pair<std::string, std::string>> Fields;
};

TEST_F(SendByWebTest, PostsTheSinksFieldsThenTheFilesWithTheOptionsLogIn) {
  THttpPeer peer;
  // The address's own log-in and missing port give way to the options'.
  Options().SetWebAddress("http://addressuser:addresspass@127.0.0.1/upload");
  Options().SetWebPortNumber(peer.Port());
  Options().SetWebLoginUser("brx");
  Options().SetWebLoginPassword("secret");
  Fields = {{"version", "1.0"}, {"user", "Kay"}};
  Attach({Dir + "\\gone.log", File("a.log", "report")});

  EXPECT_TRUE(SendByWeb());
  EXPECT_EQ(Actions, "6,7,");
  EXPECT_EQ(Errors, "");
  EXPECT_EQ(LastWarning().Code, eeNoError);
  const std::vector<THttpPeer::TRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, "/upload");
  EXPECT_EQ(Base64Decode(requests[0].Header("Authorization").substr(6)), "brx:secret");
  const std::string& body = requests[0].Body;
  const size_t version = body.find("name=\"version\";\r\n\r\n1.0\r\n");
  const size_t user = body.find("name=\"user\";\r\n\r\nKay\r\n");
  const size_t file = body.find("name=\"rr_upload_file_1\"; filename=\"a.log\";");
  EXPECT_LT(version, user);
  EXPECT_LT(user, file);
  EXPECT_NE(file, std::string::npos);
  EXPECT_EQ(body.find("rr_upload_file_0"), std::string::npos);
}

TEST_F(SendByWebTest, WithoutAttachmentsNothingIsSentAndTheStepSucceeds) {
  THttpPeer peer;
  Options().SetWebPortNumber(peer.Port());
  EXPECT_TRUE(SendByWeb());
  EXPECT_EQ(Actions, "6,7,");
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(SendByWebTest, AHandlerThatClearsExecuteStopsTheStep) {
  THttpPeer peer;
  Options().SetWebPortNumber(peer.Port());
  Attach({File("a.log", "report")});
  ClearExecute = true;
  EXPECT_FALSE(SendByWeb());
  EXPECT_EQ(Actions, "6,");
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_EQ(LastWarning().Code, eeNoError);
}

TEST_F(SendByWebTest, FailureWarnsAndTheErrorHandlerMayAskForARetry) {
  THttpPeer peer;
  peer.SetMode(THttpPeer::TMode::NotFound);
  Options().SetWebPortNumber(peer.Port());
  Attach({File("a.log", "report")});
  Retries = 1;
  EXPECT_FALSE(SendByWeb());
  EXPECT_EQ(peer.Requests().size(), 2u);
  EXPECT_EQ(Errors, "7,7,");
  EXPECT_EQ(Actions, "6,7,");
  EXPECT_EQ(LastWarning().Code, eeWebHTTPError);
  EXPECT_EQ(LastWarning().Message, "HTTP error code: 404 (Not Found)");
}

TEST_F(SendByWebTest, FtpStoresUnderTheAttachmentNamesAndWarnsWithItsLabel) {
  TFtpPeer peer;
  peer.RefuseStore("up/b.log");
  Options().SetWebMode(3);
  Options().SetWebAddress("ftp://127.0.0.1/up");
  Options().SetWebPortNumber(peer.Port());
  Attach({File("a.log", "first"), File("b.log", "second")});
  EXPECT_FALSE(SendByWeb());
  ASSERT_EQ(peer.Stored().size(), 1u);
  EXPECT_EQ(peer.Stored()[0].Name, "up/a.log");
  EXPECT_EQ(LastWarning().Code, eeWebFTPError);
  EXPECT_EQ(LastWarning().Message.compare(0, 16, "FTP error code: "), 0) << LastWarning().Message;
}

TEST_F(SendByWebTest, AnFtpRefusalAfterTheDataWarnsWithTheServersText) {
  TFtpPeer peer;
  peer.AnswerAfterData("up/a.log", "451 Disk full");
  Options().SetWebMode(3);
  Options().SetWebAddress("ftp://127.0.0.1/up");
  Options().SetWebPortNumber(peer.Port());
  Attach({File("a.log", "first")});
  EXPECT_FALSE(SendByWeb());
  EXPECT_EQ(Errors, "7,");
  EXPECT_EQ(LastWarning().Code, eeWebFTPError);
  EXPECT_EQ(LastWarning().Message, "FTP error code: 12003 (451 Disk full)");
}

TEST_F(SendByWebTest, APasswordWithALineBreakWarnsAndNothingConnects) {
  TFtpPeer peer;
  Options().SetWebMode(3);
  Options().SetWebAddress("ftp://127.0.0.1/up");
  Options().SetWebPortNumber(peer.Port());
  Options().SetWebLoginUser("brx");
  Options().SetWebLoginPassword("secret\r\nRMD /p");
  Attach({File("a.log", "first")});
  EXPECT_FALSE(SendByWeb());
  EXPECT_EQ(Errors, "7,");
  EXPECT_EQ(LastWarning().Code, eeWebFTPError);
  EXPECT_EQ(LastWarning().Message, "FTP error code: 87 (The password holds a control character.)");
  EXPECT_TRUE(peer.Commands().empty());
}

TEST_F(SendByWebTest, SecureFailureWarnsWithTheHttpsLabelAndTheTableText) {
  THttpPeer peer;
  peer.SetMode(THttpPeer::TMode::FirstBytes);
  Options().SetWebMode(2);
  Options().SetWebPortNumber(peer.Port());
  Attach({File("a.log", "report")});
  EXPECT_FALSE(SendByWeb());
  EXPECT_EQ(uint8_t(peer.FirstBytes().substr(0, 1)[0]), 0x16);
  const TWarning warning = LastWarning();
  EXPECT_EQ(warning.Code, eeWebHTTPSError);
  const std::string prefix = "HTTPS error code: ";
  ASSERT_EQ(warning.Message.compare(0, prefix.size(), prefix), 0) << warning.Message;
  const int32_t code = std::atoi(warning.Message.c_str() + prefix.size());
  EXPECT_NE(code, 0);
  const std::string text = WinInetTableText(code);
  if (!text.empty()) {
    EXPECT_EQ(warning.Message, prefix + std::to_string(code) + " (" + text + ")");
  }
}

TEST_F(SendByWebTest, ProgressDialogShowsThePlainTextsUntilTheBarIsFull) {
  THttpPeer peer;
  Options().SetSendFlags(0x01);
  // A body of exactly 2048 bytes: two chunks.
  TStringList paths;
  paths.Add(File("x.bin", ""));
  const size_t frame =
      BuildFormBody(TStringList(), TStringList(), TStringList(), paths, std::string(39, '-')).size();
  File("x.bin", std::string(2048 - frame, 'x'));

  ASSERT_TRUE(StartSendProgressFor(true));
  const HWND dialog = SendProgress().Dialog;
  ASSERT_TRUE(SendProgressDialogUp());
  std::vector<std::string> seen;
  auto show = [&](int kind, int64_t total, int64_t position) {
    ShowWebProgress(kind, total, position);
    char text[256] = {};
    GetDlgItemTextA(dialog, kIdProgressStatus, text, sizeof(text));
    seen.push_back(std::to_string(total) + " " + text + " " +
                   std::to_string(SendDlgItemMessageA(dialog, kIdProgressBar, PBM_GETPOS, 0, 0)));
  };
  std::string errorText;
  EXPECT_EQ(HTTPUpload("127.0.0.1", "upload", "", "", peer.Port(), false, TStringList(), TStringList(),
                       TStringList(), paths, show, errorText),
            0);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"2048 Connecting with server... 0", "2048 Connected with server. 0",
                                      "2048 Sending message... 50", "2048 Sending message... 100"}));
  CloseSendProgress();
  EXPECT_TRUE(PumpUntil([dialog] { return !IsWindow(dialog); }, kBound));
}

// Runs in a copy of this program started by the test below, for which
// WinInet is disabled; skipped in the test program's own run.
TEST_F(SendByWebTest, ChildWithoutWinInet) {
  const char* report = getenv(kChildReport);
  if (!report) GTEST_SKIP() << "runs only in the copy without WinInet";
  Options().SetWebMode(2);
  Options().SetWebPortNumber(1);
  Attach({File("a.log", "report")});
  const bool loadedBefore = GetModuleHandleA("wininet.dll") != nullptr;
  const bool sent = SendByWeb();
  std::ofstream(report, std::ios::binary)
      << "loaded=" << loadedBefore << " sent=" << sent << " code=" << ErrorCodeName(LastWarning().Code)
      << " message=" << LastWarning().Message;
}

TEST_F(SendByWebTest, WithoutWinInetTheStepFailsNamingTheLibrary) {
  // A copy under a name of its own gets Wine's per-program override (see
  // DisableSystemDllFor).
  const std::string name = "brx-no-wininet-" + std::to_string(GetCurrentProcessId()) + ".exe";
  const std::string exe = Dir + "\\" + name, report = Dir + "\\child.txt";
  ASSERT_TRUE(CopyFileA(brx_test::OwnFileName().c_str(), exe.c_str(), FALSE));
  const std::string appKey = "Software\\Wine\\AppDefaults\\" + name;
  ASSERT_TRUE(brx_test::DisableSystemDllFor(std::wstring(name.begin(), name.end()), L"wininet"));

  std::string command = "\"" + exe + "\" --gtest_filter=SendByWebTest.ChildWithoutWinInet";
  SetEnvironmentVariableA(kChildReport, report.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  const BOOL started =
      brx_test::StartProcessA(nullptr, &command[0], FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableA(kChildReport, nullptr);
  DWORD waited = WAIT_FAILED;
  if (started) {
    waited = WaitForSingleObject(process.hProcess, 60000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  RegDeleteKeyA(HKEY_CURRENT_USER, (appKey + "\\DllOverrides").c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, appKey.c_str());
  ASSERT_TRUE(started);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  std::ifstream file(report, std::ios::binary);
  const std::string seen((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(
      seen,
      "loaded=0 sent=0 code=eeWebHTTPSError message=HTTPS error code: -1 - Cannot find the \"wininet.dll\" "
      "library.");
}

}  // namespace
