/*
 * Points this Wine prefix's current-user default mail client and its mailto open command at the
 * test doubles built beside the tests. It also builds the environment settings the MAPI double
 * reads, and switches off a system library for one program through Wine's per-program overrides.
 * SetText is the one registry writer all three share: it creates the key if it is missing and
 * writes one string value.
 */
#include "MailDoubles.h"

#include <windows.h>

#include "TestModules.h"

namespace brx_test {

namespace {

const wchar_t kClientName[] = L"Brindolux test mail";

// The stored size counts the terminating null, so "abc" is written as 8 bytes. A null name writes
// the key's default value, as RegisterMailDoubles does for the client name and the command.
bool SetText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY opened;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG result = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  return result == ERROR_SUCCESS;
}

}  // namespace

// The writes run in order and stop at the first one that fails; values already written stay in
// place. The %1 is quoted so the mailto URL reaches the double as a single argument.
bool RegisterMailDoubles() {
  const std::wstring clients = L"SOFTWARE\\Clients\\Mail";
  return SetText(HKEY_CURRENT_USER, clients, nullptr, kClientName) &&
         SetText(HKEY_CURRENT_USER, clients + L"\\" + kClientName, L"DLLPath",
                 TestModulePath(L"brx_mapi_double.dll")) &&
         SetText(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr,
                 L"\"" + TestModulePath(L"brx_mailto_double.exe") + L"\" \"%1\"");
}

std::vector<std::wstring> MapiDoubleSettings(const std::wstring& record, const std::wstring& answer) {
  return {L"BRX_MAPI_RECORD=" + record, L"BRX_MAPI_ANSWER=" + answer};
}

bool DisableSystemDllFor(const std::wstring& programFileName, const std::wstring& dll) {
  // An empty load order disables.
  return SetText(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\" + programFileName + L"\\DllOverrides",
                 dll.c_str(), L"");
}

}  // namespace brx_test
