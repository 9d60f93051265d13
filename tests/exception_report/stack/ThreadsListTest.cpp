/*
 * Tests for the thread list, whose records are made under the write lock, given a duplicated
 * handle, found by ID, object or handle, and dropped by Purge or RemoveCurrent. A copy-constructed
 * list is a snapshot that takes its own records, handles and stack copies, so it stays readable
 * after the source frees its buffer or closes its handles. Worker gives real threads that finish
 * when End is called. A table of records and flag bytes checks CallStackTest, BehaviourTest and
 * EntryKindMask, which take a record, the flags and the main thread's ID.
 */
#include "stack/ThreadsList.h"

#include <gtest/gtest.h>

#include "WaitingWorker.h"

#include <cstdlib>
#include <cstring>

namespace RevavaRez {
namespace {

// The record is made under the write lock and filled after the unlock, and its handle is a
// duplicate, so the list never holds the caller's handle value.
ThreadRecord* AddFor(TVezavuThreadsList& list, HANDLE thread, DWORD id) {
  list.WriteLock();
  ThreadRecord* record = list.NewRecord(true);
  list.WriteUnlock();
  record->ThreadID = id;
  record->Handle = DuplicateThreadHandle(thread);
  return record;
}

TEST(ThreadsList, NewRecordIsZeroWithPriorityNotRead) {
  TVezavuThreadsList list;
  ThreadRecord* record = list.NewRecord(false);
  EXPECT_EQ(kPriorityNotRead, record->Priority);
  EXPECT_EQ(0u, record->ThreadID);
  EXPECT_EQ(nullptr, record->Handle);
  EXPECT_EQ(0, list.Count());
  // With false the record is not added and Count stays 0, so the test owns it and deletes it.
  delete record;
}

TEST(ThreadsList, SnapshotHoldsOwnCopiesAndNoLockAndOutlivesTheSourceCopy) {
  TVezavuThreadsList list;
  ThreadRecord* record = AddFor(list, GetCurrentThread(), GetCurrentThreadId());
  record->ThreadObject = reinterpret_cast<void*>(0x1234);
  record->StackCopySize = 64;
  record->StackCopy = std::malloc(64);
  std::memset(record->StackCopy, 0x5A, 64);

  // Copy construction is what makes the snapshot: each record is new, with its own duplicated
  // handle and its own stack buffer.
  TVezavuThreadsList snapshot(list);
  ASSERT_EQ(1, snapshot.Count());
  ThreadRecord* copy = snapshot.Items(0);
  EXPECT_NE(record, copy);
  EXPECT_EQ(record->ThreadID, copy->ThreadID);
  // A handle of its own on the same thread.
  EXPECT_NE(record->Handle, copy->Handle);
  EXPECT_EQ(GetCurrentThreadId(), GetThreadId(copy->Handle));
  EXPECT_EQ(record->ThreadObject, copy->ThreadObject);
  EXPECT_EQ(64u, copy->StackCopySize);
  EXPECT_NE(record->StackCopy, copy->StackCopy);

  // The source's lock is free again: a writer gets it at once.
  EXPECT_TRUE(snapshot.IsSnapshot());
  list.WriteLock();
  // A hook replacing the source's copy mid-processing.
  std::free(record->StackCopy);
  record->StackCopy = nullptr;
  record->StackCopySize = 0;
  list.WriteUnlock();
  // The snapshot still reads the 0x5A fill after the source freed its buffer, because the bytes
  // were copied.
  const unsigned char* bytes = static_cast<const unsigned char*>(copy->StackCopy);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0x5A, bytes[i]);
  // The snapshot never closes the source's handles.
  snapshot.Clear();
  // The source's handle still names a thread, so Clear closed only the snapshot's own handles.
  EXPECT_NE(0u, GetThreadId(record->Handle));
}

// The live list closes a record's handle when its thread's record goes; the
// value may then name another thread. What a snapshot holds still names the
// recorded thread, or nothing.
TEST(ThreadsList, SnapshotHandlesNameTheRecordedThreadWhateverTheSourceDoes) {
  Worker ending, other;
  TVezavuThreadsList list;
  AddFor(list, ending.Thread, ending.ID);
  // A record whose handle is not its thread's: nothing of the snapshot may
  // reach that other thread.
  AddFor(list, other.Thread, ending.ID + 1);
  TVezavuThreadsList snapshot(list);
  ASSERT_EQ(2, snapshot.Count());
  // The second record's handle names the other worker, not the thread its ID gives, so the
  // snapshot keeps no handle for it.
  EXPECT_EQ(nullptr, snapshot.Items(1)->Handle);

  ending.End();
  // Purge drops the ended thread's record and closes its handle, but the snapshot's duplicate
  // still names that thread and is signalled at once.
  list.Purge();
  ASSERT_EQ(1, list.Count());
  HANDLE held = snapshot.Items(0)->Handle;
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(ending.ID, GetThreadId(held));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 0));
}

TEST(ThreadsList, SnapshotCopiesAtMostWhatAWalkReads) {
  TVezavuThreadsList list;
  ThreadRecord* record = AddFor(list, GetCurrentThread(), GetCurrentThreadId());
  record->StackCopySize = 200000;
  record->StackCopy = std::calloc(200000, 1);
  TVezavuThreadsList snapshot(list);
  // A stack copy of 200000 bytes is cut to 102400 in the snapshot.
  EXPECT_EQ(102400u, snapshot.Items(0)->StackCopySize);
}

