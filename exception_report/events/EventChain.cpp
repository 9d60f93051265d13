#include "events/EventChain.h"

#include <windows.h>

#include <atomic>
#include <memory>

#include "core/ExceptionObjects.h"
#include "core/FaultingThread.h"
#include "core/LoaderLock.h"
#include "core/VArev.h"
#include "events/EventSinks.h"
#include "events/RecordEntry.h"
#include "hooking/HookEngine.h"
#include "report/ExternalExceptions.h"

namespace RevavaRez {

namespace {

// Read by other threads (a procedure handed to the faulting thread asks
// whose exception is current), written by the processing and the exports.
std::atomic<TVezavuExceptionRecord*> Current{nullptr};

// Far longer than the loader holds its lock to map a module and run the
// entry points of a usual one.
constexpr DWORD kLoaderLockPatience = 200;

// The export of the module where the current exception happened, when that
// is another module, with a reference on that module held while this object
// lives: a module that another thread frees during the call stays mapped
// until the call has returned. Null when there is none.
//
// The system takes the loader lock to give out the reference, to look the
// export up and to take the reference back; here that lock is first taken
// with a bounded patience. This runs on the faulting thread or the
// processing thread, never while the library holds a thread suspended (the
// call stacks are read before and apart); but another thread may hold the
// loader lock and wait for this one (a library's detach waiting for its
// worker, whose exception this is), or hold it for long (a slow entry
// point). Then the other module's handlers are skipped, and a reference that
// cannot be given back is kept: the module then stays loaded until the
// process ends. When this thread holds the loader lock itself (a report made
// in a library's attach or detach), both calls enter it again. A module
// freed by its last reference here runs its detach on this thread, after
// the call.
template <typename TExport>
class TOtherModuleExport {
 public:
  explicit TOtherModuleExport(const char* name) {
    const TVezavuExceptionRecord* record = CurrentExceptionRecord();
    if (record == nullptr) return;
    const TLoaderLockAttempt loader(kLoaderLockPatience);
    if (!loader.Held()) return;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            static_cast<LPCWSTR>(record->ExceptionAddress), &module) ||
        module == nullptr)
      return;
    FModule = module;
    if (module != ThisModule())
      FExport = reinterpret_cast<TExport>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  ~TOtherModuleExport() {
    if (FModule == nullptr) return;
    const TLoaderLockAttempt loader(kLoaderLockPatience);
    if (loader.Held()) FreeLibrary(FModule);
  }
  TOtherModuleExport(const TOtherModuleExport&) = delete;
  TOtherModuleExport& operator=(const TOtherModuleExport&) = delete;
  TExport Get() const { return FExport; }

 private:
  HMODULE FModule = nullptr;
  TExport FExport = nullptr;
};

// The current record as the sinks get it. A background send's record holds
// a snapshot of the object, which is no object: the sinks of any module get
// instead what a foreign class would give them there, the exception made
// again from the system record, or none.
class TSinkRecord {
 public:
  TSinkRecord() : FRecord(CurrentExceptionRecord()) {
    if (FRecord == nullptr || !IsObjectClone(FRecord->ExceptionObject)) return;
    FCopy = *FRecord;
    FCopy.ExceptionObject = nullptr;
    const auto* clone = static_cast<const TObjectClone*>(FRecord->ExceptionObject);
    if (clone->HasSystemRecord) {
      FStandIn = ExternalExceptionFor(clone->SystemRecord);
      FCopy.ExceptionObject = static_cast<Exception*>(FStandIn.get());
      FCopy.SystemRecord = &clone->SystemRecord;
    }
    FRecord = &FCopy;
  }
  TVezavuExceptionRecord* Get() const { return FRecord; }

 private:
  TVezavuExceptionRecord* FRecord;
  TVezavuExceptionRecord FCopy{};
  std::unique_ptr<EExternal> FStandIn;
};

}  // namespace

TVezavuExceptionRecord* CurrentExceptionRecord() { return Current.load(); }
void SetCurrentExceptionRecord(TVezavuExceptionRecord* record) { Current.store(record); }

// Never freed, as the sinks: sending may read them late at shut-down.
TStringList& AttachedFilesList() {
  static auto* list = new TStringList();
  return *list;
}
TStringList& CustomFieldsFirst() {
  static auto* list = new TStringList();
  return *list;
}
TStringList& CustomFieldsSecond() {
  static auto* list = new TStringList();
  return *list;
}

void RaiseExceptionNotify(bool& handled) {
  RunInFaultingThread([&handled] {
    const TSinkRecord record;
    const TOtherModuleExport<TExceptionNotifyExport> other(kExceptionNotifyExport);
    if (other.Get()) {
      uint8_t value = handled ? 1 : 0;
      other.Get()(record.Get(), &value);
      handled = value != 0;
    }
    DispatchExceptionNotify(record.Get(), handled);
  });
}

void RaiseActionNotify(uint8_t action, bool& flag) {
  RunInFaultingThread([action, &flag] {
    const TSinkRecord record;
    const TOtherModuleExport<TActionNotifyExport> other(kActionNotifyExport);
    if (other.Get()) {
      uint8_t value = flag ? 1 : 0;
      other.Get()(record.Get(), action, &value);
      flag = value != 0;
    }
    DispatchActionNotify(record.Get(), action, flag);
  });
}

