// The web upload's texts without the network: the address parts, the form
// body byte for byte and the error table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TestModules.h"
#include "sending/WebForm.h"
#include "sending/WebTools.h"

using namespace RevavaRez;

namespace {

TStringList List(std::initializer_list<const char*> items) {
  TStringList list;
  for (const char* item : items) list.Add(item);
  return list;
}

TEST(WebForm, ParsesTheAddressParts) {
  struct TCase {
    const char* Address;
    bool Parsed;
    const char *Scheme, *User, *Password, *Host, *Path;
    int32_t Port;
  } cases[] = {
      {"http://reports.brx.test/upload", true, "http", "", "", "reports.brx.test", "upload", 0},
      {"  ftp://brx:secret@ftp.brx.test/incoming/reports/  ", true, "ftp", "brx", "secret", "ftp.brx.test",
       "incoming/reports", 0},
      {"reports.brx.test:8080", true, "", "", "", "reports.brx.test", "", 8080},
      {"https://brx.test/cgi/post:8443/", true, "https", "", "", "brx.test", "cgi/post", 8443},
      // A port is one only at the very end.
      {"http://brx.test:8080/upload", true, "http", "brx.test", "", "8080", "upload", 0},
      // A ":" or "@" after a "/" stays in the path.
      {"http://brx.test/a:b@c/d", true, "http", "", "", "brx.test", "a:b@c/d", 0},
      {"http://brx.test/", true, "http", "", "", "brx.test", "", 0},
      {"", true, "", "", "", "", "", 0},
      {"http://brx.test:99999999999/", false, "", "", "", "", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Address);
    std::string scheme = "x", user = "x", path = "x", host = "x", password = "x";
    int32_t port = -5;
    EXPECT_EQ(ParseWebAddress(c.Address, scheme, user, port, path, host, password), c.Parsed);
    EXPECT_EQ(scheme, c.Scheme);
    EXPECT_EQ(user, c.User);
    EXPECT_EQ(password, c.Password);
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(port, c.Port);
  }
}

TEST(WebForm, BoundaryIsDashesAndTwelveHexDigits) {
  EXPECT_EQ(FormBoundary(0x000A, 0xFFFE, 0x1234), "---------------------------000AFFFE1234");
}

TEST(WebForm, BodyHoldsTheFieldsThenTheReadableFilesUnderTheirNumbers) {
  brx_test::TTempFolder folder(L"web form");
  const std::string dir(folder.Path().begin(), folder.Path().end());
  {
    std::ofstream(dir + "\\second.log", std::ios::binary) << std::string("a\0b\r\n", 5);
    std::ofstream(dir + "\\third.png", std::ios::binary) << "PNG";
  }
  // Three values for two names: two fields. The first path is missing, the
  // last one empty; the third file has no display name of its own.
  const std::string body = BuildFormBody(List({"1.0", "Kay", "left over"}), List({"version", "user"}),
                                         List({"first.log", "Second.log"}),
                                         List({(dir + "\\first.log").c_str(), (dir + "\\second.log").c_str(),
                                               (dir + "\\third.png").c_str(), ""}),
                                         "B");
  static const char expected[] =
      "--B\r\nContent-Disposition: form-data; name=\"version\";\r\n\r\n1.0\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"user\";\r\n\r\nKay\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"rr_upload_file_1\"; "
      "filename=\"Second.log\";\r\nContent-Type: application/octet-stream\r\n\r\n"
      "a\0b\r\n\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"rr_upload_file_2\"; "
      "filename=\"third.png\";\r\nContent-Type: application/octet-stream\r\n\r\n"
      "PNG\r\n"
      "--B--\r\n";
  EXPECT_EQ(body, std::string(expected, sizeof(expected) - 1));
  EXPECT_EQ(BuildFormBody(TStringList(), TStringList(), TStringList(), TStringList(), "B"), "--B--\r\n");
}

// A name with a quote and a line break would otherwise close its
// parameter and add header lines (a part of its own making).
TEST(WebForm, NamesKeepQuotesAndControlCharactersOutOfThePartHeaders) {
  brx_test::TTempFolder folder(L"web form names");
  const std::string dir(folder.Path().begin(), folder.Path().end());
  std::ofstream(dir + "\\a.log", std::ios::binary) << "A";
  const std::string hostile = "x\"; filename=\"x.exe\"\r\nContent-Type: text/html\t\x7F";
  const std::string encoded = "x%22; filename=%22x.exe%22%0D%0AContent-Type: text/html%09%7F";
  EXPECT_EQ(FormNameText(hostile), encoded);
  EXPECT_EQ(FormNameText("plain name-1.log"), "plain name-1.log");
  const std::string body =
      BuildFormBody(List({"v"}), List({hostile.c_str()}), List({hostile.c_str()}),
                    List({(dir + "\\a.log").c_str()}), "B");
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"" + encoded + "\";\r\n\r\nv\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"rr_upload_file_0\"; filename=\"" + encoded +
            "\";\r\nContent-Type: application/octet-stream\r\n\r\nA\r\n--B--\r\n");
}

TEST(WebForm, ErrorTextsComeFromTheTableByFiveDigits) {
  EXPECT_EQ(WinInetTableText(12029), "The attempt to connect to the server failed.");
  EXPECT_EQ(WinInetTableText(12171), "The function failed due to a security check.");
  for (int32_t code : {12001, 1202, 120290, 0, -1, 404}) EXPECT_EQ(WinInetTableText(code), "") << code;
  // Without a server's response text the table answers.
  EXPECT_EQ(WinInetErrorText(12029), "The attempt to connect to the server failed.");
  EXPECT_EQ(WinInetErrorText(12345), "");
}

}  // namespace
