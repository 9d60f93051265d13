#pragma once
// What a web host's program writes to its client, kept as its page: a CGI
// program's standard output through the "WriteFile" hook, each ISAPI
// request's client writes, as that request's own, through the entry's hook.
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <string>
#include <vector>

namespace RevavaRez {

// WriteFile's own signature. Always calls kernel32's routine.
BOOL WINAPI WriteFileHook(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped);
// Hooks kernel32.dll's "WriteFile" in the modules of those names (one not
// loaded, or not importing it, is skipped), after EHookInit; the hooking
// engine's shut-down undoes it.
void InstallWriteFileHook(const std::vector<std::string>& modules);

// The ISAPI entry's replacement: keeps the control block as the calling
// thread's for the call, puts the write-client replacement in its place
// (the server's own routine goes back into the block on the way out), then
// runs the original entry.
DWORD WINAPI HttpExtensionProcHook(EXTENSION_CONTROL_BLOCK* block);
// Keeps at most the bytes given, up to a zero among them, as the page of
// the request on that connection, unless the library writes its own page
// to it; then calls that request's server routine. A connection of no
// request in progress is refused (ERROR_INVALID_FUNCTION).
BOOL WINAPI WriteClientHook(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD reserved);
// Code-hooks this module's "HttpExtensionProc" export, when it has one,
// after EHookInit. False when it has none; the engine's errors reach the
// caller.
bool InstallHttpExtensionProcHook();

// The bytes a write-client call keeps: at most count, stopping at a zero.
std::string ClientBytes(const void* buffer, DWORD count);

}  // namespace RevavaRez
