// The sending sequence in copies of the active test programs, against a
// loopback SMTP peer: the mail's exact text, the attachments and the
// archive, the notifications that steer the mail step, what a failed send
// leaves, and the temporary files. Each conversation costs seconds of
// silence, so each checks several things.
// clang-format off
// Winsock before anything that includes windows.h.
#include "SmtpPeer.h"
#include "HttpPeer.h"
// clang-format on
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "SendRuns.h"
#include "core/DateTime.h"
#include "core/ExceptionLog.h"
#include "packing/Base64.h"
#include "report/LogFile.h"

using namespace brx_send_test;

namespace {

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A port on 127.0.0.1 where nothing listens: a peer that has ended.
uint16_t ClosedPort() {
  TSmtpPeer peer;
  const uint16_t port = peer.Port();
  peer.Shutdown();
  return port;
}

std::string LiteralPart(const std::string& name, const std::string& type, const std::string& bytes) {
  std::string part = "\r\n--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\nContent-Type: " + type + ";\r\n        name=\"" + name +
                     "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
                     "        filename=\"" + name + "\"\r\n\r\n";
  const std::string data = RevavaRez::Base64Encode(bytes);
  size_t at = 0;
  for (; at + 80 <= data.size(); at += 80) part += data.substr(at, 80) + "\r\n";
  return part + data.substr(at) + "\r\n";
}

TEST(SendSequence, TheMailTextByteForByteWithItsDotsStuffed) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send message");
  std::string fixture(61, '\0');
  for (size_t i = 0; i < fixture.size(); ++i) fixture[i] = static_cast<char>(0xF0 - i * 3);
  ASSERT_TRUE(WriteBytes(folder.Path() + L"\\fixture.bin", fixture));
  ASSERT_TRUE(WriteBytes(folder.Path() + L"\\shot.PNG", "\x89PNG\r\n"));
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  image.AppendReports = 1;
  image.MailBody = "Hello\r\n.\r\n.NET\r\nbye";
  image.SendFlags = 0x0002;
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send message 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report, "wired=1 result=0 ok=1 events=a4,a5 box=Information.: The message was sent successfully.");

  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 1u);
  const TSmtpPeer::TConversation& mail = conversations[0];
  const std::string logText = brx_test::ReadFileText(folder.Path() + L"\\sent-log.txt");
  // The custom data's lines reach the log text, which goes as it is.
  ASSERT_NE(logText.find(".NET first"), std::string::npos) << logText.substr(0, 300);
  std::string expected = "Date: " + RevavaRez::MailDate(RevavaRez::EncodeDateTime(2024, 3, 5, 6, 7, 8)) +
                         "\r\nFrom: <reporter@brx.test>\r\nSubject: Report\r\nTo: <support@brx.test>\r\n"
                         "Content-Type: multipart/mixed; boundary=\"=_xcjvnxkbhvfkxzhfdbvzldjhfv\";\r\n"
                         "MIME-Version: 1.0\r\nMessage-ID: <#@reports.revavarez.brindolux>\r\n\r\n"
                         "This is a multi-part message in MIME format\r\n\r\n--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\n"
                         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                         "Hello\r\n.\r\n.NET\r\nbye\r\n\r\n\r\n" + logText + "\r\n" +
                         LiteralPart("fixture.bin", "application/octet-stream", fixture) +
                         LiteralPart("shot.PNG", "image/png", "\x89PNG\r\n") +
                         "--=_xcjvnxkbhvfkxzhfdbvzldjhfv--\r\n";
  const std::regex id("Message-ID: <([0-9]+)@");
  std::smatch digits;
  ASSERT_TRUE(std::regex_search(mail.Unstuffed, digits, id)) << mail.Unstuffed.substr(0, 400);
  expected.replace(expected.find('#'), 1, digits[1].str());
  EXPECT_EQ(mail.Unstuffed, expected);
  // Stuffed on the wire, and ended by the one final line ".".
  EXPECT_NE(mail.DataText.find("\r\nHello\r\n..\r\n..NET\r\n"), std::string::npos);
  EXPECT_EQ(mail.DataText.substr(mail.DataText.size() - 7), "--\r\n.\r\n");
  ASSERT_FALSE(mail.Commands.empty());
  EXPECT_EQ(mail.Commands[0].rfind("HELO ", 0), 0u);
  EXPECT_TRUE(FolderNames(brx_test::ModuleTempFolder(folder.Path() + L"\\" + kConsole)).empty());
}

