/* Continuity at +100 uA: the twelve pads of the -100 uA item without "BAT",
 * each must clamp between 0.3 V and 0.8 V.  Opens "RL_5" at its end, which
 * the -100 uA item leaves closed. */
#include "program/items/continuity/pad_continuity.h"

double g_vupValue[2];

static const ContinuityPad kVupPads[] = {
    /* item      relay        channel   settle s */
    {"AUX",    nullptr,     "AUX",    0.005},
    {"Vref",   nullptr,     "Vref",   0.005},
    {"CS",     nullptr,     "CS",     0.005},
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
static_assert(sizeof kVupPads / sizeof kVupPads[0] == 12, "12 pads");

/* The limits are copied on purpose by verify/fuzz/host_checks.cpp
 * (kExports) and verify/golden/continuity_vup.scn (on and just outside). */
static const ContinuityPolarity kVup = {
    .pads = kVupPads,
    .padCount = sizeof kVupPads / sizeof kVupPads[0],
    .current = 0.0001,
    .condition = 100.0,
    .limits = {.low = 0.3, .high = 0.8},
    .closeFirst = nullptr,
    .openAfterPads = "RL_5", /* whatever state it had */
    .endWait = 0.005,
    .buffer = g_resultBuffers[BUFFER_VUP],
    .values = g_vupValue,
};

PROBE_EXPORT_FN(Vup_Vup_test)
{
    RunContinuityTest(kVup);
    return true;
}
