#include "tester/safety/safety_log.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "tester/core/format.h"

namespace vt {
namespace {

// A TOML basic string, appended: the runs of plain characters in one go.
void AppendTomlString(std::string& out, std::string_view s)
{
    out += '"';
    size_t plain = 0;
    for (size_t k = 0; k < s.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\')
            continue;
        out.append(s, plain, k - plain);
        plain = k + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        }
    }
    out.append(s, plain);
    out += '"';
}

void AppendTomlNumber(std::string& out, double v)
{
    if (std::isinf(v)) {
        out += v > 0 ? "inf" : "-inf";
        return;
    }
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    const size_t from = out.size();
    AppendDouble(out, v);
    // TOML wants a float to show it: "1" is an integer, "1.0" a float.
    if (out.find_first_of(".eE", from) == std::string::npos)
        out += ".0";
}

// "key = value" lines, appended.
struct TomlLines {
    std::string& out;
    TomlLines& text(const char* key, std::string_view value)
    {
        start(key);
        AppendTomlString(out, value);
        out += '\n';
        return *this;
    }
    TomlLines& integer(const char* key, long long value)
    {
        start(key);
        AppendInt(out, value);
        out += '\n';
        return *this;
    }
    TomlLines& number(const char* key, double value)
    {
        start(key);
        AppendTomlNumber(out, value);
        out += '\n';
        return *this;
    }
    TomlLines& perSite(const char* key, const std::array<long long, 2>& n)
    {
        start(key);
        out += '[';
        AppendInt(out, n[0]);
        out += ", ";
        AppendInt(out, n[1]);
        out += ']';
        out += '\n';
        return *this;
    }
    void start(const char* key)
    {
        out += key;
        out += " = ";
    }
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

}  // namespace

std::string SafetyLogName(const std::string& stdfPath)
{
    std::filesystem::path p(stdfPath);
    return (p.parent_path() / (p.stem().string() + kSafetyLogSuffix)).string();
}

bool ReadSafetyLogBeside(const std::string& stdfPath, std::optional<SafetyResult>& result, std::string& error)
{
    namespace fs = std::filesystem;
    const std::string path = SafetyLogName(stdfPath);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return true;
    // Held in memory whole while it is parsed: a log of over 64 MiB (some
    // 200,000 events) is refused rather than read.
    if (fs::file_size(path, ec) > (std::uintmax_t{64} << 20) || ec) {
        error = path + ": too large for a safety log (at most 64 MiB)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    SafetyResult r;
    if (!ParseSafetyLog(text.str(), path, r, error))
        return false;
    result = std::move(r);
    return true;
}

std::string SafetyPartPath(const std::string& dir, int wafer)
{
    return (std::filesystem::path(dir) / ("safety-" + FormatInt(wafer) + ".toml")).string();
}

bool ReadSafetyParts(const std::string& dir, int wafers, SafetyResult& into, std::string& error)
{
    for (int w = 0; w <= wafers; ++w) {
        const std::string path = SafetyPartPath(dir, w);
        std::ifstream in(path, std::ios::binary);
        if (!in)
            break;  // the lot stopped before this wafer
        std::ostringstream text;
        text << in.rdbuf();
        SafetyResult part;
        if (!ParseSafetyLog(text.str(), path, part, error))
            return false;
        AppendSafety(into, part);
    }
    return true;
}

std::string SafetyLogText(const SafetyResult& r)
{
    std::string t = "# Electrical safety events and relay wear of one run (docs/safety.md).\n";
    t.reserve(t.size() + 512 + 200 * r.wear.size() + 400 * r.events.size());
    TomlLines toml{t};
    toml.text("board", r.board)
        .integer("touchdowns", r.touchdowns)
        .integer("default_wafer_touchdowns", r.defaultWaferTouchdowns)
        .integer("lines", r.lines);
    for (const RelayWear& w : r.wear) {
        t += "\n[[relay]]\n";
        toml.text("name", w.relay)
            .perSite("cold", w.cold)
            .perSite("hot", w.hot)
            .number("rated_cold", w.ratedCold)
            .number("rated_hot", w.ratedHot);
    }
    for (const SafetyEvent& e : r.events) {
        t += "\n[[event]]\n";
        toml.text("rule", SafetyRuleName(e.rule))
            .text("severity", SeverityName(e.severity))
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
    return t;
}

bool ParseSafetyLog(const std::string& text, const std::string& source, SafetyResult& result, std::string& error)
{
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        error = source + ": " + std::string(e.description());
        return false;
    }
    SafetyResult r;
    bool ok = true;
    auto text_ = [&](const toml::node_view<const toml::node>& v, std::string& out) {
        if (auto s = v.value<std::string>())
            out = *s;
        else
            ok = false;
    };
    auto integer = [&](const toml::node_view<const toml::node>& v, auto& out) {
        if (auto n = v.value<long long>())
            out = static_cast<std::remove_reference_t<decltype(out)>>(*n);
        else
            ok = false;
    };
    auto number = [&](const toml::node_view<const toml::node>& v, double& out) {
        if (auto n = v.value<double>())
            out = *n;
        else
            ok = false;
    };
    const toml::table& c = root;
    text_(c["board"], r.board);
    integer(c["touchdowns"], r.touchdowns);
    integer(c["default_wafer_touchdowns"], r.defaultWaferTouchdowns);
    integer(c["lines"], r.lines);
    auto perSite = [&](const toml::node_view<const toml::node>& v, std::array<long long, 2>& out) {
        const toml::array* a = v.as_array();
        ok = ok && a && a->size() == out.size();
        for (size_t s = 0; ok && s < out.size(); ++s)
            integer(toml::node_view<const toml::node>((*a)[s]), out[s]);
    };
    if (const toml::array* relays = c["relay"].as_array())
        for (const toml::node& n : *relays) {
            toml::node_view<const toml::node> v(n);
            RelayWear w;
            text_(v["name"], w.relay);
            perSite(v["cold"], w.cold);
            perSite(v["hot"], w.hot);
            number(v["rated_cold"], w.ratedCold);
            number(v["rated_hot"], w.ratedHot);
            r.wear.push_back(w);
        }
    if (const toml::array* events = c["event"].as_array())
        for (const toml::node& n : *events) {
            toml::node_view<const toml::node> v(n);
            SafetyEvent e;
            std::string rule, severity;
            text_(v["rule"], rule);
            text_(v["severity"], severity);
            const int ruleIndex = SafetyRuleIndex(rule);
            ok = ok && ruleIndex >= 0 && (severity == "warning" || severity == "violation");
            e.rule = static_cast<SafetyRule>(ruleIndex < 0 ? 0 : ruleIndex);
            e.severity = severity == "violation" ? Severity::Violation : Severity::Warning;
            integer(v["wafer"], e.wafer);
            integer(v["touchdown"], e.touchdown);
            integer(v["site"], e.site);
            integer(v["x"], e.dieX);
            integer(v["y"], e.dieY);
            text_(v["subject"], e.subject);
            text_(v["values"], e.values);
            text_(v["export"], e.exportName);
            integer(v["start_line"], e.startLine);
            text_(v["start_call"], e.startCall);
            integer(v["end_line"], e.endLine);
            text_(v["end_call"], e.endCall);
            number(v["seconds"], e.seconds);
            r.events.push_back(e);
        }
    if (!ok) {
        error = source + ": not a safety log (a field is missing or of the wrong kind)";
        return false;
    }
    result = std::move(r);
    return true;
}

std::string SafetySummary(const SafetyResult& r)
{
    std::string t = "\nSafety (board \"" + r.board + "\", durations in modelled time): " + FormatInt(r.violations()) +
                    " violations, " + FormatInt(static_cast<long long>(r.events.size()) - r.violations()) +
                    " warnings\n";
    t += "  rule                  violations  warnings\n";
    for (int k = 0; k < kSafetyRules; ++k) {
        const SafetyRule rule = static_cast<SafetyRule>(k);
        char line[128];
        std::snprintf(line, sizeof line, "  %-20s %11lld %9lld\n", SafetyRuleName(rule),
                      r.count(rule, Severity::Violation), r.count(rule, Severity::Warning));
        t += line;
    }
    const std::vector<EventGroup> groups = GroupEvents(r.events);
    if (!groups.empty())
        t += "Events by kind (first: wafer, touchdown, site, trace lines):\n";
    for (const EventGroup& g : groups) {
        const SafetyEvent& e = *g.first;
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
