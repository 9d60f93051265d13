#pragma once
// Where playback spends its time: the stages of the source thread and the
// play thread, each timed with the performance counter while a benchmark has
// a TStageTimes attached. Nothing is measured otherwise; a stage then costs
// one load of a pointer.
//
// The time of a stage is its own: a stage that opens inside another (the
// cursor inside drawing) stops the outer one's clock until it closes, so the
// stages of one thread add up to the time that thread spent in them.
#include <atomic>
#include <cstdint>

enum class TStage : uint8_t {
  // The source thread.
  SourceRead,        // the stream's read of a chunk
  SourceCut,         // cutting records out of the receive buffer, one heap block each
  SourceAdd,         // handing a record to the frames buffer (its lock)
  SourceQueueLook,   // looking at its own queue between chunks
  SourcePost,        // frame-ready posts to the play thread
  SourceRest,        // the rest of a read command
  // The play thread.
  PlayQueueLook,     // looking at its queue for commands
  PlayWait,          // waiting for a record's time or for the buffer
  PlayAskSource,     // read commands posted to the source
  PlayCopy,          // the frames buffer: copying the next record out (lock included)
  PlayBufferTrim,    // the frames buffer: full check and trim
  PlayDecoderLock,   // taking the decoder lock
  PlayDecode,        // decoding the payload
  PlayCheck,         // checking the decoded picture before drawing
  PlayDrawDirect,    // drawing rows straight into the picture
  PlayDrawGdi,       // drawing through GDI
  PlayCursor,        // the software cursor: lifting, saving, drawing, new pictures
  PlayDirtyPost,     // taking the changed rectangle, flushing GDI, posting it
  PlayEndPost,       // the end message
  PlayRest,          // the rest of the play loop
  Count
};

class TStageTimes {
 public:
  static constexpr int StageCount = int(TStage::Count);

  // Measures from now on into times, for every thread of the process;
  // nullptr stops measuring. The benchmark attaches before a run and
  // detaches after it, while no stage is open.
  static void Attach(TStageTimes* times);
  static TStageTimes* Attached() { return GAttached.load(std::memory_order_acquire); }

  void Reset();
  void Add(TStage stage, int64_t ticks);
  // Counter ticks spent in the stage, and how often it was entered.
  int64_t Ticks(TStage stage) const { return FTicks[int(stage)].load(std::memory_order_relaxed); }
  uint32_t Entries(TStage stage) const { return FEntries[int(stage)].load(std::memory_order_relaxed); }
  static int64_t Now();
  static double Seconds(int64_t ticks);
  static const char* Name(TStage stage);

 private:
  static std::atomic<TStageTimes*> GAttached;
  std::atomic<int64_t> FTicks[StageCount] = {};
  std::atomic<uint32_t> FEntries[StageCount] = {};
};

// Times one stage for its scope, when measuring is on.
class TStageScope {
 public:
  explicit TStageScope(TStage stage) : FTimes(TStageTimes::Attached()) {
    if (FTimes) Open(stage);
  }
  ~TStageScope() {
    if (FTimes) Close();
  }
  TStageScope(const TStageScope&) = delete;
  TStageScope& operator=(const TStageScope&) = delete;

 private:
  void Open(TStage stage);
  void Close();

  TStageTimes* FTimes;
  TStageScope* FOuter = nullptr;
  TStage FStage = TStage::Count;
  int64_t FStart = 0;
  int64_t FOwn = 0;
};
