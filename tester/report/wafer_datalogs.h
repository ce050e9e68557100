// A wafer's lines of the text and CSV datalogs, made die by die.  Each
// row's value is converted to decimal once for the two; the rest of its
// lines, which repeats from die to die, is made once and copied.
#pragma once

#include <string>
#include <vector>

#include "tester/flow/lot.h"
#include "tester/report/line_writer.h"

namespace vt {

class WaferDatalogs {
public:
    WaferDatalogs(const LotInfo& info, const WaferResult& wafer);
    // Appends the die's lines to each.
    void die(const DieResult& die, std::string& text, std::string& csv);

private:
    // A row's lines but for its value, as made for the last row of its
    // test number seen; tails for a failing and a passing row.
    struct RowParts {
        bool used = false;
        TestedRow from;
        std::string textHead, textTail[2], csvHead, csvTail[2];
        bool madeFor(const TestedRow& row) const;
        void make(const TestedRow& row);
    };
    void makeRoom(size_t rows);
    const RowParts& partsFor(const TestedRow& row);

    std::string waferColumns_;
    LineBuffer dieColumns_, textLines_, csvLines_;
    std::vector<RowParts> slots_;
    size_t used_ = 0;
};

}  // namespace vt
