// Failures inside the library itself. They are reported only where someone
// can act on them: in the development environment or under a debugger.
#include <cstdio>

#include "core/ExceptionLog.h"
#include "core/ExceptionObjects.h"
#include "core/Hooks.h"
#include "core/Streams.h"
#include "core/VArev.h"
#include "core/VArevText.h"

namespace RevavaRez {

namespace {

const char* const kLibraryVersion = "5.1.10";
const char* const kBuiltWith = "mingw-w64 g++ " __VERSION__;
const char* const kSupportAddress = "revavarez-bugs@example.com";

// Gives the 32 bytes at the raise address as "$xx " groups, 96 characters in all. It is empty for
// address 0 or when IsReadable refuses the 32 bytes, so the dump itself does not read where
// IsReadable says no.
std::string DumpAt(uintptr_t address) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(address);
  if (address == 0 || !IsReadable(bytes, 32)) return std::string();
  std::string dump;
  for (int i = 0; i < 32; ++i) dump += "$" + HexText(bytes[i], 2) + " ";
  return dump;
}

void ReportInternalError(const std::string& section) {
  TCaughtException caught = CurrentException();
  const std::type_info* classRef = ClassOf(caught.Object);
  // An exception whose class inherits from either name is never reported, even under a debugger.
  if (classRef && (InheritsFromName(classRef, "EAbort") || InheritsFromName(classRef, "EVezavuSocketError")))
    return;
  // The class test comes first, and outside the development environment or a debugger nothing is
  // produced, not even the debug-output line.
  if (!IsIDEHost() && !IsDebuggerAttached()) return;

  // A raise of something that is not an exception object gets this fixed message and an empty
  // class name.
  std::string message = caught.IsException ? caught.Message : "General internal error.";
  std::string className = caught.IsException ? caught.ClassName : std::string();
  uintptr_t address = LibraryHooks.RaiseAddressOf(caught.Object);
  std::string line = "[ERROR] - Section: " + section + " - Address: " + AddressText(address) +
                     " - Message: \"" + message + "\"";
  OutputDebugStringA(line.c_str());

  // LastExcept names the class of the last exception that processing handled, and stays empty when
  // none is known.
  const void* last = LibraryHooks.LastProcessedException();
  // clang-format off
  std::string report = "Version   : " + std::string(kLibraryVersion) +
                       "\r\nDate      : " + MailDate(Now()) +
                       "\r\nOS        : " + WindowsVersionName() +
                       "\r\nRAD       : " + kBuiltWith +
                       "\r\nDump      : " + DumpAt(address) +
                       "\r\nSection   : " + section +
                       "\r\nLastExcept: " + (ClassOf(last) ? ObjectClassName(last) : std::string()) +
                       "\r\nAddress   : $" + AddressText(address) +
                       "\r\nException : " + className +
                       "\r\nMessage   : " + message +
                       "\r\nCall Stack: " + InternalStackText();
  // clang-format on

  std::string file = ChangeFileExt(ModuleFileNameOf(nullptr), ".log");
  // The log takes the module's own file name with .log; when FindUsableFile refuses it, the report
  // is dropped and no question is asked.
  if (!FindUsableFile(file, true, false)) return;
  {
    // fmCreate replaces any earlier report. The stream closes at the brace, so the file is
    // complete before it goes out as an attachment.
    TFileStream stream(file, fmCreate);
    stream.WriteBuffer(report.data(), static_cast<int64_t>(report.size()));
  }
  std::string question = "Error: '" + message +
                         "'\r\n\r\nThis is an internal RevavaRez bug.\r\n"
                         "Do you want to send the bug information to RevavaRez author?";
  if (MessageBoxA(nullptr, question.c_str(), "Probably internal bug", 0x242014) != IDYES) return;
  std::string subject = "RevavaRez " + std::string(kLibraryVersion) + " critical bug.";
  // False means the mail client could not be reached, and the user is then shown the file's path.
  if (LibraryHooks.SendMailWithAttachment(kSupportAddress, subject, subject, file)) return;
  std::string byHand = "The e-mail client could not be reached.\r\nPlease send the file \"" + file +
                       "\" to " + kSupportAddress + " yourself.";
  MessageBoxA(nullptr, byHand.c_str(), "Information", 0x242030);
}

}  // namespace

// Whatever the report itself throws ends here on the debug output, so a failure while reporting
// never reaches the caller.
void InternalErrorHandler(const std::string& section) {
  try {
    ReportInternalError(section);
  } catch (const std::exception& e) {
    OutputDebugStringA(("InternalErrorHandler: " + BoundedWhat(e)).c_str());
  } catch (...) {
    OutputDebugStringA("InternalErrorHandler failed");
  }
}

std::string InternalStackText() {
  std::string text;
  try {
    std::vector<TStackEntryText> stack = LibraryHooks.CurrentThreadStack();
    for (size_t i = 0; i < stack.size(); ++i) {
      const TStackEntryText& e = stack[i];
      // Each line after the first is indented 12 spaces, the length of "Call Stack: ", so the
      // lines stand under the first one.
      if (i > 0) text += std::string(12, ' ');
      // Addresses in lower case here, as the stack lines have always been.
      text += HexText(i, 2) + " $" + LowerCase(AddressText(e.Address)) + " - [" +
              LowerCase(AddressText(e.ModuleHandle)) + "] " + e.ModuleName + " ";
      // An entry without line information shows only its index, address, module handle and module
      // name.
      if (e.Line != 0)
        text += " - " + e.Unit + " - " + e.ClassName + " - " + e.Procedure + " - " + e.LineText;
      text += "\r\n";
    }
  } catch (...) {
  }
  // A throw during the walk leaves the lines built so far, possibly none.
  return text;
}

}  // namespace RevavaRez