void RaiseErrorNotify(uint8_t action, bool& retry) {
  RunInFaultingThread([action, &retry] {
    const TSinkRecord record;
    const TOtherModuleExport<TErrorNotifyExport> other(kErrorNotifyExport);
    if (other.Get()) {
      uint8_t value = retry ? 1 : 0;
      other.Get()(record.Get(), action, &value);
      retry = value != 0;
    }
    DispatchErrorNotify(record.Get(), action, retry);
  });
}

void RaiseCustomDataRequest(std::string& data) {
  RunInFaultingThread([&data] {
    const TSinkRecord record;
    const TOtherModuleExport<TCustomDataRequestExport> other(kCustomDataRequestExport);
    if (other.Get()) {
      TTextBridge text(data);
      other.Get()(record.Get(), &text);
    }
    DispatchCustomDataRequest(record.Get(), data);
  });
}

void RaiseAttachedFilesRequest(TStringList& files) {
  RunInFaultingThread([&files] {
    const TSinkRecord record;
    const TOtherModuleExport<TAttachedFilesRequestExport> other(kAttachedFilesRequestExport);
    if (other.Get()) {
      TStringsBridge list(files);
      other.Get()(record.Get(), &list);
    }
    DispatchAttachedFilesRequest(record.Get(), files);
  });
}

void RaiseCustomFieldsRequest(TStringList& first, TStringList& second) {
  RunInFaultingThread([&first, &second] {
    const TSinkRecord record;
    const TOtherModuleExport<TCustomFieldsRequestExport> other(kCustomFieldsRequestExport);
    if (other.Get()) {
      TStringsBridge firstList(first), secondList(second);
      other.Get()(record.Get(), &firstList, &secondList);
    }
    DispatchCustomFieldsRequest(record.Get(), first, second);
  });
}

// The receiving side.

bool ClassBelongsHere(const void* object) {
  const std::type_info* classRef = ClassOf(object);
  return classRef != nullptr && ModuleOfAddress(classRef) == ThisModule();
}

TEnteredRecord::TEnteredRecord(const TVezavuExceptionRecord* given) {
  if (given == nullptr || !IsReadable(given, sizeof(*given))) return;
  FEntered = true;
  FSaved = CurrentExceptionRecord();
  FCopy = *given;
  if (given->ReportText != nullptr && given->ReportLength > 0 && IsReadable(given->ReportText, given->ReportLength))
    FText.assign(given->ReportText, given->ReportLength);
  FCopy.ReportText = FText.c_str();
  FCopy.ReportLength = static_cast<uint32_t>(FText.size());
  void* object = given->ExceptionObject;
  if (object != nullptr && !ClassBelongsHere(object)) {
    // A foreign object is no object here, except an operating-system
    // exception, which this module can make again from its system record.
    FCopy.ExceptionObject = nullptr;
    const std::type_info* classRef = ClassOf(object);
    const EXCEPTION_RECORD* system = given->SystemRecord;
    if (classRef && InheritsFromName(classRef, "EExternal") && system && IsReadable(system, sizeof(*system))) {
      FConverted = ExternalExceptionFor(*system);
      FCopy.ExceptionObject = static_cast<Exception*>(FConverted.get());
    }
  }
  SetCurrentExceptionRecord(&FCopy);
}

TEnteredRecord::~TEnteredRecord() {
  if (FEntered) SetCurrentExceptionRecord(FSaved);
}

void __stdcall TTextBridge::Get(const char** text, uint32_t* length) const {
  if (text) *text = FText.c_str();
  if (length) *length = static_cast<uint32_t>(FText.size());
}

void __stdcall TTextBridge::Set(const char* text, uint32_t length) {
  try {
    if (text == nullptr || !IsReadable(text, length))
      FText.clear();
    else
      FText.assign(text, length);
  } catch (...) {
    // Out of memory: the text keeps what it had.
  }
}

int32_t __stdcall TStringsBridge::Count() const { return FList.Count(); }

void __stdcall TStringsBridge::Get(int32_t index, const char** text, uint32_t* length) const {
  const char* data = "";
  uint32_t size = 0;
  if (index >= 0 && index < FList.Count()) {
    data = FList[index].c_str();
    size = static_cast<uint32_t>(FList[index].size());
  }
  if (text) *text = data;
  if (length) *length = size;
}

std::string CopyText(const TRevavaRezText* text) {
  if (text == nullptr) return std::string();
  const char* data = nullptr;
  uint32_t length = 0;
  text->Get(&data, &length);
  if (data == nullptr || !IsReadable(data, length)) return std::string();
  return std::string(data, length);
}

void CopyStrings(const TRevavaRezStrings* source, TStringList& target) {
  target.Clear();
  if (source == nullptr) return;
  const int32_t count = source->Count();
  for (int32_t i = 0; i < count; ++i) {
    const char* data = nullptr;
    uint32_t length = 0;
    source->Get(i, &data, &length);
    target.Add(data && IsReadable(data, length) ? std::string(data, length) : std::string());
  }
}

}  // namespace RevavaRez
