/*
 * Puts together the text of one exception's report: the general section, the call stack table, the
 * modules table and the CPU section, joined in that order. Without options, only the general text
 * is returned. Each section's labels are taken from the options' texts by index, and bits of
 * LogFlags decide whether the modules and CPU sections carry content.
 */
#include "report/ReportText.h"

#include "moduleinfo/ModulesList.h"
#include "options/VezavuModuleOptions.h"
#include "report/CpuSection.h"
#include "report/GeneralSection.h"
#include "report/ReportTables.h"
#include "stack/ThreadHeader.h"
#include "stack/ThreadsList.h"

namespace RevavaRez {

namespace {

// Both ends are included, so 62 to 67 gives six texts.
std::vector<std::string> TextsFrom(const TVezavuModuleOptions& options, int first, int last) {
  std::vector<std::string> texts;
  for (int index = first; index <= last; ++index) texts.push_back(options.TextAt(index));
  return texts;
}

}  // namespace

std::string ReportSectionsText(const std::string& general, const std::string& callStack,
                               const std::string& modules, const std::string& cpu) {
  // The general text's own line ends are taken off and one line end and one
  // blank line put back, whatever its last section left.
  std::string text = general;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A general text ending in "x\r\n\r\n" is cut to "x" and then gets exactly "\r\n\r\n" before the
  // call stack.
  return text + "\r\n\r\n" + callStack + modules + cpu;
}

TReportText BuildReportText(const TReportInputs& inputs, const TVezavuStackList& stack,
                            TVezavuModulesList& modules, TVezavuThreadsList* threads, DWORD mainThreadID) {
  TReportText text;
  const std::string general = BuildLogText(inputs);
  if (!inputs.Options) {
    text.Text = general;
    return text;
  }
  const TVezavuModuleOptions& options = *inputs.Options;

  // The table asks for each thread's header as it needs it, and the options, the threads list and
  // the main thread are bound here.
  const TThreadHeaderFn header = [&](DWORD threadID, bool firstEntry, bool running) {
    return ThreadHeaderText(options, threadID, firstEntry, running, threads, mainThreadID);
  };
  const std::string callStack =
      CallStackTableText(stack, options.TextAt(7), TextsFrom(options, 62, 67), options.StackFlags(),
                         EntryKindMask(options.StackFlags()), header);

  std::string modulesText;
  std::vector<const TVezavuModuleInfo*> records;
  const bool writeModules = (options.LogFlags() & 0x10) != 0;
  {
    // Walking the records needs the list's lock; nothing below takes another.
    TModulesLock lock;
    if (writeModules)
      for (const TVezavuModuleInfo* record : modules.List()) records.push_back(record);
    modulesText = ModulesTableText(writeModules, options.TextAt(9), TextsFrom(options, 84, 90), records);
  }

  const TCpuTexts labels{options.TextAt(91), options.TextAt(92), options.TextAt(93)};
  text.CpuText = SystemCpuSectionText((options.LogFlags() & 0x20) != 0, labels, inputs.Params.Context, inputs.Address,
                                      inputs.Params.StackCopy, inputs.Params.StackCopySize);
  text.Text = ReportSectionsText(general, callStack, modulesText, text.CpuText);
  // The general part's length is what remains once the three later sections are taken away. It
  // therefore includes the line ends added above: for a general text of "abc\r\n" it is 7.
  text.GeneralLength = text.Text.size() - callStack.size() - modulesText.size() - text.CpuText.size();
  return text;
}

}  // namespace RevavaRez
