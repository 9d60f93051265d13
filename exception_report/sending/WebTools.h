#pragma once
// Uploads of the report files to a web server: an HTTP(S) form POST or an
// FTP upload, through "wininet.dll" loaded at run time.
#include <cstdint>
#include <functional>
#include <string>

#include "core/StringList.h"
#include "sending/WebForm.h"

namespace RevavaRez {

// Kind 0 before connecting, 1 connected, 2 after each written chunk of
// 1024 bytes, with the bytes in all and those written so far (of the
// current file for FTP).
using TUploadProgress = std::function<void(int Kind, int64_t Total, int64_t Position)>;

// The proxy the uploads go through; all empty (the system's own setting)
// until set.
struct TWebProxy {
  std::string Server;
  std::string User;
  std::string Password;
};
void SetWebProxy(const TWebProxy& Proxy);
TWebProxy WebProxy();

// The connect, send and receive time-out of every internet handle, so that
// a server that stalls cannot hold the sending (and the processing lock)
// for good.
constexpr uint32_t DefaultWebTimeout = 30000;
void SetWebTimeout(uint32_t Milliseconds);
uint32_t WebTimeout();

// The codes an upload answers besides WinInet's and the system's own.
constexpr int32_t WebNoWinInet = -1;
constexpr int32_t WebStatusNotNumeric = 0x7FFFFFFF;
// A path, log-in or file name that would break its request or command line
// (the system's "invalid parameter"): nothing is sent, and the error text
// says which.
constexpr int32_t WebFieldRefused = 87;

// For WinInet's "extended error" the server's last response text; the
// table's text of the code otherwise and without one; empty for a code
// without a row.
std::string WinInetErrorText(int32_t Code);

// POSTs the fields and files as "multipart/form-data" to Host and Path. 0
// when the server answered 200 and its answer arrived whole; otherwise
// WebNoWinInet, WebStatusNotNumeric, WebFieldRefused (a path with a control
// character or a space: nothing is sent), a WinInet or system error code or
// the HTTP status, with ErrorText. Nothing is raised. Past its SendTimeLimit
// (the body, the server's answer and the closing of the handles all count)
// the upload ends with ERROR_INTERNET_TIMEOUT.
int32_t HTTPUpload(const std::string& Host, const std::string& Path, const std::string& User,
                   const std::string& Password, uint16_t Port, bool Secure, const TStringList& FieldValues,
                   const TStringList& FieldNames, const TStringList& DisplayNames, const TStringList& Paths,
                   const TUploadProgress& Progress, std::string& ErrorText);
// Stores each existing file in Folder under the file part of its display
// name, in passive mode; stops at the first file that cannot be stored
// whole. A file counts as stored when the server's reply after its data
// says so; any other reply is ERROR_INTERNET_EXTENDED_ERROR with the
// reply as ErrorText. A log-in, folder or file name with a control
// character is WebFieldRefused, and nothing is sent. Other codes as for
// HTTPUpload, the time limit from the files' sizes; 0 for no paths.
int32_t FTPUpload(const std::string& Host, const std::string& Folder, const std::string& User,
                  const std::string& Password, uint16_t Port, const TStringList& DisplayNames,
                  const TStringList& Paths, const TUploadProgress& Progress, std::string& ErrorText);

// The uploads' progress in the send-progress dialog: the connection texts
// and the bar in percent.
void ShowWebProgress(int Kind, int64_t Total, int64_t Position);

// The web step of the sending: the attachments of SendState() to
// WebAddress by WebMode, with its notifications, retries and warning.
bool SendByWeb();

}  // namespace RevavaRez
