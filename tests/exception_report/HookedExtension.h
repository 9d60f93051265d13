#pragma once
// A loaded active copy of the test extension whose entry the library's hook
// takes (brx_test_module_isapi_hooked.dll).
#include <windows.h>
// After windows.h, which it needs.
#include <httpext.h>

#include <string>

#include "TestModules.h"

namespace brx_test {

class THookedExtension {
 public:
  using TEntry = DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*);

  explicit THookedExtension(const TTempFolder& folder) {
    const std::wstring copy = folder.Path() + L"\\brx_test_module_isapi_hooked.dll";
    if (!MakeActiveCopy(TestModulePath(L"brx_test_module_isapi_hooked.dll"), copy)) return;
    FModule = LoadLibraryW(copy.c_str());
    if (FModule)
      FEntry = reinterpret_cast<TEntry>(reinterpret_cast<void*>(GetProcAddress(FModule, "HttpExtensionProc")));
  }
  ~THookedExtension() {
    if (FModule) FreeLibrary(FModule);
  }
  THookedExtension(const THookedExtension&) = delete;
  THookedExtension& operator=(const THookedExtension&) = delete;

  HMODULE Module() const { return FModule; }
  // Null when the copy could not be made or loaded.
  TEntry Entry() const { return FEntry; }

 private:
  HMODULE FModule = nullptr;
  TEntry FEntry = nullptr;
};

}  // namespace brx_test
