#include "sending/WebForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/VArevText.h"

namespace RevavaRez {

namespace {

bool IsPlainName(const std::string& text) {
  for (char c : text)
    if (!(('0' <= c && c <= '9') || ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || c == '-' || c == '.'))
      return false;
  return true;
}

bool IsDigit(char c) { return '0' <= c && c <= '9'; }

// Takes what stands before the first Delimiter off Text, with the delimiter,
// when it is a plain name; otherwise the text stays and the part is empty.
std::string CutPrefix(std::string& Text, const std::string& Delimiter) {
  const size_t at = Text.find(Delimiter);
  if (at == std::string::npos || !IsPlainName(Text.substr(0, at))) return std::string();
  std::string prefix = Text.substr(0, at);
  Text.erase(0, at + Delimiter.size());
  return prefix;
}

// Appends the file's bytes; false, leaving Body as it was, when the file
// cannot be read whole.
bool AppendFile(const std::string& Path, std::string& Body) {
  std::ifstream file(Path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || !file.seekg(0)) return false;
  const size_t start = Body.size();
  Body.resize(start + static_cast<size_t>(size));
  if (size > 0 && !file.read(&Body[start], size)) {
    Body.resize(start);
    return false;
  }
  return true;
}

const char* const WinInetErrors[] = {
    "12002 The request has timed out.",
    "12003 An extended error was returned from the server.",
    "12004 An internal error has occurred.",
    "12005 The URL is invalid.",
    "12006 The URL scheme could not be recognized, or is not supported.",
    "12007 The server name could not be resolved.",
    "12013 User name incorrect.",
    "12014 Password incorrect.",
    "12015 Log on request failed.",
    "12016 The requested operation is invalid.",
    "12020 The request cannot be made via a proxy.",
    "12028 The requested item could not be located.",
    "12029 The attempt to connect to the server failed.",
    "12030 The connection with the server has been terminated.",
    "12031 The connection with the server has been reset.",
    "12033 The request to the proxy was invalid.",
    "12037 SSL certificate date is bad.",
    "12038 SSL certificate host name field is incorrect.",
    "12039 The application is moving from a non-SSL to an SSL connection because of a redirect.",
    "12040 The application is moving from an SSL to an non-SSL connection because of a redirect.",
    "12041 The content is not entirely secure.",
    "12042 The application is posting and attempting to change multiple lines of text on a server that "
    "is not secure.",
    "12043 The application is posting data to a server that is not secure.",
    "12044 The server is requesting client authentication.",
    "12045 The function is unfamiliar with the Certificate Authority that generated the server's "
    "certificate.",
    "12052 The data being submitted to an SSL connection is being redirected to a non-SSL connection.",
    "12055 The SSL certificate contains errors.",
    "12111 FTP session aborted.",
    "12112 Passive mode is not available on the server.",
    "12133 The end of the data has been reached.",
    "12150 The requested header could not be located.",
    "12151 The server did not return any headers.",
    "12152 The server response could not be parsed.",
    "12153 The supplied header is invalid.",
    "12160 The HTTP request was not redirected.",
    "12161 The HTTP cookie requires confirmation.",
    "12162 The HTTP cookie was declined by the server.",
    "12163 The Internet connection has been lost.",
    "12164 The Web site or server indicated is unreachable.",
    "12165 The designated proxy server cannot be reached.",
    "12166 There was an error in the automatic proxy configuration script.",
    "12167 The automatic proxy configuration script could not be downloaded.",
    "12168 The redirection requires user confirmation.",
    "12169 SSL certificate is invalid.",
    "12170 SSL certificate was revoked.",
    "12171 The function failed due to a security check.",
};
static_assert(sizeof(WinInetErrors) / sizeof(WinInetErrors[0]) == 46, "every row of the table");

}  // namespace

bool ParseWebAddress(const std::string& Address, std::string& Scheme, std::string& User, int32_t& Port,
                     std::string& Path, std::string& Host, std::string& Password) {
  Scheme.clear();
  User.clear();
  Path.clear();
  Host.clear();
  Password.clear();
  Port = 0;
  std::string text = Trim(Address);
  if (text.empty() || text.back() != '/') text += '/';
  const size_t end = text.size() - 1;
  size_t digits = end;
  while (digits > 0 && IsDigit(text[digits - 1])) --digits;
  if (digits < end && digits > 0 && text[digits - 1] == ':') {
    const std::string portText = text.substr(digits, end - digits);
    errno = 0;
    const long long value = strtoll(portText.c_str(), nullptr, 10);
    if (errno != 0 || value > INT32_MAX) return false;
    Port = static_cast<int32_t>(value);
    text.erase(digits - 1, end - digits + 1);
  }
  Scheme = CutPrefix(text, "://");
  User = CutPrefix(text, ":");
  Password = CutPrefix(text, "@");
  Host = CutPrefix(text, "/");
  if (!text.empty()) Path = text.substr(0, text.size() - 1);
  return true;
}

std::string FormBoundary(uint16_t First, uint16_t Second, uint16_t Third) {
  return std::string(27, '-') + HexText(First, 4) + HexText(Second, 4) + HexText(Third, 4);
}

std::string BuildFormBody(const TStringList& FieldValues, const TStringList& FieldNames,
                          const TStringList& DisplayNames, const TStringList& Paths,
                          const std::string& Boundary) {
  std::string body;
  const int fields = std::min(FieldNames.Count(), FieldValues.Count());
  for (int i = 0; i < fields; ++i)
    body += "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"" + FormNameText(FieldNames[i]) +
            "\";\r\n\r\n" +
            FieldValues[i] + "\r\n";
  for (int i = 0; i < Paths.Count(); ++i) {
    const std::string& path = Paths[i];
    if (path.empty()) continue;
    const std::string name = i < DisplayNames.Count() ? DisplayNames[i] : ExtractFileName(path);
    const size_t start = body.size();
    body += "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"rr_upload_file_" +
            std::to_string(i) + "\"; filename=\"" + FormNameText(name) +
            "\";\r\nContent-Type: application/octet-stream\r\n\r\n";
    if (!AppendFile(path, body)) {
      // A missing file keeps its number free.
      body.resize(start);
      continue;
    }
    body += "\r\n";
  }
  body += "--" + Boundary + "--\r\n";
  return body;
}

std::string FormNameText(const std::string& Name) {
  std::string text;
  text.reserve(Name.size());
  for (char c : Name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || c == '"')
      text += "%" + HexText(byte, 2);
    else
      text += c;
  }
  return text;
}

std::string LineFieldRefusal(const char* What, const std::string& Value, bool NoSpace) {
  for (char c : Value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return std::string(What) + " holds a control character.";
    if (NoSpace && c == ' ') return std::string(What) + " holds a space.";
  }
  return std::string();
}

bool HeaderHasField(const std::string& RawHeader) {
  size_t line = RawHeader.find("\r\n");
  while (line != std::string::npos) {
    line += 2;
    const size_t end = RawHeader.find("\r\n", line);
    if (end == std::string::npos) return false;
    const size_t colon = RawHeader.find(':', line);
    if (colon != std::string::npos && colon > line && colon < end) return true;
    line = end;
  }
  return false;
}

std::string WinInetTableText(int32_t Code) {
  const std::string code = std::to_string(Code);
  if (code.size() != 5) return std::string();
  for (const char* row : WinInetErrors)
    if (code.compare(0, 5, row, 5) == 0) return row + 6;
  return std::string();
}

}  // namespace RevavaRez
