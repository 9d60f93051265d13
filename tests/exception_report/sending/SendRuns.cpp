#include "SendRuns.h"

#include <algorithm>

#include "core/Streams.h"
#include "core/Texts.h"
#include "packing/Base64.h"
#include "packing/TGZWriter.h"

namespace brx_send_test {

const wchar_t kConsole[] = L"brx_test_module_console.exe";
const wchar_t kWindowed[] = L"brx_test_module_windowed.exe";

brx_test::TOptionsImage MailOptions(uint16_t port) {
  brx_test::TOptionsImage image;
  image.MailMode = 2;
  image.MailServer = "127.0.0.1";
  image.MailPort = port;
  image.MailFrom = "reporter@brx.test";
  image.MailRecipients = "support@brx.test";
  image.MailSubjectLine = "Report";
  image.MailBody = "Body";
  image.DialogFlags = 0;
  image.SendFlags = 0;
  image.BehaviourFlags = 0;
  return image;
}

std::wstring SendProgram(brx_test::TTempFolder& folder, const wchar_t* module, brx_test::TOptionsImage image) {
  // The block carries the built-in texts, as a built program's does.
  for (int i = 0; i < RevavaRez::kTextCount; ++i)
    if (image.Texts[static_cast<size_t>(i)].empty()) image.Texts[static_cast<size_t>(i)] = RevavaRez::TextAt(i);
  return brx_test::ActiveCopy(folder, module, image);
}

brx_test::TModuleRun RunSend(brx_test::TTempFolder& folder, const wchar_t* module, brx_test::TOptionsImage image,
                             const std::wstring& arguments) {
  const std::wstring exe = SendProgram(folder, module, image);
  if (exe.empty()) return {};
  return brx_test::RunTestModule(exe, arguments);
}

std::map<std::string, std::string> Attachments(const std::string& message) {
  std::map<std::string, std::string> found;
  const std::string key = "        filename=\"";
  for (size_t at = message.find(key); at != std::string::npos; at = message.find(key, at)) {
    at += key.size();
    const size_t nameEnd = message.find("\"\r\n\r\n", at);
    if (nameEnd == std::string::npos) break;
    const std::string name = message.substr(at, nameEnd - at);
    const size_t data = nameEnd + 5;
    const size_t end = message.find("\r\n--=_", data);
    std::string text = message.substr(data, end == std::string::npos ? std::string::npos : end - data);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    found[name] = RevavaRez::Base64Decode(text);
    at = data;
  }
  return found;
}

std::vector<std::pair<std::string, std::string>> ArchiveEntries(const std::string& archive) {
  std::vector<std::pair<std::string, std::string>> entries;
  RevavaRez::TMemoryStream tar;
  if (!RevavaRez::GZipInflate(archive.data(), archive.size(), tar)) return entries;
  const auto* bytes = reinterpret_cast<const char*>(tar.Memory());
  const size_t size = static_cast<size_t>(tar.Size());
  for (size_t at = 0; at + 512 <= size && bytes[at] != '\0';) {
    const std::string name(bytes + at, strnlen(bytes + at, 100));
    const size_t length = std::stoul(std::string(bytes + at + 124, 11), nullptr, 8);
    if (at + 512 + length > size) break;
    entries.emplace_back(name, std::string(bytes + at + 512, length));
    at += 512 + (length + 511) / 512 * 512;
  }
  return entries;
}

std::vector<std::string> FolderNames(const std::wstring& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(Narrow(name) + ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

}  // namespace brx_send_test
