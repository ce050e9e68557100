/*
 * Writes, reads and sums up the safety log, a TOML text with a run's counts, its relays' wear and
 * then one table per event. Events go out through TomlLines, into room worked out beforehand, and
 * come back through TableReader and TableValues; EventFields gives both directions the same keys.
 * SafetyLogWriter streams the events of successive parts to a scratch file while its totals add
 * up, and write() puts the header made from those totals in front of them. A part may be handed to
 * thread_, which works on the same state, so other calls wait for it before they touch that state.
 */
#include "tester/safety/safety_log.h"

#include <array>
#include <bit>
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
    // Bytes from 0x80 up go out unchanged, so a multi-byte UTF-8 character stays whole.
    for (int c = 0x80; c < 0x100; ++c)
        plain[static_cast<size_t>(c)] = true;
    return plain;
}();

// A TOML basic string, quotes and all, at `at`: its every character may
// take six (\u001f).  Returns the end.
char* PutTomlString(char* at, std::string_view value)
{
    *at++ = '"';
    for (char ch : value) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (kPlainInToml[c]) {
            *at++ = ch;
        } else if (c == '"' || c == '\\') {
            *at++ = '\\';
            *at++ = ch;
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            std::memcpy(at, "\\u00", 4);
            at += 4;
            *at++ = kHex[c >> 4];
            *at++ = kHex[c & 15];
        }
    }
    *at++ = '"';
    return at;
}

// "key = value" lines written into room made for them: a string's every
// character may take six, a number at most kNumberRoom, a line's key and
// punctuation kLineRoom.
class TomlLines {
public:
    // Integers use this room too, so it must not fall below 20, the length of the lowest long long
    // with its sign.
    static constexpr size_t kNumberRoom = DoubleDigits::kRoom;
    // The longest key, default_wafer_touchdowns, takes 24 characters, " = " and the line's end 4
    // more. A new key has to fit as well, with two more for the quotes of a string.
    static constexpr size_t kLineRoom = 32;
    // The most `keys` lines with these strings and `numbers` numbers take.
    static constexpr size_t Room(size_t keys, size_t stringChars, size_t numbers)
    {
        return keys * kLineRoom + stringChars * 6 + numbers * kNumberRoom;
    }

    // Lines at the end of `out`, which has `room` more characters until they are done.
    TomlLines(std::string& out, size_t room) : out_(&out)
    {
        // at_ points into the string's own buffer from here on, so nothing else may resize `out`
        // while this object lives.
        const size_t from = out.size();
        out.resize(from + room);
        at_ = out.data() + from;
    }
    // Lines at `at`, with room enough.
    explicit TomlLines(char* at) : at_(at) {}
    // Cuts off the room that was not used. For a temporary with chained calls this happens at the
    // end of the statement, so the string has its true length before anything else is appended.
    ~TomlLines()
    {
        if (out_)
            out_->resize(static_cast<size_t>(at_ - out_->data()));
    }
    // A copy would keep a write position of its own and cut the string a second time, at the wrong
    // end.
    TomlLines(const TomlLines&) = delete;
    TomlLines& operator=(const TomlLines&) = delete;
    char* end() const { return at_; }

    // Nothing here checks the room: whatever is written must have been counted by the caller
    // first.
    [[gnu::always_inline]] TomlLines& raw(std::string_view s)
    {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
        return *this;
    }
    TomlLines& text(std::string_view key, std::string_view value)
    {
        start(key);
        at_ = PutTomlString(at_, value);
        *at_++ = '\n';
        return *this;
    }
    // A string already quoted, with its line's end.
    [[gnu::always_inline]] TomlLines& quotedLine(std::string_view key, std::string_view quoted)
    {
        start(key);
        return raw(quoted);
    }
    [[gnu::always_inline]] TomlLines& integer(std::string_view key, long long value)
    {
        start(key);
        at_ = std::to_chars(at_, at_ + kNumberRoom, value).ptr;
        *at_++ = '\n';
        return *this;
    }
    TomlLines& number(std::string_view key, double v)
    {
        start(key);
        numberValue(v);
        *at_++ = '\n';
        return *this;
    }
    TomlLines& numberValue(double v)
    {
        // Taken apart from the digits, because the check for a missing '.' below would turn inf
        // into inf.0.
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
        return *this;
    }
    // Site 1 comes first: counts of 12 and 9 give "cold = [12, 9]". One such line uses the room of
    // two numbers.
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
    [[gnu::always_inline]] void start(std::string_view key)
    {
        raw(key);
        raw(" = ");
    }
    std::string* out_ = nullptr;
    char* at_;
};

