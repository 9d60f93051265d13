// The crash rule over the crash times, measured on the processing's clock
// that never goes back while the wall clock may.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingSeams.h"
#include "processing/ProcessingState.h"
#include "processing/ReportLog.h"

using namespace RevavaRez;

namespace {

TDateTime Clock = 0;
TDateTime TestNow() { return Clock; }
uint64_t Ticks = 0;
uint64_t TestTicks() { return Ticks; }
bool Restarted = false;
uint64_t StartTicks = 0;
bool TestRestartedAt(uint64_t& startTicks) {
  startTicks = StartTicks;
  return Restarted;
}

const TDateTime kStart = EncodeDateTime(2026, 12, 11, 10, 0, 0);
// Far from 0, as the clock is after a while.
const uint64_t kStartTicks = 5000000;

struct TReport {
  int Seconds;          // after kStart, on the clock that never goes back
  int CrashCount = 10;  // the options' count at this report
  int WallShift = 0;    // seconds the wall clock stands off from that
};

void AtReport(const TReport& report) {
  Clock = kStart + (report.Seconds + report.WallShift) / 86400.0;
  Ticks = kStartTicks + static_cast<uint64_t>(report.Seconds) * 1000;
}

struct TCase {
  const char* What;
  std::vector<TReport> Reports;
  uint8_t BehaviourFlags;
  int FiresAt;  // index of the report that asks for the close, -1 for none
};

std::vector<TReport> Evenly(int count, int step, int crashCount = 10) {
  std::vector<TReport> reports;
  for (int i = 0; i < count; ++i) reports.push_back({i * step, crashCount});
  return reports;
}

std::vector<TReport> NineThen(int lastSeconds) {
  std::vector<TReport> reports = Evenly(9, 1);
  reports.push_back({lastSeconds});
  return reports;
}

class CrashRule : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = ProcessingSeams;
    ProcessingSeams.Now = TestNow;
    ProcessingSeams.Ticks = TestTicks;
    ProcessingSeams.RestartedAt = TestRestartedAt;
    Reset();
  }
  void TearDown() override {
    ProcessingSeams = FSaved;
    Reset();
  }
  static void Reset() {
    ProcessingState().CrashTimes.Clear();
    ProcessingState().CrashTicks.clear();
    ProcessingState().CloseRequested = false;
    Restarted = false;
  }

 private:
  TProcessingSeams FSaved{};
};

