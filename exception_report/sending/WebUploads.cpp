// The WinInet side of the web uploads: the HTTP(S) form POST and the FTP
// upload, with their time-outs, proxy and error texts.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <random>

#include "core/ProgressStep.h"
#include "core/VArevText.h"
#include "packing/Base64.h"
#include "sending/DeadlineRun.h"
#include "sending/SendTimeLimit.h"
#include "sending/WebTools.h"
#include "sending/WinInet.h"

namespace RevavaRez {

namespace {

constexpr char AgentName[] = "RevavaRez";
constexpr DWORD ChunkSize = 1024;
constexpr DWORD ResponseInfoSize = 3000;
// A status or status text longer than this is no answer to read.
constexpr DWORD QueryLimit = 65536;
// How much of a successful answer's body is read to see it end.
constexpr int64_t AnswerReadLimit = 65536;

std::mutex ProxyLock;
// Never destroyed, like the sending's other state: a background send may
// still read it while the program ends.
TWebProxy& ProxySetting() {
  static auto* proxy = new TWebProxy();
  return *proxy;
}

std::atomic<uint32_t> Timeout{DefaultWebTimeout};

// The calling thread's last error as an upload's code: never 0, which
// would read as success.
int32_t FailureCode() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<int32_t>(error) : ERROR_INTERNET_INTERNAL_ERROR;
}

// Closes its handle when it ends, so that every path closes the handles in
// the reverse order of their opening. Closing may wait on the server (an
// FTP file's reply after its data, the session's QUIT): it runs, like the
// whole exchange, on the upload's own thread, which the caller waits for
// only until the send's deadline.
class TInternetHandle {
 public:
  explicit TInternetHandle(HINTERNET handle) : FHandle(handle) {}
  ~TInternetHandle() {
    if (FHandle) WinInet().InternetCloseHandle(FHandle);
  }
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  HINTERNET Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }
  // Hands the handle over to whoever closes it now.
  HINTERNET Release() {
    HINTERNET handle = FHandle;
    FHandle = nullptr;
    return handle;
  }

 private:
  HINTERNET FHandle;
};

// What an upload's thread shares with the caller that waits for it. Past
// the deadline the caller leaves and abandons it: from then on the thread
// calls none of the caller's callbacks, counts as no progress and stops at
// its next stage; every WinInet handle stays its own, so that none is used
// after another thread closed it (WinInet may give a closed handle's value
// to a later send).
class TUploadRun {
 public:
  TUploadRun(uint64_t deadline, const TUploadProgress& progress) : Deadline(deadline), FProgress(progress) {}
  // Each stage and block of an upload is progress of the report while the
  // caller waits for it.
  void Report(int Kind, int64_t Total, int64_t Position) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FAbandoned) return;
    NoteProgress();
    if (FProgress) FProgress(Kind, Total, Position);
  }
  // A stage without a position of its own (the answer's header came).
  void Beat() {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FAbandoned) NoteProgress();
  }
  // Whether the exchange is to stop: its caller left, or its deadline passed.
  bool Over() {
    std::lock_guard<std::mutex> guard(FLock);
    return FAbandoned || GetTickCount64() >= Deadline;
  }
  void Abandon() {
    TUploadProgress dropped;
    std::lock_guard<std::mutex> guard(FLock);
    FAbandoned = true;
    dropped.swap(FProgress);
  }

  const uint64_t Deadline;
  // Written by the thread before it ends; read by the caller only when it
  // ended in time.
  int32_t Code = ERROR_INTERNET_INTERNAL_ERROR;
  std::string ErrorText;

 private:
  std::mutex FLock;
  bool FAbandoned = false;
  TUploadProgress FProgress;
};
// Holds one load of WinInet for an upload.
class TWinInetLoad {
 public:
  TWinInetLoad() : FLoaded(LoadWinInet()) {}
  ~TWinInetLoad() {
    if (FLoaded) UnloadWinInet();
  }
  TWinInetLoad(const TWinInetLoad&) = delete;
  TWinInetLoad& operator=(const TWinInetLoad&) = delete;
  bool Loaded() const { return FLoaded; }

 private:
  bool FLoaded;
};