TEST(SendSequence, OneArchiveCarriesTheFilesUnderTheirAttachmentNames) {
  TSmtpPeer peer;
  THttpPeer web;
  brx_test::TTempFolder folder(L"send archive");
  const std::string extra = "An extra file\r\n";
  ASSERT_TRUE(WriteBytes(folder.Path() + L"\\extra.txt", extra));
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  image.AttachedFileList = Narrow(folder.Path()) + "\\missing.txt; " + Narrow(folder.Path()) + "\\extra.txt";
  // Packed, with the exception's time in every name.
  image.SendFlags = 0x0300;
  // The web step follows the mail step, with the same archive.
  image.WebMode = 1;
  image.WebAddress = "http://127.0.0.1/upload";
  image.WebPortNumber = web.Port();
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send plain 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=1 events=a4,a5,a6,a7", 0), 0u) << run.Report;
  ASSERT_TRUE(web.WaitForRequests(1, 10000));
  EXPECT_NE(web.Requests()[0].Body.find("name=\"rr_upload_file_0\"; filename=\"CompressFiles_"), std::string::npos);

  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 1u);
  const auto attachments = Attachments(conversations[0].Unstuffed);
  ASSERT_EQ(attachments.size(), 1u);
  const std::string archiveName = attachments.begin()->first;
  std::smatch stamp;
  ASSERT_TRUE(std::regex_match(archiveName, stamp, std::regex("CompressFiles_([0-9]{14})\\.tgz"))) << archiveName;
  const auto entries = ArchiveEntries(attachments.begin()->second);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "extra_" + stamp[1].str() + ".txt");
  EXPECT_EQ(entries[0].second, extra);
  EXPECT_EQ(entries[1].first, "brx_test_module_console_" + stamp[1].str() + ".rrl");
  const std::string& logCopy = entries[1].second;
  ASSERT_GE(logCopy.size(), 6u);
  EXPECT_EQ(logCopy.substr(logCopy.size() - 6), RevavaRez::kEntryTerminator);
  EXPECT_NE(logCopy.find("A sent error"), std::string::npos);
  // The archive and the log copy are gone.
  EXPECT_TRUE(FolderNames(brx_test::ModuleTempFolder(folder.Path() + L"\\" + kConsole)).empty());
}

TEST(SendSequence, TheNotificationsSteerTheMailStep) {
  TSmtpPeer peer;
  // Refused at once: each try is one connection and one reply.
  peer.SetScript({TSmtpPeer::Reply("421 Busy")});
  struct {
    const wchar_t* Case;
    size_t Connections;
    const char* Report;
  } cases[] = {
      {L"noexecute", 0, "wired=1 result=0 ok=0 events=a4"},
      {L"retry", 2, "wired=1 result=0 ok=0 events=a4,e5,e5,a5 warning=eeEmailSMTPError:[SMTP] "},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.Case));
    brx_test::TTempFolder folder(L"send notify");
    const brx_test::TModuleRun run =
        RunSend(folder, kConsole, MailOptions(peer.Port()), std::wstring(L"send ") + c.Case + L" 0");
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.Report.substr(0, strlen(c.Report)), c.Report);
    EXPECT_EQ(peer.Connections() - before, c.Connections);
    before = peer.Connections();
  }
}

// Each reply ends with a second of silence, so a mail step takes seconds:
// longer than a report may stand still while threads are held, though it
// never stands still.
TEST(SendSequence, ThreadsHeldForTheReportStayHeldForTheWholeSend) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send held");
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  image.BehaviourFlags = 0x38;
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send held 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=1 events=a4,a5", 0), 0u) << run.Report;
  EXPECT_NE(run.Report.find(" still=1 "), std::string::npos) << run.Report;
  const size_t at = run.Report.find(" send-ms=");
  ASSERT_NE(at, std::string::npos) << run.Report;
  EXPECT_GT(std::stol(run.Report.substr(at + 9)), 2000) << run.Report;
}

