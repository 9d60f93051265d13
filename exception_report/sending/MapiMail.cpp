#include "sending/MapiMail.h"

namespace RevavaRez {

// Placeholders until the mail client's transports are built.
bool SendMAPIMessage(const std::string&, const std::string&, const std::string&, const TStringList&,
                     const TStringList&) {
  return false;
}
bool SendMAPIWithFileText(const std::string&, const std::string&, const std::string&, const std::string&) {
  return false;
}
bool SendShellMail(const std::string&, const std::string&, const std::string&) { return false; }

}  // namespace RevavaRez
