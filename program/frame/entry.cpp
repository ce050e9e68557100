/* The module's entry point and the sample export that shows a message box.
 * These are the only Win32-specific pieces of the module; natively the
 * virtual tester supplies MessageBoxA. */
#include "program/frame/export.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#else
extern "C" int MessageBoxA(void *owner, const char *text, const char *caption, unsigned int type);
#endif

enum { MB_TASKMODAL_ICONINFORMATION = 0x2040 };

PROBE_EXPORT_FN(Trim_Fuse_Trim_ALL)
{
    MessageBoxA(0, "Your testing program is runnung!!", "TR6800--User Program Sample",
                MB_TASKMODAL_ICONINFORMATION);
    return true;
}
