#include "base/StageTimes.h"

#include <windows.h>

std::atomic<TStageTimes*> TStageTimes::GAttached{nullptr};

namespace {

// The innermost open stage of this thread.
thread_local TStageScope* GInnermost = nullptr;

}  // namespace

void TStageTimes::Attach(TStageTimes* times) { GAttached.store(times, std::memory_order_release); }

void TStageTimes::Reset() {
  for (int i = 0; i < StageCount; ++i) {
    FTicks[i].store(0, std::memory_order_relaxed);
    FEntries[i].store(0, std::memory_order_relaxed);
  }
}

void TStageTimes::Add(TStage stage, int64_t ticks) {
  FTicks[int(stage)].fetch_add(ticks, std::memory_order_relaxed);
  FEntries[int(stage)].fetch_add(1, std::memory_order_relaxed);
}

int64_t TStageTimes::Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double TStageTimes::Seconds(int64_t ticks) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(f.QuadPart);
  }();
  return double(ticks) / frequency;
}

const char* TStageTimes::Name(TStage stage) {
  static const char* const names[StageCount] = {
      "source: read a chunk",
      "source: cut records (a block each)",
      "source: add to the frames buffer",
      "source: look at its queue",
      "source: post frame-ready",
      "source: rest of a read",
      "play: look at the queue",
      "play: wait (record time, empty buffer)",
      "play: ask the source",
      "play: frames buffer copy (lock, copy)",
      "play: frames buffer full check, trim",
      "play: decoder lock",
      "play: decoding",
      "play: picture checks",
      "play: draw direct",
      "play: draw through GDI",
      "play: software cursor",
      "play: dirty rectangle (flush, post)",
      "play: end message",
      "play: rest of the loop",
  };
  return int(stage) < StageCount ? names[int(stage)] : "";
}

void TStageScope::Open(TStage stage) {
  FStage = stage;
  FOuter = GInnermost;
  FStart = TStageTimes::Now();
  // The outer stage's clock stops while this one runs.
  if (FOuter) FOuter->FOwn += FStart - FOuter->FStart;
  GInnermost = this;
}

void TStageScope::Close() {
  const int64_t now = TStageTimes::Now();
  // A stage still open when measuring stopped lies partly outside the
  // measured span: it is left out.
  if (TStageTimes::Attached() == FTimes) FTimes->Add(FStage, FOwn + (now - FStart));
  GInnermost = FOuter;
  if (FOuter) FOuter->FStart = now;
}
