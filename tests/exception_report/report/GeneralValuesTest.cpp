// The general section's system values and the section itself, in this
// (console) test program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "ExceptionShapes.h"
#include "NoAccessPage.h"
#include "core/ExceptionLog.h"
#include "core/ProgressStep.h"
#include "core/VArevText.h"
#include "options/VezavuModuleOptions.h"
#include "report/GeneralSection.h"
#include "report/GeneralValues.h"

using namespace RevavaRez;

namespace {

// A fake IP helper: the list grows by one adapter between the size query
// and the read, and the first adapter's address fills its whole field.
int GrowCalls = 0;
// How many adapters the fake reports. It starts at 1 and becomes 2 on the first size query, so a
// buffer sized from that answer is already too small when the caller asks again; each test resets
// it together with GrowCalls.
ULONG GrowCount = 1;

// Fakes the adapter query's sizing protocol: with no buffer or one too small, it stores the needed
// size and returns ERROR_BUFFER_OVERFLOW. Traced for the test's expected three calls: the first
// call (no buffer) needs one record and grows the count to 2; the second, with one record's room,
// needs two and overflows again; the third fills two records.
DWORD WINAPI GrowingAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) {
  ++GrowCalls;
  const ULONG needed = GrowCount * sizeof(IP_ADAPTER_INFO);
  if (!info || *size < needed) {
    *size = needed;
    if (GrowCount == 1) ++GrowCount;  // an adapter appears before the caller asks again
    return ERROR_BUFFER_OVERFLOW;
  }
  for (ULONG i = 0; i < GrowCount; ++i) {
    IP_ADAPTER_INFO& a = info[i];
    std::memset(&a, 0, sizeof a);
    // The records are chained through Next into one list, and the last Next is null.
    a.Next = i + 1 < GrowCount ? &info[i + 1] : nullptr;
    a.Index = i;
    // Only the first adapter has DHCP on, which the test reads back as records[0].Dhcp.
    a.DhcpEnabled = i == 0;
    std::strcpy(a.IpAddressList.IpAddress.String, "10.0.0.1");
    std::strcpy(a.IpAddressList.IpMask.String, "255.0.0.0");
  }
  // No terminating zero, and a byte behind the field that must not be read.
  std::memset(info[0].IpAddressList.IpAddress.String, '7', 16);
  // IpMask follows IpAddress directly, so this 'X' is the byte right behind the 16 unterminated
  // '7's; a reader that scans for a zero would take it into the address.
  info[0].IpAddressList.IpMask.String[0] = 'X';
  *size = needed;
  return ERROR_SUCCESS;
}

// Gives any adapter index the same single DNS server, using the same overflow-then-fill protocol
// as the adapter list.
DWORD WINAPI OneDnsServer(ULONG, PIP_PER_ADAPTER_INFO info, PULONG size) {
  if (!info || *size < sizeof(IP_PER_ADAPTER_INFO)) {
    *size = sizeof(IP_PER_ADAPTER_INFO);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, sizeof *info);
  std::strcpy(info->DnsServerList.IpAddress.String, "10.0.0.53");
  return ERROR_SUCCESS;
}

// Options for a report of a non-windowed program, with Show turning a list of field numbers into
// the general field mask.
struct TReportOptions : TVezavuModuleOptions {
  TReportOptions() : TVezavuModuleOptions(false, "report.exe") {}
  void Show(std::initializer_list<int> bits) {
    TGeneralFieldMask mask{};
    // Field n sets bit n % 8 of byte n / 8; for example, field 14 sets 0x40 in byte 1 and field 23
    // sets 0x80 in byte 2.
    for (int bit : bits) mask[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
    SetGeneralFieldMask(mask);
  }
};

// The expected report line for a field: two spaces, its number such as "4.1", a space, and the
// option's label text.
std::string Line(const TVezavuModuleOptions& options, const std::string& number, int label) {
  return "  " + number + " " + options.TextAt(label);
}

}  // namespace

TEST(GeneralValues, AdapterQueryGrowingAndUnterminatedAddress) {
  GrowCalls = 0;
  GrowCount = 1;
  const auto records = ReadAdapterRecords(GrowingAdaptersInfo, OneDnsServer);
  ASSERT_EQ(records.size(), 2u);  // asked again when the list grew
  // The three calls are the size query, the query that is still too small after the list grew, and
  // the read that fills the buffer.
  EXPECT_EQ(GrowCalls, 3);
  // Exactly the field's 16 bytes are taken, without the 'X' lying behind them.
  EXPECT_EQ(records[0].Address, std::string(16, '7'));
  EXPECT_EQ(records[1].Address, "10.0.0.1");
  EXPECT_TRUE(records[0].Dhcp);
  ASSERT_EQ(records[1].DnsServers.size(), 1u);
  EXPECT_EQ(records[1].DnsServers[0], "10.0.0.53");
  // With no adapter function at all, the result is an empty list rather than a failure.
  EXPECT_TRUE(ReadAdapterRecords(nullptr, OneDnsServer).empty());
}

