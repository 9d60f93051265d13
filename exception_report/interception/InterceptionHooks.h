#pragma once
// Putting the interception in place in a module: its kernel32.dll routines
// in the import tables, in two groups that the start-up installs apart.
#include <string>
#include <vector>

namespace RevavaRez {

// "RaiseException" and "RtlUnwind", then "CreateThread", "ResumeThread" and
// "ExitThread", in the modules of those names (as the module-handle lookup
// takes them; one it does not find, or that does not import the routine,
// is skipped), after EHookInit; the hooking engine's shut-down undoes them.
void InstallRaiseHooks(const std::vector<std::string>& modules);
void InstallThreadHooks(const std::vector<std::string>& modules);

}  // namespace RevavaRez
