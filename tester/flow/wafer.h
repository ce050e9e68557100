// Wafer geometry, the dice on it and the touchdowns that step over them.
#pragma once

#include <string>
#include <vector>

namespace vt {

enum class Flat { Down, Up, Left, Right };

struct WaferGeometry {
    double diameterMm = 150.0;
    double dieWidthMm = 2.5;
    double dieHeightMm = 2.5;
    double edgeExclusionMm = 3.0;
    Flat flat = Flat::Down;
};

const char* FlatName(Flat flat);        // "down", ...
char FlatStdfCode(Flat flat);           // 'D', 'U', 'L', 'R'

// A die by its grid position: column x grows to the right, row y grows
// downwards (as a prober's map is read); the die whose corner touches the
// wafer centre from below-right is (0, 0).
struct DiePosition {
    int x = 0;
    int y = 0;
    bool operator==(const DiePosition&) const = default;
};

// Every die that lies wholly inside the usable area (the wafer less its edge
// exclusion, and above the flat), row by row, left to right.
std::vector<DiePosition> DiceOnWafer(const WaferGeometry& geometry);

// Two-site stepping: neighbouring dice of a row are paired (site 1 left,
// site 2 right); a die left over at a row's end is tested on site 1 alone.
struct Touchdown {
    DiePosition site1;
    bool hasSite2 = false;
    DiePosition site2;
};
std::vector<Touchdown> Touchdowns(const std::vector<DiePosition>& dice);

}  // namespace vt
