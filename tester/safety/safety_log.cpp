#include "tester/safety/safety_log.h"

#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

#include "tester/core/format.h"
#include "tester/stdf/stdf_file.h"

namespace vt {
namespace {

// The characters a TOML basic string holds as they are.
constexpr std::array<bool, 256> kPlainInToml = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c)
        plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    for (int c = 0x80; c < 0x100; ++c)
        plain[static_cast<size_t>(c)] = true;
    return plain;
}();

// "key = value" lines written into room made for them: a string's every
// character may take six (\u001f), a number at most kNumberRoom.
class TomlLines {
public:
    static constexpr size_t kNumberRoom = DoubleDigits::kRoom;
    // The most `keys` lines with these strings and `numbers` numbers take.
    static constexpr size_t Room(size_t keys, size_t stringChars, size_t numbers)
    {
        return keys * 32 + stringChars * 6 + numbers * kNumberRoom;
    }

    TomlLines(std::string& out, size_t room) : out_(out), from_(out.size())
    {
        out_.resize(from_ + room);
        at_ = out_.data() + from_;
    }
    ~TomlLines() { out_.resize(static_cast<size_t>(at_ - out_.data())); }

    TomlLines& raw(std::string_view s)
    {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
        return *this;
    }
    TomlLines& text(std::string_view key, std::string_view value)
    {
        start(key);
        *at_++ = '"';
        for (char ch : value) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (kPlainInToml[c]) {
                *at_++ = ch;
            } else if (c == '"' || c == '\\') {
                *at_++ = '\\';
                *at_++ = ch;
            } else {
                static constexpr char kHex[] = "0123456789abcdef";
                raw("\\u00");
                *at_++ = kHex[c >> 4];
                *at_++ = kHex[c & 15];
            }
        }
        return raw("\"\n");
    }
    TomlLines& integer(std::string_view key, long long value)
    {
        start(key);
        at_ = std::to_chars(at_, at_ + kNumberRoom, value).ptr;
        *at_++ = '\n';
        return *this;
    }
    TomlLines& number(std::string_view key, double v)
    {
        start(key);
        if (std::isinf(v)) {
            raw(v > 0 ? "inf" : "-inf");
        } else if (std::isnan(v)) {
            raw("nan");
        } else {
            char* first = at_;
            at_ = DoubleDigits(v).shortest(at_);
            // TOML wants a float to show it: "1" is an integer, "1.0" a float.
            if (std::string_view(first, static_cast<size_t>(at_ - first)).find_first_of(".eE") == std::string_view::npos)
                raw(".0");
        }
        *at_++ = '\n';
        return *this;
    }
    TomlLines& perSite(std::string_view key, const std::array<long long, 2>& n)
    {
        start(key);
        *at_++ = '[';
        at_ = std::to_chars(at_, at_ + kNumberRoom, n[0]).ptr;
        raw(", ");
        at_ = std::to_chars(at_, at_ + kNumberRoom, n[1]).ptr;
        return raw("]\n");
    }

private:
    void start(std::string_view key)
    {
        raw(key);
        raw(" = ");
    }
    std::string& out_;
    size_t from_;
    char* at_;
};

