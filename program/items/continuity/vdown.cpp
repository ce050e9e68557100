/* Continuity at -100 uA: thirteen pads, each must clamp between -0.8 V and
 * -0.3 V.  Closes "RL_5" and leaves it closed; the +100 uA item opens it. */
#include "program/items/continuity/pad_continuity.h"

double g_vdownValue[2];

static const ContinuityPad kVdownPads[] = {
    /* item      relay        channel   settle s */
    {"BAT",    nullptr,     "BAT",    0.001},
    {"AUX",    nullptr,     "AUX",    0.001},
    {"Vref",   nullptr,     "Vref",   0.005},
    {"CS",     nullptr,     "CS",     0.001},
    {"BUSY",   "RL_BUSY",   "PIN_OS", 0.001},
    {"X+",     "RL_XZ",     "PIN_OS", 0.001},
    {"X-",     "RL_XF",     "PIN_OS", 0.001},
    {"Y+",     "RL_YZ",     "PIN_OS", 0.001},
    {"Y-",     "RL_YF",     "PIN_OS", 0.001},
    {"PENIRQ", "RL_PENIRQ", "PIN_OS", 0.001},
    {"DOUT",   "RL_DOUT",   "PIN_OS", 0.001},
    {"DIN",    "RL_DIN",    "PIN_OS", 0.001},
    {"DCLK",   "RL_DCLK",   "PIN_OS", 0.001},
};
static_assert(sizeof kVdownPads / sizeof kVdownPads[0] == 13, "13 pads");

/* The limits are copied on purpose by the checks that must not trust them:
 * verify/fuzz/host_checks.cpp (kExports), verify/unit/test_frame.cpp (the
 * limit rule) and verify/golden/continuity_vdown.scn (on and just outside). */
static const ContinuityPolarity kVdown = {
    .pads = kVdownPads,
    .padCount = sizeof kVdownPads / sizeof kVdownPads[0],
    .current = -0.0001,
    .condition = -100.0,
    .limits = {.low = -0.8, .high = -0.3},
    .closeFirst = "RL_5", /* and left closed */
    .openAfterPads = nullptr,
    .endWait = 0.002,
    .buffer = g_resultBuffers[BUFFER_VDOWN],
    .values = g_vdownValue,
};

PROBE_EXPORT_FN(Vdown_Vdown_test)
{
    RunContinuityTest(kVdown);
    return true;
}
