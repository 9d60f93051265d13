#pragma once
// Uploads of the report files to a web server: an HTTP(S) form POST or an
// FTP upload, through "wininet.dll" loaded at run time.

namespace RevavaRez {

// The web step of the sending: the attachments of SendState() to
// WebAddress by WebMode, with its notifications, retries and warning.
bool SendByWeb();

}  // namespace RevavaRez