TEST_F(CrashRule, AsksForTheCloseWhenCrashCountReportsFallWithinCrashMinutes) {
  std::vector<TReport> lowered = Evenly(11, 1, 12);
  lowered.push_back({11, 10});
  // Summer time ends (the wall clock goes back an hour) between the first
  // report and nine more 20 minutes later; then the other way round.
  std::vector<TReport> setBack = {{0}};
  for (int i = 0; i < 9; ++i) setBack.push_back({1200 + i, 10, -3600});
  std::vector<TReport> setForward = Evenly(9, 1);
  setForward.push_back({30, 10, 3600});
  const TCase cases[] = {
      {"the tenth within a minute", Evenly(12, 6), 0x31, 9},
      {"the tenth exactly a minute after the first", NineThen(60), 0x31, 9},
      {"the tenth 61 seconds after the first", NineThen(61), 0x31, -1},
      {"a count of 0", Evenly(12, 1, 0), 0x31, -1},
      {"a count lowered between reports", lowered, 0x31, 11},
      {"without the crash rule's switch", Evenly(12, 1), 0x30, -1},
      {"the wall clock set back: twenty real minutes", setBack, 0x31, -1},
      {"the wall clock set forward: thirty real seconds", setForward, 0x31, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Reset();
    TVezavuModuleOptionsEx options(false, "");
    options.SetBehaviourFlags(c.BehaviourFlags);
    options.SetCrashMinutes(1);
    options.SetCrashAction(1);
    options.SetCloseAction(0);
    int firedAt = -1;
    for (size_t i = 0; i < c.Reports.size() && firedAt < 0; ++i) {
      options.SetCrashCount(c.Reports[i].CrashCount);
      AtReport(c.Reports[i]);
      AddCrashTime(options);
      EXPECT_LE(ProcessingState().CrashTimes.Count(), c.Reports[i].CrashCount < 0 ? 0 : c.Reports[i].CrashCount);
      const bool fired = ApplyCrashRule(options);
      EXPECT_EQ(fired, ProcessingState().CloseRequested);
      if (fired) firedAt = static_cast<int>(i);
    }
    EXPECT_EQ(firedAt, c.FiresAt);
    // The close follows the crash action.
    if (firedAt >= 0) {
      EXPECT_EQ(options.CloseAction(), 1);
    }
  }
}

// A program that a restart started and that fails as often again soon
// after its start would restart for ever.
TEST_F(CrashRule, ARestartedProgramThatFailsSoonAfterItsStartEndsInstead) {
  const struct {
    const char* What;
    bool Restarted;
    int StartedBefore;  // seconds before the first report
    uint8_t CrashAction;
    uint8_t CloseAction;
  } cases[] = {
      {"not restarted", false, 5, 1, 1},
      {"restarted just before", true, 5, 1, 0},
      {"restarted a minute before the tenth report", true, 6, 1, 0},
      {"restarted longer ago than that", true, 7, 1, 1},
      {"restarted, the crash action terminates anyway", true, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Reset();
    Restarted = c.Restarted;
    StartTicks = kStartTicks - static_cast<uint64_t>(c.StartedBefore) * 1000;
    TVezavuModuleOptionsEx options(false, "");
    options.SetBehaviourFlags(0x31);
    options.SetCrashCount(10);
    options.SetCrashMinutes(1);
    options.SetCrashAction(c.CrashAction);
    options.SetCloseAction(3);
    for (const TReport& report : Evenly(10, 6)) {
      AtReport(report);
      AddCrashTime(options);
    }
    ASSERT_TRUE(ApplyCrashRule(options));
    EXPECT_EQ(options.CloseAction(), c.CloseAction);
  }
}

TEST_F(CrashRule, CrashTimesAreKeptInTheFixedForm) {
  TVezavuModuleOptionsEx options(false, "");
  options.SetBehaviourFlags(0x01);
  options.SetCrashCount(3);
  Clock = EncodeDateTime(2024, 2, 29, 23, 59, 58, 900);
  AddCrashTime(options);
  ASSERT_EQ(ProcessingState().CrashTimes.Count(), 1);
  EXPECT_EQ(ProcessingState().CrashTimes[0], "2024-02-29 23:59:58");
}

TEST_F(CrashRule, AnInactiveLibraryDoesNotClose) {
  TVezavuModuleOptionsEx options(false, "");
  options.SetCloseAction(0);
  ProcessingState().CloseRequested = true;
  // Would end this test program with exit code 1.
  CloseIfRequested(options);
  SUCCEED();
}

// The background sender applies the rule while the processing of the next
// exception adds to the list: the reads see the list whole. The reports lie
// two minutes apart, so the rule never fires on what the list holds; a read
// of a list that grows (and moves) under it sees stale or freed entries.
TEST_F(CrashRule, TheSendersCheckReadsTheListWholeWhileReportsAreAdded) {
  TVezavuModuleOptionsEx adding(false, "");
  adding.SetBehaviourFlags(0x31);
  adding.SetCrashMinutes(1);
  // Keeps them all: the list grows through many moves of its buffer.
  adding.SetCrashCount(1000000);
  TVezavuModuleOptionsEx checking(false, "");
  checking.SetBehaviourFlags(0x31);
  checking.SetCrashMinutes(1);
  checking.SetCrashCount(2);
  checking.SetCrashAction(0);

  std::atomic<bool> done{false}, hold{false}, held{false};
  std::atomic<int> fired{0};
  std::atomic<long> checks{0};
  std::thread sender([&] {
    while (!done.load()) {
      // Stands aside while the test empties the list between rounds.
      if (hold.load()) {
        held = true;
        while (hold.load() && !done.load()) SwitchToThread();
        held = false;
        continue;
      }
      if (ApplyCrashRule(checking)) ++fired;
      ++checks;
    }
  });
  // Each round grows the list through many moves of its buffer.
  for (int round = 0; round < 10; ++round) {
    hold = true;
    while (!held.load()) SwitchToThread();
    Reset();
    hold = false;
    for (int i = 0; i < 300000; ++i) {
      Ticks = kStartTicks + static_cast<uint64_t>(i) * 120000;
      AddCrashTime(adding);
    }
  }
  done = true;
  sender.join();
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(fired.load(), 0);
  EXPECT_EQ(ProcessingState().CrashTicks.size(), 300000u);
}

}  // namespace
