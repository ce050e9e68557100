// A DLL that breaks the host's calling convention on purpose, for the check
// that TR6800.EXE catches it: the real program must never do any of this.
#include <stdint.h>

// cdecl: leaves its argument on the stack for the caller to remove.
extern "C" int __cdecl LeavesItsArgument(int32_t) { return 1; }

// stdcall, but the result byte is 0.
extern "C" int __stdcall ReturnsFalse(int32_t) { return 0; }

// stdcall with AL = 1 and junk in the upper bytes of EAX: that is allowed.
extern "C" uint32_t __stdcall ReturnsTrueInAl(int32_t) { return 0xabcdef01u; }

// Leaves a value on the x87 stack, as a caller does that takes a double
// result for a void one and never pops it.
extern "C" int __stdcall LeavesX87Value(int32_t)
{
    __asm__ __volatile__("fld1");
    return 1;
}