// An event's fields as the log names them, in the order it writes them:
// the one list the writer, the room it takes and the reader all follow.
template <typename Event, typename Field>
void EventFields(Event& e, Field&& field)
{
    // Each field is passed itself, not as a copy, so that the reader can fill it in. A field of a
    // new type needs an overload in EventLines, EventRoom and TableValues. The reader requires
    // every key, so adding or renaming one makes existing logs fail to read.
    field("rule", e.rule);
    field("severity", e.severity);
    field("wafer", e.wafer);
    field("touchdown", e.touchdown);
    field("site", e.site);
    field("x", e.dieX);
    field("y", e.dieY);
    field("subject", e.subject);
    field("values", e.values);
    field("export", e.exportName);
    field("start_line", e.startLine);
    field("start_call", e.startCall);
    field("end_line", e.endLine);
    field("end_call", e.endCall);
    field("seconds", e.seconds);
}

constexpr std::string_view kEventHeader = "\n[[event]]\n";

// A text as the log writes it, quotes and line's end and all.
std::string QuotedLine(std::string_view text)
{
    // Six for each character, plus two quotes and the line's end: an empty text takes exactly
    // those 3.
    std::string q(text.size() * 6 + 3, '\0');
    char* end = PutTomlString(q.data(), text);
    *end++ = '\n';
    q.resize(static_cast<size_t>(end - q.data()));
    return q;
}

// Each rule's and severity's name as QuotedLine writes it.
struct QuotedNames {
    // Indexed by the enumerator's value, like `severities` below.
    std::array<std::string, kSafetyRules> rules;
    std::array<std::string, 2> severities;
    QuotedNames()
    {
        for (int k = 0; k < kSafetyRules; ++k)
            rules[static_cast<size_t>(k)] = QuotedLine(SafetyRuleName(static_cast<SafetyRule>(k)));
        for (Severity s : {Severity::Warning, Severity::Violation})
            severities[static_cast<size_t>(s)] = QuotedLine(SeverityName(s));
    }
};
const QuotedNames kQuotedNames;

// The log's text of a number with its line's end, kept for the few
// durations that come back event after event.
class RecentNumbers {
public:
    std::string_view line(double v)
    {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        // The top four bits of the product pick the slot, 0 to 15, so the shift and the number of
        // slots must change together. For 1.0, whose bits are 0x3FF0000000000000, that is slot 7.
        Slot& slot = slots_[static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 60)];
        // The size has to be tested too: an empty slot has bits 0, the same as 0.0. Comparing bits
        // rather than values keeps 0.0 and -0.0 apart and lets a NaN match itself.
        if (!slot.size || slot.bits != bits) {
            TomlLines lines(slot.text);
            lines.numberValue(v).raw("\n");
            slot.bits = bits;
            slot.size = static_cast<size_t>(lines.end() - slot.text);
        }
        // The view points into the slot and holds until another number takes that slot, so the
        // caller copies it at once.
        return {slot.text, slot.size};
    }

private:
    struct Slot {
        std::uint64_t bits = 0;
        size_t size = 0;  // 0: empty
        // One more than a number's room, for the line's end.
        char text[DoubleDigits::kRoom + 1];
    };
    std::array<Slot, 16> slots_{};
};