std::string Fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Sci(double v)
{
    if (std::isinf(v))
        return "never";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

// A log read one table at a time: toml++ parses each table alone, so a
// log of any size is read with one table in memory.  A table starts at a
// line whose first character (after blanks) is '['; the log writes every
// value on one line, so a file cut elsewhere is no log of ours and fails
// to parse.
class TableReader {
public:
    TableReader(std::istream& in, const std::string& source) : in_(in), source_(source) {}

    // The next table (the first: the keys before any header), false at the
    // end of the file or with `error`.
    bool next(toml::table& table, std::string& error)
    {
        if (ended_)
            return false;
        std::string chunk = std::move(header_);
        const long long firstLine = chunk.empty() ? line_ + 1 : line_;
        header_.clear();
        std::string text;
        ended_ = true;
        while (std::getline(in_, text)) {
            ++line_;
            const size_t at = text.find_first_not_of(" \t");
            if (at != std::string::npos && text[at] == '[') {
                header_ = std::move(text) + "\n";
                ended_ = false;
                break;
            }
            chunk += text;
            chunk += '\n';
        }
        if (in_.bad()) {
            error = source_ + ": cannot be read";
            return false;
        }
        try {
            table = toml::parse(chunk, source_);
        } catch (const toml::parse_error& e) {
            error = source_ + ":" + FormatInt(firstLine + static_cast<long long>(e.source().begin.line) - 1) + ": " +
                    std::string(e.description());
            return false;
        }
        return true;
    }

private:
    std::istream& in_;
    const std::string& source_;
    std::string header_;  // the line that starts the next table
    long long line_ = 0;
    bool ended_ = false;
};

// The values of one table, `ok` false once one is missing or of the wrong kind.
struct TableValues {
    bool ok = true;
    void text(const toml::node_view<const toml::node>& v, std::string& out)
    {
        if (auto s = v.value<std::string>())
            out = *s;
        else
            ok = false;
    }
    template <typename Int>
    void integer(const toml::node_view<const toml::node>& v, Int& out)
    {
        if (auto n = v.value<long long>())
            out = static_cast<Int>(*n);
        else
            ok = false;
    }
    void number(const toml::node_view<const toml::node>& v, double& out)
    {
        if (auto n = v.value<double>())
            out = *n;
        else
            ok = false;
    }
    void perSite(const toml::node_view<const toml::node>& v, std::array<long long, 2>& out)
    {
        const toml::array* a = v.as_array();
        ok = ok && a && a->size() == out.size();
        for (size_t s = 0; ok && s < out.size(); ++s)
            integer(toml::node_view<const toml::node>((*a)[s]), out[s]);
    }
    void relay(const toml::node_view<const toml::node>& v, RelayWear& w)
    {
        text(v["name"], w.relay);
        perSite(v["cold"], w.cold);
        perSite(v["hot"], w.hot);
        number(v["rated_cold"], w.ratedCold);
        number(v["rated_hot"], w.ratedHot);
    }
    void event(const toml::node_view<const toml::node>& v, SafetyEvent& e)
    {
        std::string rule, severity;
        text(v["rule"], rule);
        text(v["severity"], severity);
        const int ruleIndex = SafetyRuleIndex(rule);
        ok = ok && ruleIndex >= 0 && (severity == "warning" || severity == "violation");
        e.rule = static_cast<SafetyRule>(ruleIndex < 0 ? 0 : ruleIndex);
        e.severity = severity == "violation" ? Severity::Violation : Severity::Warning;
        integer(v["wafer"], e.wafer);
        integer(v["touchdown"], e.touchdown);
        integer(v["site"], e.site);
        integer(v["x"], e.dieX);
        integer(v["y"], e.dieY);
        text(v["subject"], e.subject);
        text(v["values"], e.values);
        text(v["export"], e.exportName);
        integer(v["start_line"], e.startLine);
        text(v["start_call"], e.startCall);
        integer(v["end_line"], e.endLine);
        text(v["end_call"], e.endCall);
        number(v["seconds"], e.seconds);
    }
};

void AppendEventText(std::string& t, const SafetyEvent& e)
{
    const char* rule = SafetyRuleName(e.rule);
    const char* severity = SeverityName(e.severity);
    const size_t chars = std::strlen(rule) + std::strlen(severity) + e.subject.size() + e.values.size() +
                         e.exportName.size() + e.startCall.size() + e.endCall.size();
    TomlLines(t, TomlLines::Room(16, chars, 8))
        .raw("\n[[event]]\n")
        .text("rule", rule)
        .text("severity", severity)
        .integer("wafer", e.wafer)
        .integer("touchdown", e.touchdown)
        .integer("site", e.site)
        .integer("x", e.dieX)
        .integer("y", e.dieY)
        .text("subject", e.subject)
        .text("values", e.values)
        .text("export", e.exportName)
        .integer("start_line", e.startLine)
        .text("start_call", e.startCall)
        .integer("end_line", e.endLine)
        .text("end_call", e.endCall)
        .number("seconds", e.seconds);
}

// What comes before the events: the run's counts and the relays' wear.
std::string HeaderText(const SafetyRun& r)
{
    std::string t = "# Electrical safety events and relay wear of one run (docs/safety.md).\n";
    TomlLines(t, TomlLines::Room(4, r.board.size(), 3))
        .text("board", r.board)
        .integer("touchdowns", r.touchdowns)
        .integer("default_wafer_touchdowns", r.defaultWaferTouchdowns)
        .integer("lines", r.lines);
    for (const RelayWear& w : r.wear)
        TomlLines(t, TomlLines::Room(6, w.relay.size(), 6))
            .raw("\n[[relay]]\n")
            .text("name", w.relay)
            .perSite("cold", w.cold)
            .perSite("hot", w.hot)
            .number("rated_cold", w.ratedCold)
            .number("rated_hot", w.ratedHot);
    return t;
}

}  // namespace

