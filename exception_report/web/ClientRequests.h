#pragma once
// The ISAPI requests in progress, one per thread inside the extension's
// entry, and what belongs to each: its control block, its connection, the
// server's write routine it was given, whether the library is writing its
// page to it, and the last bytes it wrote (its page). A server calls the
// entry from many threads at once: nothing of one request is another's.
// Also the page a CGI program wrote to its standard output, its one client.
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <string>

namespace RevavaRez {

using TWriteClient = BOOL(WINAPI*)(HCONN, LPVOID, LPDWORD, DWORD);

// The control block of the request the calling thread serves, kept by the
// extension's entry hook: set on the way in, the one before (an outer call's,
// or none) given back, which the hook sets again on the way out. A block
// belongs to its thread's request only: the server frees it once the entry
// returns, and other threads serve other requests. Setting none ends the
// thread's request, with its page.
EXTENSION_CONTROL_BLOCK* SetExtensionControlBlock(EXTENSION_CONTROL_BLOCK* block);
// The block of the request that thread serves; null when it serves none.
EXTENSION_CONTROL_BLOCK* ExtensionControlBlock(DWORD thread);

// The server's own write routine for the calling thread's request (the one
// its block came with); the one before is given back.
TWriteClient SetServerWriteClient(TWriteClient routine);
// The server's routine of the request on that connection, the calling
// thread's own first; null when no request in progress has it.
TWriteClient ServerWriteClient(HCONN connection);

// Set while the library writes its own page to the request that thread
// serves, so that the write-client hook lets the write through unkept.
class TClientWriting {
 public:
  explicit TClientWriting(DWORD thread);
  ~TClientWriting();
  TClientWriting(const TClientWriting&) = delete;
  TClientWriting& operator=(const TClientWriting&) = delete;

 private:
  void* FSlot;
};
// Whether the library is writing its page to the request on that connection.
bool ISAPIClientWriting(HCONN connection);

// Keeps the bytes as the page of the request on that connection; nothing
// when none is in progress or its page cannot be had at once.
void KeepRequestPage(HCONN connection, std::string bytes) noexcept;
// Keeps the bytes as the CGI program's page.
void KeepProgramPage(std::string bytes) noexcept;
// A copy of the page of the request that thread serves; the CGI program's
// page when it serves none. Empty when it cannot be had at once or copied.
std::string RequestPage(DWORD thread);

}  // namespace RevavaRez
