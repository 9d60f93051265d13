#pragma once
// Sending one report: its temporary files and attachments, the e-mail and
// web steps with their notifications and retries, the messages and copies
// when it failed, and the SMTP transport with its progress lines. Runs under
// the processing lock, with the working options and the processing's
// report.
#include <cstdint>
#include <string>

#include "core/StringList.h"

namespace RevavaRez {

// "CompressFiles*.tgz" copies kept in the log's folder after failed sends.
constexpr int KeptArchiveCopies = 10;

// The whole sequence; true when every chosen transport sent. The temporary
// files are deleted on every path; what a step raised reaches the caller
// afterwards.
bool SendReport();
// Fills SendState().Attachments: the report's files and the handlers' ones
// that exist, or the archive of them all with SendFlags bit 9.
void PrepareAttachments(bool ForMail);
bool SendByEMail();

// True when at least one recipient got the message; a recipient added
// later whose exchanger cannot be found does not undo that. Each
// recipient's send has one deadline, for the lookup of its mail exchanger
// too.
bool SendSMTP(bool Direct, const std::string& From, const std::string& Server, const TStringList& AttachmentList,
              const TStringList& Attachments, const std::string& Body, const std::string& Subject,
              const std::string& Recipients, const std::string& Password, const std::string& User, uint16_t Port);
// One conversation; false, with the warning, when it failed. The send's
// deadline (SendTimeLimit) counts from Start, a GetTickCount64 tick (0:
// now), and covers the conversation up to the server's last answer.
bool SendSMTPMessage(const std::string& From, const std::string& Server, const TStringList& AttachmentList,
                     const TStringList& Attachments, const std::string& Body, const std::string& Subject,
                     const std::string& Recipient, const std::string& Password, const std::string& User,
                     uint16_t Port, uint64_t Start = 0);

// "Message 2/3: " and the text of the index, for the progress dialog.
std::string SendStatusLine(int TextIndex);

// Deletes the screenshot file, then the crash rule.
void CheckCrashRule();

}  // namespace RevavaRez