std::string SafetyLogName(const std::string& stdfPath)
{
    std::filesystem::path p(stdfPath);
    return (p.parent_path() / (p.stem().string() + kSafetyLogSuffix)).string();
}

bool ReadSafetyLog(std::istream& in, const std::string& source, SafetyRun& run,
                   const std::function<void(SafetyEvent&&)>& onEvent, std::string& error)
{
    TableReader tables(in, source);
    TableValues values;
    toml::table table;
    for (bool first = true; tables.next(table, error); first = false) {
        const toml::table& c = table;
        if (first) {
            values.text(c["board"], run.board);
            values.integer(c["touchdowns"], run.touchdowns);
            values.integer(c["default_wafer_touchdowns"], run.defaultWaferTouchdowns);
            values.integer(c["lines"], run.lines);
        }
        if (const toml::array* relays = c["relay"].as_array())
            for (const toml::node& n : *relays)
                values.relay(toml::node_view<const toml::node>(n), run.wear.emplace_back());
        if (const toml::array* events = c["event"].as_array())
            for (const toml::node& n : *events) {
                SafetyEvent e;
                values.event(toml::node_view<const toml::node>(n), e);
                if (values.ok)
                    onEvent(std::move(e));
            }
        if (!values.ok) {
            error = source + ": not a safety log (a field is missing or of the wrong kind)";
            return false;
        }
    }
    return error.empty();
}

bool ReadSafetyLogBeside(const std::string& stdfPath, std::optional<SafetyTotals>& result, std::string& error)
{
    namespace fs = std::filesystem;
    const std::string path = SafetyLogName(stdfPath);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return true;
    std::ifstream in(path, std::ios::binary);
    SafetyTotals totals;
    if (!ReadSafetyLog(in, path, totals, [&totals](SafetyEvent&& e) { totals.add(e); }, error))
        return false;
    result = std::move(totals);
    return true;
}

bool ParseSafetyLog(const std::string& text, const std::string& source, SafetyResult& result, std::string& error)
{
    std::istringstream in(text);
    SafetyResult r;
    if (!ReadSafetyLog(in, source, r, [&r](SafetyEvent&& e) { r.events.push_back(std::move(e)); }, error))
        return false;
    result = std::move(r);
    return true;
}

std::string SafetyLogText(const SafetyResult& r)
{
    std::string t = HeaderText(r);
    for (const SafetyEvent& e : r.events)
        AppendEventText(t, e);
    return t;
}

SafetyLogWriter::SafetyLogWriter(std::string scratchPath) : scratchPath_(std::move(scratchPath))
{
    scratch_ = stdf::OpenFile(scratchPath_, stdf::FileMode::kWrite);
    if (!scratch_)
        error_ = "cannot write " + scratchPath_ + ": " + std::strerror(errno);
}

SafetyLogWriter::~SafetyLogWriter()
{
    if (scratch_)
        std::fclose(scratch_);
    std::error_code ec;
    std::filesystem::remove(scratchPath_, ec);
}

void SafetyLogWriter::addPart(const SafetyResult& part)
{
    beginPart();
    for (const SafetyEvent& e : part.events)
        add(e);
    endPart(part);
}

void SafetyLogWriter::add(SafetyEvent e)
{
    e.startLine += offset_;
    e.endLine += offset_;
    totals_.add(e);
    AppendEventText(pending_, e);
    if (pending_.size() >= kFlushBytes)
        flush();
}

void SafetyLogWriter::endPart(const SafetyRun& part)
{
    AddPartCounts(totals_, part);
    flush();
}

