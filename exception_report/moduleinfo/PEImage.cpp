/*
 * Parses a module image's DOS, file and optional headers and its section table into TPEHeaders,
 * reading every field through THModuleStream's checked reads, so a short or unreadable image gives
 * false. ReadPEHeaders is the one parser. IsDLLModule, IsConsoleProgram, CodeRange and
 * IsInExecutableSection each call it afresh and test what it found. ReadSection needs the Image
 * and SectionsOffset that a successful ReadPEHeaders filled in.
 */
#include "moduleinfo/PEImage.h"

#include <cstring>

#include "moduleinfo/ModuleStream.h"

namespace RevavaRez {

namespace {

constexpr uint16_t kPE32Magic = 0x10B;
constexpr uint16_t kPE32PlusMagic = 0x20B;
// Each section table entry is 40 bytes, of which ReadSection copies the name (8 bytes at 0),
// virtual size at 8, virtual address at 12 and flags at 36.
constexpr uint32_t kSectionHeaderSize = 40;

// Seeks to the offset, then asks for exactly sizeof value bytes; false when the stream cannot
// supply them.
template <typename T>
bool ReadAt(THModuleStream& stream, int64_t offset, T& value) {
  stream.SetPosition(offset);
  return stream.ReadChecked(&value, sizeof value);
}

}  // namespace

bool ReadPEHeaders(const void* image, TPEHeaders& headers) {
  // Cleared first, so a false return never leaves fields of an earlier image behind; Image stays
  // null unless every read succeeded.
  headers = TPEHeaders();
  if (image == nullptr) return false;
  THModuleStream stream(image);
  uint16_t mz = 0;
  uint32_t ntOffset = 0, signature = 0;
  if (!ReadAt(stream, 0, mz) || mz != 0x5A4D) return false;
  // Byte 60 holds the offset of the NT headers; an offset above 0x10000000 is refused before any
  // seek to it.
  if (!ReadAt(stream, 60, ntOffset) || ntOffset > 0x10000000) return false;
  if (!ReadAt(stream, ntOffset, signature) || signature != 0x00004550) return false;
  // The file header: machine, sections, date, symbols (2), optional size,
  // characteristics.
  uint8_t file[20];
  stream.SetPosition(ntOffset + 4);
  if (!stream.ReadChecked(file, sizeof file)) return false;
  std::memcpy(&headers.NumberOfSections, file + 2, 2);
  std::memcpy(&headers.SizeOfOptionalHeader, file + 16, 2);
  std::memcpy(&headers.Characteristics, file + 18, 2);
  // The optional header starts after the 4-byte signature and the 20-byte file header.
  const int64_t optional = int64_t(ntOffset) + 24;
  if (!ReadAt(stream, optional, headers.Magic)) return false;
  if (headers.Magic != kPE32Magic && headers.Magic != kPE32PlusMagic) return false;
  // SizeOfCode and BaseOfCode sit at the same places in both forms.
  if (!ReadAt(stream, optional + 4, headers.SizeOfCode) || !ReadAt(stream, optional + 20, headers.BaseOfCode))
    return false;
  // So does the subsystem, past the fields whose width differs.
  if (!ReadAt(stream, optional + 68, headers.Subsystem)) return false;
  // The data directories start 96 bytes in for PE32 and 112 for PE32+, whose wider fields come
  // first. The export entry is read only when the declared optional header reaches its 8 bytes:
  // PE32 needs SizeOfOptionalHeader of at least 104, otherwise ExportRVA and ExportSize stay 0.
  const int64_t directory = optional + (headers.Magic == kPE32Magic ? 96 : 112);
  if (headers.SizeOfOptionalHeader >= directory - optional + 8) {
    if (!ReadAt(stream, directory, headers.ExportRVA) || !ReadAt(stream, directory + 4, headers.ExportSize))
      return false;
  }
  headers.Image = static_cast<const uint8_t*>(image);
  headers.NtOffset = ntOffset;
  headers.SectionsOffset = static_cast<uint32_t>(optional) + headers.SizeOfOptionalHeader;
  return true;
}

bool IsDLLModule(const void* image) {
  TPEHeaders headers;
  return ReadPEHeaders(image, headers) && (headers.Characteristics & IMAGE_FILE_DLL) != 0;
}

bool IsConsoleProgram() {
  TPEHeaders headers;
  return ReadPEHeaders(GetModuleHandleA(nullptr), headers) && headers.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

bool CodeRange(const void* image, uintptr_t& start, uintptr_t& end) {
  TPEHeaders headers;
  if (!ReadPEHeaders(image, headers)) return false;
  start = reinterpret_cast<uintptr_t>(image) + headers.BaseOfCode;
  end = start + headers.SizeOfCode;
  return true;
}

bool ReadSection(const TPEHeaders& headers, uint16_t index, TSectionHeader& section) {
  if (headers.Image == nullptr || index >= headers.NumberOfSections) return false;
  THModuleStream stream(headers.Image);
  uint8_t raw[kSectionHeaderSize];
  // The offset is summed in 64 bits, so index times 40 cannot wrap before the checked read.
  stream.SetPosition(int64_t(headers.SectionsOffset) + int64_t(index) * kSectionHeaderSize);
  if (!stream.ReadChecked(raw, sizeof raw)) return false;
  std::memcpy(section.Name, raw, 8);
  std::memcpy(&section.VirtualSize, raw + 8, 4);
  std::memcpy(&section.VirtualAddress, raw + 12, 4);
  std::memcpy(&section.Characteristics, raw + 36, 4);
  return true;
}

bool IsInExecutableSection(const void* image, uintptr_t address) {
  TPEHeaders headers;
  if (!ReadPEHeaders(image, headers)) return false;
  const uintptr_t base = reinterpret_cast<uintptr_t>(image);
  if (address < base) return false;
  // The address as an offset from the image base, tested against each section's range from
  // VirtualAddress up to VirtualAddress plus VirtualSize, with the end summed in 64 bits.
  const uint64_t rva = address - base;
  for (uint16_t i = 0; i < headers.NumberOfSections; ++i) {
    TSectionHeader section;
    if (!ReadSection(headers, i, section)) return false;
    if (rva < section.VirtualAddress || rva >= uint64_t(section.VirtualAddress) + section.VirtualSize) continue;
    return (section.Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)) != 0;
  }
  // No section holds the address; an image with no sections also ends here.
  return false;
}

}  // namespace RevavaRez
