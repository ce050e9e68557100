// The pieces the text and CSV datalogs' lines are made of, put together
// die by die in wafer_datalogs.cpp.  A row's line is its head, its value
// and its tail with the pass mark; heads and tails repeat from die to die,
// and are made once.
#pragma once

#include <string>
#include <string_view>

#include "tester/core/format.h"
#include "tester/flow/lot.h"
#include "tester/report/line_writer.h"

namespace vt {

// The text datalog: a die's heading lines, and its closing bin line with
// its test time (TextTestTime).
std::string TextTestTime(const DieResult& die);
size_t TextDieMostChars(const DieResult& die, std::string_view testTime);  // heading and closing
void PutTextDieHead(LineBuffer& out, const DieResult& die);
void PutTextDieFoot(LineBuffer& out, const DieResult& die, std::string_view testTime);
// A row's line up to its value, and after it to the end of the line.
std::string TextRowHead(const TestedRow& row);
std::string TextRowTail(const TestedRow& row, bool pass);
// The value as the line shows it, at `at` with room for kTextValueRoom;
// returns the end.
char* PutTextValue(char* at, const DoubleDigits& value);
constexpr size_t kTextValueRoom = 16 + DoubleDigits::kRoom;
size_t TextRowMostChars(const TestedRow& row);  // the whole line, with the value's room

// The CSV datalog: the columns of a die, the same on each of its lines,
// after the wafer's (CsvWaferColumns).
std::string CsvWaferColumns(const LotInfo& info, const WaferResult& wafer);
size_t CsvDieColumnsMostChars(std::string_view waferColumns, const DieResult& die);
void PutCsvDieColumns(LineBuffer& out, std::string_view waferColumns, const DieResult& die);
// A row's cells after the die's up to its value, and after it to the end
// of the line.
std::string CsvRowHead(const TestedRow& row);
std::string CsvRowTail(const TestedRow& row, bool pass);
// The whole line, with the value's room, after die columns of `dieColumns`
// characters.
size_t CsvRowMostChars(const TestedRow& row, size_t dieColumns);

}  // namespace vt
