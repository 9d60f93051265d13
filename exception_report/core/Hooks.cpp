/*
 * Fills the hook table at constant initialisation with the providers linked into this module. Mail
 * sending answers false, the stack is empty, and rebinding and the wait at exit do nothing.
 */
#include "core/Hooks.h"

#include "dialog/SendProgress.h"
#include "interception/ThreadExceptionState.h"
#include "options/UnitTable.h"
#include "processing/ProcessingState.h"
#include "watchdog/FreezeWatch.h"
#include "web/WebHost.h"

namespace RevavaRez {

namespace {
void Nothing() {}
// Answering false sends the internal-error report down its fallback, where the user is told to
// send the file by hand.
bool NoMail(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }
std::vector<TStackEntryText> NoStack() { return {}; }

constexpr void (*PatchOwnUnitTable)() = PatchUnitInitTable;
}  // namespace

TLibraryHooks LibraryHooks = {
    StartFreezeWatch,    StopFreezeWatch,    SendProgressDialogUp, NoMail,    NoStack,
    LastProcessedObject, LastRaiseAddressOf, PatchOwnUnitTable,    IsWebHost, Nothing, Nothing};

}  // namespace RevavaRez
