/*
 * Turns a text trace into flat lists of calls, answers and measurement records, with touchdowns
 * and export runs as index ranges over them. ReadTrace feeds the Reader line by line: markers open
 * touchdowns, ">> " and "<< " lines bracket an export, and host calls in between are decoded by
 * the parameter letters of vt::kHostOpTable. Ranges are half-open and taken from the list sizes at
 * that moment, so lines must be handled in file order. The first line that cannot be read ends the
 * reading with a message. FindPassingTouchdown then picks the touchdown to replay.
 */
#include "trace_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "tester/core/format.h"
#include "tester/flow/flow_table.h"

namespace bench {
namespace {

// Reads a quoted string at text[pos] (the opening quote), undoing the
// tracer's escapes: \" \\ and \xNN.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out)
{
    if (pos >= text.size() || text[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            // On success pos is one past the closing quote, where the callers go on reading.
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= text.size())
            return false;
        if (text[pos] == 'x') {
            // pos is on the 'x' here, and both digits must lie inside the text.
            if (pos + 2 >= text.size())
                return false;
            std::string hex(text.substr(pos + 1, 2));
            char* end = nullptr;
            long v = std::strtol(hex.c_str(), &end, 16);
            // strtol stops at the first character that is no hex digit, so \x4g is refused, while
            // \x41 gives 'A'.
            if (end != hex.c_str() + 2)
                return false;
            out += static_cast<char>(v);
            // Stops on the second digit; the loop's own step moves past it.
            pos += 2;
        } else {
            // Another escaped character stands for itself, which covers the quote and the
            // backslash.
            out += text[pos];
        }
    }
    return false;
}

// Splits "a, b, c" at top-level commas: quotes and brackets are kept whole.
bool SplitWords(std::string_view text, std::vector<std::string_view>& words)
{
    // The words are views into text with their quotes and brackets still on: "a,b", 3, [1, 2]
    // gives the three words "a,b" and 3 and [1, 2]. Empty text gives no words.
    words.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        size_t start = pos;
        if (pos < text.size() && text[pos] == '"') {
            std::string ignored;
            if (!ReadQuoted(text, pos, ignored))
                return false;
        } else if (pos < text.size() && text[pos] == '[') {
            pos = text.find(']', pos);
            if (pos == std::string_view::npos)
                return false;
            ++pos;
        } else {
            while (pos < text.size() && text[pos] != ',')
                ++pos;
        }
        words.push_back(text.substr(start, pos - start));
        // After a quoted or bracketed word nothing but a comma may follow; a plain word has
        // already run up to one.
        if (pos < text.size()) {
            if (text[pos] != ',')
                return false;
            ++pos;
        }
    }
    return true;
}

// Index of the ')' that closes the argument list opened at text[open].
size_t CloseParen(std::string_view text, size_t open)
{
    for (size_t pos = open + 1; pos < text.size(); ++pos) {
        if (text[pos] == '"') {
            std::string ignored;
            if (!ReadQuoted(text, pos, ignored))
                return std::string_view::npos;
            // ReadQuoted stops one past the closing quote and the loop adds one more, so without
            // this step the character after the string would be skipped.
            --pos;
        } else if (text[pos] == ')') {
            return pos;
        }
    }
    return std::string_view::npos;
}

bool Int(std::string_view w, int& out)
{
    // Read into a wider type first, so that 2147483648 is refused instead of wrapping. On failure
    // out keeps its value.
    long long v;
    if (!vt::ParseInt(w, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Carries the state between lines: the open export and the open touchdown, at most one of each. It
// holds references, so the recording and the error text must outlive it.
class Reader {
public:
    Reader(Recording& rec, std::string& error) : rec_(rec), error_(error) {}

    bool line(std::string_view text, int number)
    {
        // Set before the empty-line test, so that the numbers in messages count empty lines too.
        number_ = number;
        if (text.empty())
            return true;
        // Must come before the test for "# ", which would match this line as well and drop the
        // marker as a remark.
        if (text.rfind("# wafer ", 0) == 0)
            return touchdown(text);
        if (text.rfind("# ", 0) == 0)
            return true;
        if (text.rfind(">> ", 0) == 0)
            return exportBegins(text.substr(3));
        if (text.rfind("<< ", 0) == 0)
            return exportEnds(text.substr(3));
        return call(text);
    }

    bool finish()
    {
        if (inExport_)
            return fail("the trace ends inside " + current_.name);
        // A touchdown ends at its EOT export, at the next marker or, here, at the end of the
        // trace.
        closeTouchdown();
        return true;
    }

private:
    // Returns false in every case, so that callers can record the message and leave in one
    // statement.
    bool fail(const std::string& what)
    {
        error_ = "line " + vt::FormatInt(number_) + ": " + what;
        return false;
    }

    void closeTouchdown()
    {
        // Doing nothing when no touchdown is open lets the callers close without asking first.
        if (!inTouchdown_)
            return;
        td_.endCall = rec_.calls.size();
        rec_.touchdowns.push_back(std::move(td_));
        // The move leaves td_ in an unspecified state, so a fresh one is put in its place for the
        // next marker.
        td_ = Touchdown();
        inTouchdown_ = false;
    }

    // "# wafer 1 touchdown 3: site 1 (-1, 0), site 2 (0, 0)"
    bool touchdown(std::string_view text)
    {
        closeTouchdown();
        int wafer = 0, number = 0;
        char rest[8] = {};
        // sscanf needs a terminated string, which a string_view does not promise.
        std::string copy(text);
        // The last conversion takes the one character after the number, which must be the colon:
        // "touchdown 3:" gives 3 and ":".
        if (std::sscanf(copy.c_str(), "# wafer %d touchdown %d%1s", &wafer, &number, rest) != 3 || rest[0] != ':')
            return fail("cannot read the touchdown marker");
        td_.wafer = wafer;
        td_.number = number;
        td_.hasSite2 = text.find(", site 2 (") != std::string_view::npos;
        td_.firstCall = rec_.calls.size();
        td_.firstAnswer = rec_.answers.size();
        // Assumed until a JudgeSites answer says otherwise, so a touchdown without such a call
        // keeps it.
        td_.bothSitesPass = true;
        inTouchdown_ = true;
        return true;
    }

    // "INIT_TextMode1(0)"
    bool exportBegins(std::string_view text)
    {
        if (inExport_)
            return fail("export " + std::string(text) + " called inside " + current_.name);
        size_t paren = text.find('(');
        if (paren == std::string_view::npos)
            return fail("cannot read the export call");
        current_ = ExportRun();
        current_.name = std::string(text.substr(0, paren));
        current_.firstCall = rec_.calls.size();
        inExport_ = true;
        return true;
    }

    // "INIT_TextMode1 = 1"
    bool exportEnds(std::string_view text)
    {
        size_t eq = text.find(" = ");
        // The name must be that of the open export, so a lost or swapped line is noticed here.
        if (!inExport_ || eq == std::string_view::npos || text.substr(0, eq) != current_.name ||
            !Int(text.substr(eq + 3), current_.returned))
            return fail("cannot match the export's return to its call");
        current_.endCall = rec_.calls.size();
        inExport_ = false;
        if (inTouchdown_) {
            // Stored before the touchdown is closed, because closing moves td_ away.
            td_.exports.push_back(current_);
            if (current_.name == "EOT_TextMode1")
                closeTouchdown();
        } else if (rec_.touchdowns.empty()) {
            // An export outside a touchdown counts as initialisation only before the first
            // touchdown. A later one is not listed, though its calls stay in the recording.
            rec_.init.push_back(current_);
        }
        return true;
    }

    const char* keep(const std::string& s)
    {
        // Calls hold the returned pointer, so the container must not move its elements as it
        // grows. In a std::vector the characters of short strings would move with them.
        rec_.strings.push_back(s);
        return rec_.strings.back().c_str();
    }

    bool call(std::string_view text)
    {
        size_t open = text.find('(');
        if (open == std::string_view::npos)
            return fail("not a host call");
        std::string_view name = text.substr(0, open);
        int op = 0;
        // The index found becomes the Op value below, so the table must be in the order of the
        // enum.
        while (op < kOps && name != vt::kHostOpTable[op].name)
            ++op;
        if (op == kOps) {
            if (name == "MessageBoxA")
                return true;  // not a host operation; nothing to replay
            return fail("unknown operation " + std::string(name));
        }
        size_t close = CloseParen(text, open);
        if (close == std::string_view::npos)
            return fail("unterminated argument list");
        std::string_view answer;
        if (close + 1 < text.size()) {
            if (text.substr(close + 1, 4) != " -> ")
                return fail("unexpected text after the call");
            // The arrow with its spaces fills the four characters after the parenthesis. In
            // GetFailCount(0) -> 2 the parenthesis is at 14 and the answer starts at 19.
            answer = text.substr(close + 5);
        }

        Call c;
        c.op = static_cast<Op>(op);
        std::vector<std::string_view> words;
        // One word of the line per parameter letter (host_op_table.h).
        const char* form = vt::kHostOpTable[op].parameters;
        if (!SplitWords(text.substr(open + 1, close - open - 1), words) || words.size() != std::strlen(form))
            return fail(std::string(name) + ": expected " + vt::FormatInt(static_cast<long long>(std::strlen(form))) +
                        " words");
        // One counter per type, since a call keeps its words sorted by type. The replay host's
        // checker and the code generator rely on the same sorting.
        int ns = 0, ni = 0, nd = 0;
        for (size_t k = 0; k < words.size(); ++k) {
            std::string_view w = words[k];
            bool ok = true;
            switch (form[k]) {
            case 's':
                if (w == "(null)") {
                    c.s[ns++] = nullptr;
                } else {
                    std::string s;
                    size_t pos = 0;
                    ok = ReadQuoted(w, pos, s) && pos == w.size();
                    c.s[ns++] = keep(s);
                }
                break;
            case 'i':
                ok = Int(w, c.i[ni++]);
                break;
            case 'l':
                // A source line is written as L and a number, and L120 is stored as the int 120
                // among the other ints.
                ok = w.size() > 1 && w[0] == 'L' && Int(w.substr(1), c.i[ni++]);
                if (!ok && w == "L#")
                    return fail("source lines are hidden in this trace; record it without --hide-source-lines");
                break;
            case 'd':
                ok = vt::ParseDouble(w, c.d[nd++]);
                break;
            case 'j':
                if (w == "(null)") {
                    c.nullWords = true;
                    nd += 2;
                } else {
                    std::vector<std::string_view> pair;
                    ok = w.size() > 2 && w.front() == '[' && w.back() == ']' &&
                         SplitWords(w.substr(1, w.size() - 2), pair) && pair.size() == 2 &&
                         vt::ParseDouble(pair[0], c.d[nd]) && vt::ParseDouble(pair[1], c.d[nd + 1]);
                    // The pair fills two double slots, which puts the limits after it in d[2] and
                    // d[3].
                    nd += 2;
                }
                break;
            case 'b':
                ok = w.size() > 3 && w.substr(0, 3) == "buf" && Int(w.substr(3), c.buffer) && c.buffer > 0;
                // Keeps the highest buffer number seen, from which the benchmark sizes its table
                // of result buffers.
                if (ok && c.buffer > rec_.buffers)
                    rec_.buffers = c.buffer;
                break;
            case 'a':
                ok = w == "&active";
                break;
            }
            if (!ok)
                return fail(std::string(name) + ": cannot read word " + vt::FormatInt(static_cast<long long>(k) + 1) +
                            " '" + std::string(w) + "'");
        }
        // Has to run before the call is stored, because it writes the answer's index into c and
        // the list receives a copy.
        if (!answerOf(c, answer))
            return false;
        if (c.op == Op::JudgeSites && inTouchdown_ && answer != "pass, pass")
            td_.bothSitesPass = false;
        if (!inExport_)
            return fail(std::string(name) + " outside an export call");
        rec_.calls.push_back(c);
        return true;
    }

    bool answerOf(Call& c, std::string_view text)
    {
        Answer a;
        switch (c.op) {
        case Op::GetActiveSites: {
            if (text == "null pointer, nothing written") {
                // The empty answer is still stored after the break: the replay host takes one for
                // a null pointer too.
                c.nullWords = true;
                break;
            }
            std::vector<std::string_view> words;
            // Four is the size of the arrays that the floors pass to GetActiveSites, so a longer
            // answer would overrun them on replay.
            if (!SplitWords(text, words) || words.empty() || words.size() > 4)
                return fail("GetActiveSites: cannot read the site words");
            for (std::string_view w : words)
                if (!Int(w, a.words[a.wordCount++]))
                    return fail("GetActiveSites: bad site word");
            break;
        }
        case Op::GetFailCount:
        case Op::GetFailAddress:
            if (!Int(text, a.value))
                return fail(std::string(OpName(c.op)) + ": cannot read the answer");
            break;
        case Op::ViMeasure:
        case Op::DpsMeasure:
            if (!records(text, a))
                return false;
            break;
        default:
            // The call keeps its default answer index, which must be negative: the benchmark
            // counts an index of 0 or more as an answer.
            return true;  // no answer the program reads back
        }
        // The size before the push is the index the new answer will have.
        c.answer = static_cast<int>(rec_.answers.size());
        rec_.answers.push_back(a);
        return true;
    }

    // "[0]"BAT"/0=-0.648 [1]"BAT"/1=-0.654", "[3]"x"+/1=2" or "no record"
    bool records(std::string_view text, Answer& a)
    {
        // Starts as an empty range at the end of the shared list; recordEnd moves on with each
        // record added.
        a.recordBegin = a.recordEnd = static_cast<int>(rec_.records.size());
        if (text == "no record")
            return true;
        size_t pos = 0;
        while (pos < text.size()) {
            RecordAt r;
            std::string name;
            size_t close = text.find(']', pos);
            // The index is bounded here because the replay writes to that element of the buffer
            // without a test of its own.
            if (text[pos] != '[' || close == std::string_view::npos || !Int(text.substr(pos + 1, close - pos - 1), r.index) ||
                r.index < 0 || r.index >= RESULT_RECORDS)
                return fail("measurement: cannot read a record's place");
            pos = close + 1;
            if (!ReadQuoted(text, pos, name))
                return fail("measurement: cannot read a record's name");
            // A plus sign marks a name that fills its field without a terminating null; adding the
            // bool steps over the sign if it is there.
            bool withoutNul = pos < text.size() && text[pos] == '+';
            pos += withoutNul;
            // For /0=-0.648 the site is the text between the slash and the equals sign, and the
            // value runs up to the next space. The test eq > end below refuses an equals sign that
            // belongs to a later record.
            size_t eq = text.find('=', pos);
            size_t end = text.find(' ', pos);
            if (end == std::string_view::npos)
                end = text.size();
            if (pos >= text.size() || text[pos] != '/' || eq == std::string_view::npos || eq > end ||
                !Int(text.substr(pos + 1, eq - pos - 1), r.record.siteIndex) ||
                !vt::ParseDouble(text.substr(eq + 1, end - eq - 1), r.record.value))
                return fail("measurement: cannot read a record's site and value");
            // The record as the virtual tester writes it.
            std::memset(r.record.name, withoutNul ? '#' : 0, sizeof r.record.name);
            // With a terminator the field was zeroed and one byte is held back, so even a long
            // name ends in a null. Without one the name may fill the field, and '#' remains in
            // what is left over.
            std::memcpy(r.record.name, name.data(),
                        std::min(name.size(), sizeof r.record.name - (withoutNul ? 0 : 1)));
            r.record.hostTag = 0;
            r.record.hostTail = 0;
            // The first record's value doubles as the return value of the measurement on replay.
            if (a.recordEnd == a.recordBegin)
                a.first = r.record.value;
            rec_.records.push_back(r);
            ++a.recordEnd;
            // Steps over the separating space; at the end of the text there is none, and the loop
            // ends.
            pos = end + (end < text.size());
        }
        return true;
    }

    Recording& rec_;
    std::string& error_;
    int number_ = 0;
    bool inExport_ = false, inTouchdown_ = false;
    ExportRun current_;
    Touchdown td_;
};

}  // namespace

// Op::Count and values above it have no table entry, so they get a question mark instead of a
// lookup.
const char* OpName(Op op) { return op < Op::Count ? vt::Info(op).name : "?"; }

bool ReadTrace(const std::string& path, Recording& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read trace " + path;
        return false;
    }
    // Lines are appended to out without clearing it, so it should come in empty. After a failure
    // it holds what was read up to the bad line.
    Reader reader(out, error);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        // The file is opened in binary mode, so a trace with Windows line ends still has its
        // carriage returns here.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (!reader.line(text, ++number)) {
            error = path + ": " + error;
            return false;
        }
    }
    if (!reader.finish()) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

const std::vector<std::string>& TouchdownExports()
{
    // Built once, on the first call: the flow's exports in their order, with EOT last.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const vt::FlowItem& item : vt::Flow())
            out.push_back(item.exportName);
        out.push_back("EOT_TextMode1");
        return out;
    }();
    return names;
}

const Touchdown* FindPassingTouchdown(const Recording& rec)
{
    const std::vector<std::string>& exports = TouchdownExports();
    for (const Touchdown& td : rec.touchdowns) {
        // The equal count also keeps the index into td.exports in range in the loop below.
        if (!td.hasSite2 || !td.bothSitesPass || td.exports.size() != exports.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < exports.size(); ++k)
            same = same && td.exports[k].name == exports[k];
        // The first match wins. The pointer refers into rec.touchdowns and holds while that list
        // is unchanged.
        if (same)
            return &td;
    }
    return nullptr;
}

}  // namespace bench
