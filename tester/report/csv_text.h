// A text cell of our CSV files: quoted when it holds a comma, a quote or a
// line break, and led by an apostrophe when it starts like a formula
// (= + - @), so that a spreadsheet shows it instead of running it.
#pragma once

#include <string>

namespace vt {

std::string CsvText(const std::string& text);
void AppendCsvText(std::string& out, const std::string& text);  // the same, appended
// The same, written at `at`, which has room for CsvTextMostChars; returns the end.
char* WriteCsvText(char* at, const std::string& text);
constexpr size_t CsvTextMostChars(size_t textSize) { return 2 * textSize + 3; }

}  // namespace vt
