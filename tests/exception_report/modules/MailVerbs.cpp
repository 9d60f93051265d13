// The mail client's transport in an active test module, whose environment
// the test chooses:
//   mapi SENDFLAGS ADDRESSES SUBJECT BODY LIST ATTACHMENTS REPORT
// SENDFLAGS (decimal) become the library's option.
// LIST and ATTACHMENTS hold file names separated by "|"; "\t", "\r" and
// "\n" in SUBJECT and BODY stand for those characters. The report gets
// "sent=0|1 warning=CODE:MESSAGE".
#include <windows.h>

#include <string>

#include "TestModuleDriver.h"
#include "core/ExceptionLog.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "sending/MapiMail.h"

namespace brx_test_module {

namespace {

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += static_cast<char>(c);
  return narrow;
}

std::string Unescaped(const std::wstring& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size()) {
      const wchar_t next = text[i + 1];
      if (next == L't' || next == L'r' || next == L'n') {
        plain += next == L't' ? '\t' : next == L'r' ? '\r' : '\n';
        ++i;
        continue;
      }
    }
    plain += static_cast<char>(text[i]);
  }
  return plain;
}

RevavaRez::TStringList Files(const std::wstring& names) {
  RevavaRez::TStringList list;
  const std::string text = Narrow(names);
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const size_t end = text.find('|', start);
    list.Add(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return list;
}

}  // namespace

int RunMailVerbs(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 8 || arguments[0] != L"mapi") return kNotMyVerb;
  RevavaRez::TLibraryState& state = RevavaRez::LibraryState();
  if (!state.Active || !state.Options) return WriteReport(arguments[7], "inactive") ? 0 : 3;
  state.Options->SetSendFlags(static_cast<uint16_t>(std::stoul(arguments[1])));
  RevavaRez::ClearWarning();
  const bool sent =
      RevavaRez::SendMAPIMessage(Narrow(arguments[2]), Unescaped(arguments[3]), Unescaped(arguments[4]),
                                 Files(arguments[5]), Files(arguments[6]));
  const RevavaRez::TWarning warning = RevavaRez::LastWarning();
  return WriteReport(arguments[7], std::string("sent=") + (sent ? "1" : "0") + " warning=" +
                                       RevavaRez::ErrorCodeName(warning.Code) + ":" + warning.Message)
             ? 0
             : 3;
}

}  // namespace brx_test_module
