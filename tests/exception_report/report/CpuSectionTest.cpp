/*
 * Tests the report's CPU section: a register block, then a stack column beside a 16-byte-per-line
 * memory dump, at 8 and 16 hex digits. CpuSectionText and MemoryDumpText read through a
 * TMemoryReader, fed here by a fake memory of two runs, so each line's address and bytes can be
 * predicted. SystemCpuSectionText reads this process's own memory from a CONTEXT, which is checked
 * against a real array, a stack copy, an unmapped page and memory that goes away between check and
 * read. The rich-text colouring and the log's XML are checked to take every value whole at both
 * widths.
 */
#include "report/CpuSection.h"

#include "MemoryGone.h"
#include "ReportFixture.h"
#include "core/RichTextPages.h"
#include "report/LogFile.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace RevavaRez {
namespace {

// Memory made of two readable runs: the stack at 0x1000, the dumped bytes at
// 0x2000; reads that leave a run fail.
struct TFakeMemory {
  // Stack is read at 0x1000 and Bytes at 0x2000.
  std::vector<uint8_t> Stack, Bytes;
  // The lambda captures this, so the memory must outlive the reader. A read succeeds only if it
  // lies wholly inside one run: with 256 dump bytes, 16 bytes at 0x20F8 would end at 0x2108, past
  // 0x2100, and fail.
  TMemoryReader Reader() const {
    return [this](uint64_t at, void* out, size_t size) {
      for (auto run : {std::make_pair(uint64_t(0x1000), &Stack), std::make_pair(uint64_t(0x2000), &Bytes)}) {
        if (at >= run.first && at + size <= run.first + run.second->size()) {
          std::memcpy(out, run.second->data() + (at - run.first), size);
          return true;
        }
      }
      return false;
    };
  }
};

// Fills each whole slot of 4 or 8 bytes with 0xA0B0C000 plus its index, copying the low bytes of
// the little-endian value; a partial slot at the end stays zero. With slot 4, slot 4 at 0x1010
// holds A0B0C004. Dump byte n holds n mod 256.
TFakeMemory MakeMemory(int slot, size_t stackBytes = 128, size_t dumpBytes = 256) {
  TFakeMemory memory;
  memory.Stack.resize(stackBytes);
  for (size_t i = 0; i * slot + slot <= stackBytes; ++i) {
    uint64_t value = 0xA0B0C000u + i;
    std::memcpy(memory.Stack.data() + i * slot, &value, slot);
  }
  for (size_t i = 0; i < dumpBytes; ++i) memory.Bytes.push_back(static_cast<uint8_t>(i));
  return memory;
}

const TCpuTexts kTexts{"Registers", "Stack", "Memory Dump"};
// The sixth value, 0x1000, is the stack pointer (ESP or RSP), so the stack column starts at the
// fake stack.
const TCpuRegisters kRegisters{0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x1000, 0x6F, 0x7ABCDEF0};

// Splits on CR LF. Text after the last CR LF is dropped and fails the expectation.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

const char* kDumpRule =
    "------------------   ---------------------------------------------------------------------------";

TEST(CpuSectionTest, WholeSectionAtBothWidths) {
  struct Case {
    int Width;
    const char* Head;
    const char* Line4;
    const char* Line15;
  } cases[] = {
      {8,
       "Registers:\r\n-----------------------------\r\n"
       "EAX: 0000001A   EDI: 0000002B\r\nEBX: 0000003C   ESI: 0000004D\r\n"
       "ECX: 0000005E   ESP: 00001000\r\nEDX: 0000006F   EIP: 7ABCDEF0\r\n\r\n"
       "Stack:               Memory Dump:\r\n",
       "00001010: A0B0C004   00002040:  40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F @ABCDEFGHIJKLMNO",
       "0000103C: A0B0C00F   000020F0:  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ................"},
      {16,
       "Registers:\r\n-----------------------------\r\n"
       "RAX: 000000000000001A   RDI: 000000000000002B\r\nRBX: 000000000000003C   RSI: 000000000000004D\r\n"
       "RCX: 000000000000005E   RSP: 0000000000001000\r\nRDX: 000000000000006F   RIP: 000000007ABCDEF0\r\n\r\n"
       "Stack:               Memory Dump:\r\n",
       "0000000000001020: 00000000A0B0C004   0000000000002040:  40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "
       "@ABCDEFGHIJKLMNO",
       "0000000000001078: 00000000A0B0C00F   00000000000020F0:  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF "
       "................"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    // Half the digit width is the slot size in bytes: 8 digits make a 4-byte slot.
    const TFakeMemory memory = MakeMemory(c.Width / 2);
    const std::string text = CpuSectionText(true, kTexts, &kRegisters, 0x2000, c.Width, memory.Reader());
    const std::string head = std::string(c.Head) + kDumpRule + "\r\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::vector<std::string> lines = Lines(text.substr(head.size()));
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[4], c.Line4);
    EXPECT_EQ(lines[15], c.Line15);
    // The readers take the hex digits from 3W + 9 to 3W + 55 (1-based).
    EXPECT_EQ(lines[4].substr(3 * c.Width + 8, 47), "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F");
    EXPECT_EQ(lines[4].substr(3 * c.Width + 56), "@ABCDEFGHIJKLMNO");
  }
}

TEST(CpuSectionTest, TitleOnlyAndMissingContext) {
  const TFakeMemory memory = MakeMemory(4);
  EXPECT_EQ(CpuSectionText(false, kTexts, &kRegisters, 0x2000, 8, memory.Reader()), "Registers:\r\n----------\r\n\r\n");
  for (int width : {8, 16}) {
    const std::string text = CpuSectionText(true, kTexts, nullptr, 0x2000, width, memory.Reader());
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 9u) << "no dump without a context";
    const std::string unknown = "????" + std::string(width - 4, ' ');
    EXPECT_EQ(lines[2], std::string(width == 8 ? "EAX: " : "RAX: ") + unknown + "   " +
                            (width == 8 ? "EDI: " : "RDI: ") + unknown);
  }
}

