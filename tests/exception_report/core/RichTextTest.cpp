// The dialog's general and CPU pages: the colouring rules place control words
// by column, so a short line must clip, not fault or garble the RTF.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/RichTextPages.h"

using namespace RevavaRez;

namespace {

// Every page starts with this RTF prologue. Its colour table holds four entries, which the
// expected bodies pick with \cf1 to \cf4: \cf1 is the teal title, \cf2 black text, \cf3 dark grey
// headings and rules, \cf4 dark blue values. \fs16 is in half-points, so 8 points.
const char* const kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier "
    "New;}}\r\n"
    "{\\colortbl "
    ";\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;\\red0\\green0\\blue160;}"
    "\r\n\\f0\\fs16\r\n";

// The 0 and the 8 line up with the prologue's \fcharset0 and its \fs16 in half-points.
TRichTextFont Font() { return TRichTextFont{0, "Courier New", 8}; }

// The first line is the title. A line ending in a colon is a heading, and a line of dashes is a
// rule. An indented "Label:" line splits into a black label and a blue value.
TEST(RichTextPages, GeneralPageColoursTitleHeadingsRulesAndFields) {
  std::string report =
      "Report {1}\r\n"
      "Application:\r\n"
      "----\r\n"
      "  Name: C:\\p.exe\r\n"
      "plain\r\n"
      "x";
  // Braces and backslashes in the text come out escaped, as \{ \} and \\. The last line has no CR
  // LF, so it gets no \par.
  EXPECT_EQ(GeneralRichText(report, Font()), std::string(kHeader) +
                                                 "\\cf1\\b Report \\{1\\}\\par\\b0\r\n"
                                                 "\\cf3\\b Application:\\par\\b0\r\n"
                                                 "\\cf3 ----\\par\r\n"
                                                 "\\cf2   Name:\\cf4  C:\\\\p.exe\\par\r\n"
                                                 "plain\\par\r\n"
                                                 "x\r\n"
                                                 "}");
}

// Register values are coloured by fixed columns, 5 to 13 for an eight-digit value.
TEST(RichTextPages, CpuPageInsertsByColumnAndClipsShortLines) {
  const std::string bytes = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
  const std::string text =
      "Registers:\r\n"
      "-----------------------------\r\n"
      "EAX: 00000001   EDI: 00000002\r\n"
      "EBX: 00000003   ESI: 00000004\r\n"
      "ECX: 00000005   ESP: 00000006\r\n"
      "EDX: 1\r\n"  // short
      "\r\n"
      "Stack:               Memory Dump:\r\n"
      "------------------   ------------\r\n"
      "0012FF00: 00000000   0012FF00:  " +
      bytes +
      " ................\r\n"
      "0012FF04: 1";  // short
  // The short "EDX: 1" line still gets every colour switch. The switches past its end are appended
  // after its \par as empty \cf2 \cf4 \cf2, so none falls inside the text. In the stack section
  // the three spaces between the two columns become a \tab at the 2100 tab stop given here.
  EXPECT_EQ(CpuRichText(text, Font(), 2100),
            std::string(kHeader) +
                "\\cf3\\b Registers:\\par\\cf2\\b0\r\n"
                "\\cf3 -----------------------------\\par\\cf2\r\n"
                "EAX: \\cf4 00000001\\cf2    EDI: \\cf4 00000002\\cf2 \\par\r\n"
                "EBX: \\cf4 00000003\\cf2    ESI: \\cf4 00000004\\cf2 \\par\r\n"
                "ECX: \\cf4 00000005\\cf2    ESP: \\cf4 00000006\\cf2 \\par\r\n"
                "EDX: \\cf4 1\\par\\cf2 \\cf4 \\cf2 \r\n"
                "\\par\r\n"
                "\\pard\\tx2100\\cf3\\b Stack:\\tab Memory Dump:\\par\\cf2\\b0\r\n"
                "\\cf3 ------------------\\tab ------------\\par\\cf2\r\n"
                "0012FF00: \\cf4 00000000\\cf2 \\tab 0012FF00: \\cf4  " +
                bytes +
                "\\cf2  ................\\par\r\n"
                "0012FF04: \\cf4 1\\cf2 \\tab \\cf4 \\cf2 \r\n"
                "}");
}

// The escapes must round-trip: the control shows the report's braces and backslashes as plain
// characters.
TEST(RichTextPages, LoadedIntoARichEditItReadsBackAsThePlainText) {
  HMODULE library = LoadLibraryA("riched32.dll");
  ASSERT_NE(library, nullptr);
  HWND edit = CreateWindowExA(0, "RICHEDIT", "", WS_POPUP | ES_MULTILINE, 0, 0, 400, 300, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  std::string report = "Title\r\nGroup:\r\n  Field: {value} C:\\dir";
  EXPECT_TRUE(LoadRichText(edit, GeneralRichText(report, Font()),
                           static_cast<long>(static_cast<int32_t>(0xFF000005))));
  char text[256] = {};
  GetWindowTextA(edit, text, sizeof text);
  std::string plain = text;
  // Rich edit 1.0 gives line ends as CR LF or CR alone.
  std::string flattened;
  // Dropping every LF makes both line-end forms compare as a lone CR.
  for (size_t i = 0; i < plain.size(); ++i)
    if (plain[i] != '\n') flattened += plain[i];
  EXPECT_EQ(flattened, "Title\rGroup:\r  Field: {value} C:\\dir");
  DestroyWindow(edit);
  FreeLibrary(library);
}

// 21 is the width of the stack column in characters: 18 dashes and three spaces.
TEST(RichTextPages, TabStopIsFifteenTimesTheDashesWidth) {
  HFONT font = static_cast<HFONT>(GetStockObject(SYSTEM_FIXED_FONT));
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  SIZE one;
  GetTextExtentPoint32A(dc, "-", 1, &one);
  DeleteDC(dc);
  // One dash's width comes from the same font, so the expectation holds for any fixed font.
  EXPECT_EQ(CpuTabStop(font), 15 * 21 * one.cx);
  // The 64-bit text's stack column is 16 characters wider.
  EXPECT_EQ(CpuTabStop(font, 37), 15 * 37 * one.cx);
}

// The dialogs choose their faces by it: the charset of the code page the
// test runs under (1252 by default, 936 in the Chinese runs).
TEST(RichTextPages, DefaultCharsetIsTheAnsiCodePages) {
  const struct {
    UINT CodePage;
    int CharSet;
  } known[] = {{1252, ANSI_CHARSET}, {936, GB2312_CHARSET}, {932, SHIFTJIS_CHARSET}, {1251, RUSSIAN_CHARSET}};
  for (const auto& page : known) {
    // Only the entry for the running code page is checked. If no entry matches, the test falls
    // through to the failure below.
    if (page.CodePage != GetACP()) continue;
    EXPECT_EQ(DefaultAnsiCharSet(), page.CharSet);
    return;
  }
  ADD_FAILURE() << "no charset known for code page " << GetACP();
}

}  // namespace
