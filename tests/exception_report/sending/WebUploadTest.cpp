// The HTTP(S) and FTP uploads through WinInet against the loopback HTTP and
// FTP peers: what arrives, the codes and texts of failures, the progress,
// the proxy and the time-out.
// clang-format off
// Winsock before anything that includes windows.h.
#include "FtpPeer.h"
#include "HttpPeer.h"
// clang-format on
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "TestModules.h"
#include "packing/Base64.h"
#include "sending/SendTimeLimit.h"
#include "sending/WebTools.h"

using namespace RevavaRez;

namespace {

using TCall = std::tuple<int, int64_t, int64_t>;

constexpr unsigned kBound = 20000;

TStringList List(const std::vector<std::string>& items) {
  TStringList list;
  for (const std::string& item : items) list.Add(item);
  return list;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 31 + 7);
  return bytes;
}

class WebUpload : public ::testing::Test {
 protected:
  void TearDown() override {
    SetWebTimeout(DefaultWebTimeout);
    SetWebProxy(TWebProxy());
    SetSendTimeLimit(kSendTimeBase, kSendTimePer16KiB);
  }

  // A file of the bytes in the test's folder; its full path.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Path(const std::string& name) const { return Dir + "\\" + name; }

  TUploadProgress Recorder() {
    return [this](int kind, int64_t total, int64_t position) { Calls.emplace_back(kind, total, position); };
  }

  brx_test::TTempFolder Folder{L"web upload"};
  const std::string Dir{Folder.Path().begin(), Folder.Path().end()};
  std::vector<TCall> Calls;
};

TEST_F(WebUpload, PostsTheFormWithItsBoundaryAndLogIn) {
  THttpPeer peer;
  const TStringList paths =
      List({Path("gone.log"), File("a.log", "report text"), File("shot.png", Pattern(3000))});
  const TStringList names = List({"gone.log", "a_1.log", "shot.png"});
  std::string errorText = "stale";
  EXPECT_EQ(HTTPUpload("127.0.0.1", "upload", "brx", "se:cret", peer.Port(), false, List({"1.0", "Kay"}),
                       List({"version", "user"}), names, paths, Recorder(), errorText),
            0);
  EXPECT_EQ(errorText, "");

  const std::vector<THttpPeer::TRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const THttpPeer::TRequest& r = requests[0];
  EXPECT_EQ(r.Method, "POST");
  EXPECT_EQ(r.Path, "/upload");
  EXPECT_EQ(r.Header("User-Agent"), "RevavaRez");
  const std::string contentType = r.Header("Content-Type");
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(contentType, match, std::regex("multipart/form-data; boundary=(-{27}[0-9A-F]{12})")))
      << contentType;
  const std::string authorization = r.Header("Authorization");
  ASSERT_EQ(authorization.compare(0, 6, "Basic "), 0) << authorization;
  EXPECT_EQ(Base64Decode(authorization.substr(6)), "brx:se:cret");
  EXPECT_EQ(r.Body,
            BuildFormBody(List({"1.0", "Kay"}), List({"version", "user"}), names, paths, match[1].str()));

  // Connecting, connected, then one call for each written 1024 bytes.
  const int64_t total = int64_t(r.Body.size());
  ASSERT_GE(Calls.size(), 3u);
  EXPECT_EQ(Calls[0], TCall(0, total, 0));
  EXPECT_EQ(Calls[1], TCall(1, total, 0));
  EXPECT_EQ(Calls.size(), 2 + size_t((total + 1023) / 1024));
  for (size_t i = 2; i < Calls.size(); ++i)
    EXPECT_EQ(Calls[i], TCall(2, total, std::min<int64_t>(total, int64_t(i - 1) * 1024)));
}

