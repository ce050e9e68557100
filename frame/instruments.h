/* Shorthands for the host calls whose fixed words never change: the zero
 * words and the trailing 1 are filled in here, once, so a test item's
 * sequence reads as its steps.  Measurements are called directly by the
 * items, since the host wants the calling statement's own line number.
 */
#ifndef PROBE_INSTRUMENTS_H
#define PROBE_INSTRUMENTS_H

#include "host_api.h"

void CloseRelay(const char *relay);
void OpenRelay(const char *relay);
void Wait(double seconds);

/* ViForceVoltage with its eight zero words and the final 1. */
void ForceVoltage(const char *channel, double volts, int mode, int range, int connect);
/* ViForceCurrent with its thirteen zero words and the final 1. */
void ForceCurrent(const char *channel, double amps, int mode, int range, int connect);
/* DpsSet with the current limit that belongs to the range (4: 0.09 A,
 * 2: 0.0009 A, 0: 0.000009 A), its zero words and the final 1. */
void SetSupply(const char *supply, double volts, int mode, int range, int connect);
double SupplyCurrentLimit(int range);

/* SelectLevelSet("PAT_LEVE1"), preset and connect a pin group, 2 ms. */
void ConnectPatternPins(const char *pinGroup);

#endif
