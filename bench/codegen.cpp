// Writes the recorded touchdown's host calls out as C++: one statement per
// call, every word a literal (doubles in hexadecimal, so that they keep
// their bits).  The benchmark compiles the result as its lowest floor.
//
//   bench_codegen TRACE OUT.cpp
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "trace_calls.h"

namespace {

// Yields a quoted C++ literal, or the bare word nullptr for a null pointer. The bytes are read as
// unsigned char, since a signed char would turn those from 0x80 up into negative numbers and spoil
// the range test below.
std::string Str(const char* s)
{
    if (!s)
        return "nullptr";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p >= 0x7f) {
            char oct[8];
            // An octal escape ends after three digits, while a hexadecimal one would swallow hex
            // digits that follow. Byte 0xB5 before an 'A' gives \265A, which reads back as the
            // same two bytes.
            std::snprintf(oct, sizeof oct, "\\%03o", *p);
            out += oct;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

std::string Dbl(double v)
{
    // NaN and the infinities go first because std::to_chars would spell them "nan" and "inf",
    // which are not literals.
    if (std::isnan(v))
        return "__builtin_nan(\"\")";
    if (std::isinf(v))
        return v < 0 ? "-__builtin_inf()" : "__builtin_inf()";
    char buf[64];
    // The sign bit is read instead of testing v < 0, so that negative zero keeps its sign and
    // comes out as -0x0p+0.
    bool negative = std::signbit(v);
    // Without a precision this gives the shortest exact form and no 0x prefix: 0.5 becomes "1p-1",
    // written out as 0x1p-1. No terminating null is written, so r.ptr marks the end.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::hex);
    return std::string(negative ? "-0x" : "0x") + std::string(buf, r.ptr);
}

std::string Int(int v)
{
    // -2147483648 is not a literal of type int; write it as an expression.
    return v == INT32_MIN ? "(-2147483647 - 1)" : std::to_string(v);
}

// Puts the comma before each word, so the result can follow an argument already written. From i =
// {1, 2, -1, -1}, Ints(c, 1, 3) gives ", 2, -1, -1".
std::string Ints(const bench::Call& c, int from, int count)
{
    std::string out;
    for (int k = from; k < from + count; ++k)
        out += ", " + Int(c.i[k]);
    return out;
}

// The recorded words are sorted by type, so each case weaves s, i and d back into the operation's
// parameter order. The names b, v and w in the text are the parameter and locals of the function
// that main writes around these statements.
std::string Statement(const bench::Call& c)
{
    using bench::Op;
    const auto& s = c.s;
    const auto& i = c.i;
    const auto& d = c.d;
    // The recorded number is the index as it stands, so buffer 3 becomes b[3]. Numbers start at 1,
    // and element 0 of the caller's table goes unused.
    const std::string buffer = "b[" + std::to_string(c.buffer) + "]";
    switch (c.op) {
    case Op::SetRelay:
        return "SetRelay(" + Str(s[0]) + Ints(c, 0, 3) + ");";
    case Op::ViForceCurrent:
        return "ViForceCurrent(" + Str(s[0]) + ", " + Dbl(d[0]) + Ints(c, 0, 17) + ");";
    case Op::ViForceVoltage:
        return "ViForceVoltage(" + Str(s[0]) + ", " + Dbl(d[0]) + Ints(c, 0, 12) + ");";
    case Op::ViMeasure:
        return "(void)ViMeasure(" + Str(s[0]) + Ints(c, 0, 6) + ", " + Dbl(d[0]) + ", " + buffer + ", " +
               Int(i[6]) + ");";
    case Op::SetActiveSites:
        return "SetActiveSites(" + Int(i[0]) + Ints(c, 1, 3) + ");";
    case Op::GetActiveSites:
        return c.nullWords ? "GetActiveSites(nullptr);" : "GetActiveSites(w);";
    case Op::JudgeSites:
        // The first two doubles belong to the per-site pair even when the pointer is null, so the
        // limits are d[2] and d[3] in both forms.
        if (c.nullWords)
            return "JudgeSites(nullptr, " + Dbl(d[2]) + ", " + Dbl(d[3]) + ");";
        return "v[0] = " + Dbl(d[0]) + "; v[1] = " + Dbl(d[1]) + "; JudgeSites(v, " + Dbl(d[2]) + ", " + Dbl(d[3]) +
               ");";
    case Op::Delay:
        return "Delay(" + Dbl(d[0]) + ");";
    case Op::DataLog:
        return "DataLog(" + Int(i[0]) + ", " + Str(s[0]) + ", " + Dbl(d[0]) + ", " + Str(s[1]) + ", " + Str(s[2]) +
               ", " + Dbl(d[1]) + ", " + Str(s[3]) + ", " + Str(s[4]) + ", " + Dbl(d[2]) + ", " + Dbl(d[3]) + ");";
    case Op::DpsSet:
        // The second double stands between two groups of four ints, hence the split at i[4].
        return "DpsSet(" + Str(s[0]) + ", " + Dbl(d[0]) + Ints(c, 0, 4) + ", " + Dbl(d[1]) + Ints(c, 4, 4) + ");";
    case Op::DpsMeasure:
        return "(void)DpsMeasure(" + Str(s[0]) + Ints(c, 0, 4) + ", " + Dbl(d[0]) + ", " + buffer + ", " +
               Int(i[4]) + ");";
    case Op::DefineLevelSet:
        return "DefineLevelSet(" + Str(s[0]) + ", " + Str(s[1]) + ", " + Dbl(d[0]) + ", " + Dbl(d[1]) + ", " +
               Dbl(d[2]) + ", " + Dbl(d[3]) + ");";
    case Op::SelectLevelSet:
        return "SelectLevelSet(" + Str(s[0]) + ");";
    case Op::PresetPinGroup:
        return "PresetPinGroup(" + Str(s[0]) + Ints(c, 0, 1) + ");";
    case Op::ConnectPinGroup:
        return "ConnectPinGroup(" + Str(s[0]) + Ints(c, 0, 1) + ");";
    case Op::DefineTimeSet:
        return "DefineTimeSet(" + Int(i[0]) + ", " + Str(s[0]) + Ints(c, 1, 4) + ");";
    case Op::SetPinFormat:
        return "SetPinFormat(" + Str(s[0]) + Ints(c, 0, 1) + ");";
    case Op::RunPattern:
        return "RunPattern(" + Int(i[0]) + Ints(c, 1, 4) + ");";
    case Op::GetFailCount:
        return "(void)GetFailCount(" + Int(i[0]) + ");";
    case Op::GetFailAddress:
        return "(void)GetFailAddress(" + Int(i[0]) + ", " + Int(i[1]) + ");";
    case Op::Count:
        break;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_codegen TRACE OUT.cpp\n");
        return 2;
    }
    bench::Recording rec;
    std::string error;
    if (!bench::ReadTrace(argv[1], rec, error)) {
        std::fprintf(stderr, "bench_codegen: %s\n", error.c_str());
        return 1;
    }
    const bench::Touchdown* td = bench::FindPassingTouchdown(rec);
    if (!td) {
        std::fprintf(stderr, "bench_codegen: %s has no touchdown of two passing dice\n", argv[1]);
        return 1;
    }
    std::string out;
    out += "// Generated by bench_codegen from the benchmark's recording: touchdown " + std::to_string(td->number) +
           ",\n// its " + std::to_string(td->endCall - td->firstCall) + " host calls as straight-line code.\n";
    out += "#include \"bench/compiled_touchdown.h\"\n#include \"program/frame/host_api.h\"\n\nnamespace bench {\n\n";
    // A namespace-scope const has internal linkage unless declared extern. The benchmark compares
    // both numbers with the trace it loads before it times anything.
    out += "extern const int kCompiledTouchdown = " + std::to_string(td->number) + ";\n";
    out += "extern const int kCompiledCalls = " + std::to_string(td->endCall - td->firstCall) + ";\n\n";
    out += "void CompiledTouchdown(MeasureResult* const* b)\n{\n    int w[4];\n    double v[2];\n";
    for (size_t k = td->firstCall; k < td->endCall; ++k)
        out += "    " + Statement(rec.calls[k]) + "\n";
    out += "}\n\n}  // namespace bench\n";

    std::FILE* f = std::fopen(argv[2], "wb");
    // The result of fclose counts too: buffered bytes may be written out only there, and a full
    // disk shows up then.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_codegen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