TEST_F(WebUpload, AnswerOtherThan200IsItsStatusWithItsText) {
  THttpPeer peer;
  peer.SetMode(THttpPeer::TMode::NotFound);
  std::string errorText;
  EXPECT_EQ(HTTPUpload("127.0.0.1", "upload", "", "", peer.Port(), false, TStringList(), TStringList(),
                       List({"a.log"}), List({File("a.log", "x")}), nullptr, errorText),
            404);
  EXPECT_EQ(errorText, "Not Found");
  // Without a log-in no authorisation is sent.
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(peer.Requests()[0].Header("Authorization"), "");
}

TEST_F(WebUpload, ConnectionFailureIsWinInetsCodeWithTheTableText) {
  // A port nobody listens on any more.
  THttpPeer peer;
  peer.Shutdown();
  std::string errorText;
  EXPECT_EQ(HTTPUpload("127.0.0.1", "upload", "", "", peer.Port(), false, TStringList(), TStringList(),
                       List({"a.log"}), List({File("a.log", "x")}), nullptr, errorText),
            12029);
  EXPECT_EQ(errorText, "The attempt to connect to the server failed.");
}

TEST_F(WebUpload, ProxyGetsTheRequestWithTheWholeAddress) {
  THttpPeer proxy;
  SetWebProxy({"127.0.0.1:" + std::to_string(proxy.Port()), "", ""});
  std::string errorText;
  EXPECT_EQ(HTTPUpload("reports.brx.invalid", "cgi/upload", "", "", 0, false, TStringList(), TStringList(),
                       List({"a.log"}), List({File("a.log", "x")}), nullptr, errorText),
            0)
      << errorText;
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_TRUE(std::regex_match(proxy.Requests()[0].Path,
                               std::regex("http://reports\\.brx\\.invalid(:80)?/cgi/upload")))
      << proxy.Requests()[0].Path;
}

