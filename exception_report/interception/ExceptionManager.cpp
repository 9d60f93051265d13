/*
 * Routes one exception handed in by a program or another module. When the main program's copy of
 * the library is active and is a different module, the exception goes to that copy. Otherwise this
 * copy dispatches it under the processing lock. If the caller gave too little, the object, address
 * and frame come from the thread's last raise.
 */
#include "interception/ExceptionManager.h"

#include "core/ExceptionObjects.h"
#include "core/VArev.h"
#include "events/ExceptionRecord.h"
#include "events/ProcessingLock.h"
#include "hooking/HookEngine.h"
#include "interception/Dispatch.h"
#include "interception/ThreadExceptionState.h"
#include "options/LibraryState.h"
#include "processing/ProcessException.h"

namespace RevavaRez {

uint8_t ManageException(void* object, void* address, uint8_t outputKind, HMODULE module, uintptr_t callerFrame) {
  try {
    TProcessingLock lock;
    const TLibraryState& state = LibraryState();
    if (state.MainModuleActive) {
      // The export is used only when it lies in another module; if the main program is this
      // module, calling its export would run this same routine again.
      auto mainManager = reinterpret_cast<TExceptionManagerExport>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), kExceptionManagerExport)));
      if (mainManager != nullptr && ModuleOfAddress(reinterpret_cast<void*>(mainManager)) != ThisModule())
        return mainManager(object, address, outputKind, ThisModule());
    }
    if (!state.Active) return 1;
    TThreadExceptionState& thread = ThreadExceptionState();
    void* lastObject = thread.HasLastRaise ? thread.LastRaiseObject : nullptr;
    // Nothing to report when neither the given object nor the thread's last raise is reportable:
    // the exception is passed on.
    if (!IsReportable(object) && !IsReportable(lastObject)) return 1;
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // An object without a class cannot be reported, so the thread's last raise stands in, together
    // with the address it was raised at.
    if (ClassOf(object) == nullptr) {
      object = lastObject;
      at = thread.LastRaiseAddress;
    }
    if (thread.Frame == 0) thread.Frame = callerFrame;
    // The raise's kind belongs to the object it named.
    const bool languageRaise = thread.HasLastRaise && thread.LastRaiseObject == object && thread.LastRaiseLanguage;
    return DispatchException(object, at, languageRaise, hkFull, module, outputKind, nullptr, 0, 0);
  } catch (...) {
    return 1;
  }
}

}  // namespace RevavaRez
