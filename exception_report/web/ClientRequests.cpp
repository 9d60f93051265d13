#include "web/ClientRequests.h"

#include <atomic>
#include <utility>

namespace RevavaRez {

namespace {

// A page is taken for its copy or replaced under a flag held only for a
// swap or a copy; a thread that cannot have it within a few turns goes
// without: a report reads it while other threads stand suspended, perhaps
// one that holds it.
class TPage {
 public:
  bool Replace(std::string& bytes) noexcept {
    if (!Enter()) return false;
    FText.swap(bytes);
    Leave();
    return true;
  }
  std::string Copy() {
    if (!Enter()) return std::string();
    std::string copy;
    try {
      copy = FText;
    } catch (...) {
      Leave();
      throw;
    }
    Leave();
    return copy;
  }

 private:
  static constexpr int kTurns = 1000;
  bool Enter() noexcept {
    for (int turn = 0; turn < kTurns; ++turn) {
      if (!FBusy.exchange(true, std::memory_order_acquire)) return true;
      SwitchToThread();
    }
    return false;
  }
  void Leave() noexcept { FBusy.store(false, std::memory_order_release); }

  std::atomic<bool> FBusy{false};
  std::string FText;
};

// One slot per thread inside the extension's entry. Each slot's request is
// written only by its own thread, and read without a lock: a report reads
// it while other threads, perhaps one halfway through its entry, stand
// suspended. A thread that finds no free slot serves its request without a
// block the library could write to and without a kept page.
struct TRequestSlot {
  std::atomic<DWORD> Thread{0};
  std::atomic<EXTENSION_CONTROL_BLOCK*> Block{nullptr};
  std::atomic<HCONN> Connection{nullptr};
  std::atomic<TWriteClient> ServerWrite{nullptr};
  std::atomic<bool> Writing{false};
  TPage Page;
};
constexpr size_t kRequestSlots = 256;
TRequestSlot RequestSlots[kRequestSlots];
TPage ProgramPage;

TRequestSlot* SlotOf(DWORD thread) {
  if (thread == 0) return nullptr;
  for (TRequestSlot& slot : RequestSlots)
    if (slot.Thread.load() == thread) return &slot;
  return nullptr;
}

// The request on that connection: mostly the calling thread's own; else
// the one a thread that waits for the library (which writes for it) serves.
TRequestSlot* SlotOfConnection(HCONN connection) {
  if (connection == nullptr) return nullptr;
  TRequestSlot* own = SlotOf(GetCurrentThreadId());
  if (own && own->Connection.load() == connection) return own;
  for (TRequestSlot& slot : RequestSlots)
    if (slot.Thread.load() != 0 && slot.Connection.load() == connection) return &slot;
  return nullptr;
}

void Release(TRequestSlot& slot) {
  slot.Block.store(nullptr);
  slot.Connection.store(nullptr);
  slot.ServerWrite.store(nullptr);
  slot.Writing.store(false);
  std::string none;
  slot.Page.Replace(none);
  slot.Thread.store(0);
}

}  // namespace

EXTENSION_CONTROL_BLOCK* SetExtensionControlBlock(EXTENSION_CONTROL_BLOCK* block) {
  const DWORD self = GetCurrentThreadId();
  TRequestSlot* slot = SlotOf(self);
  EXTENSION_CONTROL_BLOCK* before = slot ? slot->Block.load() : nullptr;
  if (block == nullptr) {
    if (slot) Release(*slot);
    return before;
  }
  for (size_t i = 0; slot == nullptr && i < kRequestSlots; ++i) {
    DWORD free = 0;
    if (RequestSlots[i].Thread.compare_exchange_strong(free, self)) {
      slot = &RequestSlots[i];
      // Whatever the last request's end could not clear is not this one's.
      std::string none;
      slot->Page.Replace(none);
    }
  }
  if (slot) {
    slot->Block.store(block);
    slot->Connection.store(block->ConnID);
  }
  return before;
}

EXTENSION_CONTROL_BLOCK* ExtensionControlBlock(DWORD thread) {
  TRequestSlot* slot = SlotOf(thread);
  return slot ? slot->Block.load() : nullptr;
}

TWriteClient SetServerWriteClient(TWriteClient routine) {
  TRequestSlot* slot = SlotOf(GetCurrentThreadId());
  return slot ? slot->ServerWrite.exchange(routine) : nullptr;
}

TWriteClient ServerWriteClient(HCONN connection) {
  TRequestSlot* slot = SlotOfConnection(connection);
  return slot ? slot->ServerWrite.load() : nullptr;
}

TClientWriting::TClientWriting(DWORD thread) : FSlot(SlotOf(thread)) {
  if (FSlot) static_cast<TRequestSlot*>(FSlot)->Writing.store(true);
}

TClientWriting::~TClientWriting() {
  if (FSlot) static_cast<TRequestSlot*>(FSlot)->Writing.store(false);
}

bool ISAPIClientWriting(HCONN connection) {
  const TRequestSlot* slot = SlotOfConnection(connection);
  return slot && slot->Writing.load();
}

void KeepRequestPage(HCONN connection, std::string bytes) noexcept {
  if (TRequestSlot* slot = SlotOfConnection(connection)) slot->Page.Replace(bytes);
  // The page replaced is freed here, outside the flag.
}

void KeepProgramPage(std::string bytes) noexcept { ProgramPage.Replace(bytes); }

std::string RequestPage(DWORD thread) {
  // A page that cannot be copied is simply not part of the report.
  try {
    if (TRequestSlot* slot = SlotOf(thread)) return slot->Page.Copy();
    return ProgramPage.Copy();
  } catch (...) {
    return std::string();
  }
}

}  // namespace RevavaRez
