/* The flow hooks: INIT once before testing, EOT after every touchdown, EOW
 * after every wafer.  All three end in the same power-down, which leaves the
 * tester and both dice unpowered whatever the items left behind. */
#include "program/frame/frame.h"
#include "program/frame/instruments.h"

enum PowerDownOp { PD_PATTERN, PD_PINS_OFF, PD_PINS_PRESET, PD_WAIT, PD_RELAY, PD_VI_VOLTS, PD_SUPPLY };

/* One step of the power-down.  `seconds` is the wait of PD_WAIT; `state` the
 * relay state of PD_RELAY and the connect flag of PD_VI_VOLTS and PD_SUPPLY. */
struct PowerDownStep {
    PowerDownOp op;
    const char *name;
    double seconds;
    int mode;
    int range;
    int state;
};

/* Digital pins go first, the relays close before any source moves, the
 * supplies and Vref sit at 0 V while still connected for 10 ms, are released
 * Vref, IOVDD, VCC, and the relays open last. */
static const PowerDownStep kSafePowerDown[] = {
    /* op             name       seconds mode range state */
    {PD_PATTERN,     nullptr,   0.0,    0,   0,    0},
    {PD_PINS_OFF,    "ALL_T",   0.0,    0,   0,    0},
    {PD_PINS_PRESET, "ALL_T",   0.0,    0,   0,    0},
    {PD_WAIT,        nullptr,   0.002,  0,   0,    0},
    {PD_RELAY,       "RL_1",    0.0,    0,   0,    1},
    {PD_RELAY,       "RL_2",    0.0,    0,   0,    1},
    {PD_RELAY,       "RL_3",    0.0,    0,   0,    1},
    {PD_RELAY,       "RL_5",    0.0,    0,   0,    1},
    {PD_WAIT,        nullptr,   0.002,  0,   0,    0},
    {PD_VI_VOLTS,    "Trim_T1", 0.0,    1,   5,    0},
    {PD_VI_VOLTS,    "Trim_T2", 0.0,    1,   5,    0},
    {PD_VI_VOLTS,    "Trim_T3", 0.0,    1,   5,    0},
    {PD_VI_VOLTS,    "BAT",     0.0,    2,   4,    0},
    {PD_VI_VOLTS,    "AUX",     0.0,    2,   4,    0},
    {PD_VI_VOLTS,    "CS",      0.0,    2,   4,    0},
    {PD_SUPPLY,      "VCC",     0.0,    1,   4,    1},
    {PD_SUPPLY,      "IOVDD",   0.0,    1,   4,    1},
    {PD_VI_VOLTS,    "Vref",    0.0,    2,   4,    1},
    {PD_WAIT,        nullptr,   0.01,   0,   0,    0},
    {PD_VI_VOLTS,    "Vref",    0.0,    2,   4,    0},
    {PD_SUPPLY,      "IOVDD",   0.0,    1,   4,    0},
    {PD_SUPPLY,      "VCC",     0.0,    1,   4,    0},
    {PD_WAIT,        nullptr,   0.005,  0,   0,    0},
    {PD_RELAY,       "RL_ALL",  0.0,    0,   0,    0},
    {PD_WAIT,        nullptr,   0.002,  0,   0,    0},
};
static_assert(sizeof kSafePowerDown / sizeof kSafePowerDown[0] == 25, "25 steps");

/* Unrolled by the compiler (32 is more than the 25 steps): each step's
 * operation and words are then constants, and the table compiles to its
 * calls in a row.  As a loop, the jump to each step's case was poorly
 * predicted; measured, it cost more than the step's host call. */
static void SafePowerDown(void)
{
#pragma GCC unroll 32
    for (const PowerDownStep &step : kSafePowerDown) {
        switch (step.op) {
        case PD_PATTERN: RunPattern(0, 2, 1, 0, 0); break;
        case PD_PINS_OFF: ConnectPinGroup(step.name, 0); break;
        case PD_PINS_PRESET: PresetPinGroup(step.name, 0); break;
        case PD_WAIT: Wait(step.seconds); break;
        case PD_RELAY: SetRelay(step.name, step.state, 0, 0); break;
        case PD_VI_VOLTS: ForceVoltage(step.name, 0.0, step.mode, step.range, step.state); break;
        case PD_SUPPLY: SetSupply(step.name, 0.0, step.mode, step.range, step.state); break;
        }
    }
}

/* Pin formats every pattern run relies on. */
static const struct {
    const char *pin;
    int format;
} kPinFormats[] = {
    /* pin       format */
    {"PENIRQ", 1},
    {"DIN",    1},
    {"DOUT",   1},
    {"BUSY",   1},
    {"DCLK",   3},
};

PROBE_EXPORT_FN(INIT_TextMode1)
{
    SetActiveSites(1, 1, -1, -1);
    DefineLevelSet("PAT_LEVE1", "ALL_T", 2.7, 0.0, 1.2, 1.0);
    for (const auto &row : kPinFormats)
        SetPinFormat(row.pin, row.format);
    DefineTimeSet(0, "ALL_T", 500, 100, 350, 200);
    SelectLevelSet("PAT_LEVE1");
    SafePowerDown();
    return true;
}

/* Both sites enabled again, whatever the items or the host left. */
PROBE_EXPORT_FN(EOT_TextMode1)
{
    SetActiveSites(1, 1, -1, -1);
    SafePowerDown();
    return true;
}

PROBE_EXPORT_FN(EOW_TextMode1)
{
    SetActiveSites(1, 1, -1, -1);
    SafePowerDown();
    return true;
}
