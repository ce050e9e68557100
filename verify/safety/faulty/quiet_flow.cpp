/* The rest of a flow around one faulty item: every other export does
 * nothing, so that whatever the safety monitor reports comes from the
 * faulty item alone (in Vdown_Vdown_test, its own file). */
#include "program/frame/export.h"

PROBE_EXPORT_FN(INIT_TextMode1) { return true; }
PROBE_EXPORT_FN(EOT_TextMode1) { return true; }
PROBE_EXPORT_FN(EOW_TextMode1) { return true; }
PROBE_EXPORT_FN(Vup_Vup_test) { return true; }
PROBE_EXPORT_FN(Ioff_Ioff_test) { return true; }
PROBE_EXPORT_FN(Vref_Pre_Vref_Pre_test) { return true; }
PROBE_EXPORT_FN(Trim_Fuse_Trim_Fuse_test) { return true; }
PROBE_EXPORT_FN(Vref_Aft_Vref_Aft_test) { return true; }
PROBE_EXPORT_FN(SER_VBAT_SER_VBAT) { return true; }
PROBE_EXPORT_FN(Trim_Fuse_Trim_ALL) { return true; }
