// A DLL that breaks the host's calling convention on purpose, for the check
// that TR6800.EXE catches it: the real program must never do any of this.
#include <stdint.h>

// cdecl: leaves its argument on the stack for the caller to remove.
extern "C" int __cdecl LeavesItsArgument(int32_t) { return 1; }

// stdcall, but the result byte is 0.
extern "C" int __stdcall ReturnsFalse(int32_t) { return 0; }

// stdcall with AL = 1 and junk in the upper bytes of EAX: that is allowed.
extern "C" uint32_t __stdcall ReturnsTrueInAl(int32_t) { return 0xabcdef01u; }
