#pragma once
// Runs of the active test programs that send one report to the test's
// peers, and the reading of what arrived: the mail's attachments and the
// entries of an attached archive.
#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DataBlockBuilder.h"
#include "TestModules.h"

namespace brx_send_test {

extern const wchar_t kConsole[];
extern const wchar_t kWindowed[];

// Options that send by SMTP to the peer on port and nothing else: no
// dialog, no box, no copies, no clipboard.
brx_test::TOptionsImage MailOptions(uint16_t port);

// The program copied into the folder with the options (and the built-in
// texts); empty when the copy failed.
std::wstring SendProgram(brx_test::TTempFolder& folder, const wchar_t* module, brx_test::TOptionsImage image);
// That program run with the arguments.
brx_test::TModuleRun RunSend(brx_test::TTempFolder& folder, const wchar_t* module, brx_test::TOptionsImage image,
                             const std::wstring& arguments);

// The attachments of a mail's text by their file names, decoded.
std::map<std::string, std::string> Attachments(const std::string& message);
// The names and contents of a ".tgz" archive's entries.
std::vector<std::pair<std::string, std::string>> ArchiveEntries(const std::string& archive);

// The names in a folder, sorted; folders end with "\".
std::vector<std::string> FolderNames(const std::wstring& folder);
std::string Narrow(const std::wstring& text);
bool WriteBytes(const std::wstring& path, const std::string& bytes);

}  // namespace brx_send_test