TEST_F(WebUpload, StalledServerEndsWithinTheTimeOut) {
  THttpPeer peer;
  peer.SetMode(THttpPeer::TMode::Hold);
  SetWebTimeout(1000);
  std::string errorText;
  const TStringList paths = List({File("a.log", "x")});
  auto upload = std::async(std::launch::async, [&] {
    return HTTPUpload("127.0.0.1", "upload", "", "", peer.Port(), false, TStringList(), TStringList(),
                      List({"a.log"}), paths, nullptr, errorText);
  });
  // Far above the time-out, far below the default one. The answer never
  // came: however WinInet tells it, that is no success.
  ASSERT_EQ(upload.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  const int32_t code = upload.get();
  EXPECT_NE(code, 0);
  if (code != WebStatusNotNumeric) {
    EXPECT_EQ(code, 12002);
  }
}

TEST_F(WebUpload, ServerThatStopsReadingEndsTheBodyWithinTheTimeOut) {
  // Far more than the connection's buffers take: the writes block.
  THttpPeer peer;
  peer.SetMode(THttpPeer::TMode::Deaf);
  SetWebTimeout(1000);
  std::string errorText;
  const TStringList paths = List({File("big.bin", Pattern(32 << 20))});
  auto upload = std::async(std::launch::async, [&] {
    return HTTPUpload("127.0.0.1", "upload", "", "", peer.Port(), false, TStringList(), TStringList(),
                      List({"big.bin"}), paths, nullptr, errorText);
  });
  // One time-out per chunk would take hours.
  ASSERT_EQ(upload.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  EXPECT_NE(upload.get(), 0);
}

// A server that takes 1 KiB every 20 ms lets no write wait long, yet the
// megabytes would take minutes: the upload's deadline ends them.
TEST_F(WebUpload, AnUploadTheServerTakesSlowlyEndsAtItsDeadline) {
  struct TCase {
    const char* Name;
    bool Ftp;
  } cases[] = {
      {"HTTP", false},
      // Closing a file cut short, FTP still waits for the server's reply,
      // which comes once the server has read what the connection held: the
      // deadline covers that wait too.
      {"FTP", true},
  };
  const TStringList paths = List({File("big.bin", Pattern(8 << 20))});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpPeer web;
    TFtpPeer ftp(180000);
    web.SetReadTrickle(1024, 20);
    ftp.SetDataTrickle(1024, 20);
    // 3 s and 10 ms for each 16 KiB: about 8 s for the file.
    SetSendTimeLimit(3000, 10);
    const uint64_t limit = SendTimeLimit(8 << 20);
    std::string errorText;
    const auto start = std::chrono::steady_clock::now();
    auto upload = std::async(std::launch::async, [&] {
      return c.Ftp ? FTPUpload("127.0.0.1", "", "", "", ftp.Port(), List({"big.bin"}), paths, nullptr, errorText)
                   : HTTPUpload("127.0.0.1", "upload", "", "", web.Port(), false, TStringList(), TStringList(),
                                List({"big.bin"}), paths, nullptr, errorText);
    });
    if (upload.wait_for(std::chrono::milliseconds(kBound)) != std::future_status::ready) {
      ADD_FAILURE() << "the upload went on past " << kBound << " ms";
      web.Shutdown();
      ftp.Shutdown();
      upload.wait();
      continue;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(upload.get(), 12002);
    EXPECT_EQ(errorText, "The request has timed out.");
    EXPECT_GE(elapsed, int64_t(limit) - 100);
  }
}

// The deadline covers every exchange with the server, from its greeting
// to its last answer: one trickled a byte at a time satisfies every read's
// time-out and would hold the sending for as long as it likes.
TEST_F(WebUpload, AnAnswerTheServerTricklesEndsAtTheDeadline) {
  struct TCase {
    const char* Name;
    bool Ftp;
    const char* FtpVerb;  // the FTP reply trickled; null for the one after the data
    bool ThroughProxy;    // HTTPS through the HTTP peer as its proxy
  } cases[] = {
      {"HTTP header", false, nullptr, false},
      {"HTTPS proxy's answer to CONNECT", false, nullptr, true},
      {"FTP greeting", true, "", false},
      {"FTP reply to PASS", true, "PASS", false},
      {"FTP reply to STOR", true, "STOR", false},
      {"FTP final reply", true, nullptr, false},
  };
  const TStringList paths = List({File("a.log", "report")});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpPeer web;
    TFtpPeer ftp;
    // A byte every 1.5 s: the whole answer would take over 28 s.
    web.SetMode(THttpPeer::TMode::TrickleAnswer, 1500);
    if (c.ThroughProxy) SetWebProxy({"127.0.0.1:" + std::to_string(web.Port()), "", ""});
    if (c.FtpVerb)
      ftp.TrickleReply(c.FtpVerb, 1500);
    else
      ftp.AnswerAfterData("a.log", "226 Transfer complete", 1500);
    SetSendTimeLimit(2000, 0);
    std::string errorText;
    auto upload = std::async(std::launch::async, [&] {
      return c.Ftp ? FTPUpload("127.0.0.1", "", "brx", "secret", ftp.Port(), List({"a.log"}), paths, nullptr,
                               errorText)
                   : HTTPUpload(c.ThroughProxy ? "reports.brx.invalid" : "127.0.0.1", "upload", "", "",
                                c.ThroughProxy ? 0 : web.Port(), c.ThroughProxy, TStringList(), TStringList(),
                                List({"a.log"}), paths, nullptr, errorText);
    });
    if (upload.wait_for(std::chrono::milliseconds(kBound)) != std::future_status::ready) {
      ADD_FAILURE() << "the upload went on past " << kBound << " ms";
      // The peers end it by their shutdown.
      web.Shutdown();
      ftp.Shutdown();
      upload.wait();
      SetWebProxy(TWebProxy());
      continue;
    }
    EXPECT_EQ(upload.get(), 12002);
    EXPECT_EQ(errorText, "The request has timed out.");
    SetWebProxy(TWebProxy());
  }
}

// A status line is not yet an answer: one cut short is no success. An
// answer ended by its connection's close is whole once its header is.
TEST_F(WebUpload, AnAnswerCutShortAfterA200IsNoSuccess) {
  struct TCase {
    const char* Name;
    THttpPeer::TMode Mode;
    bool Sent;
  } cases[] = {
      {"body shorter than its length", THttpPeer::TMode::CutAnswer, false},
      {"closed after the status line", THttpPeer::TMode::CutAfterStatus, false},
      {"whole, ended by the close", THttpPeer::TMode::CloseDelimited, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpPeer peer;
    peer.SetMode(c.Mode);
    std::string errorText;
    const int32_t code = HTTPUpload("127.0.0.1", "upload", "", "", peer.Port(), false, TStringList(),
                                    TStringList(), List({"a.log"}), List({File("a.log", "x")}), nullptr, errorText);
    if (c.Sent) {
      EXPECT_EQ(code, 0) << errorText;
    } else {
      EXPECT_NE(code, 0);
      EXPECT_NE(errorText, "");
    }
  }
}

TEST_F(WebUpload, SecureUploadStartsWithATlsHandshake) {
  THttpPeer peer;
  peer.SetMode(THttpPeer::TMode::FirstBytes);
  std::string errorText;
  const int32_t code =
      HTTPUpload("127.0.0.1", "upload", "", "", peer.Port(), true, TStringList(), TStringList(),
                 List({"a.log"}), List({File("a.log", "x")}), nullptr, errorText);
  EXPECT_NE(code, 0);
  const std::string first = peer.FirstBytes();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(uint8_t(first[0]), 0x16) << "a TLS handshake record";
  if (!WinInetTableText(code).empty()) {
    EXPECT_EQ(errorText, WinInetTableText(code));
  }
}

TEST_F(WebUpload, FtpStoresEachExistingFileInTheFolder) {
  TFtpPeer peer;
  const std::string first = Pattern(2500), second = "second file";
  const TStringList paths = List({File("a.log", first), Path("gone.log"), File("b.png", second)});
  std::string errorText;
  EXPECT_EQ(FTPUpload("127.0.0.1", "incoming/reports", "brx", "secret", peer.Port(),
                      List({"a_1.log", "gone.log", "b.png"}), paths, Recorder(), errorText),
            0)
      << errorText;
  const std::vector<TFtpPeer::TStored> stored = peer.Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Name, "incoming/reports/a_1.log");
  EXPECT_EQ(stored[0].Bytes, first);
  EXPECT_EQ(stored[1].Name, "incoming/reports/b.png");
  EXPECT_EQ(stored[1].Bytes, second);
  const std::vector<std::string> commands = peer.Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], "USER brx");
  EXPECT_EQ(commands[1], "PASS secret");
  // The byte counts restart with each file; the total covers both.
  const int64_t total = int64_t(first.size() + second.size());
  EXPECT_EQ(Calls, (std::vector<TCall>{{0, total, 0},
                                       {1, total, 0},
                                       {2, total, 1024},
                                       {2, total, 2048},
                                       {2, total, 2500},
                                       {2, total, int64_t(second.size())}}));
  EXPECT_NE(std::find(commands.begin(), commands.end(), "PASV"), commands.end());
  // The connection ends with the upload; with nothing to store nothing
  // connects.
  EXPECT_TRUE(peer.WaitForEnded(1, kBound));
  EXPECT_EQ(FTPUpload("127.0.0.1", "", "", "", peer.Port(), TStringList(), TStringList(), nullptr, errorText),
            0);
  EXPECT_EQ(peer.Commands().size(), commands.size());
}

