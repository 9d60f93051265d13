#pragma once
// The mail client's transports: Simple MAPI through the default client's
// library, and the shell's mailto command as its fall-back.
#include <string>

#include "core/StringList.h"

namespace RevavaRez {

// Sends Body to Addresses (split at "," and ";") with the files of
// Attachments and AttachmentList; false, with a warning, when the mail
// client's library cannot send.
bool SendMAPIMessage(const std::string& Addresses, const std::string& Subject, const std::string& Body,
                     const TStringList& AttachmentList, const TStringList& Attachments);
// SendMAPIMessage with the files named in FilesText (split at "," and ";").
bool SendMAPIWithFileText(const std::string& Addresses, const std::string& Subject, const std::string& Body,
                          const std::string& FilesText);
// Starts the mailto command for Address and waits for the mail program.
bool SendShellMail(const std::string& Address, const std::string& Subject, const std::string& Body);

}  // namespace RevavaRez
