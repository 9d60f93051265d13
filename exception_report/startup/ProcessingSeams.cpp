/*
 * Fills the seams that report processing calls: the exception dialog, the screenshot steps, the
 * reproduce request, sending and the clocks. The table is filled by position, so its order must
 * follow TProcessingSeams. NoSend drops the request, and the start-up object replaces that slot
 * with SendReportAsync before any unit is set up.
 */
#include "processing/ProcessingSeams.h"

#include "core/ExceptionLog.h"
#include "dialog/ExceptionDialog.h"
#include "dialog/RequestDialog.h"
#include "screenshot/Screenshot.h"

namespace RevavaRez {

namespace {
void NoSend(const TSendRequest&) {}
TDateTime SystemNow() { return Now(); }
// GetTickCount64 counts milliseconds since the system started and does not wrap after 49.7 days,
// as GetTickCount would.
uint64_t SystemTicks() { return GetTickCount64(); }
// Puts the start ticks into the caller's variable and answers whether the process was started by a
// restart.
bool SystemRestartedAt(uint64_t& startTicks) {
  startTicks = StartTicks();
  return StartedByRestart();
}
}  // namespace

TProcessingSeams ProcessingSeams = {ShowExceptionDialog,
                                    CaptureProcessingScreenshot,
                                    SaveProcessingScreenshot,
                                    DiscardScreenshot,
                                    DeleteProcessingScreenshot,
                                    ShowReproduceRequest,
                                    NoSend,
                                    SystemNow,
                                    SystemTicks,
                                    SystemRestartedAt};

}  // namespace RevavaRez