// A server that takes the data and then refuses it (a full disk) has not
// stored the file: the upload fails with the server's own text, and the
// files after it are not tried.
TEST_F(WebUpload, FtpRefusalAfterTheDataIsAFailureWithTheServersText) {
  TFtpPeer peer;
  peer.AnswerAfterData("up/a.log", "451 Requested action aborted: local error in processing");
  const TStringList paths = List({File("a.log", Pattern(3000)), File("b.log", "second")});
  std::string errorText;
  EXPECT_EQ(FTPUpload("127.0.0.1", "up", "brx", "secret", peer.Port(), List({"a.log", "b.log"}), paths, nullptr,
                      errorText),
            12003);
  EXPECT_EQ(errorText, "451 Requested action aborted: local error in processing");
  for (const std::string& command : peer.Commands()) EXPECT_NE(command, "STOR up/b.log");
}

// A value with a line break would end its command or request line and
// start one of the caller's choosing: refused before anything connects.
// Through a proxy the host too reaches the request line and its header.
TEST_F(WebUpload, AFieldThatWouldBreakItsLineSendsNothing) {
  struct TCase {
    bool Ftp;
    const char *User, *Password, *Where, *Name, *Text;
    const char* Host = "127.0.0.1";
  } cases[] = {
      {false, "", "", "upload", "a.log", "The host holds a control character.", "a.test\r\nX-Injected: 1"},
      {false, "", "", "upload", "a.log", "The host holds a space.", "a.test/x HTTP/1.1"},
      {true, "brx", "secret", "up", "a.log", "The host holds a control character.", "a.test\r\nX-Injected: 1"},
      {true, "brx\r\nRMD /p", "secret", "up", "a.log", "The user name holds a control character."},
      {true, "brx", "secret\r\nRMD /p", "up", "a.log", "The password holds a control character."},
      {true, "brx", "secret", "up\r\nDELE /important.dat", "a.log", "The folder holds a control character."},
      {true, "brx", "secret", "up", "a\nDELE x.log", "The file name holds a control character."},
      {false, "", "", "upload HTTP/1.1\r\nX-Injected: 1", "a.log", "The path holds a space."},
      {false, "", "", "upload\r\nX-Injected: 1", "a.log", "The path holds a control character."},
      {false, "", "", "upload\x7F", "a.log", "The path holds a control character."},
  };
  const TStringList paths = List({File("a.log", "report")});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    THttpPeer web;
    TFtpPeer ftp;
    if (!c.Ftp) SetWebProxy({"127.0.0.1:" + std::to_string(web.Port()), "", ""});
    std::string errorText;
    const int32_t code =
        c.Ftp ? FTPUpload(c.Host, c.Where, c.User, c.Password, ftp.Port(), List({c.Name}), paths, nullptr,
                          errorText)
              : HTTPUpload(c.Host, c.Where, c.User, c.Password, web.Port(), false, TStringList(),
                           TStringList(), List({c.Name}), paths, nullptr, errorText);
    EXPECT_EQ(code, WebFieldRefused);
    EXPECT_EQ(errorText, c.Text);
    EXPECT_TRUE(ftp.Commands().empty());
    EXPECT_TRUE(web.Requests().empty());
  }
}

TEST_F(WebUpload, FtpStopsAtTheFirstFileItCannotStore) {
  struct TCase {
    const char* Name;
    void (TFtpPeer::*Fault)(const std::string&);
    size_t Size;
  } cases[] = {
      {"refused", &TFtpPeer::RefuseStore, 10},
      {"data connection closed", &TFtpPeer::CloseDataEarly, 200 * 1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFtpPeer peer;
    (peer.*c.Fault)("up/b.log");
    const TStringList paths =
        List({File("a.log", "first"), File("b.log", Pattern(c.Size)), File("c.log", "third")});
    std::string errorText;
    EXPECT_NE(FTPUpload("127.0.0.1", "up", "brx", "secret", peer.Port(), List({"a.log", "b.log", "c.log"}),
                        paths, nullptr, errorText),
              0);
    const std::vector<TFtpPeer::TStored> stored = peer.Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Name, "up/a.log");
    for (const std::string& command : peer.Commands()) EXPECT_NE(command, "STOR up/c.log");
  }
}

}  // namespace