TEST(SendSequence, AFailedSendKeepsTenCopiesOfItsOwnAndFillsTheClipboard) {
  brx_test::TTempFolder folder(L"send failed");
  const std::wstring base = folder.Path() + L"\\";
  for (int i = 0; i < 11; ++i) {
    wchar_t name[64];
    swprintf(name, 64, L"CompressFiles_200001010000%02d.tgz", i);
    ASSERT_TRUE(WriteBytes(base + name, "old"));
  }
  ASSERT_TRUE(WriteBytes(base + L"Other.tgz", "foreign"));
  brx_test::TOptionsImage image = MailOptions(ClosedPort());
  image.SendFlags = 0x0102;
  image.BehaviourFlags = 0x60;
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send plain 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_NE(run.Report.find(" ok=0 events=a4,e5,a5 warning=eeEmailSMTPError:[SMTP] Connection error"),
            std::string::npos)
      << run.Report;
  EXPECT_NE(run.Report.find(" box=Information.: Sorry, sending the message didn't work."), std::string::npos)
      << run.Report;
  EXPECT_NE(run.Report.find(" clipboard=report"), std::string::npos) << run.Report;

  std::vector<std::string> copies;
  for (const std::string& name : FolderNames(folder.Path()))
    if (name.rfind("CompressFiles", 0) == 0) copies.push_back(name);
  ASSERT_EQ(copies.size(), 10u);
  // The two oldest went; the new copy is the last by name.
  EXPECT_EQ(copies[0], "CompressFiles_20000101000002.tgz");
  EXPECT_NE(copies[9].rfind("CompressFiles_20", 0), std::string::npos);
  EXPECT_NE(copies[9], "CompressFiles_20000101000010.tgz");
  EXPECT_EQ(brx_test::ReadFileText(base + L"Other.tgz"), "foreign");
  const auto entries = ArchiveEntries(brx_test::ReadFileText(base + Widen(copies[9])));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first.rfind("brx_test_module_console_", 0), 0u) << entries[0].first;
  EXPECT_TRUE(FolderNames(brx_test::ModuleTempFolder(base + kConsole)).empty());
}

TEST(SendSequence, AKeptCopyNeverReplacesAnEarlierOne) {
  brx_test::TTempFolder folder(L"send kept apart");
  const std::wstring base = folder.Path() + L"\\";
  ASSERT_TRUE(WriteBytes(base + L"CompressFiles.tgz", "first"));
  ASSERT_TRUE(WriteBytes(base + L"CompressFiles_000007.tgz", "seventh"));
  brx_test::TOptionsImage image = MailOptions(ClosedPort());
  // Without the date in the names every copy is called alike.
  image.SendFlags = 0;
  image.BehaviourFlags = 0x40;
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send plain 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_NE(run.Report.find(" ok=0 "), std::string::npos) << run.Report;
  EXPECT_EQ(brx_test::ReadFileText(base + L"CompressFiles.tgz"), "first");
  EXPECT_EQ(brx_test::ReadFileText(base + L"CompressFiles_000007.tgz"), "seventh");
  // Past the highest number: the newest sorts last.
  const auto entries = ArchiveEntries(brx_test::ReadFileText(base + L"CompressFiles_000008.tgz"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "brx_test_module_console.rrl");
  EXPECT_NE(entries[0].second.find("A sent error"), std::string::npos);
}

// Copies of earlier sends, and the names that must be there after each of
// the failed sends that follow; the last of each is the newest.
TEST(SendSequence, EachFailedSendKeepsItsCopyAndTheOldestGo) {
  struct TCase {
    const char* Label;
    std::vector<std::string> Before;
    std::vector<std::vector<std::string>> After;
  };
  std::vector<std::string> numbered, dated;
  for (int i = 1; i <= 10; ++i) {
    char name[64];
    snprintf(name, sizeof name, "CompressFiles_%06d.tgz", i);
    numbered.push_back(name);
    snprintf(name, sizeof name, "CompressFiles_200001010000%02d.tgz", i);
    dated.push_back(name);
  }
  auto from = [](const std::vector<std::string>& names, size_t first, std::vector<std::string> newer) {
    std::vector<std::string> all(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    all.insert(all.end(), newer.begin(), newer.end());
    return all;
  };
  const TCase cases[] = {
      {"ten numbered, no plain one",
       numbered,
       {from(numbered, 1, {"CompressFiles_000011.tgz"}),
        from(numbered, 2, {"CompressFiles_000011.tgz", "CompressFiles_000012.tgz"}),
        from(numbered, 3, {"CompressFiles_000011.tgz", "CompressFiles_000012.tgz", "CompressFiles_000013.tgz"})}},
      {"ten dated, then undated",
       dated,
       {from(dated, 1, {"CompressFiles.tgz"}), from(dated, 2, {"CompressFiles.tgz", "CompressFiles_000002.tgz"})}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Label);
    brx_test::TTempFolder folder(L"send kept newest");
    const std::wstring base = folder.Path() + L"\\";
    for (const std::string& name : test.Before) ASSERT_TRUE(WriteBytes(base + Widen(name), "old"));
    brx_test::TOptionsImage image = MailOptions(ClosedPort());
    image.SendFlags = 0;
    image.BehaviourFlags = 0x40;
    for (size_t send = 0; send < test.After.size(); ++send) {
      SCOPED_TRACE("send " + std::to_string(send + 1));
      const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send plain 0");
      ASSERT_TRUE(run.Ended);
      ASSERT_NE(run.Report.find(" ok=0 "), std::string::npos) << run.Report;
      std::vector<std::string> copies;
      for (const std::string& name : FolderNames(folder.Path()))
        if (name.rfind("CompressFiles", 0) == 0) copies.push_back(name);
      std::vector<std::string> expected = test.After[send];
      const std::string newest = expected.back();
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(copies, expected);
      const auto entries = ArchiveEntries(brx_test::ReadFileText(base + Widen(newest)));
      ASSERT_EQ(entries.size(), 1u) << newest;
      EXPECT_NE(entries[0].second.find("A sent error"), std::string::npos);
    }
  }
}

// The packed archive is gone when the copy is made: a warning, and no
// empty file left to pass for a kept copy.
TEST(SendSequence, ACopyWhoseArchiveCannotBeMovedWarnsAndLeavesNothing) {
  brx_test::TTempFolder folder(L"send copy gone");
  brx_test::TOptionsImage image = MailOptions(ClosedPort());
  image.SendFlags = 0x0200;
  image.BehaviourFlags = 0x40;
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send archivegone 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_NE(run.Report.find(" ok=0 events=a4,e5,a5 warning=eeLogError:[Log] Cannot move "), std::string::npos)
      << run.Report;
  for (const std::string& name : FolderNames(folder.Path())) EXPECT_NE(name.rfind("CompressFiles", 0), 0u) << name;
}

TEST(SendSequence, AnXmlCopyThatCannotBeWrittenWarnsAndTheRestGoes) {
  THttpPeer web;
  brx_test::TTempFolder folder(L"send xml blocked");
  brx_test::TOptionsImage image = MailOptions(ClosedPort());
  image.MailMode = 0;
  image.SendFlags = 0x0008;
  image.WebMode = 1;
  image.WebAddress = "http://127.0.0.1/upload";
  image.WebPortNumber = web.Port();
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send xmlblocked 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=1 events=a6,a7 warning=eeLogError:[Log] ", 0), 0u) << run.Report;
  ASSERT_TRUE(web.WaitForRequests(1, 10000));
  const std::string body = web.Requests()[0].Body;
  EXPECT_NE(body.find("filename=\"brx_test_module_console.rrl\""), std::string::npos);
  EXPECT_NE(body.find("A sent error"), std::string::npos);
  EXPECT_EQ(body.find(".xml"), std::string::npos);
}

TEST(SendSequence, TheTemporaryFilesGoAlsoWhenPackingRaises) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send raised");
  const std::wstring temp = brx_test::ModuleTempFolder(folder.Path() + L"\\" + kConsole);
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  // With the XML copy; the program puts a folder where the archive goes:
  // deleting it fails, and writing it raises.
  image.SendFlags = 0x0208;
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send blocked 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=0 events=", 0), 0u) << run.Report;
  EXPECT_EQ(peer.Connections(), 0u);
  const std::vector<std::string> left = FolderNames(temp);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(left[0], std::regex(".*CompressFiles\\.tgz\\\\"))) << left[0];
}

