/*
 * Fills the library's table of hooks for a module that links this start-up object. Most slots
 * point at the real routines: freeze-watch start and stop, the send-progress check, the unit-table
 * patch, the web-host test, the duplicate recompute and both password requests. Nothing does
 * nothing, NoMail answers false and NoStack gives an empty list. The table is filled by position,
 * so its order must follow TLibraryHooks member by member.
 */
#include "core/Hooks.h"

#include "dialog/SendProgress.h"
#include "events/PasswordRequest.h"
#include "interception/ThreadExceptionState.h"
#include "processing/ProcessingState.h"
#include "processing/ReportLog.h"
#include "startup/UnitTable.h"
#include "watchdog/FreezeWatch.h"
#include "web/WebHost.h"

namespace RevavaRez {

namespace {
void Nothing() {}
bool NoMail(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }
std::vector<TStackEntryText> NoStack() { return {}; }

// The pointer's type picks the overload of PatchUnitInitTable that takes no argument, the one over
// this module's own constructor list.
constexpr void (*PatchOwnUnitTable)() = PatchUnitInitTable;
// Converts the table's untyped module pointer to the HMODULE that RequestModulePassword takes.
std::string ModulePassword(void* module, const std::string& current) {
  return RequestModulePassword(static_cast<HMODULE>(module), current);
}
}  // namespace

TLibraryHooks LibraryHooks = {
    StartFreezeWatch,    StopFreezeWatch,    SendProgressDialogUp, NoMail,    NoStack,
    LastProcessedObject, LastRaiseAddressOf, PatchOwnUnitTable,    IsWebHost, Nothing, Nothing,
    RecomputeDuplicateFound, ModulePassword, RequestLocalPassword};

}  // namespace RevavaRez
