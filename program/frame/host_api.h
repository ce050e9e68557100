/* The operations of the tester host, word for word.
 *
 * On the tester they are cdecl functions of TR6800.EXE, bound by ordinal at
 * load through an import library (program/frame/tr6800.def); natively the virtual
 * tester defines them.  Every word the host expects is a parameter here,
 * including the zero words and the trailing constant 1: the caller pushes
 * exactly these and removes them again.  A double is two words.
 *
 * ViMeasure and DpsMeasure return their value in ST0 on i686; they are
 * declared double so that the caller pops it and the x87 stack stays
 * balanced, even though the value is never used.
 */
#ifndef PROBE_HOST_API_H
#define PROBE_HOST_API_H

#include "program/frame/measure_result.h"

#if defined(_WIN32)
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif

#if defined(_WIN32) && defined(TR6800_HOST)
/* The Win32 virtual tester exports these itself, by ordinal only. */
#define HOST_LINK extern "C"
#elif defined(TR6800_HOST)
#define HOST_LINK extern "C" __attribute__((visibility("default")))
#else
#define HOST_LINK extern "C"
#endif

/* ord  197 */ HOST_LINK void HOST_CALL SetRelay(const char *relay, int state, int zero1, int zero2);
/* ord  308 */ HOST_LINK void HOST_CALL ViForceCurrent(const char *channel, double amps, int mode, int range,
                                                      int connect, int z1, int z2, int z3, int z4, int z5,
                                                      int z6, int z7, int z8, int z9, int z10, int z11,
                                                      int z12, int z13, int one);
/* ord  310 */ HOST_LINK void HOST_CALL ViForceVoltage(const char *channel, double volts, int mode, int range,
                                                      int connect, int z1, int z2, int z3, int z4, int z5,
                                                      int z6, int z7, int z8, int one);
/* ord  313 */ HOST_LINK double HOST_CALL ViMeasure(const char *channel, int z1, int z2, int z3, int z4, int a,
                                                   int b, double c, MeasureResult *buffer, int sourceLine);
/* ord  330 */ HOST_LINK void HOST_CALL SetActiveSites(int site1, int site2, int minus1a, int minus1b);
/* ord  332 */ HOST_LINK void HOST_CALL GetActiveSites(int *active);
/* ord  334 */ HOST_LINK void HOST_CALL JudgeSites(double *perSite, double low, double high);
/* ord  338 */ HOST_LINK void HOST_CALL Delay(double seconds);
/* ord  340 */ HOST_LINK void HOST_CALL DataLog(int site, const char *item, double condition,
                                               const char *conditionUnit, const char *blank1, double value,
                                               const char *valueUnit, const char *blank2, double high,
                                               double low);
/* ord  396 */ HOST_LINK void HOST_CALL DpsSet(const char *supply, double volts, int z1, int z2, int mode,
                                              int range, double currentLimit, int z3, int z4, int connect,
                                              int one);
/* ord  408 */ HOST_LINK double HOST_CALL DpsMeasure(const char *supply, int z1, int z2, int a, int b, double c,
                                                    MeasureResult *buffer, int sourceLine);
/* ord  657 */ HOST_LINK void HOST_CALL DefineLevelSet(const char *levelSet, const char *pinGroup, double l1,
                                                      double l2, double l3, double l4);
/* ord  658 */ HOST_LINK void HOST_CALL SelectLevelSet(const char *levelSet);
/* ord  659 */ HOST_LINK void HOST_CALL PresetPinGroup(const char *pinGroup, int zero);
/* ord  660 */ HOST_LINK void HOST_CALL ConnectPinGroup(const char *pinGroup, int connect);
/* ord  661 */ HOST_LINK void HOST_CALL DefineTimeSet(int set, const char *pinGroup, int t1, int t2, int t3,
                                                     int t4);
/* ord  662 */ HOST_LINK void HOST_CALL SetPinFormat(const char *pin, int format);
/* ord  665 */ HOST_LINK void HOST_CALL RunPattern(int firstLine, int lastLine, int a, int startLine, int zero);
/* ord  668 */ HOST_LINK int HOST_CALL GetFailCount(int site);
/* ord  669 */ HOST_LINK int HOST_CALL GetFailAddress(int site, int failIndex);

#endif
