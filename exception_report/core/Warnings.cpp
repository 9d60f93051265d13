// The last warning of the process. Any thread may report one, so it is kept
// under a lock.
#include "core/ExceptionLog.h"
#include "core/ExceptionObjects.h"
#include "core/Hooks.h"
#include "core/VArevText.h"

namespace RevavaRez {

namespace {

// Writers hold it exclusively; LastWarning copies under a shared hold.
SRWLOCK WarningLock = SRWLOCK_INIT;
// Never destroyed: a background send warns while the program ends.
TWarning& Last() {
  static auto* warning = new TWarning();
  return *warning;
}

// The start says what failed, the end how it ended.
std::string Bounded(const std::string& message) {
  // Keeps the first and last parts around a nine-character gap, so the result is exactly
  // MaxWarningText long: were it 100, the head would be 45 characters and the tail 46.
  if (message.size() <= MaxWarningText) return message;
  const std::string gap = "\r\n[...]\r\n";
  const size_t head = (MaxWarningText - gap.size()) / 2, tail = MaxWarningText - gap.size() - head;
  return message.substr(0, head) + gap + message.substr(message.size() - tail);
}

// Only the SMTP, HTTP, HTTPS and FTP failures are shown in a message box, and only while the send
// progress dialog is up.
bool ShownWhileSending(TRevavaRezErrorCode code) {
  return code == eeEmailSMTPError || code == eeWebHTTPError || code == eeWebHTTPSError ||
         code == eeWebFTPError;
}

}  // namespace

const char* ErrorCodeName(TRevavaRezErrorCode code) {
  static const char* const names[] = {"eeNoError",        "eeEmailMAPIError", "eeEmailShellError",
                                      "eeEmailSMTPError", "eeWebHTTPError",   "eeWebHTTPSError",
                                      "eeWebFTPError",    "eeLogError",       "eeShowError"};
  // The array is indexed by the code, so its order must follow the enumeration; a code outside it
  // gets an empty name.
  return code >= eeNoError && code <= eeShowError ? names[code] : "";
}

void ReportWarning(TRevavaRezErrorCode code, const std::string& text) {
  try {
    // The text is cut before the lock is taken, so only the two assignments run under it.
    const std::string message = Bounded(text);
    AcquireSRWLockExclusive(&WarningLock);
    // The inner catch keeps an assignment that throws from leaving the lock held.
    try {
      Last().Code = code;
      Last().Message = message;
    } catch (...) {
    }
    ReleaseSRWLockExclusive(&WarningLock);
    uintptr_t address = LibraryHooks.RaiseAddressOf(CurrentException().Object);
    std::string line = "[WARNING] - Code: " + std::string(ErrorCodeName(code)) +
                       " - Address: " + AddressText(address) + " - Message: \"" + message + "\"";
    OutputDebugStringA(line.c_str());
    if (ShownWhileSending(code) && LibraryHooks.SendProgressDialogUp())
      MessageBoxA(nullptr, message.c_str(), "Error.", 0x242010);
  } catch (...) {
    OutputDebugStringA("ReportWarning failed");
  }
}

void ClearWarning() {
  AcquireSRWLockExclusive(&WarningLock);
  Last() = TWarning();
  ReleaseSRWLockExclusive(&WarningLock);
}

TWarning LastWarning() {
  TWarning copy;
  AcquireSRWLockShared(&WarningLock);
  try {
    // A copy that throws leaves the default warning as the answer.
    copy = Last();
  } catch (...) {
  }
  ReleaseSRWLockShared(&WarningLock);
  return copy;
}

void WarnFromException(TRevavaRezErrorCode code, const std::string& section) {
  try {
    TCaughtException caught = CurrentException();
    // For section "SMTP" and message "timeout" the warning reads "[SMTP] timeout".
    ReportWarning(code, caught.IsException ? "[" + section + "] " + caught.Message
                                           : "General '" + section + "' error.");
  } catch (...) {
    OutputDebugStringA("WarnFromException failed");
  }
}

}  // namespace RevavaRez
