// The tester host's operations, one row each: what the virtual tester
// implements, traces and charges, what the bench decodes and replays, what
// the fuzz targets wrap, and what --list-host-ops prints for the scripts.
// program/frame/host_api.h keeps the C declarations word for word (the
// module's binary interface); host_ops.cpp checks at compile time that
// each row's parameters are that declaration's, and a unit check holds the
// ordinals to program/frame/tr6800.def.
//
// Parameters, one letter each in order, as a trace line shows them:
//   s string  i int  d double (two words on the stack)  j per-site double[2]
//   b result buffer  l source line (an int)  a the site words (int*)
#pragma once

#include <cstddef>
#include <iterator>

// The kinds an operation is counted and charged as (--op-cost KIND=S).
#define VT_OP_KINDS(X)               \
    X(Relay, "relay")                \
    X(ForceCurrent, "force-current") \
    X(ForceVoltage, "force-voltage") \
    X(Measure, "measure")            \
    X(SiteSet, "site-set")           \
    X(Judge, "judge")                \
    X(Delay, "delay")                \
    X(DataLog, "datalog")            \
    X(Supply, "supply")              \
    X(Digital, "digital")            \
    X(Pattern, "pattern")            \
    X(FailLog, "fail-log")

#define VT_HOST_OPERATIONS(X)                                        \
    /* name          ordinal  parameters               kind */       \
    X(SetRelay,        197,   "siii",                  Relay)        \
    X(ViForceCurrent,  308,   "sdiiiiiiiiiiiiiiiii",   ForceCurrent) \
    X(ViForceVoltage,  310,   "sdiiiiiiiiiiii",        ForceVoltage) \
    X(ViMeasure,       313,   "siiiiiidbl",            Measure)      \
    X(SetActiveSites,  330,   "iiii",                  SiteSet)      \
    X(GetActiveSites,  332,   "a",                     SiteSet)      \
    X(JudgeSites,      334,   "jdd",                   Judge)        \
    X(Delay,           338,   "d",                     Delay)        \
    X(DataLog,         340,   "isdssdssdd",            DataLog)      \
    X(DpsSet,          396,   "sdiiiidiiii",           Supply)       \
    X(DpsMeasure,      408,   "siiiidbl",              Measure)      \
    X(DefineLevelSet,  657,   "ssdddd",                Digital)      \
    X(SelectLevelSet,  658,   "s",                     Digital)      \
    X(PresetPinGroup,  659,   "si",                    Digital)      \
    X(ConnectPinGroup, 660,   "si",                    Digital)      \
    X(DefineTimeSet,   661,   "isiiii",                Digital)      \
    X(SetPinFormat,    662,   "si",                    Digital)      \
    X(RunPattern,      665,   "iiiii",                 Pattern)      \
    X(GetFailCount,    668,   "i",                     FailLog)      \
    X(GetFailAddress,  669,   "ii",                    FailLog)

namespace vt {

#define VT_OP_KIND_ENUM(kind, name) kind,
#define VT_OP_KIND_NAME(kind, name) name,
enum class OpKind { VT_OP_KINDS(VT_OP_KIND_ENUM) Count };
inline constexpr const char* kOpKindNames[] = {VT_OP_KINDS(VT_OP_KIND_NAME)};
#undef VT_OP_KIND_ENUM
#undef VT_OP_KIND_NAME
constexpr int kOpKinds = static_cast<int>(OpKind::Count);

#define VT_HOST_OP_ENUM(name, ordinal, parameters, kind) name,
enum class HostOp { VT_HOST_OPERATIONS(VT_HOST_OP_ENUM) Count };
#undef VT_HOST_OP_ENUM
constexpr int kHostOps = static_cast<int>(HostOp::Count);

struct HostOpInfo {
    const char* name;
    int ordinal;           // in TR6800.EXE's export table
    const char* parameters;
    OpKind kind;
    int words;             // 32-bit words the caller pushes
};

constexpr int WordsOf(const char* parameters)
{
    int words = 0;
    for (const char* p = parameters; *p; ++p)
        words += *p == 'd' ? 2 : 1;
    return words;
}

#define VT_HOST_OP_ROW(name, ordinal, parameters, kind)              \
    {#name, ordinal, parameters, OpKind::kind, WordsOf(parameters)},
inline constexpr HostOpInfo kHostOpTable[] = {VT_HOST_OPERATIONS(VT_HOST_OP_ROW)};
#undef VT_HOST_OP_ROW
static_assert(std::size(kHostOpTable) == static_cast<std::size_t>(kHostOps));

constexpr const HostOpInfo& Info(HostOp op) { return kHostOpTable[static_cast<int>(op)]; }

}  // namespace vt
