// What every export of the program must do whatever the host answers, as
// the host sees it.  The fuzz targets link with --wrap for every host
// operation of tester/core/host_op_table.h, so every call of the program
// passes through a check of its words before it reaches the virtual
// tester's own operation; when the
// export returns, its outcome is checked against the rows it logged and
// the module's state against what it may change.  A broken invariant
// prints one line naming the export and what is wrong, and aborts.
#pragma once

#include <cstdint>

#include "tester/core/host.h"

namespace fuzz {

enum class Role {
    Hook,         // INIT/EOT/EOW: fixed sequence, changes no module state
    PassFlags,    // judges 1.0 / 0.0 pass flags built from its rows
    JudgedValue,  // judges the value it logged for each active site
    Trim,         // logs the trim code and pulses fuses; judges nothing
    Sample,       // the message box; no host operation, no module state
};

// A measurement the export makes and the result buffer it must hand over.
struct MeasureSite {
    const char* op;    // "ViMeasure" or "DpsMeasure"; nullptr = unused entry
    const char* name;  // channel or supply; "*" = any
    int buffer;        // g_resultBuffers[buffer]
};

// The limits of a datalog row: high first, as DataLog takes them.
struct RowLimits {
    const char* item;  // "*" = every row of the export; nullptr = unused entry
    double high, low;
};

struct ExportInfo {
    const char* name;
    bool (*fn)(std::int32_t);
    Role role;
    double judgeLow, judgeHigh;  // PassFlags, JudgedValue
    const char* judgedRow;       // JudgedValue: the row that carries the judged value
    int rowsIfPassing;           // PassFlags: rows of a site that passes
    int expectedCode;            // the converter's expected code, or 0
    bool readsFailLog;
    MeasureSite measures[2];
    RowLimits rows[2];
};

extern const ExportInfo kExports[];
extern const int kExportCount;
const ExportInfo& ExportNamed(const char* name);

// A run begins: its digest of host calls starts afresh.
void BeginRun();
// The host calls of the run so far in 64 bits: the exports called, every
// word the program passed to the host and every answer it had.
std::uint64_t RunDigest();

// Calls the export with the host's answers already set up, checking every
// host call it makes and its outcome.
void CallChecked(const ExportInfo& e, std::int32_t argument, vt::Host& host);

[[noreturn]] void Broken(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fuzz
