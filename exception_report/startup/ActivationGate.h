#pragma once
// The decision, taken once when the module that carries the library
// initialises, whether the library works in this module, and the set-up and
// shut-down of what it then needs (LibraryState).
#include <string>
#include <vector>

namespace RevavaRez {

// The library's own unit, set up by the start-up object after the hooking
// engine and shut down before it; counted like the other units. Neither
// raises: a failure inside the set-up leaves the library inactive and goes
// to the debugger output, and the shut-down still undoes what the set-up
// did.
void ExceptionLogInit() noexcept;
void ExceptionLogDone() noexcept;

// The kernel32.dll routines' import entries are hooked in these modules, as
// the module-handle lookup takes their names: the empty ones find no module
// and are skipped; this module's file (it holds the C++ run-time) and the C
// run-time, through which the run-time's threads start and its standard
// output is written.
std::vector<std::string> ImportHookModules();

}  // namespace RevavaRez
