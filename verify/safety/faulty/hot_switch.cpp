/* Closes a pad relay while the shared channel already forces its current
 * through RL_5: the relay makes contact under load. */
#include "program/frame/export.h"
#include "program/frame/instruments.h"

PROBE_EXPORT_FN(Vdown_Vdown_test)
{
    CloseRelay("RL_5");
    ForceCurrent("PIN_OS", -0.0001, 0, 2, 1);
    CloseRelay("RL_XZ");
    Wait(0.001);
    ForceVoltage("PIN_OS", 0.0, 0, 2, 0);
    OpenRelay("RL_XZ");
    OpenRelay("RL_5");
    return true;
}