// An event's lines: a SafetyEvent's texts quoted as they are written, a
// packed event's already quoted, by id, in `quoted` (each with its line's
// end), its duration from `numbers` when there are.
struct EventLines {
    // A reference, so that writing through this temporary object moves the caller's position,
    // which PutEvent returns.
    TomlLines& lines;
    // May be null for a SafetyEvent, which has no ids; a packed event needs it, with an entry for
    // each of its ids.
    const std::vector<std::string>* quoted = nullptr;
    RecentNumbers* numbers = nullptr;

    void operator()(std::string_view key, SafetyRule rule)
    {
        lines.quotedLine(key, kQuotedNames.rules[static_cast<size_t>(rule)]);
    }
    void operator()(std::string_view key, Severity severity)
    {
        lines.quotedLine(key, kQuotedNames.severities[static_cast<size_t>(severity)]);
    }
    void operator()(std::string_view key, int v) { lines.integer(key, v); }
    void operator()(std::string_view key, long long v) { lines.integer(key, v); }
    void operator()(std::string_view key, double v)
    {
        if (numbers)
            lines.quotedLine(key, numbers->line(v));
        else
            lines.number(key, v);
    }
    void operator()(std::string_view key, const std::string& v) { lines.text(key, v); }
    void operator()(std::string_view key, SafetyTextId id) { lines.quotedLine(key, (*quoted)[static_cast<size_t>(id.value)]); }
};

// The most an event's lines take.
struct EventRoom {
    const std::vector<std::string>* quoted = nullptr;
    // Starts with the "[[event]]" header, which PutEvent writes before the fields.
    size_t room = kEventHeader.size();

    void operator()(std::string_view, SafetyRule rule)
    {
        // The quoted name already counts its quotes and line's end; Room(1, 0, 0) is for the key.
        room += TomlLines::Room(1, 0, 0) + kQuotedNames.rules[static_cast<size_t>(rule)].size();
    }
    void operator()(std::string_view, Severity severity)
    {
        room += TomlLines::Room(1, 0, 0) + kQuotedNames.severities[static_cast<size_t>(severity)].size();
    }
    void operator()(std::string_view, int) { room += TomlLines::Room(1, 0, 1); }
    void operator()(std::string_view, long long) { room += TomlLines::Room(1, 0, 1); }
    void operator()(std::string_view, double) { room += TomlLines::Room(1, 0, 1); }
    void operator()(std::string_view, const std::string& v) { room += TomlLines::Room(1, v.size(), 0); }
    void operator()(std::string_view, SafetyTextId id) { room += TomlLines::Room(1, 0, 0) + (*quoted)[static_cast<size_t>(id.value)].size(); }
};

// The caller must have made EventRoomOf(e, quoted) characters of room at `at`, with the same
// `quoted`. The end is returned so that the caller can cut or advance its buffer.
template <typename Event>
char* PutEvent(char* at, const Event& e, const std::vector<std::string>* quoted, RecentNumbers* numbers)
{
    TomlLines lines(at);
    lines.raw(kEventHeader);
    EventFields(e, EventLines{lines, quoted, numbers});
    return lines.end();
}

template <typename Event>
size_t EventRoomOf(const Event& e, const std::vector<std::string>* quoted)
{
    EventRoom room{quoted};
    // Passed as an lvalue, so the overloads add to this very object; a copy would lose the sum.
    EventFields(e, room);
    return room.room;
}

