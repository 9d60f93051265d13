#pragma once
// Readable memory that ends right before a page that cannot be read, for
// readers that must stop at the end of what they may read.
#include <windows.h>

#include <cstddef>

namespace brx_test {

class TNoAccessPage {
 public:
  // At least that many readable bytes, in whole pages.
  explicit TNoAccessPage(size_t readable = 1) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    const size_t size = (readable + page - 1) / page * page;
    FStart = static_cast<char*>(VirtualAlloc(nullptr, size + page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    if (FStart && VirtualProtect(FStart + size, page, PAGE_NOACCESS, &old)) FEnd = FStart + size;
  }
  ~TNoAccessPage() {
    if (FStart) VirtualFree(FStart, 0, MEM_RELEASE);
  }
  TNoAccessPage(const TNoAccessPage&) = delete;
  TNoAccessPage& operator=(const TNoAccessPage&) = delete;

  bool Ready() const { return FEnd != nullptr; }
  char* Start() const { return FStart; }
  // The first byte that cannot be read.
  char* End() const { return FEnd; }

 private:
  char* FStart = nullptr;
  char* FEnd = nullptr;
};

}  // namespace brx_test
