// The framework's routines hooked by symbol, and their replacements.
#include "interception/FrameworkHooks.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "core/ExceptionObjects.h"
#include "core/FaultingThread.h"
#include "core/Hooks.h"
#include "core/Streams.h"
#include "core/VArev.h"
#include "core/VArevText.h"
#include "interception/ExceptionManager.h"
#include "interception/InterceptionState.h"
#include "moduleinfo/Symbols.h"
#include "options/LibraryState.h"
#include "packing/TGZWriter.h"
#include "processing/ProcessingState.h"
#include "report/ReportFiles.h"
#include "web/ErrorPage.h"
#include "web/IntraWeb.h"

namespace RevavaRez {

// -1 while the original VCL HandleException runs. The show and service-log replacements check it
// so they do not report during that run. It goes back to 0 when the run returns and also when a
// raise passes through.
volatile int32_t InsideHandleException = 0;
// Set from the controller's published Version. True binds ExceptionEvent4, the form with a handled
// flag; false binds ExceptionEvent3.
bool NewExceptionEventForm = false;

namespace {

uint8_t LibraryManager(void* object, void* address, uint8_t outputKind) {
  return ManageException(object, address, outputKind, ThisModule(), 0);
}

}  // namespace

// Every replacement reports through this pointer. It starts at LibraryManager, which reports for
// this module with caller frame 0, so ManageException keeps any frame already saved for the
// thread.
uint8_t (*FrameworkExceptionManager)(void* object, void* address, uint8_t outputKind) = LibraryManager;

namespace {

// The originals, as the trampolines that run them.
THandleExceptionRoutine VclHandleException = nullptr;
TShowExceptionRoutine VclShowException = nullptr;
THandleExceptionRoutine ClxHandleException = nullptr;
TShowExceptionRoutine ClxShowException = nullptr;
TIdentifiedRoutine FirstIdentified = nullptr;
TIdentifiedRoutine SecondIdentified = nullptr;
TControllerConstructor ControllerConstructor = nullptr;
TReplySend ReplySend = nullptr;
TServiceLogMessage ServiceLogMessage = nullptr;
TThreadDoException ThreadDoException = nullptr;
// The controller's handler before ours took its place.
void* OldExceptionEvent = nullptr;

// While the library is inactive, each replacement runs its original (or the previous handler) and
// reports nothing.
bool Working() { return LibraryState().Active; }

// The exception the calling catch handles, or null outside one.
void* CurrentObject() { return const_cast<void*>(CurrentException().Object); }

// The address at which this object's raise was recorded, taken from the library's hooks; 0 for a
// null object.
void* AddressOf(const void* object) {
  return reinterpret_cast<void*>(object ? LibraryHooks.RaiseAddressOf(object) : 0);
}

// A non-zero answer means the exception is passed on, so callers run the original only then.
// Output kind 1 is used by the application handlers, 2 by the web events and identified routines,
// and 0 by the service log and Indy thread.
uint8_t Manage(void* object, uint8_t outputKind) {
  return FrameworkExceptionManager(object, AddressOf(object), outputKind);
}

BRX_FRAMEWORK_CALL void VclHandleExceptionReplacement(void* application, void* sender) {
  // With a procedure pending, no report is tried and the original handles the exception.
  if (Working() && !ProcedurePending() && !Manage(CurrentObject(), 1)) return;
  // Set only around the original's run. The catch clears it and rethrows, so a raise does not
  // leave it set.
  InsideHandleException = -1;
  try {
    VclHandleException(application, sender);
  } catch (...) {
    InsideHandleException = 0;
    throw;
  }
  InsideHandleException = 0;
}

BRX_FRAMEWORK_CALL void VclShowExceptionReplacement(void* application, void* exception) {
  // Reported only outside a HandleException run; inside one, the exception is shown by the
  // original.
  if (Working() && !ProcedurePending() && InsideHandleException == 0 && !Manage(exception, 1)) return;
  VclShowException(application, exception);
}

BRX_FRAMEWORK_CALL void ClxHandleExceptionReplacement(void* application, void* sender) {
  // This handler neither checks a pending procedure nor marks its run.
  if (Working() && !Manage(CurrentObject(), 1)) return;
  ClxHandleException(application, sender);
}

BRX_FRAMEWORK_CALL void ClxShowExceptionReplacement(void* application, void* exception) {
  // Reported only while handling is enabled and the calling thread is not excluded; otherwise the
  // original shows the exception.
  if (Working() && Interception.HandlingEnabled.load() != 0 && !IsThreadExcluded(GetCurrentThreadId()) &&
      !Manage(exception, 1))
    return;
  ClxShowException(application, exception);
}

// Shared by both identified routines. The exception of the enclosing catch is reported with kind
// 2. A zero answer becomes the routine's result, and the original is not run.
uintptr_t CallIdentified(TIdentifiedRoutine original, void* first, void* second) {
  if (Working()) {
    const uint8_t answer = Manage(CurrentObject(), 2);
    if (!answer) return answer;
  }
  return original(first, second);
}

BRX_FRAMEWORK_CALL uintptr_t FirstIdentifiedReplacement(void* first, void* second) {
  return CallIdentified(FirstIdentified, first, second);
}

BRX_FRAMEWORK_CALL uintptr_t SecondIdentifiedReplacement(void* first, void* second) {
  return CallIdentified(SecondIdentified, first, second);
}

IServerController* Controller() { return static_cast<IServerController*>(IntraWebHost().ServerController); }

// The exception's message, read only from an object of the library's own
// exception root.
std::string MessageOf(void* exception) {
  // Inside the catch for this very object, the message caught there is used. Otherwise the
  // standard-exception part's text is used, bounded. For neither, the message is empty.
  const TCaughtException current = CurrentException();
  if (current.Object == exception && current.IsException) return current.Message;
  if (const std::exception* part = ExceptionPartOf(exception)) return BoundedWhat(*part);
  return std::string();
}

// The newer OnException form. An exception the manager keeps is marked handled and skips the
// previous handler; a passed-on one goes to that handler. The application is published on the host
// only for this call.
BRX_FRAMEWORK_CALL void ExceptionEvent4(void* self, void* sender, void* application, void* exception,
                                        bool* handled) {
  if (!Working()) {
    if (OldExceptionEvent)
      reinterpret_cast<TExceptionEvent4>(OldExceptionEvent)(self, sender, application, exception, handled);
    return;
  }
  IntraWebHost().Application = application;
  try {
    if (Manage(exception, 2)) {
      if (OldExceptionEvent)
        reinterpret_cast<TExceptionEvent4>(OldExceptionEvent)(self, sender, application, exception, handled);
    } else if (handled) {
      *handled = true;
    }
  } catch (...) {
    IntraWebHost().Application = nullptr;
    throw;
  }
  IntraWebHost().Application = nullptr;
}

// The older form, without a handled flag. A passed-on exception goes to the previous handler if
// there is one. Otherwise it goes to the application's ShowMessage, using the controller's
// ExceptionDisplayMode, or 0 when that cannot be read.
BRX_FRAMEWORK_CALL void ExceptionEvent3(void* self, void* sender, void* application, void* exception) {
  if (!Working()) {
    if (OldExceptionEvent)
      reinterpret_cast<TExceptionEvent3>(OldExceptionEvent)(self, sender, application, exception);
    return;
  }
  TIntraWebHost& host = IntraWebHost();
  host.Application = application;
  try {
    if (Manage(exception, 2)) {
      if (OldExceptionEvent) {
        reinterpret_cast<TExceptionEvent3>(OldExceptionEvent)(self, sender, application, exception);
      } else if (host.ShowMessage) {
        int32_t mode = 0;
        if (IServerController* controller = Controller())
          if (!controller->PublishedOrdinal("ExceptionDisplayMode", mode)) mode = 0;
        host.ShowMessage(application, MessageOf(exception), mode, std::string());
      }
    }
  } catch (...) {
    host.Application = nullptr;
    throw;
  }
  host.Application = nullptr;
}

void* OurExceptionEvent() {
  return NewExceptionEventForm ? reinterpret_cast<void*>(&ExceptionEvent4)
                               : reinterpret_cast<void*>(&ExceptionEvent3);
}

// Puts our handler into the controller's "OnException" again, keeping what
// the program put there since.
void BindExceptionEvent() {
  IServerController* controller = Controller();
  if (controller == nullptr) return;
  void* const ours = OurExceptionEvent();
  // Only a handler that is not one of ours is kept as the previous one. Rebinding while ours is
  // already in place must not leave ours calling itself.
  void* const old = ReplaceEventHandler(controller, "OnException", ours);
  if (old != nullptr && old != reinterpret_cast<void*>(&ExceptionEvent4) &&
      old != reinterpret_cast<void*>(&ExceptionEvent3))
    OldExceptionEvent = old;
}

// Empty for a null controller or for a property that cannot be read as text.
std::string ControllerText(void* controller, const std::string& name) {
  std::string value;
  if (controller == nullptr || !static_cast<IServerController*>(controller)->PublishedText(name, value))
    return {};
  return value;
}

// Runs the original constructor first. Then, only while working, it publishes the new controller
// and its text lookup to the host and binds our handler.
BRX_FRAMEWORK_CALL IServerController* ControllerConstructorReplacement(void* classRef, void* owner) {
  IServerController* const controller = ControllerConstructor(classRef, owner);
  if (controller == nullptr || !Working()) return controller;
  TIntraWebHost& host = IntraWebHost();
  host.ServerController = controller;
  host.ControllerString = ControllerText;
  // The byte at offset 4 of the compression object becomes the reply-compression flag, but only if
  // that byte can be read.
  const void* compression = nullptr;
  if (controller->PublishedObject("Compression", compression) && compression != nullptr &&
      ReadableLength(static_cast<const uint8_t*>(compression) + 4, 1) >= 1)
    host.ReplyCompression = static_cast<const uint8_t*>(compression)[4] != 0;
  std::string version;
  // Without a readable Version, 5.0.0 is assumed. The versions are compared as text, so 7.2.32 and
  // 8.0.0 select the newer form and 5.0.0 the older.
  if (!controller->PublishedText("Version", version)) version = "5.0.0";
  NewExceptionEventForm = version >= "7.2.32";
  // Cleared so that the bind below records the handler the program set on this controller, not one
  // left from an earlier controller.
  OldExceptionEvent = nullptr;
  BindExceptionEvent();
  ProcessingState().WebFrameworkHandlesExceptions = true;
  return controller;
}

// The reply's content from its start, its position kept; at most what the
// inflation would take.
bool ReadWholeStream(TStream& stream, std::string& text) {
  const int64_t position = stream.Position();
  const int64_t size = stream.Size();
  // Refused when the size is negative or above the inflation limit. A short read shrinks the text
  // to what arrived. The old position is restored so the sender still writes from where it was.
  if (size < 0 || static_cast<uint64_t>(size) > GZipInflateLimit) return false;
  text.assign(static_cast<size_t>(size), '\0');
  stream.SetPosition(0);
  const int64_t read = size > 0 ? stream.Read(&text[0], size) : 0;
  text.resize(static_cast<size_t>(read > 0 ? read : 0));
  stream.SetPosition(position);
  return true;
}

// Keeps only HTML replies, and skips a page that holds the last page ID. A gzip body, starting
// with bytes 0x1F 0x8B, is inflated first and also marks replies as compressed on the host.
void KeepReply(IWebReply* reply) {
  TStream* const stream = reply->ContentStream();
  if (stream == nullptr || LowerCase(reply->ContentType()) != "text/html") return;
  std::string text;
  if (!ReadWholeStream(*stream, text)) return;
  if (HoldsLastPageID(text)) return;
  if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0x1F && static_cast<uint8_t>(text[1]) == 0x8B) {
    IntraWebHost().ReplyCompression = true;
    TMemoryStream inflated;
    GZipInflate(text.data(), text.size(), inflated);
    text.assign(static_cast<size_t>(inflated.Size()), '\0');
    inflated.SetPosition(0);
    if (!text.empty()) inflated.ReadBuffer(&text[0], static_cast<int64_t>(text.size()));
  }
  KeepReplyPage(std::move(text));
}

BRX_FRAMEWORK_CALL void ReplySendReplacement(IWebReply* reply) {
  if (reply != nullptr && Working()) {
    try {
      // The page is kept before the original sends it.
      KeepReply(reply);
    } catch (...) {
      // A reply that cannot be read is sent all the same.
    }
  }
  ReplySend(reply);
}

BRX_FRAMEWORK_CALL void ServiceLogMessageReplacement(void* service, const std::string& message,
                                                     uint32_t eventType, int32_t category,
                                                     int32_t identifier) {
  // Reports only the exception of an enclosing catch, and only outside a HandleException run with
  // no procedure pending. The answer is ignored: the log message is written in every case.
  if (Working() && !ProcedurePending() && InsideHandleException == 0)
    if (void* const object = CurrentObject()) Manage(object, 0);
  ServiceLogMessage(service, message, eventType, category, identifier);
}

BRX_FRAMEWORK_CALL void ThreadDoExceptionReplacement(void* thread, void* exception) {
  // An Indy thread's exception that the manager keeps never reaches the thread's own handling.
  if (Working() && !Manage(exception, 0)) return;
  ThreadDoException(thread, exception);
}

// The base names of the modules loaded now, upper-cased. A row's module is
// looked for among them: the platform's lookup of a name that is not
// loaded searches the disk for it first (under Wine), and the web
// framework's rows try 89 package names.
std::set<std::string> LoadedModuleNames() {
  std::set<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  // With no snapshot the set is empty, so every row that names a module then gets an empty module
  // name.
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  MODULEENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry))
    names.insert(UpperCase(entry.szModule));
  CloseHandle(snapshot);
  return names;
}

