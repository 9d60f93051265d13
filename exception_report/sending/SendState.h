#pragma once
// What one report's sending shares between its steps and transports: one
// set per process, used only under the processing lock (a background send
// holds it for the whole sequence).
#include <cstdint>
#include <string>

#include "core/StringList.h"

namespace RevavaRez {

// SendFlags bit 0: the progress dialog and the mail client's own send
// dialog are shown.
constexpr uint16_t kSendShowDialogs = 0x0001;

struct TSendState {
  // The files to send (full paths); PrepareAttachments fills it.
  TStringList Attachments;
  // The action notification's "go on" and the error notification's
  // "try again".
  bool Execute = true;
  bool Retry = false;
  // Shown in the progress dialog's status lines ("Message 2/3: ...").
  int CurrentRecipient = 0;
  int RecipientCount = 0;
};

TSendState& SendState();

}  // namespace RevavaRez
