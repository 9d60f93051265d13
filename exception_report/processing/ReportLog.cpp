#include "processing/ReportLog.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "core/ExceptionLog.h"
#include "core/ProgressStep.h"
#include "core/SectionScope.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "events/EventChain.h"
#include "moduleinfo/ModulesList.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingSeams.h"
#include "processing/ProcessingState.h"
#include "report/LogFile.h"
#include "report/ReportFiles.h"
#include "report/ReportTables.h"

namespace RevavaRez {

namespace {

constexpr uint8_t kLogDeleteOtherVersion = 0x04;
constexpr uint16_t kSendWholeLog = 0x04;
constexpr uint8_t kCloseActionTerminate = 0;
constexpr uint8_t kCloseActionRestart = 1;
constexpr uint8_t kBehaviourCrashRule = 0x01;

// The crash list: the processing adds to it while a background send checks
// the rule on it. Held for the list's own changes and reads only.
SRWLOCK CrashListLock = SRWLOCK_INIT;

// Only the processing thread writes these, under the processing lock.
std::unique_ptr<TDuplicateKeys> DuplicateKeys;

std::string RunningProgramVersion() {
  TModulesLock lock;
  const TVezavuModuleInfo* main = Modules().FindByHandle(GetModuleHandleA(nullptr));
  return main ? main->Version : std::string();
}

// From first to last at most window milliseconds; a span that runs
// backwards is no span within it.
bool WithinSpan(uint64_t first, uint64_t last, int64_t window) {
  return last >= first && last - first <= static_cast<uint64_t>(window < 0 ? 0 : window);
}

}  // namespace

void SaveReportToLog(const TVezavuModuleOptions& options) {
  TProcessingState& state = ProcessingState();
  state.DialogResult = true;
  ClearWarning();
  if (options.SaveLog()) RaiseActionNotify(acBeforeLog, state.DialogResult);
  bool retry = false;
  do {
    ClearWarning();
    try {
      OpenLog(options);
      NoteProgress();
      if (!DuplicateFound) LogObject->AddEntry(state.ReportText, options.LogCapacity());
      if (options.SendFlags() & kSendWholeLog) state.TextToSend = LogObject->GetText();
      NoteProgress();
      if (state.DialogResult && options.SaveLog()) LogObject->Save();
      NoteProgress();
    } catch (...) {
      WarnFromException(eeLogError, "Log");
      state.DialogResult = false;
      // What this attempt added stays out of the next one.
      CloseLog();
    }
    retry = false;
    if (options.SaveLog() && !state.DialogResult) {
      RaiseErrorNotify(acAfterLog, retry);
      // The flag a failure cleared would keep the retry from writing.
      if (retry) state.DialogResult = true;
    }
  } while (retry);
  CloseLog();
  if (options.SaveLog()) RaiseActionNotify(acAfterLog, state.DialogResult);
}

bool DeleteLogOfOtherVersion(const TVezavuModuleOptions& options) {
  if ((options.LogFlags() & kLogDeleteOtherVersion) == 0) return false;
  std::string stored, path;
  try {
    OpenLog(options);
    if (LogObject->Count() > 0) stored = Trim(LogObject->ReadItemValue("1.3", LogObject->Count() - 1));
    path = LogObject->FileName();
  } catch (...) {
    // A log that cannot be read is left as it is: the save that follows
    // meets the same failure and reports it as the log's warning.
    CloseLog();
    return false;
  }
  CloseLog();
  if (stored.empty() || stored == RunningProgramVersion()) return false;
  return DeleteFileA(path.c_str()) != FALSE;
}

void SetDuplicateKeys(const TDuplicateKeys& keys) { DuplicateKeys = std::make_unique<TDuplicateKeys>(keys); }

void ClearDuplicateKeys() { DuplicateKeys.reset(); }

void RecomputeDuplicateFound() {
  if (!DuplicateKeys) return;
  const TVezavuModuleOptions* options = LibraryState().Options.get();
  if (options == nullptr) {
    DuplicateFound = false;
    return;
  }
  try {
    CheckDuplicate(*options, DuplicateKeys->Address, DuplicateKeys->Module, DuplicateKeys->Type,
                   DuplicateKeys->Message);
  } catch (...) {
    DuplicateFound = false;
  }
}

std::string CrashTimeText(TDateTime time) { return ModuleDateText(time); }

void AddCrashTime(const TVezavuModuleOptions& options) {
  if ((options.BehaviourFlags() & kBehaviourCrashRule) == 0) return;
  TProcessingState& state = ProcessingState();
  TStringList& times = state.CrashTimes;
  std::vector<uint64_t>& ticks = state.CrashTicks;
  const std::string time = CrashTimeText(ProcessingNow());
  const uint64_t tick = ProcessingSeams.Ticks();
  const size_t keep = options.CrashCount() < 1 ? 0 : static_cast<size_t>(options.CrashCount());
  TExclusiveScope locked(CrashListLock);
  times.Add(time);
  ticks.push_back(tick);
  while (ticks.size() > keep) {
    times.Delete(0);
    ticks.erase(ticks.begin());
  }
}

bool ApplyCrashRule(TVezavuModuleOptions& options) {
  // A count below 1 names no window of exceptions at all.
  const int count = options.CrashCount();
  if ((options.BehaviourFlags() & kBehaviourCrashRule) == 0 || count < 1) return false;
  uint64_t first = 0, last = 0;
  {
    TExclusiveScope locked(CrashListLock);
    const std::vector<uint64_t>& ticks = ProcessingState().CrashTicks;
    if (ticks.size() < static_cast<size_t>(count)) return false;
    first = ticks[ticks.size() - static_cast<size_t>(count)];
    last = ticks.back();
  }
  const int64_t window = static_cast<int64_t>(options.CrashMinutes()) * 60000;
  if (!WithinSpan(first, last, window)) return false;
  ProcessingState().CloseRequested = true;
  uint8_t action = options.CrashAction();
  // A program that a restart started and that fails as often again within
  // the window from its start would restart for ever.
  uint64_t start = 0;
  if (action == kCloseActionRestart && ProcessingSeams.RestartedAt(start) && WithinSpan(start, last, window))
    action = kCloseActionTerminate;
  options.SetCloseAction(action);
  return true;
}

void CloseIfRequested(const TVezavuModuleOptions& options) {
  if (!ProcessingState().CloseRequested || !LibraryState().Active) return;
  RestartOrTerminate(options.CloseAction() == kCloseActionRestart);
}

}  // namespace RevavaRez