// The dump needs all 16 stack slots (64 bytes at width 8, 128 at width 16) and all 16 dump lines
// (256 bytes). One byte short of either gives an empty dump.
TEST(CpuSectionTest, DumpNeedsTheWholeStackAndAddressRanges) {
  struct Case {
    int Width;
    size_t StackBytes, DumpBytes;
    bool Written;
  } cases[] = {
      {8, 64, 256, true},   {8, 63, 256, false},   {8, 64, 255, false},
      {16, 128, 256, true}, {16, 127, 256, false}, {16, 128, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << " " << c.StackBytes << " " << c.DumpBytes);
    const TFakeMemory memory = MakeMemory(c.Width / 2, c.StackBytes, c.DumpBytes);
    const std::string dump = MemoryDumpText(0x1000, 0x2000, c.Width, memory.Reader());
    EXPECT_EQ(!dump.empty(), c.Written);
  }
}

// A context whose stack pointer is the address, its other registers 0.
CONTEXT ContextWithStackAt(const void* stack) {
  CONTEXT context{};
#if defined(_M_IX86) || defined(__i386__)
  context.Esp = reinterpret_cast<DWORD>(stack);
#else
  context.Rsp = reinterpret_cast<DWORD64>(stack);
#endif
  return context;
}

TEST(CpuSectionTest, SystemFormReadsThisProcessWithCheckedReads) {
  alignas(16) uintptr_t stack[16];
  for (size_t i = 0; i < 16; ++i) stack[i] = 0x100 + i;
  uint8_t bytes[256];
  for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
  const CONTEXT context = ContextWithStackAt(stack);
  const int width = int(sizeof(void*) * 2);
  const std::string text = SystemCpuSectionText(true, kTexts, &context, reinterpret_cast<uintptr_t>(bytes));
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[9].substr(width + 2, width), std::string(width - 3, '0') + "100");
  EXPECT_EQ(lines[9].substr(3 * width + 56), "ABCDEFGHIJKLMNOP");
  // An address in the first, never mapped page is refused, not read.
  EXPECT_EQ(Lines(SystemCpuSectionText(true, kTexts, &context, 0x10)).size(), 9u);
  EXPECT_EQ(Lines(SystemCpuSectionText(true, kTexts, nullptr, reinterpret_cast<uintptr_t>(bytes))).size(), 9u);
  // Memory freed between the check and the read: the registers without the
  // dump, and no fault.
  auto* gone = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(gone, nullptr);
  {
    brx_test::TMemoryGoneAfterCheck goneAfterCheck;
    EXPECT_EQ(Lines(SystemCpuSectionText(true, kTexts, &context, reinterpret_cast<uintptr_t>(gone))).size(), 9u);
  }
  VirtualFree(gone, 0, MEM_RELEASE);
}

// The thread ran on after its stack was copied: the dump shows the copy,
// at the addresses of the stack it was taken from.
TEST(CpuSectionTest, SystemFormReadsAStackCopyInPlaceOfTheStack) {
  // The dump's addresses stay those of stack, but its values come from copy: 0x200 on the first
  // dump line and 0x20F on the last.
  alignas(16) uintptr_t stack[16], copy[16];
  for (size_t i = 0; i < 16; ++i) {
    stack[i] = 0x100 + i;
    copy[i] = 0x200 + i;
  }
  uint8_t bytes[256] = {};
  const CONTEXT context = ContextWithStackAt(stack);
  const int width = int(sizeof(void*) * 2);
  const auto* copied = reinterpret_cast<const uint8_t*>(copy);
  const std::vector<std::string> lines =
      Lines(SystemCpuSectionText(true, kTexts, &context, reinterpret_cast<uintptr_t>(bytes), copied, sizeof copy));
  ASSERT_EQ(lines.size(), 25u);
  const uint64_t at = reinterpret_cast<uintptr_t>(stack);
  // RegisterText formats the address as the section does, so the first slot is shown at the
  // original stack's address.
  EXPECT_EQ(lines[9].substr(0, width), RegisterText(&at, width));
  EXPECT_EQ(lines[9].substr(width + 2, width), std::string(width - 3, '0') + "200");
  EXPECT_EQ(lines[24].substr(width + 2, width), std::string(width - 3, '0') + "20F");
}