std::string Fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Three significant digits: 1234567 becomes 1.23e+06. An infinite life, that of a relay that never
// switches, reads "never".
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
    // `source` is kept by reference and must outlive the reader.
    TableReader(std::istream& in, const std::string& source) : in_(in), source_(source) {}

    // The next table (the first: the keys before any header), false at the
    // end of the file or with `error`.
    bool next(toml::table& table, std::string& error)
    {
        if (ended_)
            return false;
        // The last call had to read this table's header line to find the end of the table before,
        // so it begins the text now.
        std::string chunk = std::move(header_);
        // A kept header is line line_ itself; without one, the text begins at the line after it.
        // Only the first call has none.
        const long long firstLine = chunk.empty() ? line_ + 1 : line_;
        header_.clear();
        std::string text;
        // Taken as the last table until another header turns up. An empty file therefore still
        // gives one empty table, which ReadSafetyLog rejects for its missing keys.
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
        // Only a real read error counts here; getline also stops with a failed state at the plain
        // end of the file.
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
    // Never set back to true, so a whole table can be read before one check. A value that fails
    // leaves its target as it was.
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
        // Both sites must be there. Once `ok` is false the loop does not run, so a null or short
        // array is never indexed.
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
    void field(const toml::node_view<const toml::node>& v, SafetyRule& rule)
    {
        std::string name;
        text(v, name);
        const int index = SafetyRuleIndex(name);
        ok = ok && index >= 0;
        // An unknown name gives -1, which is no enumerator; rule 0 only fills the place, since
        // `ok` is already false.
        rule = static_cast<SafetyRule>(index < 0 ? 0 : index);
    }
    void field(const toml::node_view<const toml::node>& v, Severity& severity)
    {
        std::string name;
        text(v, name);
        // These two spellings must match what SeverityName gives, or a written log does not read
        // back.
        ok = ok && (name == "warning" || name == "violation");
        severity = name == "violation" ? Severity::Violation : Severity::Warning;
    }
    void field(const toml::node_view<const toml::node>& v, int& out) { integer(v, out); }
    void field(const toml::node_view<const toml::node>& v, long long& out) { integer(v, out); }
    void field(const toml::node_view<const toml::node>& v, double& out) { number(v, out); }
    void field(const toml::node_view<const toml::node>& v, std::string& out) { text(v, out); }
    void event(const toml::node_view<const toml::node>& v, SafetyEvent& e)
    {
        // A key the table lacks gives an empty view, which the field overloads turn into `ok`
        // false. Keys not in EventFields are ignored.
        EventFields(e, [&](std::string_view key, auto& out) { field(v[key], out); });
    }
};

void AppendEventText(std::string& t, const SafetyEvent& e)
{
    const size_t from = t.size();
    // Grown to the most the event can take, then cut to what was written.
    t.resize(from + EventRoomOf(e, nullptr));
    t.resize(static_cast<size_t>(PutEvent(t.data() + from, e, nullptr, nullptr) - t.data()));
}

// What comes before the events: the run's counts and the relays' wear.
std::string HeaderText(const SafetyRun& r)
{
    std::string t = "# Electrical safety events and relay wear of one run (docs/safety.md).\n";
    // Four lines, one with a string and three with a number each.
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

// Puts the log in the STDF file's folder under its name, with only the last extension replaced:
// lot.1.stdf gives lot.1 and the suffix.
std::string SafetyLogName(const std::string& stdfPath)
{
    std::filesystem::path p(stdfPath);
    return (p.parent_path() / (p.stem().string() + kSafetyLogSuffix)).string();
}

// Fills `run` and hands over the events in file order as they are read. A fault further on is
// found only after earlier events have gone out, so callers collect into something local and keep
// it only on success. `error` must be empty on entry, as the result is read from it.
bool ReadSafetyLog(std::istream& in, const std::string& source, SafetyRun& run,
                   const std::function<void(SafetyEvent&&)>& onEvent, std::string& error)
{
    TableReader tables(in, source);
    TableValues values;
    toml::table table;
    for (bool first = true; tables.next(table, error); first = false) {
        const toml::table& c = table;
        // The run's counts stand before any header, so only the first table has them, and there
        // they are required.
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
                // An event with a bad field is not handed on; the error follows below.
                if (values.ok)
                    onEvent(std::move(e));
            }
        if (!values.ok) {
            error = source + ": not a safety log (a field is missing or of the wrong kind)";
            return false;
        }
    }
    // next() returns false both at the end and on an error; only the text tells them apart.
    return error.empty();
}

