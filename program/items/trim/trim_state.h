/* The one value that crosses test items: the reference as the pre-trim
 * measurement read it, from which the trim item picks each site's code. */
#ifndef PROBE_TRIM_STATE_H
#define PROBE_TRIM_STATE_H

/* Volts per site from the latest pre-trim run, element 0 for site 1; 0.0
 * until that item has run once.  Written by Vref_Pre_Vref_Pre_test only. */
extern double g_preTrimVref[2];

#endif
