#include "tester/safety/safety_log.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "tester/core/format.h"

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

std::string SafetyLogText(const SafetyResult& r)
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
    for (const SafetyEvent& e : r.events) {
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
