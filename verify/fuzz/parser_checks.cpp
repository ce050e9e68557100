/*
 * Every check ends in Expect, which returns when its condition holds and otherwise prints its
 * formatted line and aborts. Code after a check can therefore rely on it, as the line-number scan
 * relies on the name prefix already matched.
 */
#include "parser_checks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Expect(bool ok, const char* format, ...)
{
    if (ok)
        return;
    std::fprintf(stderr, "parser: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

int LineCount(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    // "a\nb" counts 1 + 1 = 2 and "a\n" counts 1. Empty text has 0 lines, so ExpectLineError
    // accepts no line number for it.
    return lines + (!text.empty() && text.back() != '\n');
}

void ExpectOneLine(const std::string& error)
{
    Expect(!error.empty(), "a refusal without a message");
    Expect(error.find('\n') == std::string::npos, "a refusal of more than one line: %s", error.c_str());
}

void ExpectLineError(const std::string& error, const std::string& name, const std::string& text)
{
    ExpectOneLine(error);
    const std::string head = name + ":";
    Expect(error.rfind(head, 0) == 0, "a refusal that does not name %s: %s", name.c_str(), error.c_str());
    std::size_t k = head.size();
    long line = 0;
    // Stopping at 100000000 keeps the value within 999999999, which fits a 32-bit long. A tenth
    // digit of a longer number stays unread, so the ": " check below refuses it.
    while (k < error.size() && error[k] >= '0' && error[k] <= '9' && line < 100000000)
        line = line * 10 + (error[k++] - '0');
    Expect(k > head.size() && error.compare(k, 2, ": ") == 0, "a refusal without a line number: %s", error.c_str());
    Expect(line >= 1 && line <= LineCount(text), "a refusal at line %ld of %d: %s", line, LineCount(text),
           error.c_str());
    Expect(error.size() > k + 2, "a refusal that says not why: %s", error.c_str());
}

}  // namespace fuzz
