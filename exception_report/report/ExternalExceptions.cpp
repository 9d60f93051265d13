/*
 * Turns a system EXCEPTION_RECORD into an object of the EExternal family chosen by its code. Each
 * object keeps its own copy of the record, with the chain pointer cleared.
 */
#include "report/ExternalExceptions.h"

#include <cstdio>

#include "report/GeneralValues.h"

namespace RevavaRez {

EExternal::EExternal(const std::string& message, const EXCEPTION_RECORD& record)
    : Exception(message), FRecord(record) {
  // The chained record belongs to the raiser's stack, long gone when the
  // object is read.
  FRecord.ExceptionRecord = nullptr;
}

std::unique_ptr<EExternal> ExternalExceptionFor(const EXCEPTION_RECORD& record) {
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
      return std::make_unique<EAccessViolation>(
          ExceptionMessageText(nullptr, reinterpret_cast<uintptr_t>(record.ExceptionAddress), &record), record);
    case EXCEPTION_STACK_OVERFLOW:
      return std::make_unique<EStackOverflow>("Stack overflow.", record);
    default: {
      char message[64];
      // A code with no class of its own shows as eight hex digits, e.g. 0x1234 gives "External
      // exception 00001234.".
      std::snprintf(message, sizeof message, "External exception %08lX.",
                    static_cast<unsigned long>(record.ExceptionCode));
      return std::make_unique<EExternal>(message, record);
    }
  }
}

}  // namespace RevavaRez
