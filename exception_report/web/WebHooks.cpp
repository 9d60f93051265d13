#include "web/WebHooks.h"

#include <atomic>
#include <cstring>

#include "core/VArev.h"
#include "hooking/HookEngine.h"
#include "hooking/ModuleRoutines.h"
#include "web/ClientRequests.h"
#include "web/ErrorPage.h"
#include "web/WebHost.h"

namespace RevavaRez {

namespace {

using TWriteFile = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using TEntry = DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*);

TWriteFile OriginalWriteFile = nullptr;
std::atomic<TEntry> OriginalEntry{nullptr};

// The request's block is the calling thread's while the entry runs; a
// nested call's leaves the outer one's in place again, and the last one out
// leaves none: the server frees the block once the entry returns. The
// server's write routine that the block came with is the request's own
// (servers differ), and goes back into the block on the way out: a block
// that outlives the entry (an answer still pending) then reaches its server
// without the hook, which knows the request no more.
class TRequestScope {
 public:
  explicit TRequestScope(EXTENSION_CONTROL_BLOCK* block)
      : FBlock(block), FOuter(SetExtensionControlBlock(block)) {
    // A block that comes back through the entry already carries the
    // replacement; saving that would make it call itself. A request the
    // library could not take among those it keeps goes on without the hook.
    if (block != nullptr && block->WriteClient != nullptr && block->WriteClient != &WriteClientHook &&
        ExtensionControlBlock(GetCurrentThreadId()) == block) {
      FServerWrite = block->WriteClient;
      FOuterWrite = SetServerWriteClient(FServerWrite);
      block->WriteClient = &WriteClientHook;
    }
  }
  ~TRequestScope() {
    if (FServerWrite) {
      if (FBlock->WriteClient == &WriteClientHook) FBlock->WriteClient = FServerWrite;
      SetServerWriteClient(FOuterWrite);
    }
    SetExtensionControlBlock(FOuter);
  }
  TRequestScope(const TRequestScope&) = delete;
  TRequestScope& operator=(const TRequestScope&) = delete;

 private:
  EXTENSION_CONTROL_BLOCK* FBlock;
  EXTENSION_CONTROL_BLOCK* FOuter;
  TWriteClient FServerWrite = nullptr;
  TWriteClient FOuterWrite = nullptr;
};

}  // namespace

std::string ClientBytes(const void* buffer, DWORD count) {
  if (buffer == nullptr) return std::string();
  // A client buffer carries no terminating zero: the count bounds the search.
  const void* zero = std::memchr(buffer, 0, count);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - static_cast<const char*>(buffer))
                             : static_cast<size_t>(count);
  return std::string(static_cast<const char*>(buffer), length);
}

BOOL WINAPI WriteFileHook(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped) {
  // The handle first: it is the cheap test, and most writes go elsewhere.
  if (file != nullptr && file == GetStdHandle(STD_OUTPUT_HANDLE) && buffer != nullptr && IsCGIHost()) {
    try {
      KeepProgramPage(std::string(static_cast<const char*>(buffer), bytesToWrite));
    } catch (...) {
    }
  }
  const TWriteFile original = KernelRoutine(OriginalWriteFile, "WriteFile");
  if (original == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return original(file, buffer, bytesToWrite, bytesWritten, overlapped);
}

void InstallWriteFileHook(const std::vector<std::string>& modules) {
  void* found = nullptr;
  // A module that does not import the routine is left as it is.
  HookImportedProcedure(modules, "kernel32.dll", true, found, reinterpret_cast<void*>(&WriteFileHook), "WriteFile");
  if (found != nullptr) OriginalWriteFile = reinterpret_cast<TWriteFile>(found);
}

BOOL WINAPI WriteClientHook(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  if (bytes != nullptr && !ISAPIClientWriting(connection)) {
    // A page that cannot be kept is simply not there later: the write
    // itself must go on.
    try {
      KeepRequestPage(connection, ClientBytes(buffer, *bytes));
    } catch (...) {
    }
  }
  const TWriteClient server = ServerWriteClient(connection);
  if (server == nullptr) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return server(connection, buffer, bytes, reserved);
}

DWORD WINAPI HttpExtensionProcHook(EXTENSION_CONTROL_BLOCK* block) {
  const TRequestScope request(block);
  const TEntry original = OriginalEntry.load();
  return original ? original(block) : DWORD(HSE_STATUS_ERROR);
}

bool InstallHttpExtensionProcHook() {
  void* entry = reinterpret_cast<void*>(GetProcAddress(ThisModule(), "HttpExtensionProc"));
  if (entry == nullptr) return false;
  OriginalEntry = reinterpret_cast<TEntry>(
      HookProcedure(entry, reinterpret_cast<void*>(&HttpExtensionProcHook), "HttpExtensionProc"));
  return true;
}

}  // namespace RevavaRez
