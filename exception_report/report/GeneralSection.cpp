/*
 * Builds the general part of the log text. BuildLogText adds sections and fields to a TLogItem in
 * a fixed order. Each field takes the next bit of the options' field mask, and ProgressStep is
 * written before each field, so a stalled report shows where it stood. Values come from the
 * helpers in GeneralValues and are computed only for fields that show. The module texts are read
 * at most once, on first need.
 */
#include "report/GeneralSection.h"

#include <functional>
#include <stdexcept>

#include "core/ExceptionLog.h"
#include "core/Hooks.h"
#include "core/ProgressStep.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "moduleinfo/ModuleInfo.h"
#include "moduleinfo/ModulesList.h"
#include "moduleinfo/PEImage.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptions.h"
#include "report/GeneralValues.h"
#include "report/LogItem.h"
#include "report/ReportFiles.h"

namespace RevavaRez {

// A field index at which add throws a runtime_error. The default -1 matches no field, since
// indices start at 0.
int GeneralFaultField = -1;

namespace {

// These values are written to ProgressStep. A field's step is kStepFirstField plus its index, so
// field 5 stands at 702206.
const int32_t kStepStart = 702200;
const int32_t kStepFirstGroup = 7022000;
const int32_t kStepFirstField = 702201;
const int32_t kStepActiveControls = 7022091;

bool FieldShown(const TVezavuModuleOptions& options, int bit) {
  const TGeneralFieldMask& mask = options.GeneralFieldMask();
  // Bit n lives in byte n/8 at position n%8; for example, bit 10 is bit 2 of byte 1.
  return (mask[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
}

struct TModuleTexts {
  std::string Description, Version;
  TDateTime Compiled = 0;
};

TModuleTexts ModuleTexts() {
  TModuleTexts texts;
  // The lock object lives until the return, so it covers both lookups in the module list.
  TModulesLock lock;
  if (TVezavuModuleInfo* main = Modules().FindByHandle(GetModuleHandleA(nullptr))) {
    texts.Description = main->Description.empty() ? ExtractFileName(main->FileName) : main->Description;
    texts.Version = main->Version;
  }
  // The compile time comes from this library's own module entry, not from the program's. It stays
  // 0 when that entry is absent.
  if (TVezavuModuleInfo* own = Modules().FindByHandle(ThisModule())) texts.Compiled = own->Compiled;
  if (texts.Description.empty()) texts.Description = ExtractFileName(ModuleFileNameOf(nullptr));
  return texts;
}

std::string ModuleNameAt(uintptr_t address) {
  if (address == 0) return std::string();
  MEMORY_BASIC_INFORMATION region = {};
  // Only committed memory with an allocation base names a module. The region's allocation base
  // serves as the module handle.
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != sizeof region ||
      region.State != MEM_COMMIT || !region.AllocationBase)
    return std::string();
  return ExtractFileName(ModuleFileNameOf(static_cast<HMODULE>(region.AllocationBase)));
}

}  // namespace

std::string BuildLogText(const TReportInputs& inputs) {
  ProgressStep = kStepStart;
  // Without options no field can be laid out, so only the banner is returned.
  if (!inputs.Options) return "RevavaRez 5.1.10\r\n\r\n";
  const TVezavuModuleOptions& options = *inputs.Options;
  const TAdapterLists network = AdapterLists();
  // Window fields are passed allowed=false for console programs and web hosts, so they stay hidden
  // there.
  const bool windowed = !IsConsoleProgram() && !LibraryHooks.IsWebHost();
  const std::string ownFile = ModuleFileNameOf(ThisModule());

  TLogItem item(0);
  int field = 0;
  // Each value is made only when its field shows, so a hidden field's
  // failure cannot end the report; the step names the field being made.
  auto add = [&](int label, const std::function<std::string()>& value, bool allowed = true) {
    // Every add call takes the next index, including calls whose field is not allowed. Fields'
    // bits therefore follow call order, and reordering or inserting a call shifts every later bit.
    const int bit = field++;
    ProgressStep = kStepFirstField + bit;
    const bool shown = allowed && FieldShown(options, bit);
    // The step is set before the check, so ProgressStep names the field that threw.
    if (bit == GeneralFaultField) throw std::runtime_error("test fault");
    // A hidden field is still added, with an empty value and shown set to false.
    item.AddItem(options.TextAt(label), shown ? value() : std::string(), shown);
  };

  item.AddSection(options.TextAt(22));
  ProgressStep = kStepFirstGroup;
  add(23, [] { return MailDate(LibraryState().StartTime); });
  TModuleTexts module;
  bool moduleRead = false;
  // module is filled on the first call only. If all three module fields are hidden, ModuleTexts
  // never runs and its lock is never taken.
  auto moduleTexts = [&]() -> const TModuleTexts& {
    if (!moduleRead) module = ModuleTexts();
    moduleRead = true;
    return module;
  };
  add(24, [&] { return moduleTexts().Description; });
  add(25, [&] { return moduleTexts().Version; });
  add(26, [] { return ParametersValue(); });
  add(27, [&] {
    const TDateTime compiled = moduleTexts().Compiled;
    // A compile time of 0 means unknown and gives empty text. Otherwise the time-zone hours are
    // added as a fraction of a day, so 3 hours adds 0.125.
    return compiled == 0 ? std::string() : MailDate(compiled + TimeZoneHours() / 24.0);
  });

  item.AddSection(options.TextAt(28));
  add(29, [] { return MailDate(ExceptionTime); });
  add(30, [&] { return inputs.Address == 0 ? std::string() : AddressText(inputs.Address); });
  add(31, [&] { return ModuleNameAt(inputs.Address); });
  add(32, [&] { return ExceptionTypeText(inputs.ExceptionObject); });
  add(33, [&] { return ExceptionMessageText(inputs.ExceptionObject, inputs.Address, inputs.SystemRecord); });

  // Each field's own step overwrites this group step as soon as the next add runs.
  ProgressStep = kStepActiveControls;
  item.AddSection(options.TextAt(34));
  add(35, [] { return ForegroundClassText(); }, windowed);
  add(36, [] { return ForegroundWindowText(); }, windowed);
  add(37, [&] { return inputs.Params.FocusedClass; }, windowed);
  add(38, [&] { return FlattenControlChars(inputs.Params.FocusedText); }, windowed);

  item.AddSection(options.TextAt(39));
  add(40, [] { return ComputerName(); });
  add(41, [] { return UserNameText(); });
  add(42, [] { return TotalMemoryText(); });
  add(43, [] { return FreeMemoryText(); });
  add(44, [&] { return DiskTotalText(ownFile); });
  add(45, [&] { return DiskFreeText(ownFile); });
  add(46, [] { return UpTimeText(); });
  add(47, [] { return ProcessorName(HKEY_LOCAL_MACHINE, ProcessorKey); });
  add(48, [] { return DisplayModeText(); });

  item.AddSection(options.TextAt(49));
  add(50, [] { return WindowsVersionName(); });
  add(51, [] { return BuildNumberText(); });
  add(52, [] { return ServicePackText(); });
  add(53, [] { return LocaleName(); });

  item.AddSection(options.TextAt(54));
  add(55, [&] { return network.IpAddress; });
  add(56, [&] { return network.Submask; });
  add(57, [&] { return network.Gateway; });
  add(58, [&] { return network.Dns1; });
  add(59, [&] { return network.Dns2; });
  add(60, [&] { return network.Dhcp; });

  return "RevavaRez 5.1.10\r\n\r\n" + item.GetText();
}

}  // namespace RevavaRez
