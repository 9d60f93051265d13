// A library whose static objects tell where its initialisation and
// destruction stood when they ran. Its start-up patched its constructor
// list. With BRX_UNIT_HAND_IN set, its constructor also hands an exception
// to the library and notes on which thread it was processed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TestModuleDriver.h"
#include "base/Exception.h"
#include "core/DateTime.h"
#include "core/VArev.h"
#include "interception/ExceptionManager.h"
#include "interception/InterceptionState.h"
#include "processing/ProcessingSeams.h"

using RevavaRez::Interception;

namespace {

int InitializationInConstructor = -1;
int FinalizationInConstructor = -1;
DWORD ConstructorThread = 0;
DWORD ProcessingThread = 0;

// The processing reads its clock on the thread it runs on.
RevavaRez::TDateTime RecordProcessing() {
  ProcessingThread = GetCurrentThreadId();
  return RevavaRez::Now();
}

bool Set(const char* variable) { return GetEnvironmentVariableA(variable, nullptr, 0) != 0; }

// Its destructor writes to the file named by BRX_UNIT_REPORT, since the
// library is gone when the test reads it.
struct TWitness {
  TWitness() {
    InitializationInConstructor = Interception.InInitialization;
    FinalizationInConstructor = Interception.InFinalization;
    ConstructorThread = GetCurrentThreadId();
    if (Set("BRX_UNIT_HAND_IN")) {
      brx_test_module::RecordProcessingDialogs([] { return true; });
      RevavaRez::ProcessingSeams.Now = RecordProcessing;
      Exception error("Handed in while the library initialises");
      ExceptionManager(&error, reinterpret_cast<void*>(&RecordProcessing), 0, RevavaRez::ThisModule());
    }
  }
  ~TWitness() {
    char file[MAX_PATH] = {};
    if (GetEnvironmentVariableA("BRX_UNIT_REPORT", file, sizeof file) == 0) return;
    if (FILE* report = std::fopen(file, "wb")) {
      std::fprintf(report, "init=%d fin=%d", int(Interception.InInitialization), int(Interception.InFinalization));
      std::fclose(report);
    }
  }
};

TWitness Witness;

}  // namespace

extern "C" __declspec(dllexport) void __stdcall TestModuleUnitState(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const char* processed = ProcessingThread == 0 ? "none" : ProcessingThread == ConstructorThread ? "same" : "other";
  std::snprintf(buffer, size, "constructor init=%d fin=%d, loaded init=%d fin=%d, processed on %s thread",
                InitializationInConstructor, FinalizationInConstructor, int(Interception.InInitialization),
                int(Interception.InFinalization), processed);
}