// The cases show the order of choice: the trimmed name string comes first; a blank or missing name
// falls back to vendor and identifier joined by " - ", or to either one alone; with none of them,
// the fixed text is used.
TEST(GeneralValues, ProcessorFromGivenKey) {
  const std::string key = "Software\\BrindoluxTests\\Processor";
  const struct {
    const char* name;
    const char* vendor;
    const char* identifier;
    const char* text;
  } cases[] = {
      {" Test CPU 3000 ", "V", "I", "Test CPU 3000"},
      {nullptr, "TestVendor", "Family 9", "TestVendor - Family 9"},
      {"", "TestVendor", nullptr, "TestVendor"},
      {nullptr, nullptr, nullptr, "Unknown processor"},
  };
  for (const auto& c : cases) {
    // The key is deleted before each case so values written by an earlier case do not leak into
    // this one.
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    HKEY handle;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const char* name, const char* value) {
      // A null value in a case means the registry value is not written at all, as distinct from
      // the empty string the third case writes.
      if (value)
        RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::strlen(value) + 1));
    };
    set("ProcessorNameString", c.name);
    set("VendorIdentifier", c.vendor);
    set("Identifier", c.identifier);
    RegCloseKey(handle);
    EXPECT_EQ(ProcessorName(HKEY_CURRENT_USER, key), c.text);
  }
  RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\BrindoluxTests");
}

