// File, folder, registry and environment helpers: every failure gives an
// empty text, 0 or false.
#include <vector>

#include "core/ExceptionLog.h"
#include "core/VArev.h"
#include "core/VArevText.h"

namespace RevavaRez {

// Reads the last-write time through a one-file search that is closed at once, then turns it into
// local time and the DOS packed form, so seconds come out even; 0 when the file is missing or a
// conversion fails.
TDateTime FileDateOf(const std::string& name) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  FILETIME local;
  WORD date, time;
  if (!FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) ||
      !FileTimeToDosDateTime(&local, &date, &time))
    return 0;
  // The DOS date holds years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
  // bits 0 to 4; the time holds hours, minutes and two-second units, so time 0x6B2F decodes to
  // 13:25:30.
  return EncodeDateTime(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                        (time & 31) * 2);
}

// Rebuilds the full path one component at a time, asking the file system for each component's
// stored name, which replaces a short "~" form.
std::string ExpandLongPath(const std::string& path) {
  if (Pos("~", path) == 0) return path;
  char full[MAX_PATH + 1];
  char* filePart = nullptr;
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, &filePart);
  if (length == 0 || length >= MAX_PATH) return path;
  std::string rest(full, length);
  // The drive part ("C:\" or "\\server\share\") stays as it is.
  size_t start;
  // For "\\srv\sh\a~1" the first backslash after index 2 is at 5 and the next at 8, so the
  // components start at 9.
  if (rest.compare(0, 2, "\\\\") == 0) {
    start = rest.find('\\', 2);
    start = start == std::string::npos ? rest.size() : rest.find('\\', start + 1);
    start = start == std::string::npos ? rest.size() : start + 1;
  } else {
    start = rest.size() >= 3 && rest[1] == ':' ? 3 : 0;
  }
  std::string result = rest.substr(0, start);
  while (start < rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    std::string component = rest.substr(start, end - start);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((result + component).c_str(), &found);
    // The first component that cannot be found ends the walk: it and every later one are kept as
    // the full path wrote them.
    if (search == INVALID_HANDLE_VALUE) return result + rest.substr(start);
    FindClose(search);
    result += found.cFileName;
    if (end < rest.size()) result += '\\';
    // After the last component, end equals the size, so start passes it and the loop stops.
    start = end + 1;
  }
  return result;
}

std::string ReadRegistryText(HKEY root, const std::string& key, const std::string& valueName) {
  // A leading backslash is dropped because the key is opened relative to root.
  std::string path = key.compare(0, 1, "\\") == 0 ? key.substr(1) : key;
  HKEY opened;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::string();
  std::string text;
  DWORD type = 0, size = 0;
  // The first query asks only for the size; a value that is empty or larger than 0x100000 bytes
  // gives empty text.
  if (RegQueryValueExA(opened, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      size > 0 && size <= 0x100000) {
    std::vector<char> buffer(size);
    if (RegQueryValueExA(opened, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) == ERROR_SUCCESS) {
      // The second query may report a smaller size than the first; the copy never reads past the
      // buffer.
      text.assign(buffer.data(), size <= buffer.size() ? size : buffer.size());
      // Only a terminating zero is dropped: a value stored without one keeps
      // its last character.
      if (!text.empty() && text.back() == '\0') text.pop_back();
    }
  }
  RegCloseKey(opened);
  return text;
}

bool CanWriteFile(const std::string& name) {
  // Existence is taken before the open because OPEN_ALWAYS creates a missing file; only such a
  // created probe is deleted again, and an existing file is opened without being truncated.
  bool existed = GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  if (!existed) DeleteFileA(name.c_str());
  return true;
}

bool CanReadFile(const std::string& name) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::string EnvironmentText(const std::string& name) {
  char buffer[1024];
  DWORD length = GetEnvironmentVariableA(name.c_str(), buffer, sizeof buffer);
  // A longer value answers its needed size and leaves the buffer as it was.
  if (length == 0 || length >= sizeof buffer) return std::string();
  return std::string(buffer, length);
}

std::string ProfileFolder() {
  std::string folder = EnvironmentText("UserProfile");
  // Without the variable, the root of the current drive stands in.
  return folder.empty() ? "\\" : folder;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FullPathOf(const std::string& name) {
  char buffer[MAX_PATH + 1];
  const DWORD length = GetFullPathNameA(name.c_str(), sizeof buffer, buffer, nullptr);
  return length == 0 || length >= sizeof buffer ? name : std::string(buffer, length);
}

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {
bool EnsureFolder(const std::string& folder) {
  // The second test covers a folder that appeared after the first one and made CreateDirectoryA
  // fail; only the last level is created, so its parent must exist.
  return FolderExists(folder) || CreateDirectoryA(folder.c_str(), nullptr) || FolderExists(folder);
}
}  // namespace

bool FindUsableFile(std::string& name, bool moduleFolder, bool readOnly) {
  auto usable = [readOnly](const std::string& candidate) {
    return readOnly ? CanReadFile(candidate) : CanWriteFile(candidate);
  };
  // Example: a log at "C:\Prog\x.log" that cannot be written becomes "<profile>\RevavaRez\x.log",
  // or "<profile>\RevavaRez\App\x.log" with moduleFolder for a program App.exe; name changes only
  // on success.
  if (usable(name)) return true;
  std::string folder = ProfileFolder() + "\\RevavaRez";
  if (!EnsureFolder(folder)) return false;
  if (moduleFolder) {
    folder += "\\" + ChangeFileExt(ExtractFileName(ModuleFileNameOf(nullptr)), "");
    if (!EnsureFolder(folder)) return false;
  }
  std::string candidate = folder + "\\" + ExtractFileName(name);
  if (!usable(candidate)) return false;
  name = candidate;
  return true;
}

std::string LogFilePath(const std::string& logLocation, const std::string& moduleFileName, uint8_t logFlags,
                        const std::string& name) {
  return LogFilePathFor(logLocation, moduleFileName, logFlags, SafeComputerName(), name);
}

}  // namespace RevavaRez
