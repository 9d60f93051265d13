#pragma once
// "wininet.dll" loaded at run time: the library must work, and report the
// failure, where WinInet is missing. Loads are counted, so uploads on
// several threads share one loaded library.
#include <windows.h>
#include <wininet.h>

namespace RevavaRez {

// The sixteen entry points, valid between a successful LoadWinInet and the
// matching UnloadWinInet.
struct TWinInet {
  decltype(&::InternetOpenA) InternetOpenA;
  decltype(&::InternetConnectA) InternetConnectA;
  decltype(&::HttpOpenRequestA) HttpOpenRequestA;
  decltype(&::HttpAddRequestHeadersA) HttpAddRequestHeadersA;
  decltype(&::HttpSendRequestA) HttpSendRequestA;
  decltype(&::HttpSendRequestExA) HttpSendRequestExA;
  decltype(&::InternetWriteFile) InternetWriteFile;
  decltype(&::HttpEndRequestA) HttpEndRequestA;
  decltype(&::HttpQueryInfoA) HttpQueryInfoA;
  decltype(&::InternetCloseHandle) InternetCloseHandle;
  decltype(&::InternetSetOptionA) InternetSetOptionA;
  decltype(&::FtpOpenFileA) FtpOpenFileA;
  decltype(&::InternetGetLastResponseInfoA) InternetGetLastResponseInfoA;
  decltype(&::InternetOpenUrlA) InternetOpenUrlA;
  decltype(&::InternetReadFile) InternetReadFile;
  decltype(&::InternetGetConnectedState) InternetGetConnectedState;
};

// Loads the library and looks up every entry point; false, with nothing
// left loaded, when the library or one of them is missing.
bool LoadWinInet();
// Gives one successful load back; the last frees the library.
bool UnloadWinInet();
// The entry points; only while a load is held.
const TWinInet& WinInet();
// Whether a load is held (by any thread).
bool WinInetLoaded();

}  // namespace RevavaRez
