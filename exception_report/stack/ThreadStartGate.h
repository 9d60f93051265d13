#pragma once
// A thread's start address in memory of its own, outside this module's
// image. The thread passes it to its routine unless a cancel came first;
// a cancelled thread ends there, through kernel32's ExitThread, and touches
// nothing else. A library that unloads while a thread it started has not
// begun cancels it here: ending it from outside kills a 32-bit Wine process
// when the thread is still starting, and letting it begin would run code
// that is gone.
#include <windows.h>

namespace RevavaRez {

class TThreadStartGate {
 public:
  // Null when the memory cannot be had.
  static TThreadStartGate* Create(LPTHREAD_START_ROUTINE routine, void* parameter);
  TThreadStartGate(const TThreadStartGate&) = delete;
  TThreadStartGate& operator=(const TThreadStartGate&) = delete;

  // The start address to create the thread with; its parameter is not used.
  LPTHREAD_START_ROUTINE Address() const { return reinterpret_cast<LPTHREAD_START_ROUTINE>(FCode); }
  void* Parameter() const { return FParameter; }
  // True when the thread had not passed and never will: it ends with exit
  // code 1 without calling the routine. The gate's memory must then stay:
  // the thread runs it whenever it begins.
  bool Cancel();
  // Only once no thread can still run the gate: none was started at its
  // address, or the one that was has reached its routine or ended.
  void Free();

 private:
  TThreadStartGate() = default;

  // Read by the gate's code at fixed offsets: 0 pending, 1 passed,
  // 2 cancelled.
  volatile LONG FState;
  void* FRoutine;
  void* FParameter;
  void* FExitThread;
  void* FCode;
  SIZE_T FPage;
};

}  // namespace RevavaRez