// A run without a log is no error: the result is true and `result` stays as it was. It is set only
// once the whole log has been read.
bool ReadSafetyLogBeside(const std::string& stdfPath, std::optional<SafetyTotals>& result, std::string& error)
{
    namespace fs = std::filesystem;
    const std::string path = SafetyLogName(stdfPath);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return true;
    std::ifstream in(path, std::ios::binary);
    SafetyTotals totals;
    // Each event is added to the totals and then dropped, so memory does not grow with the number
    // of events as it does in ParseSafetyLog.
    if (!ReadSafetyLog(in, path, totals, [&totals](SafetyEvent&& e) { totals.add(e); }, error))
        return false;
    result = std::move(totals);
    return true;
}

// Keeps every event. `result` is replaced only if all of the text reads well.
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

// RecentNumbers belongs to this file's unnamed namespace; the class can hold it through this
// nested type without its header knowing it.
struct SafetyLogWriter::Numbers : RecentNumbers {};

// A scratch file that cannot be opened does not throw. The reason stays in error_, where error()
// and write() find it, and parts can still be added to the totals.
SafetyLogWriter::SafetyLogWriter(std::string scratchPath)
    : scratchPath_(std::move(scratchPath)), numbers_(std::make_unique<Numbers>())
{
    scratch_ = stdf::OpenFile(scratchPath_, stdf::FileMode::kWrite);
    if (!scratch_)
        error_ = "cannot write " + scratchPath_ + ": " + std::strerror(errno);
}

// The thread must end before the file is closed, since a running part may still write to it. The
// scratch file goes in any case, whether or not write() was called.
SafetyLogWriter::~SafetyLogWriter()
{
    thread_.reset();  // a part not begun is dropped, one being written ends first
    if (scratch_)
        std::fclose(scratch_);
    std::error_code ec;
    std::filesystem::remove(scratchPath_, ec);
}

void SafetyLogWriter::addPart(const SafetyResult& part)
{
    thread_->wait();
    offset_ = totals_.lines;
    for (const SafetyEvent& e : part.events)
        addEvent(e);
    addCounts(part);
}

void SafetyLogWriter::addPart(const PackedPart& part)
{
    thread_->wait();
    addPacked(part);
}

void SafetyLogWriter::addPart(PackedPart&& part)
{
    // The job reads its own copy of the table, so the monitor can go on adding texts to its own
    // meanwhile.
    SafetyTexts texts = *part.texts;
    thread_->give([this, part = std::move(part), texts = std::move(texts)]() mutable {
        // Set only inside the job: `texts` moves along with the lambda, so an address taken
        // earlier would point at the wrong object.
        part.texts = &texts;
        addPacked(part);
    });
}

// For a part given event by event: beginPart, then add for each event, then endPart. The offset
// holds for the whole part because totals_.lines changes only in endPart; without that call the
// next part would start at the same line.
void SafetyLogWriter::beginPart()
{
    thread_->wait();
    offset_ = totals_.lines;
}

void SafetyLogWriter::add(SafetyEvent e)
{
    thread_->wait();
    addEvent(std::move(e));
}

void SafetyLogWriter::endPart(const SafetyRun& part)
{
    thread_->wait();
    addCounts(part);
}

// Waits so that a part handed over is counted. The reference should not be read across a later
// hand-over, as the thread changes the totals.
SafetyTotals& SafetyLogWriter::totals()
{
    thread_->wait();
    return totals_;
}

const std::string& SafetyLogWriter::error() const
{
    thread_->wait();
    return error_;
}

// Does not wait for the thread, as it is also what the thread runs and would wait for itself. The
// same goes for the helpers it calls.
void SafetyLogWriter::addPacked(const PackedPart& part)
{
    offset_ = totals_.lines;
    for (PackedEvent e : part.events) {
        e.startLine += offset_;
        e.endLine += offset_;
        // add() gives the event back with ids of the totals' table. put() needs those, because
        // quoted_ follows that table and not the part's.
        put(totals_.add(e, *part.texts));
    }
    addCounts(part);
}

void SafetyLogWriter::addEvent(SafetyEvent e)
{
    e.startLine += offset_;
    e.endLine += offset_;
    put(totals_.add(e));
}

