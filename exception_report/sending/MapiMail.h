#pragma once
// The mail client's transports: Simple MAPI through the default client's
// library, and the shell's mailto command as its fall-back.
#include <cstdint>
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
// Starts the mailto command for Address (recipients separated by "," or
// ";") and waits for the mail program. Recipients, subject and body are
// each encoded for their place in the URL.
bool SendShellMail(const std::string& Address, const std::string& Subject, const std::string& Body);

// How long SendShellMail waits for the mail program to end; a program still
// open then counts as sending. Sending holds the processing lock, so an
// open mail window must not hold up every later report and the program's
// exit. Tests lower it.
constexpr uint32_t kShellMailWait = 5 * 60 * 1000;
void SetShellMailWait(uint32_t milliseconds);

}  // namespace RevavaRez