TEST(GeneralValues, ExceptionMessages) {
  const std::runtime_error plain("Could not open");
  EXPECT_EQ(ExceptionTypeText(&plain), "runtime_error");
  EXPECT_EQ(ExceptionMessageText(&plain, 0, nullptr), "Could not open.");
  const std::runtime_error dotted("Done.");
  EXPECT_EQ(ExceptionMessageText(&dotted, 0, nullptr), "Done.");

  // An object whose class record cannot be read.
  static const uintptr_t stale[4] = {0x10, 0, 0, 0};
  // With an object whose class record cannot be read, both texts fall back to fixed wording
  // instead of faulting; a null object gets the same type text.
  EXPECT_EQ(ExceptionTypeText(stale), "Unknown exception type.");
  EXPECT_EQ(ExceptionMessageText(stale, 0, nullptr), "Unknown error message.");
  EXPECT_EQ(ExceptionTypeText(nullptr), "Unknown exception type.");

  // An address inside this test program's code, so the message names the module by the file name
  // of the running executable.
  const uintptr_t inModule = reinterpret_cast<uintptr_t>(&GrowingAdaptersInfo);
  char file[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, file, MAX_PATH);
  const std::string moduleName = ExtractFileName(file);
  // A reserved but uncommitted page belongs to no loaded module, so its message has no " in
  // module" part.
  void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(reserved, nullptr);
  const uintptr_t notCommitted = reinterpret_cast<uintptr_t>(reserved);
  const struct {
    uintptr_t address;
    ULONG_PTR kind;
    std::string text;
  } cases[] = {
      {inModule, 1, "Access violation at address " + AddressText(inModule) + " in module '" + moduleName +
                        "'. Write of address " + AddressText(0x24) + "."},
      {inModule, 0, "Access violation at address " + AddressText(inModule) + " in module '" + moduleName +
                        "'. Read of address " + AddressText(0x24) + "."},
      {notCommitted, 8,
       "Access violation at address " + AddressText(notCommitted) + ". Read of address " + AddressText(0x24) + "."},
  };
  for (const auto& c : cases) {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.NumberParameters = 2;
    // The first information word is the access kind and the second the data address; in these
    // cases 1 reads as "Write", while 0 and 8 both read as "Read".
    record.ExceptionInformation[0] = c.kind;
    record.ExceptionInformation[1] = 0x24;
    EXPECT_EQ(ExceptionMessageText(&plain, c.address, &record), c.text);
    // The same text is expected for a readable object and for one whose class record cannot be
    // read, so with an access-violation record the message is built from the record.
    EXPECT_EQ(ExceptionMessageText(stale, c.address, &record), c.text);
  }
  VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(GeneralValues, TheMessageOfAnyObjectIsReadSafely) {
  const brx_test::EBoth both;
  EXPECT_EQ(ExceptionTypeText(&both), "EBoth");
  EXPECT_EQ(ExceptionMessageText(&both, 0, nullptr), "both.");

  // A text without its zero right before a page that cannot be read.
  const brx_test::TNoAccessPage memory;
  ASSERT_TRUE(memory.Ready());
  // The last 16 readable bytes before the no-access page, holding no zero; the message read stops
  // at the page edge and yields the 16 x's plus the added period.
  char* text = memory.End() - 16;
  std::memset(text, 'x', 16);
  const brx_test::EPointed pointed(text);
  EXPECT_EQ(ExceptionMessageText(&pointed, 0, nullptr), std::string(16, 'x') + ".");
}

TEST(GeneralValues, AWindowsTextHasItsControlCharactersFlattened) {
  HWND window = CreateWindowExA(0, "STATIC", "first\r\n\tsecond\x01third", 0, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  // The run of CR, LF and tab collapses into one space, and the single 0x01 becomes one space.
  EXPECT_EQ(WindowTextOf(window), "first second third");
  DestroyWindow(window);
}

// Each general value is checked against the same system call made directly here.
TEST(GeneralValues, EqualTheSystemCalls) {
  char name[MAX_COMPUTERNAME_LENGTH + 2] = {};
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(ComputerName(), name);
  char user[257] = {};
  size = 256;
  ASSERT_TRUE(GetUserNameA(user, &size));
  EXPECT_EQ(UserNameText(), user);

  HDC screen = GetDC(nullptr);
  const std::string mode = std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " x " +
                           std::to_string(GetSystemMetrics(SM_CYSCREEN)) + ", " +
                           std::to_string(GetDeviceCaps(screen, BITSPIXEL)) + " bit";
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(DisplayModeText(), mode);

  char english[256] = {};
  ASSERT_GT(GetLocaleInfoA(GetSystemDefaultLangID(), LOCALE_SENGLANGUAGE, english, sizeof english), 0);
  EXPECT_EQ(LocaleName(), english);
  EXPECT_FALSE(WindowsVersionName().empty());

  char file[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, file, MAX_PATH);
  ULARGE_INTEGER available, total;
  ASSERT_TRUE(GetDiskFreeSpaceExA(ExtractFilePath(file).c_str(), &available, &total, nullptr));
  // The total size of the disk holding the program is formatted with " Gb"; a bare file name with
  // no folder gives an empty text.
  EXPECT_EQ(DiskTotalText(file), DiskSizeText(total.QuadPart) + " Gb");
  EXPECT_EQ(DiskTotalText("nofolder.dll"), "");
}

TEST(GeneralSection, Masks) {
  TReportOptions options;
  options.Show({});
  TReportInputs inputs;
  inputs.Options = &options;
  // With every field hidden, only the title line and a blank line remain.
  EXPECT_EQ(BuildLogText(inputs), "RevavaRez 5.1.10\r\n\r\n");

  // Hidden fields keep the others' numbers; this console program hides the
  // active controls, and Computer stays section 4.
  options.Show({2, 14, 10, 11, 12, 13, 23});
  const std::string text = BuildLogText(inputs);
  EXPECT_EQ(text.rfind("RevavaRez 5.1.10\r\n\r\n" + options.TextAt(22) + ":\r\n", 0), 0u) << text;
  // Field 1.3 keeps its number even though 1.1 and 1.2 are not shown.
  EXPECT_NE(text.find(Line(options, "1.3", 25)), std::string::npos) << text;
  EXPECT_NE(text.find(Line(options, "4.1", 40)), std::string::npos) << text;
  EXPECT_NE(text.find(Line(options, "5.1", 50)), std::string::npos) << text;
  EXPECT_NE(text.find(": " + ComputerName() + "\r\n"), std::string::npos) << text;
  // None of these labels may appear as a heading or field: they are either unmasked or belong to
  // the active controls that a console program leaves out.
  for (int label : {28, 34, 35, 36, 37, 38, 23, 41})
    EXPECT_EQ(text.find(options.TextAt(label) + ":"), std::string::npos) << label << "\n" << text;
}

TEST(GeneralSection, ProgressStepNamesTheFailingField) {
  TReportOptions options;
  options.Show({0, 20, 32});
  TReportInputs inputs;
  inputs.Options = &options;
  for (int field : {0, 20, 32}) {
    // The field with this number throws while it is built, and ProgressStep is left at 702201 plus
    // the field number; for example, field 20 gives 702221.
    GeneralFaultField = field;
    EXPECT_THROW(BuildLogText(inputs), std::runtime_error);
    EXPECT_EQ(ProgressStep.load(), 702201 + field);
  }
  // Reset to -1 so that later builds do not throw, which the final call confirms.
  GeneralFaultField = -1;
  BuildLogText(inputs);
}
