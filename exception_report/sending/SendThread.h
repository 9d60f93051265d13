#pragma once
// Where a report is sent: at once on the processing's thread, or with
// SendFlags bit 7 on a thread of its own that holds the processing lock for
// the whole send, so that a later exception and the shut-down wait for it.
#include "processing/ProcessingSeams.h"

namespace RevavaRez {

// The processing's send seam. In the background the record's object
// becomes a snapshot (the object itself ends with the faulting thread's
// handling), and the thread does what the processing leaves to it: the
// crash rule, freeing the call stack and the close.
void SendReportAsync(const TSendRequest& request);

// The program's end waits here for its background sends, before the objects
// they use go; a library's unload waits through the thread's reference
// instead. Called once, from the library's exit handler: a send registers
// none, as a registration while the end runs would wait for the end.
void AwaitSendsAtExit();

}  // namespace RevavaRez
