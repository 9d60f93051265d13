#include "sending/WebTools.h"

#include <cmath>
#include <stdexcept>

#include "core/ExceptionLog.h"
#include "dialog/SendProgress.h"
#include "events/EventChain.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ReportLog.h"
#include "report/ReportFiles.h"
#include "sending/SendState.h"

namespace RevavaRez {

namespace {

constexpr int TextConnecting = 78;
constexpr int TextConnected = 79;
constexpr int TextSending = 80;

const TVezavuModuleOptionsEx& Options() {
  const TLibraryState& library = LibraryState();
  if (!library.Options) throw std::logic_error("The web sending has no options.");
  return *library.Options;
}

// The dialog goes with every try, also one that raised.
class TProgressDialog {
 public:
  TProgressDialog() { StartSendProgress(); }
  ~TProgressDialog() { CloseSendProgress(); }
  TProgressDialog(const TProgressDialog&) = delete;
  TProgressDialog& operator=(const TProgressDialog&) = delete;
};

std::string WarningText(const char* label, int32_t code, const std::string& errorText) {
  std::string text = std::string(label) + " error code: " + std::to_string(code);
  if (code == WebNoWinInet) return text + " - Cannot find the \"wininet.dll\" library.";
  if (!errorText.empty()) return text + " (" + errorText + ")";
  return text;
}

// One try: the code of the upload the mode asks for, with its label and
// warning code.
int32_t UploadOnce(const TVezavuModuleOptionsEx& options, const char*& label, TRevavaRezErrorCode& warning,
                   std::string& errorText) {
  const TStringList& attachments = SendState().Attachments;
  std::string scheme, addressUser, path, host, addressPassword;
  int32_t addressPort = 0;
  // Only the host and path count: the port and the log-in come from their
  // own options.
  ParseWebAddress(options.WebAddress(), scheme, addressUser, addressPort, path, host, addressPassword);
  const uint16_t port = static_cast<uint16_t>(options.WebPortNumber());
  TStringList displayNames;
  for (int i = 0; i < attachments.Count(); ++i) displayNames.Add(AttachmentName(options, attachments[i]));
  const uint8_t mode = options.WebMode();
  if (mode == 1 || mode == 2) {
    const bool secure = mode == 2;
    label = secure ? "HTTPS" : "HTTP";
    warning = secure ? eeWebHTTPSError : eeWebHTTPError;
    RaiseCustomFieldsRequest(CustomFieldsFirst(), CustomFieldsSecond());
    if (attachments.Count() == 0) return 0;
    return HTTPUpload(host, path, options.WebLoginUser(), options.WebLoginPassword(), port, secure,
                      CustomFieldsSecond(), CustomFieldsFirst(), displayNames, attachments, ShowWebProgress,
                      errorText);
  }
  label = "FTP";
  warning = eeWebFTPError;
  return FTPUpload(host, path, options.WebLoginUser(), options.WebLoginPassword(), port, displayNames,
                   attachments, ShowWebProgress, errorText);
}

}  // namespace

void ShowWebProgress(int Kind, int64_t Total, int64_t Position) {
  const TVezavuModuleOptionsEx& options = Options();
  switch (Kind) {
    case 0:
      SetSendProgressPosition(0);
      SetSendProgressText(options.TextAt(TextConnecting));
      break;
    case 1:
      SetSendProgressText(options.TextAt(TextConnected));
      break;
    case 2:
      SetSendProgressText(options.TextAt(TextSending));
      SetSendProgressPosition(
          Total > 0 ? static_cast<int>(std::llround(double(Position) * 100.0 / double(Total))) : 100);
      break;
    default:
      break;
  }
}

bool SendByWeb() {
  TSendState& state = SendState();
  state.Execute = true;
  RaiseActionNotify(acBeforeWeb, state.Execute);
  if (!state.Execute) return false;
  const TVezavuModuleOptionsEx& options = Options();
  bool sent = false;
  do {
    const char* label = "FTP";
    TRevavaRezErrorCode warning = eeWebFTPError;
    std::string errorText;
    int32_t code;
    {
      TProgressDialog progress;
      code = UploadOnce(options, label, warning, errorText);
    }
    sent = code == 0;
    if (!sent) ReportWarning(warning, WarningText(label, code, errorText));
    state.Retry = false;
    if (!sent) RaiseErrorNotify(acAfterWeb, state.Retry);
  } while (state.Retry);
  RaiseActionNotify(acAfterWeb, state.Execute);
  return sent;
}

}  // namespace RevavaRez