void SafetyLogWriter::flush()
{
    if (scratch_ && error_.empty() && !pending_.empty() &&
        std::fwrite(pending_.data(), 1, pending_.size(), scratch_) != pending_.size())
        error_ = "cannot write " + scratchPath_ + ": " + std::strerror(errno);
    pending_.clear();
}

std::string SafetyLogWriter::write(const std::string& path)
{
    flush();
    if (scratch_ && std::fclose(scratch_) != 0 && error_.empty())
        error_ = "cannot write " + scratchPath_ + ": " + std::strerror(errno);
    scratch_ = nullptr;
    if (!error_.empty())
        return error_;
    const std::string temp = path + ".tmp";
    std::FILE* out = stdf::OpenFile(temp, stdf::FileMode::kWrite);
    if (!out)
        return "cannot write " + path + ": " + std::strerror(errno);
    const std::string header = HeaderText(totals_);
    std::string error;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        error = "cannot write " + path + ": " + std::strerror(errno);
    const long long events = stdf::FileBytes(scratchPath_);
    if (error.empty() && events < 0)
        error = "cannot read " + scratchPath_;
    if (error.empty())
        error = stdf::AppendFileBytes(out, scratchPath_, 0, static_cast<std::uint64_t>(events));
    if (std::fclose(out) != 0 && error.empty())
        error = "cannot write " + path + ": " + std::strerror(errno);
    if (error.empty())
        error = stdf::RenameOver(temp, path);
    std::error_code ec;
    if (!error.empty()) {
        std::filesystem::remove(temp, ec);
        return error.find(path) == std::string::npos ? path + ": " + error : error;
    }
    std::filesystem::remove(scratchPath_, ec);  // before the set is put in place, which takes the folder's files
    return "";
}

std::string SafetySummary(const SafetyTotals& r)
{
    std::string t = "\nSafety (board \"" + r.board + "\", durations in modelled time): " + FormatInt(r.violations()) +
                    " violations, " + FormatInt(r.events() - r.violations()) +
                    " warnings\n";
    t += "  rule                  violations  warnings\n";
    for (int k = 0; k < kSafetyRules; ++k) {
        const SafetyRule rule = static_cast<SafetyRule>(k);
        char line[128];
        std::snprintf(line, sizeof line, "  %-20s %11lld %9lld\n", SafetyRuleName(rule),
                      r.count(rule, Severity::Violation), r.count(rule, Severity::Warning));
        t += line;
    }
    const std::vector<EventGroup>& groups = r.groups();
    if (!groups.empty())
        t += "Events by kind (first: wafer, touchdown, site, trace lines):\n";
    for (const EventGroup& g : groups) {
        const SafetyEvent& e = g.first;
        const std::string low = Fixed(g.minSeconds * 1e6, 0), high = Fixed(g.maxSeconds * 1e6, 0);
        const std::string duration =
            g.maxSeconds == 0.0 ? "at once" : low + (low == high ? "" : " to " + high) + " us";
        t += "  " + FormatInt(g.count) + " x " + SeverityName(e.severity) + " " + SafetyRuleName(e.rule) + " " +
             e.subject + ": " + e.values + "; in " + e.exportName + ", " + e.startCall + " to " + e.endCall + ", " +
             duration + "; first wafer " + FormatInt(e.wafer) + " touchdown " + FormatInt(e.touchdown) + " site " +
             FormatInt(e.site) + ", lines " + FormatInt(e.startLine) + "-" + FormatInt(e.endLine) + "\n";
    }
    t += "Relay wear (operations per touchdown on the site that wears it most; life at the rated cold and hot\n"
         "operations):\n";
    t += "  relay        cold/td   hot/td  life touchdowns  life wafers\n";
    for (const RelayWear& w : r.wear) {
        const RelayLife life = LifeOf(w, r.touchdowns);
        char line[160];
        std::snprintf(line, sizeof line, "  %-10s %9s %8s %16s %12s\n", w.relay.c_str(),
                      Fixed(life.coldPerTouchdown, 2).c_str(), Fixed(life.hotPerTouchdown, 2).c_str(),
                      Sci(life.touchdowns).c_str(),
                      Sci(r.defaultWaferTouchdowns > 0 ? life.touchdowns / static_cast<double>(r.defaultWaferTouchdowns)
                                                       : NAN)
                          .c_str());
        t += line;
    }
    return t;
}

}  // namespace vt
