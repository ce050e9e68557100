// What every refusal of the text parsers (scenario, die list, command
// line) must be: one line of text that names the file and a line the input
// really has, or the option at fault.  A broken rule prints one line and
// aborts.
#pragma once

#include <string>

namespace fuzz {

void Expect(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Lines of the text as the parsers count them (a last line without '\n'
// counts).
int LineCount(const std::string& text);

// `error` is one line: "NAME:N: why" with 1 <= N <= the text's lines.
void ExpectLineError(const std::string& error, const std::string& name, const std::string& text);

// `error` is one line and not empty.
void ExpectOneLine(const std::string& error);

}  // namespace fuzz