// The event's lines, its texts quoted once each.
void SafetyLogWriter::put(const PackedEvent& e)
{
    const SafetyTexts& texts = totals_.texts();
    // Ids are dense, so the entry at index i is the text of id i; only texts new since the last
    // event are quoted.
    while (quoted_.size() < static_cast<size_t>(texts.size()))
        quoted_.push_back(QuotedLine(texts.text({static_cast<int>(quoted_.size())})));
    const size_t room = EventRoomOf(e, &quoted_);
    // The flush sets used_ to 0, so afterwards the whole buffer is free and needs to grow only if
    // this one event is larger. An empty buffer gets its first size here too.
    if (pending_.size() - used_ < room) {
        flush();
        if (pending_.size() < room)
            pending_.resize(std::max(room, kFlushBytes));
    }
    used_ = static_cast<size_t>(PutEvent(pending_.data() + used_, e, &quoted_, numbers_.get()) - pending_.data());
    if (used_ >= kFlushBytes)
        flush();
}

// Must come after the part's events, whose line offset depends on the totals without this part.
void SafetyLogWriter::addCounts(const SafetyRun& part)
{
    AddPartCounts(totals_, part);
    flush();
}

void SafetyLogWriter::flush()
{
    // After the first error nothing more is written, so error_ keeps the first cause.
    if (scratch_ && error_.empty() && used_ > 0 && std::fwrite(pending_.data(), 1, used_, scratch_) != used_)
        error_ = "cannot write " + scratchPath_ + ": " + std::strerror(errno);
    // Reset even when nothing was written, so that the buffer does not grow after an error.
    used_ = 0;
}

// Call it once, after the last part: it closes the scratch file, and events added later would be
// counted but not written. Returns "" on success, otherwise the error.
std::string SafetyLogWriter::write(const std::string& path)
{
    thread_->wait();
    flush();
    // Buffered bytes may reach the disk only now, so a full disk can first show up here.
    if (scratch_ && std::fclose(scratch_) != 0 && error_.empty())
        error_ = "cannot write " + scratchPath_ + ": " + std::strerror(errno);
    scratch_ = nullptr;
    if (!error_.empty())
        return error_;
    // Built under another name and renamed at the end, so a failure midway does not leave half a
    // log at `path`.
    const std::string temp = path + ".tmp";
    std::FILE* out = stdf::OpenFile(temp, stdf::FileMode::kWrite);
    if (!out)
        return "cannot write " + path + ": " + std::strerror(errno);
    // The counts are known only now, yet must stand first: in TOML, keys after an "[[event]]"
    // header would belong to that event.
    const std::string header = HeaderText(totals_);
    std::string error;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        error = "cannot write " + path + ": " + std::strerror(errno);
    const long long events = stdf::FileBytes(scratchPath_);
    if (error.empty() && events < 0)
        error = "cannot read " + scratchPath_;
    if (error.empty())
        error = stdf::AppendFileBytes(out, scratchPath_, 0, static_cast<std::uint64_t>(events));
    // Closes the file whatever happened before, but an earlier error is the one reported.
    if (std::fclose(out) != 0 && error.empty())
        error = "cannot write " + path + ": " + std::strerror(errno);
    if (error.empty())
        error = stdf::RenameOver(temp, path);
    std::error_code ec;
    if (!error.empty()) {
        std::filesystem::remove(temp, ec);
        // The message names the log in any case; the path is put in front only if the text does
        // not hold it yet.
        return error.find(path) == std::string::npos ? path + ": " + error : error;
    }
    std::filesystem::remove(scratchPath_, ec);  // before the set is put in place, which takes the folder's files
    return "";
}

// Needs only the totals, so it reads the same for a run just written and for one read back by
// ReadSafetyLogBeside.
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
        // Seconds to whole microseconds, compared after rounding: 10.2 and 10.4 us read "10 us",
        // 10 and 25 us read "10 to 25 us". A group whose longest event lasted 0 is one of single
        // actions, "at once".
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
        // With a life of 2000000 touchdowns and 500 to a wafer, the last columns read 2e+06 and
        // 4e+03. Without a default wafer there is nothing to divide by, and the wafer column shows
        // a NaN.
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
