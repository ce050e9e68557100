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

/* Every export of the module, declared here and listed by name for the
 * checks that link the module in (verify/program_exports.h).  The names the
 * DLL exports are the .def files' (probe_program.def, each area's
 * exports.def). */
#define PROBE_EXPORTS(X)          \
    X(INIT_TextMode1)             \
    X(EOT_TextMode1)              \
    X(EOW_TextMode1)              \
    X(Vdown_Vdown_test)           \
    X(Vup_Vup_test)               \
    X(Ioff_Ioff_test)             \
    X(Vref_Pre_Vref_Pre_test)     \
    X(Trim_Fuse_Trim_Fuse_test)   \
    X(Vref_Aft_Vref_Aft_test)     \
    X(SER_VBAT_SER_VBAT)          \
    X(Trim_Fuse_Trim_ALL)

#define PROBE_DECLARE_EXPORT(name) PROBE_EXPORT bool PROBE_CALL name(int32_t);
PROBE_EXPORTS(PROBE_DECLARE_EXPORT)
#undef PROBE_DECLARE_EXPORT

#endif
