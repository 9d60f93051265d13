// The library's load-time entry: one static object, built when the module
// that carries the library initialises and destroyed when it unloads. It
// sets up the library's units in their order and shuts them down in the
// reverse one. The order of static initialisation across files is not fixed,
// so everything it touches is constant-initialised or a function-local
// static. Its priority makes it the first of the module's constructors: at
// the default one, objects of archive members linked after it would
// construct before it.
#include "core/Hooks.h"
#include "core/VArev.h"
#include "hooking/HookEngine.h"
#include "options/LibraryState.h"
#include "processing/ProcessingSeams.h"
#include "sending/ClientSocket.h"
#include "sending/MapiMail.h"
#include "sending/SendThread.h"
#include "startup/ActivationGate.h"
#include "startup/UnitTable.h"

namespace RevavaRez {
namespace {

// A library freed at the process's exit leaves the sockets library alone:
// it may be gone already.
void ESocketsDoneHere() { ESocketsDone(ProcessEnding()); }

// The internal-error report sends its file through the mail client. Filled
// here, in code every module that carries the library links, so that the
// linker keeps the sending code with it.
bool SendMailWithAttachment(const std::string& address, const std::string& subject, const std::string& body,
                            const std::string& attachment) {
  return SendMAPIWithFileText(address, subject, body, attachment);
}

// A unit whose set-up fails reports through RunGuarded's handler; nothing of
// it may reach the loader.
void SetUp(void (*unit)()) noexcept {
  try {
    unit();
  } catch (...) {
  }
}

struct TLibraryStartUp {
  TLibraryStartUp() {
    LibraryHooks.SendMailWithAttachment = SendMailWithAttachment;
    // Filled here, in code every module links, so that the linker keeps
    // the sending: an archive member nothing refers to is dropped.
    ProcessingSeams.SendReport = SendReportAsync;
    LibraryHooks.AwaitSendsAtExit = AwaitSendsAtExit;
    UnitStartUpBegins();
    SetUp(VArevInit);
    SetUp(EHookInit);
    SetUp(ESocketsInit);
    ExceptionLogInit();
    UnitStartUpEnds();
  }
  ~TLibraryStartUp() {
    ExceptionLogDone();
    SetUp(ESocketsDoneHere);
    SetUp(EHookDone);
    SetUp(VArevDone);
  }
  TLibraryStartUp(const TLibraryStartUp&) = delete;
  TLibraryStartUp& operator=(const TLibraryStartUp&) = delete;
};

TLibraryStartUp StartUp __attribute__((init_priority(101)));

}  // namespace
}  // namespace RevavaRez