TEST(ThreadsList, PurgeDropsOnlyEndedThreads) {
  Worker running, ended;
  TVezavuThreadsList list;
  AddFor(list, running.Thread, running.ID);
  AddFor(list, ended.Thread, ended.ID);
  ended.End();
  // Only the record of the thread that ended goes; the running worker's stays at index 0.
  list.Purge();
  ASSERT_EQ(1, list.Count());
  EXPECT_EQ(running.ID, list.Items(0)->ThreadID);
}

TEST(ThreadsList, RemoveCurrentDropsTheCallingThreadsRecord) {
  Worker other;
  TVezavuThreadsList list;
  AddFor(list, GetCurrentThread(), GetCurrentThreadId());
  AddFor(list, other.Thread, other.ID);
  // The record goes by the calling thread, so only the other worker's record is left.
  list.RemoveCurrent();
  ASSERT_EQ(1, list.Count());
  EXPECT_EQ(other.ID, list.Items(0)->ThreadID);
}

TEST(ThreadsList, EachFindReturnsTheLastOfTwoMatches) {
  TVezavuThreadsList list;
  void* object = reinterpret_cast<void*>(0x4000);
  // The third record's handle names the current thread but its ID is 1, and FindByHandle still
  // answers 1, not 2, so that record does not match.
  for (int i = 0; i < 2; ++i) AddFor(list, GetCurrentThread(), GetCurrentThreadId())->ThreadObject = object;
  AddFor(list, GetCurrentThread(), 1);
  EXPECT_EQ(1, list.FindByID(GetCurrentThreadId()));
  EXPECT_EQ(1, list.FindByObject(object));
  EXPECT_EQ(1, list.FindByHandle(GetCurrentThread()));
  EXPECT_EQ(-1, list.FindByID(2));
  EXPECT_EQ(-1, list.FindByObject(reinterpret_cast<void*>(0x8000)));
}

TEST(ThreadsList, FindByHandleGoesByTheThreadAndRecordHandlesAreTheListsOwn) {
  Worker worker;
  TVezavuThreadsList list;
  // The caller's own duplicate, closed below to show the record's handle does not depend on it.
  HANDLE callers = DuplicateThreadHandle(worker.Thread);
  AddFor(list, callers, worker.ID);
  EXPECT_NE(callers, list.Items(0)->Handle);
  // Another handle of the same thread finds the record.
  EXPECT_EQ(0, list.FindByHandle(worker.Thread));
  CloseHandle(callers);
  EXPECT_EQ(worker.ID, GetThreadId(list.Items(0)->Handle));
  // The calling thread has no record, so the search answers -1.
  EXPECT_EQ(-1, list.FindByHandle(GetCurrentThread()));
}

// main thread, thread with an object, other thread.
TEST(ThreadTests, CallStackAndBehaviourTestsAndKindMask) {
  // The rows are main, object-holding and other thread for each flag byte: 0x04 gives a call stack
  // to main and to the object thread, 0x08 both tests only to the other thread, 0x02 the behaviour
  // test to main and the object thread, and when 0x04 is also set main loses the behaviour test.
  const DWORD mainID = 100;
  ThreadRecord main{}, framework{}, other{};
  main.ThreadID = mainID;
  framework.ThreadID = 101;
  framework.ThreadObject = reinterpret_cast<void*>(0x1000);
  other.ThreadID = 102;
  struct Case {
    const ThreadRecord* Record;
    uint8_t Flags;
    bool CallStack;
    bool Behaviour;
  };
  const Case cases[] = {
      {&main, 0x00, false, false},      {&framework, 0x00, false, false}, {&other, 0x00, false, false},
      {&main, 0x04, true, false},       {&framework, 0x04, true, false},  {&other, 0x04, false, false},
      {&main, 0x08, false, false},      {&framework, 0x08, false, false}, {&other, 0x08, true, true},
      {&main, 0x02, false, true},       {&framework, 0x02, false, true},  {&other, 0x02, false, false},
      {&main, 0x06, true, false},       {&framework, 0x06, true, true},   {&other, 0x06, false, false},
      {&main, 0x0E, true, false},       {&framework, 0x0E, true, true},   {&other, 0x0E, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "thread " << c.Record->ThreadID << " flags " << int(c.Flags));
    EXPECT_EQ(c.CallStack, CallStackTest(*c.Record, c.Flags, mainID));
    EXPECT_EQ(c.Behaviour, BehaviourTest(*c.Record, c.Flags, mainID));
  }
  // The low two bits add 4 each to 16, so 0x03 gives 16 + 12 = 28; 0xFC has those bits clear and
  // gives 16, so higher bits are ignored.
  EXPECT_EQ(16u, EntryKindMask(0x00));
  EXPECT_EQ(20u, EntryKindMask(0x01));
  EXPECT_EQ(24u, EntryKindMask(0x02));
  EXPECT_EQ(28u, EntryKindMask(0x03));
  EXPECT_EQ(16u, EntryKindMask(0xFC));
}

}  // namespace
}  // namespace RevavaRez
