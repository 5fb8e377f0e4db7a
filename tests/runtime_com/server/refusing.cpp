// A library whose DllMain refuses to attach.
#include <windows.h>

static int s_detached = 0;
extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_DETACH) ++s_detached;
  return dwReason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
