/* How the module's functions are exported to the host.
 *
 * The host calls every export by name with one 32-bit argument that the
 * function ignores and removes itself (__stdcall), and reads a one-byte
 * boolean from AL.  The undecorated names come from program/frame/probe_program.def;
 * natively the exports are plain default-visibility symbols.
 */
#ifndef PROBE_EXPORT_H
#define PROBE_EXPORT_H

#include <stdint.h>

#if defined(_WIN32)
#define PROBE_EXPORT extern "C"
#define PROBE_CALL __stdcall
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#define PROBE_CALL
#endif

/* Declares an export: PROBE_EXPORT_FN(INIT_TextMode1) { ... return true; } */
#define PROBE_EXPORT_FN(name) PROBE_EXPORT bool PROBE_CALL name(int32_t /* ignored */)

PROBE_EXPORT bool PROBE_CALL INIT_TextMode1(int32_t);
PROBE_EXPORT bool PROBE_CALL EOT_TextMode1(int32_t);
PROBE_EXPORT bool PROBE_CALL EOW_TextMode1(int32_t);
PROBE_EXPORT bool PROBE_CALL Vdown_Vdown_test(int32_t);
PROBE_EXPORT bool PROBE_CALL Vup_Vup_test(int32_t);
PROBE_EXPORT bool PROBE_CALL Ioff_Ioff_test(int32_t);
PROBE_EXPORT bool PROBE_CALL Vref_Pre_Vref_Pre_test(int32_t);
PROBE_EXPORT bool PROBE_CALL Trim_Fuse_Trim_Fuse_test(int32_t);
PROBE_EXPORT bool PROBE_CALL Vref_Aft_Vref_Aft_test(int32_t);
PROBE_EXPORT bool PROBE_CALL SER_VBAT_SER_VBAT(int32_t);
PROBE_EXPORT bool PROBE_CALL Trim_Fuse_Trim_ALL(int32_t);

#endif
