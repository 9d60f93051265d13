// The exports every module that carries the library has, so that the
// modules of one process act as one reporter. They sit in the start-up
// object, which every such module links whole: nothing calls them inside
// the module, and from the archive the linker would leave them out. No
// exception leaves them.
#include <windows.h>

#include <string>

#include "events/EventChain.h"
#include "events/EventSinks.h"
#include "events/ExceptionRecord.h"
#include "events/PasswordRequest.h"
#include "events/RecordEntry.h"
#include "interception/ExceptionManager.h"

using namespace RevavaRez;

namespace {

// Both exported password requests come here. The plain one passes a null record, so the sinks must
// accept a request with no record. The buffer and its maximum length go on to the sinks unchanged.
void PasswordRequest(TVezavuExceptionRecord* record, unsigned char* password, int32_t maxLength) {
  TEnteredRecord entered(record);
  LocalPasswordSinks(entered.Record(), password, maxLength);
}

}  // namespace

extern "C" {

// __builtin_dwarf_cfa gives this export's canonical frame address, the caller's stack pointer just
// before the call. It lets ManageException know where the caller's frame stands.
__declspec(dllexport) uint8_t __stdcall ExceptionManager(void* object, void* address, uint8_t outputKind,
                                                         HMODULE module) {
  return ManageException(object, address, outputKind, module, reinterpret_cast<uintptr_t>(__builtin_dwarf_cfa()));
}

__declspec(dllexport) void __stdcall RevavaRez_ExceptionNotifyEvent(TVezavuExceptionRecord* record,
                                                                    uint8_t* handled) {
  try {
    TEnteredRecord entered(record);
    // A missing flag counts as handled. A null pointer gives true for the handlers, and nothing is
    // written back.
    bool value = handled == nullptr || *handled != 0;
    DispatchExceptionNotify(entered.Record(), value);
    if (handled) *handled = value ? 1 : 0;
  } catch (...) {
    // A handler's failure answers nothing.
  }
}

__declspec(dllexport) void __stdcall RevavaRez_ExceptionActionNotifyEvent(TVezavuExceptionRecord* record,
                                                                          uint8_t action, uint8_t* flag) {
  try {
    TEnteredRecord entered(record);
    // The action flag starts false when the caller passes none. Any nonzero byte reads as true,
    // and 1 or 0 is written back.
    bool value = flag != nullptr && *flag != 0;
    DispatchActionNotify(entered.Record(), action, value);
    if (flag) *flag = value ? 1 : 0;
  } catch (...) {
  }
}

__declspec(dllexport) void __stdcall RevavaRez_ExceptionErrorNotifyEvent(TVezavuExceptionRecord* record,
                                                                         uint8_t action, uint8_t* retry) {
  try {
    TEnteredRecord entered(record);
    // Retry starts false unless the caller's byte is nonzero. The handlers may change it, and the
    // answer is written back only when a pointer was given.
    bool value = retry != nullptr && *retry != 0;
    DispatchErrorNotify(entered.Record(), action, value);
    if (retry) *retry = value ? 1 : 0;
  } catch (...) {
  }
}

__declspec(dllexport) void __stdcall RevavaRez_CustomDataRequestEvent(TVezavuExceptionRecord* record,
                                                                      TRevavaRezText* data) {
  try {
    TEnteredRecord entered(record);
    // The handlers work on a std::string copy of the caller's text. It is written back with its
    // byte count only when the caller passed a text object.
    std::string text = CopyText(data);
    DispatchCustomDataRequest(entered.Record(), text);
    if (data) data->Set(text.c_str(), static_cast<uint32_t>(text.size()));
  } catch (...) {
  }
}

// The caller's lists are copied in; what this module's handlers add stays
// in this module.
__declspec(dllexport) void __stdcall RevavaRez_AttachedFilesRequestEvent(TVezavuExceptionRecord* record,
                                                                         TRevavaRezStrings* files) {
  try {
    TEnteredRecord entered(record);
    // The caller's files are copied into this module's list before dispatch, so the handlers see
    // them and may add to them.
    CopyStrings(files, AttachedFilesList());
    DispatchAttachedFilesRequest(entered.Record(), AttachedFilesList());
  } catch (...) {
  }
}

__declspec(dllexport) void __stdcall RevavaRez_CustomFieldsRequestEvent(TVezavuExceptionRecord* record,
                                                                        TRevavaRezStrings* first,
                                                                        TRevavaRezStrings* second) {
  try {
    TEnteredRecord entered(record);
    // Both caller lists are copied in before the handlers run. The handlers receive the module's
    // two lists as a pair.
    CopyStrings(first, CustomFieldsFirst());
    CopyStrings(second, CustomFieldsSecond());
    DispatchCustomFieldsRequest(entered.Record(), CustomFieldsFirst(), CustomFieldsSecond());
  } catch (...) {
  }
}

__declspec(dllexport) void __stdcall RevavaRez_PasswordRequestEventEx(TVezavuExceptionRecord* record,
                                                                      unsigned char* password, int32_t maxLength) {
  try {
    // Any exception is swallowed here, because no C++ exception may cross a stdcall export into
    // another module.
    PasswordRequest(record, password, maxLength);
  } catch (...) {
  }
}

__declspec(dllexport) void __stdcall RevavaRez_PasswordRequestEvent(unsigned char* password, int32_t maxLength) {
  try {
    PasswordRequest(nullptr, password, maxLength);
  } catch (...) {
  }
}

}  // extern "C"