TEST(SendSequence, AFailedCopyWarnsAndTheProcessingEndsAsUsual) {
  brx_test::TTempFolder folder(L"send copy failed");
  // Where the kept copy goes in the log's folder: writing it fails.
  ASSERT_TRUE(CreateDirectoryW((folder.Path() + L"\\CompressFiles.tgz").c_str(), nullptr));
  brx_test::TOptionsImage image = MailOptions(ClosedPort());
  image.SendFlags = 0x0010;
  image.BehaviourFlags = 0x40;
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send shot 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_NE(run.Report.find(" ok=0 events=a4,e5,a5 warning=eeLogError:[Log] Cannot create file"), std::string::npos)
      << run.Report;
  // The screenshot went at the processing's end, as after every send.
  EXPECT_TRUE(FolderNames(brx_test::ModuleTempFolder(folder.Path() + L"\\" + kConsole)).empty());
}

TEST(SendSequence, ALogInTheTemporaryFolderOutlivesTheSend) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send log in temp");
  const std::wstring temp = brx_test::ModuleTempFolder(folder.Path() + L"\\" + kConsole);
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  image.LogLocation = Narrow(temp);
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send plain 0");
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=1 ", 0), 0u) << run.Report;
  // The log keeps its report, and its copy is gone.
  EXPECT_EQ(FolderNames(temp), std::vector<std::string>{"brx_test_module_console.rrl"});
  EXPECT_NE(brx_test::ReadFileText(temp + L"\\brx_test_module_console.rrl").find("A sent error"), std::string::npos);
  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 1u);
  const auto attachments = Attachments(conversations[0].Unstuffed);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments.begin()->first, "brx_test_module_console.rrl");
  EXPECT_NE(attachments.begin()->second.find("A sent error"), std::string::npos);
}

