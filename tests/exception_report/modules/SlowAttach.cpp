// A library whose attach takes its time: whoever loads it holds the
// loader's lock for 3.5 s, as a program that loads a heavy library does.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Sleep(3500);
  return TRUE;
}