// The page colours values by column; each coloured run must be one whole
// value (registers, slot values, the 16 dump bytes with their last digit).
TEST(CpuSectionTest, RichTextColoursEveryValueWhole) {
  // A run starts at \cf4 and ends at \cf2. Runs W digits long are the 8 registers and 16 stack
  // values; a dump run is one space, 16 pairs and 15 spaces, 48 characters.
  for (int width : {8, 16}) {
    SCOPED_TRACE(width);
    const TFakeMemory memory = MakeMemory(width / 2);
    const std::string rtf = CpuRichText(CpuSectionText(true, kTexts, &kRegisters, 0x2000, width, memory.Reader()),
                                        TRichTextFont{0, "Courier New", 8}, 2100);
    int values = 0, dumps = 0;
    // Moving one past each hit makes the next search find the following run.
    for (size_t at = 0; (at = rtf.find("\\cf4 ", at)) != std::string::npos; ++at) {
      const size_t end = rtf.find("\\cf2", at);
      ASSERT_NE(end, std::string::npos);
      const std::string run = rtf.substr(at + 5, end - at - 5);
      if (run.size() == static_cast<size_t>(width)) {
        EXPECT_EQ(run.find_first_not_of("0123456789ABCDEF"), std::string::npos) << run;
        ++values;
      } else {
        // The dump bytes: one space, then 16 pairs, the last one whole.
        ASSERT_EQ(run.size(), 48u) << run;
        EXPECT_EQ(run[0], ' ');
        EXPECT_NE(run.back(), ' ');
        ++dumps;
      }
    }
    EXPECT_EQ(values, 8 + 16);
    EXPECT_EQ(dumps, 16);
  }
}

// The log's XML finds the values by place; a section of either width must
// give every value whole and under the register names the text uses.
TEST(CpuSectionTest, LogXMLReadsBothWidthsWhole) {
  struct Case {
    int Width;
    const char* Registers;
    const char* StackLine;
    const char* DumpLine;
  } cases[] = {
      {8, "<Registers EAX=\"0000001A\" EDI=\"0000002B\" EBX=\"0000003C\" ESI=\"0000004D\" ECX=\"0000005E\" "
          "ESP=\"00001000\" EDX=\"0000006F\" EIP=\"7ABCDEF0\"/>",
       "<Line Address=\"00001010\" Value=\"A0B0C004\"/>",
       "<Line Address=\"00002040\" Bytes=\"40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F\" "
       "Chars=\"@ABCDEFGHIJKLMNO\"/>"},
      {16,
       "<Registers RAX=\"000000000000001A\" RDI=\"000000000000002B\" RBX=\"000000000000003C\" "
       "RSI=\"000000000000004D\" RCX=\"000000000000005E\" RSP=\"0000000000001000\" RDX=\"000000000000006F\" "
       "RIP=\"000000007ABCDEF0\"/>",
       "<Line Address=\"0000000000001020\" Value=\"00000000A0B0C004\"/>",
       "<Line Address=\"0000000000002040\" Bytes=\"40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F\" "
       "Chars=\"@ABCDEFGHIJKLMNO\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    const TFakeMemory memory = MakeMemory(c.Width / 2);
    const std::string cpu = CpuSectionText(true, kTexts, &kRegisters, 0x2000, c.Width, memory.Reader());
    TLogFile log("", false);
    log.AddEntry("RevavaRez 5.1.10\r\n\r\n" + ReportFixture::General() + "\r\n" + ReportFixture::CallStackTable() +
                     "\r\n" + ReportFixture::ModulesTable() + "\r\n" + cpu,
                 1);
    const std::string xml = log.EntryToXML(0);
    EXPECT_NE(xml.find(c.Registers), std::string::npos) << xml;
    EXPECT_NE(xml.find(c.StackLine), std::string::npos);
    EXPECT_NE(xml.find(c.DumpLine), std::string::npos);
  }
  // Without a context the 16-column "????" stays unset as the 8-column one does.
  TLogFile log("", false);
  log.AddEntry("RevavaRez 5.1.10\r\n\r\n" + ReportFixture::General() + "\r\n" + ReportFixture::CallStackTable() +
                   "\r\n" + ReportFixture::ModulesTable() + "\r\n" +
                   CpuSectionText(true, kTexts, nullptr, 0, 16, TMemoryReader()),
               1);
  EXPECT_NE(log.EntryToXML(0).find("<Registers/>"), std::string::npos) << log.EntryToXML(0);
}

// Each cell is padded with spaces to its width, and a longer one is kept whole: "long" stays four
// characters in a width of 3.
TEST(CpuSectionTest, TableRowPadsEachCell) {
  EXPECT_EQ(TableRowText({"ab", "", "long"}, {4, 2, 3}), "|ab  |  |long|\r\n");
}

}  // namespace
}  // namespace RevavaRez