// A CGI program runs once per request: the page it keeps for its send is
// its own file, which nothing needs once the send is over.
TEST(SendSequence, ACgiProgramLeavesNoPageBehind) {
  TSmtpPeer peer;
  brx_test::TTempFolder folder(L"send cgi page");
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  image.SendFlags = 0x0040;
  const std::wstring exe = SendProgram(folder, kConsole, image);
  ASSERT_FALSE(exe.empty());
  const brx_test::TModuleRun run = brx_test::RunTestModule(exe, L"send plain 0", {L"REQUEST_METHOD=GET"});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=1 ", 0), 0u) << run.Report;
  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 1u);
  const auto attachments = Attachments(conversations[0].Unstuffed);
  ASSERT_EQ(attachments.count("LastHTMLPage.html"), 1u);
  EXPECT_NE(attachments.at("LastHTMLPage.html").find("A sent error"), std::string::npos);
  EXPECT_TRUE(FolderNames(brx_test::ModuleTempFolder(exe)).empty());
}

TEST(SendSequence, TwoProgramsSendingAtOnceKeepTheirFilesApart) {
  TSmtpPeer peer;
  // The first program waits for the greeting until the second has sent and
  // cleaned up after itself; both use one temporary folder.
  peer.SetScript({TSmtpPeer::Held("220 brx.test ESMTP")});
  brx_test::TTempFolder folder(L"send apart");
  brx_test::TOptionsImage image = MailOptions(peer.Port());
  // Packed, with the screenshot.
  image.SendFlags = 0x0210;
  const std::wstring exe = SendProgram(folder, kConsole, image);
  ASSERT_FALSE(exe.empty());
  brx_test::TStartedModule first(exe, L"send shot 0");
  ASSERT_TRUE(peer.WaitForConnections(1, 20000));
  peer.SetScript({});
  const brx_test::TModuleRun second = brx_test::RunTestModule(exe, L"send shot 0");
  peer.Release();
  const brx_test::TModuleRun firstRun = first.Finish();
  for (const brx_test::TModuleRun* run : {&firstRun, &second}) {
    ASSERT_TRUE(run->Ended);
    EXPECT_EQ(run->Report.rfind("wired=1 result=0 ok=1 ", 0), 0u) << run->Report;
  }
  const std::vector<TSmtpPeer::TConversation> conversations = peer.Conversations();
  ASSERT_EQ(conversations.size(), 2u);
  // Each mail has its own archive, under the names a reader knows.
  for (const TSmtpPeer::TConversation& mail : conversations) {
    const auto attachments = Attachments(mail.Unstuffed);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments.begin()->first, "CompressFiles.tgz");
    const std::string& archive = attachments.begin()->second;
    EXPECT_EQ(archive.substr(10, 18), std::string("CompressFiles.tar\0", 18));
    const auto entries = ArchiveEntries(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "brx_test_module_console.rrl");
    EXPECT_NE(entries[0].second.find("A sent error"), std::string::npos);
    EXPECT_EQ(entries[1].first, "Screenshot.png");
    EXPECT_EQ(entries[1].second, "PNG");
  }
  EXPECT_TRUE(FolderNames(brx_test::ModuleTempFolder(exe)).empty());
}

TEST(SendSequence, ARefusedMailStillGoesToTheWebPeer) {
  THttpPeer web;
  brx_test::TTempFolder folder(L"send web");
  brx_test::TOptionsImage image = MailOptions(ClosedPort());
  image.AppendReports = 1;
  image.WebMode = 1;
  image.WebAddress = "http://127.0.0.1/upload";
  image.WebPortNumber = web.Port();
  const brx_test::TModuleRun run = RunSend(folder, kConsole, image, L"send plain 0");
  ASSERT_TRUE(run.Ended);
  // The web step succeeds, yet the report counts as not sent.
  EXPECT_EQ(run.Report.rfind("wired=1 result=0 ok=0 events=a4,e5,a5,a6,a7", 0), 0u) << run.Report;
  ASSERT_TRUE(web.WaitForRequests(1, 10000));
  EXPECT_EQ(web.Requests()[0].Method, "POST");
  EXPECT_EQ(web.Requests()[0].Path, "/upload");
}

}  // namespace