// Not every handle takes every time-out (FTP handles may refuse some); a
// refusal leaves WinInet's own.
void SetTimeouts(HINTERNET handle) {
  DWORD value = Timeout.load();
  for (DWORD option :
       {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
    WinInet().InternetSetOptionA(handle, option, &value, sizeof(value));
}

HINTERNET OpenSession(const TWebProxy& proxy) {
  HINTERNET session =
      proxy.Server.empty()
          ? WinInet().InternetOpenA(AgentName, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)
          : WinInet().InternetOpenA(AgentName, INTERNET_OPEN_TYPE_PROXY, proxy.Server.c_str(), "<local>", 0);
  if (session) SetTimeouts(session);
  return session;
}

bool SetTextOption(HINTERNET handle, DWORD option, const std::string& value) {
  return WinInet().InternetSetOptionA(handle, option, const_cast<char*>(value.c_str()),
                                      static_cast<DWORD>(value.size())) != FALSE;
}

bool AddHeader(HINTERNET request, const std::string& header) {
  return WinInet().HttpAddRequestHeadersA(request, header.c_str(), static_cast<DWORD>(header.size()),
                                          HTTP_ADDREQ_FLAG_ADD) != FALSE;
}

// A query that needs more room than the buffer is repeated with the size
// the call reports.
bool QueryText(HINTERNET request, DWORD level, std::string& text) {
  std::string buffer(64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (WinInet().HttpQueryInfoA(request, level, &buffer[0], &size, nullptr)) {
      text.assign(buffer.data(), std::min<size_t>(size, buffer.size()));
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size() || size > QueryLimit)
      return false;
    buffer.assign(size + 1, '\0');
  }
  return false;
}

bool ParseNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = strtol(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

std::string RandomBoundary() {
  std::random_device source;
  std::uniform_int_distribution<int> below(0, 0xFFFE);
  const uint16_t first = uint16_t(below(source)), second = uint16_t(below(source)),
                 third = uint16_t(below(source));
  return FormBoundary(first, second, third);
}

std::string DisplayName(const TStringList& DisplayNames, const TStringList& Paths, int index) {
  return index < DisplayNames.Count() ? DisplayNames[index] : ExtractFileName(Paths[index]);
}

std::string RemoteFolder(const std::string& Folder) {
  std::string remote = Folder;
  if (!remote.empty() && remote.back() != '/') remote += '/';
  return remote;
}

// Everything that goes into USER, PASS and STOR is looked at before the
// session starts: a refused upload sends nothing at all.
std::string FtpRefusal(const std::string& Host, const std::string& Folder, const std::string& User, const std::string& Password,
                       const TStringList& DisplayNames, const TStringList& Paths) {
  std::string refusal = LineFieldRefusal("The host", Host, true);
  if (refusal.empty()) refusal = LineFieldRefusal("The user name", User);
  if (refusal.empty()) refusal = LineFieldRefusal("The password", Password);
  if (refusal.empty()) refusal = LineFieldRefusal("The folder", Folder);
  for (int i = 0; i < Paths.Count() && refusal.empty(); ++i)
    refusal = LineFieldRefusal("The file name", ExtractFileName(DisplayName(DisplayNames, Paths, i)));
  return refusal;
}

// The size of a file that exists; false for a missing one or a folder.
bool ExistingFileSize(const std::string& path, int64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  size = int64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return true;
}

void Report(const TUploadProgress& Progress, int Kind, int64_t Total, int64_t Position) {
  // Each stage and block of an upload is progress of the report.
  NoteProgress();
  if (Progress) Progress(Kind, Total, Position);
}

// Reads the answer's body to its end: 0 when it came whole (or passed the
// bound, past which its end no longer matters), otherwise the code of its
// failure. A body shorter than its announced length was cut off; so was a
// header that ended right after its status line, which WinInet takes for
// an answer without fields: a 200 without a single field counts as none.
int32_t ReadAnswerToItsEnd(TUploadRun& run, HINTERNET request) {
  std::string header;
  if (!QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF, header) || !HeaderHasField(header))
    return ERROR_INTERNET_CONNECTION_ABORTED;
  std::string lengthText;
  long announced = -1;
  if (!QueryText(request, HTTP_QUERY_CONTENT_LENGTH, lengthText) || !ParseNumber(lengthText, announced))
    announced = -1;
  char buffer[ChunkSize];
  int64_t received = 0;
  while (received < AnswerReadLimit) {
    if (run.Over()) return ERROR_INTERNET_TIMEOUT;
    DWORD read = 0;
    if (!WinInet().InternetReadFile(request, buffer, sizeof(buffer), &read)) return FailureCode();
    if (read == 0) break;
    received += read;
  }
  if (received < AnswerReadLimit && announced >= 0 && received < announced)
    return ERROR_INTERNET_CONNECTION_ABORTED;
  return 0;
}

// The end of a POST whose body went: the server's answer decides.
int32_t FinishPost(TUploadRun& run, HINTERNET request, int32_t transferError, std::string& ErrorText) {
  if (!WinInet().HttpEndRequestA(request, nullptr, 0, 0) && transferError == 0) transferError = FailureCode();
  if (run.Over()) return ERROR_INTERNET_TIMEOUT;
  run.Beat();
  std::string statusText;
  long status = 0;
  if (QueryText(request, HTTP_QUERY_STATUS_CODE, statusText) && ParseNumber(statusText, status) && status > 0) {
    if (status != 200) {
      QueryText(request, HTTP_QUERY_STATUS_TEXT, ErrorText);
      return static_cast<int32_t>(status);
    }
    // A status line is not yet an answer: the rest must arrive whole.
    return ReadAnswerToItsEnd(run, request);
  }
  // No status, or 0 for a request that never got an answer: WinInet may
  // report that as a number, and it must not count as sent.
  return transferError != 0 ? transferError : WebStatusNotNumeric;
}

// The POST from opening the session to reading the answer, on handles that
// close when it returns.
int32_t Post(TUploadRun& run, const std::string& Host, const std::string& Path, const std::string& User,
             const std::string& Password, uint16_t Port, bool Secure, const std::string& Body,
             const std::string& Boundary, std::string& ErrorText) {
  const TWinInet& api = WinInet();
  const TWebProxy proxy = WebProxy();
  const int64_t total = static_cast<int64_t>(Body.size());
  TInternetHandle session(OpenSession(proxy));
  if (!session) return FailureCode();
  TInternetHandle connection(
      api.InternetConnectA(session.Get(), Host.c_str(), Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return FailureCode();
  SetTimeouts(connection.Get());
  run.Report(1, total, 0);
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                INTERNET_FLAG_NO_UI;
  if (Secure) flags |= INTERNET_FLAG_SECURE;
  TInternetHandle request(
      api.HttpOpenRequestA(connection.Get(), "POST", Path.c_str(), nullptr, nullptr, nullptr, flags, 0));
  if (!request) return FailureCode();
  SetTimeouts(request.Get());
  if (!AddHeader(request.Get(), "Content-Type: multipart/form-data; boundary=" + Boundary))
    return FailureCode();
  if ((!User.empty() || !Password.empty()) &&
      !AddHeader(request.Get(), "Authorization: Basic " + Base64Encode(User + ":" + Password)))
    return FailureCode();
  if (!proxy.User.empty() && !SetTextOption(request.Get(), INTERNET_OPTION_PROXY_USERNAME, proxy.User))
    return FailureCode();
  if (!proxy.Password.empty() &&
      !SetTextOption(request.Get(), INTERNET_OPTION_PROXY_PASSWORD, proxy.Password))
    return FailureCode();
  INTERNET_BUFFERSA buffers = {};
  buffers.dwStructSize = sizeof(buffers);
  buffers.dwBufferTotal = static_cast<DWORD>(Body.size());
  if (!api.HttpSendRequestExA(request.Get(), &buffers, nullptr, 0, 0)) return FailureCode();

  // The writes and the end of the request tell nothing certain, the answer
  // does. Still, after a failed write the rest would only wait out one
  // time-out each; and their error explains a request without an answer.
  int32_t transferError = 0;
  for (size_t done = 0; done < Body.size();) {
    // A server that takes each chunk slowly lets no write run out of time.
    if (run.Over()) return ERROR_INTERNET_TIMEOUT;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ChunkSize, Body.size() - done));
    DWORD written = 0;
    if (!api.InternetWriteFile(request.Get(), Body.data() + done, chunk, &written)) {
      transferError = FailureCode();
      break;
    }
    done += chunk;
    run.Report(2, total, std::min<int64_t>(total, static_cast<int64_t>(done)));
  }
  return FinishPost(run, request.Get(), transferError, ErrorText);
}

// Writes the whole block; false with the code on a failed or empty write.
bool WriteAll(HINTERNET file, const char* data, DWORD size, int32_t& code) {
  while (size > 0) {
    DWORD written = 0;
    if (!WinInet().InternetWriteFile(file, data, size, &written)) {
      code = FailureCode();
      return false;
    }
    if (written == 0 || written > size) {
      code = ERROR_INTERNET_CONNECTION_ABORTED;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// The last response of the thread, without its line ends; empty when there
// is none.
std::string LastResponse() {
  std::string text(ResponseInfoSize, '\0');
  DWORD error = 0, length = ResponseInfoSize;
  if (!WinInet().InternetGetLastResponseInfoA(&error, &text[0], &length)) return std::string();
  text.resize(std::min<size_t>(strnlen(text.data(), ResponseInfoSize), length));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Whether the reply after a file's data says it was stored (2xx); otherwise
// the reply is the error text. A reply still the STOR's preliminary one
// (1xx), or none, tells nothing: no success either.
bool StoredWhole(std::string& ErrorText) {
  const std::string reply = LastResponse();
  if (reply.size() >= 3 && reply[0] == '2' && isdigit(static_cast<unsigned char>(reply[1])) &&
      isdigit(static_cast<unsigned char>(reply[2])))
    return true;
  ErrorText = reply.empty() || reply[0] == '1' ? WinInetTableText(ERROR_INTERNET_EXTENDED_ERROR) : reply;
  return false;
}

// The FTP session and its files, on handles that close when it returns.
int32_t Store(TUploadRun& run, const std::string& Host, const std::string& Folder, const std::string& User,
              const std::string& Password, uint16_t Port, const TStringList& DisplayNames,
              const TStringList& Paths, int64_t Total, std::string& ErrorText) {
  const TWinInet& api = WinInet();
  TInternetHandle session(OpenSession(WebProxy()));
  if (!session) return FailureCode();
  TInternetHandle connection(api.InternetConnectA(
      session.Get(), Host.c_str(), Port, User.empty() ? nullptr : User.c_str(),
      Password.empty() ? nullptr : Password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
  if (!connection) return FailureCode();
  SetTimeouts(connection.Get());
  run.Report(1, Total, 0);
  const std::string remote = RemoteFolder(Folder);

  char buffer[ChunkSize];
  for (int i = 0; i < Paths.Count(); ++i) {
    if (run.Over()) return ERROR_INTERNET_TIMEOUT;
    int64_t size = 0;
    if (!ExistingFileSize(Paths[i], size)) continue;
    HANDLE local =
        CreateFileA(Paths[i].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Gone since it was counted: as if it had not been there.
    if (local == INVALID_HANDLE_VALUE) continue;
    std::unique_ptr<void, decltype(&CloseHandle)> localFile(local, CloseHandle);
    const std::string name = remote + ExtractFileName(DisplayName(DisplayNames, Paths, i));
    TInternetHandle file(
        api.FtpOpenFileA(connection.Get(), name.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0));
    if (!file) return FailureCode();
    int64_t written = 0;
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(local, buffer, sizeof(buffer), &read, nullptr)) return FailureCode();
      if (read == 0) break;
      if (run.Over()) return ERROR_INTERNET_TIMEOUT;
      int32_t code = 0;
      if (!WriteAll(file.Get(), buffer, read, code)) return code;
      written += read;
      run.Report(2, Total, written);
    }
    // The server's reply after the data is the transfer's status: WinInet
    // reads it when the file closes and keeps it as this thread's last
    // response.
    if (!api.InternetCloseHandle(file.Release())) return FailureCode();
    if (run.Over()) return ERROR_INTERNET_TIMEOUT;
    if (!StoredWhole(ErrorText)) return ERROR_INTERNET_EXTENDED_ERROR;
  }
  return 0;
}

// Nothing an upload meets may leave it as an exception.
template <class F>
int32_t Guarded(F work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Runs the whole exchange, from opening the session to the server's last
// answer and the closing of the handles, on a thread of its own with a load
// of WinInet of its own, and waits for it until the send's deadline: a
// server that trickles its greeting, a reply or its answer a byte at a time
// satisfies every read's time-out of WinInet. The error's text is taken on
// that thread, where WinInet keeps the server's last reply.
int32_t RunUpload(uint64_t Deadline, const TUploadProgress& Progress, std::string& ErrorText,
                  std::function<int32_t(TUploadRun&, std::string&)> Exchange) {
  auto run = std::make_shared<TUploadRun>(Deadline, Progress);
  std::function<void()> work = [run, exchange = std::move(Exchange)] {
    struct TUnload {
      ~TUnload() { UnloadWinInet(); }
    } unload;
    try {
      std::string text;
      const int32_t code = Guarded([&] { return exchange(*run, text); });
      if (code != 0 && text.empty()) text = WinInetErrorText(code);
      run->ErrorText = std::move(text);
      run->Code = code;
    } catch (...) {
      run->Code = ERROR_NOT_ENOUGH_MEMORY;
    }
  };
  if (!LoadWinInet()) return WebNoWinInet;
  bool inTime = false;
  try {
    inTime = RunWithinDeadline(Deadline, std::move(work));
  } catch (...) {
    // Raised only before the work ran: its load is still this one's.
    UnloadWinInet();
    throw;
  }
  if (!inTime) {
    run->Abandon();
    return ERROR_INTERNET_TIMEOUT;
  }
  ErrorText = run->ErrorText;
  return run->Code;
}

}  // namespace

void SetWebProxy(const TWebProxy& Proxy) {
  std::lock_guard<std::mutex> guard(ProxyLock);
  ProxySetting() = Proxy;
}

TWebProxy WebProxy() {
  std::lock_guard<std::mutex> guard(ProxyLock);
  return ProxySetting();
}

void SetWebTimeout(uint32_t Milliseconds) { Timeout = Milliseconds; }

uint32_t WebTimeout() { return Timeout; }

std::string WinInetErrorText(int32_t Code) {
  // The response text is the thread's last one, which may be an earlier
  // exchange's: it explains only the failure that says so.
  if (Code == ERROR_INTERNET_EXTENDED_ERROR && WinInetLoaded()) {
    const std::string text = LastResponse();
    if (!text.empty()) return text;
  }
  return WinInetTableText(Code);
}

int32_t HTTPUpload(const std::string& Host, const std::string& Path, const std::string& User,
                   const std::string& Password, uint16_t Port, bool Secure, const TStringList& FieldValues,
                   const TStringList& FieldNames, const TStringList& DisplayNames, const TStringList& Paths,
                   const TUploadProgress& Progress, std::string& ErrorText) {
  // Through a proxy the host goes into the request line and its header.
  ErrorText = LineFieldRefusal("The host", Host, true);
  if (ErrorText.empty()) ErrorText = LineFieldRefusal("The path", Path, true);
  if (!ErrorText.empty()) return WebFieldRefused;
  TWinInetLoad load;
  if (!load.Loaded()) return WebNoWinInet;
  const int32_t code = Guarded([&] {
    const std::string boundary = RandomBoundary();
    auto body = std::make_shared<const std::string>(
        BuildFormBody(FieldValues, FieldNames, DisplayNames, Paths, boundary));
    Report(Progress, 0, static_cast<int64_t>(body->size()), 0);
    const uint64_t deadline = GetTickCount64() + SendTimeLimit(body->size());
    return RunUpload(deadline, Progress, ErrorText,
                     [=](TUploadRun& run, std::string& text) {
                       return Post(run, Host, Path, User, Password, Port, Secure, *body, boundary, text);
                     });
  });
  if (code != 0 && ErrorText.empty()) ErrorText = WinInetTableText(code);
  return code;
}

int32_t FTPUpload(const std::string& Host, const std::string& Folder, const std::string& User,
                  const std::string& Password, uint16_t Port, const TStringList& DisplayNames,
                  const TStringList& Paths, const TUploadProgress& Progress, std::string& ErrorText) {
  ErrorText.clear();
  if (Paths.Count() == 0) return 0;
  ErrorText = FtpRefusal(Host, Folder, User, Password, DisplayNames, Paths);
  if (!ErrorText.empty()) return WebFieldRefused;
  TWinInetLoad load;
  if (!load.Loaded()) return WebNoWinInet;
  const int32_t code = Guarded([&] {
    int64_t total = 0;
    for (int i = 0; i < Paths.Count(); ++i) {
      int64_t size = 0;
      if (ExistingFileSize(Paths[i], size)) total += size;
    }
    Report(Progress, 0, total, 0);
    const uint64_t deadline = GetTickCount64() + SendTimeLimit(static_cast<uint64_t>(total));
    return RunUpload(deadline, Progress, ErrorText,
                     [=](TUploadRun& run, std::string& text) {
                       return Store(run, Host, Folder, User, Password, Port, DisplayNames, Paths, total, text);
                     });
  });
  if (code != 0 && ErrorText.empty()) ErrorText = WinInetTableText(code);
  return code;
}

}  // namespace RevavaRez
