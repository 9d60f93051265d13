#pragma once
// The library's state in this module: whether it works here, as its
// start-up decided, and what the start-up made for the rest of it.
#include <cstdint>
#include <memory>

#include "core/DateTime.h"

namespace RevavaRez {

class TVezavuModuleOptionsEx;
class TVezavuThreadsList;

// The start directory, the fourth piece of this state, is kept with the
// restart that uses it (RememberStart).
struct TLibraryState {
  // The initialised flag: the library works in this module.
  bool Active = false;
  // This module is not the main executable and the main executable carries
  // the library's data block: its copy of the library takes the lead.
  bool MainModuleActive = false;
  // Whether this module installs the run-time hooks.
  bool OwnsRuntimeHooks = false;
  // The top of the start-up thread's stack, passed with a freeze report.
  uintptr_t MainThreadStackTop = 0;
  // The options a processing works with, while active: a copy of those of
  // the module record it chose (another module's, perhaps). Until a first
  // processing, a copy of this module's own.
  std::unique_ptr<TVezavuModuleOptionsEx> Options;
  // When the active library started (the report's start date).
  TDateTime StartTime = 0;
  // The start-up thread, the report's main thread.
  uint32_t MainThreadID = 0;
  // A handle on the main thread with the rights the freeze watchdog needs
  // (suspend, resume, context, query).
  void* MainThreadHandle = nullptr;
  // The threads this module knows of, from activation on; the first record
  // is the main thread's.
  std::unique_ptr<TVezavuThreadsList> Threads;
};

// Built on first use, so the start-up object may reach it whatever the
// order of static initialisation.
TLibraryState& LibraryState();

// This module's own options: those its module record holds, read from its
// data block and changed by the program through CurrentRevavaRezOptions;
// a processing never copies another record's over them. Without the record
// (an inactive library, or one whose module has no file name), the working
// options.
TVezavuModuleOptionsEx* OwnModuleOptions() noexcept;

}  // namespace RevavaRez
