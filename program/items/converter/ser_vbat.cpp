/* Battery channel conversion: with 2.7 V on the reference and 1.08 V on BAT,
 * the conversion pattern runs ten times, each code is read back from the
 * fail log, the ten codes are averaged per site and the average is logged
 * as "Dout" and its distance from the expected code 410 as "Vbat", the
 * value the host judges.
 *
 * The item switches no supply and leaves CS alone: it converts on the
 * powered device as the post-trim reference check leaves it, and undoes
 * none of its own set-up (the end-of-test hook powers down). */
#include "program/items/converter/code_capture.h"
#include "program/frame/frame.h"
#include "program/frame/instruments.h"
#include "program/items/converter/saturate.h"

/* The code, the limits and the count are copied on purpose by
 * verify/fuzz/host_checks.cpp (kExports), verify/unit/test_converter.cpp and
 * verify/golden/converter_average.scn. */
enum { kConversions = 10, kExpectedCode = 410 };

static const Limits kDoutLimits = {0.0, 4096.0};
static const Limits kVbatLimits = {-20.0, 20.0}; /* rows and judgement */

/* Average minus 410 per site, from the latest call; handed to JudgeSites
 * for both sites whatever their flags. */
double g_vbatDeviation[2];

/* Lines 23 to 48 hold one conversion; the fails land at addresses 23..48. */
static void RunConversion(void)
{
    RunPattern(23, 48, 30, 23, 0);
}

enum SetUpOp { SU_RELAY_CLOSE, SU_WAIT, SU_PATTERN_PINS, SU_CONVERSION, SU_VI_VOLTS };

/* One set-up step.  `value` is the wait of SU_WAIT and the voltage of
 * SU_VI_VOLTS; mode, range and connect belong to SU_VI_VOLTS. */
struct SetUpStep {
    SetUpOp op;
    const char *name;
    double value;
    int mode;
    int range;
    int connect;
};

/* The first conversion runs before Vref and BAT are driven: it is discarded
 * and its fails are never read. */
static const SetUpStep kSetUp[] = {
    /* op              name       value  mode range connect */
    {SU_RELAY_CLOSE,  "RL_1",    0.0,   0,   0,    0},
    {SU_RELAY_CLOSE,  "RL_2",    0.0,   0,   0,    0},
    {SU_RELAY_CLOSE,  "RL_3",    0.0,   0,   0,    0},
    {SU_RELAY_CLOSE,  "RL_5",    0.0,   0,   0,    0},
    {SU_WAIT,         nullptr,   0.005, 0,   0,    0},
    {SU_PATTERN_PINS, "DataIO",  0.0,   0,   0,    0}, /* PAT_LEVE1, preset, connect, 2 ms */
    {SU_CONVERSION,   nullptr,   0.0,   0,   0,    0},
    {SU_WAIT,         nullptr,   0.005, 0,   0,    0},
    {SU_VI_VOLTS,     "Vref",    2.7,   1,   4,    1},
    {SU_VI_VOLTS,     "BAT",     1.08,  0,   4,    1},
    {SU_WAIT,         nullptr,   0.01,  0,   0,    0},
};

/* Unrolled by the compiler (16 is more than the 11 steps), as the
 * power-down in frame/hooks.cpp: the table compiles to its calls in a row,
 * without a poorly predicted jump to each step's case. */
static void SetUpConversion(void)
{
#pragma GCC unroll 16
    for (const SetUpStep &step : kSetUp) {
        switch (step.op) {
        case SU_RELAY_CLOSE: CloseRelay(step.name); break;
        case SU_WAIT: Wait(step.value); break;
        case SU_PATTERN_PINS: ConnectPatternPins(step.name); break;
        case SU_CONVERSION: RunConversion(); break;
        case SU_VI_VOLTS: ForceVoltage(step.name, step.value, step.mode, step.range, step.connect); break;
        }
    }
}

PROBE_EXPORT_FN(SER_VBAT_SER_VBAT)
{
    SaveActiveSites();
    SetUpConversion();

    /* The sum is an integer after every run, so the fraction a run may carry
     * (fails at 45..48, at most 0.9375) never accumulates. */
    int32_t CodeSum[2] = {0, 0};
    for (int run = 0; run < kConversions; ++run) {
        RunConversion();
        Wait(0.005);
        CaptureConverterCodes();
        for (int s = 0; s < 2; ++s) /* a skipped site adds its 0.0 */
            CodeSum[s] = TruncateToInt32(static_cast<double>(CodeSum[s]) + g_converterCode[s]);
    }

    double average[2];
    for (int s = 0; s < 2; ++s) {
        CodeSum[s] /= kConversions;
        average[s] = CodeSum[s];
    }
    LogActiveSites("Dout", 0.0, "", average, "", kDoutLimits);

    for (int s = 0; s < 2; ++s)
        g_vbatDeviation[s] = CodeSum[s] - kExpectedCode;
    LogActiveSites("Vbat", 0.0, "", g_vbatDeviation, "", kVbatLimits);

    RestoreActiveSites();
    JudgeSites(g_vbatDeviation, kVbatLimits.low, kVbatLimits.high);
    return true;
}