// The module's name when it is loaded, else none.
std::string IfLoaded(const std::set<std::string>& loaded, const std::string& module) {
  // Compared upper-cased, so the row's letter case does not matter; the name is returned as the
  // row wrote it.
  return loaded.count(UpperCase(module)) != 0 ? module : std::string();
}

template <typename T>
void HookRow(const std::set<std::string>& loaded, uint8_t identifier, const std::string& module,
             const char* symbol, T replacement, T& original) {
  void* const trampoline = HookSymbol(identifier, IfLoaded(loaded, module), symbol ? symbol : "",
                                      reinterpret_cast<void*>(replacement));
  // The original is set only when a trampoline is returned, so a failed row leaves it as it was.
  if (trampoline != nullptr) original = reinterpret_cast<T>(trampoline);
}

const char kVcl[] = "VCL70.BPL";
const char kClx[] = "VISUALCLX70.BPL";

}  // namespace

// For n = 10 the name is Intraweb_10_70.bpl.
std::string IntraWebPackageName(int n) { return "Intraweb_" + std::to_string(n) + "_70.bpl"; }

void InstallFrameworkHooks() {
  // Rows 5, 4 and 8 give HookSymbol only their identifier and replacement, with an empty module
  // and symbol.
  const std::set<std::string> loaded = LoadedModuleNames();
  HookRow(loaded, 0, kVcl, "@Forms@TApplication@HandleException$qqrp14System@TObject",
          &VclHandleExceptionReplacement, VclHandleException);
  HookRow(loaded, 1, kVcl, "@Forms@TApplication@ShowException$qqrp18Sysutils@Exception",
          &VclShowExceptionReplacement, VclShowException);
  HookRow(loaded, 5, "", nullptr, &FirstIdentifiedReplacement, FirstIdentified);
  HookRow(loaded, 4, "", nullptr, &SecondIdentifiedReplacement, SecondIdentified);
  HookRow(loaded, 2, kClx, "@Qforms@TApplication@HandleException$qqrp14System@TObject",
          &ClxHandleExceptionReplacement, ClxHandleException);
  HookRow(loaded, 3, kClx, "@Qforms@TApplication@ShowException$qqrp18Sysutils@Exception",
          &ClxShowExceptionReplacement, ClxShowException);
  // Packages 10 through 98 are tried in order. ShowMessage's address is taken from each package
  // where it is found, so a later one replaces an earlier one.
  for (int n = 10; n <= 98; ++n) {
    const std::string package = IntraWebPackageName(n);
    HookRow(loaded, 6, package,
            "@Iwservercontrollerbase@TIWServerControllerBase@$bctr$qqrp18Classes@TComponent",
            &ControllerConstructorReplacement, ControllerConstructor);
    // Only the address: the library calls it to show its page.
    if (void* const showMessage = HookSymbol(
            7, IfLoaded(loaded, package),
            "@Iwapplication@TIWApplication@ShowMessage$qqr17System@AnsiStringx26Iwtypes@TIWShowMessageTypet1",
            nullptr))
      IntraWebHost().ShowMessage = reinterpret_cast<decltype(TIntraWebHost::ShowMessage)>(showMessage);
    // The loop stops at the first package whose controller constructor was hooked.
    if (ControllerConstructor != nullptr) break;
  }
  HookRow(loaded, 8, "", nullptr, &ReplySendReplacement, ReplySend);
  HookRow(loaded, 9, kVcl, "@Svcmgr@TService@LogMessage$qqr17System@AnsiStringuiii",
          &ServiceLogMessageReplacement, ServiceLogMessage);
  HookRow(loaded, 10, "INDY70.BPL", "@Idthread@TIdThread@DoException$qqrp18Sysutils@Exception",
          &ThreadDoExceptionReplacement, ThreadDoException);
  // True only when the Indy thread's hook took.
  Interception.IndyHookInstalled = ThreadDoException != nullptr;
  // Lets the library bind our handler to the current controller again later, keeping the program's
  // handler as the previous one.
  LibraryHooks.RebindWebExceptionEvent = BindExceptionEvent;
}

}  // namespace RevavaRez
