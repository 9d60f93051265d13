#pragma once
// The tests' stand-ins for the mail client: a Simple MAPI library and a
// mailto command, built beside the test programs. Wine's own hand the mail
// to the host's programs, so every test that can reach either registers
// these first. What they record and answer comes from the environment of
// the run (see MapiDouble.cpp and MailtoDouble.cpp).
#include <string>
#include <vector>

namespace brx_test {

// The current user's default mail client (HKEY_CURRENT_USER
// "SOFTWARE\Clients\Mail") and the mailto command (HKEY_CLASSES_ROOT
// "mailto\shell\open\command") of this prefix, pointing at this tree's
// doubles. Every test writes the same values, so tests running at once do
// not disturb each other; they stay registered. False when the registry
// refused.
bool RegisterMailDoubles();

// The environment settings that make the MAPI double record into the file
// and answer as told ("0", "1", "2"..., "logon-fails", "refuse").
std::vector<std::wstring> MapiDoubleSettings(const std::wstring& record, const std::wstring& answer = L"0");
// Disables a system library for the programs of that file name (Wine's
// per-program overrides, HKEY_CURRENT_USER "Software\Wine\AppDefaults"),
// for tests of its absence. A run's own WINEDLLOVERRIDES cannot do it: Wine
// hands a child the variable of its parent's Unix environment, whatever
// the environment it is given. The name should be one only those tests use.
bool DisableSystemDllFor(const std::wstring& programFileName, const std::wstring& dll);

}  // namespace brx_test
