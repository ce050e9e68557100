#include "wafer.h"

#include <algorithm>
#include <cmath>

namespace vt {

const char* FlatName(Flat flat)
{
    switch (flat) {
    case Flat::Down: return "down";
    case Flat::Up: return "up";
    case Flat::Left: return "left";
    case Flat::Right: return "right";
    }
    return "down";
}

char FlatStdfCode(Flat flat)
{
    switch (flat) {
    case Flat::Down: return 'D';
    case Flat::Up: return 'U';
    case Flat::Left: return 'L';
    case Flat::Right: return 'R';
    }
    return 'D';
}

namespace {

// Depth of the flat from the wafer's edge: the usual 150 mm flat is ~57 mm
// long, which cuts about 5.7 mm off; scaled with the diameter.
double FlatDepth(double diameter) { return diameter * 0.038; }

// Inside the usable disc and off the flat.  Coordinates in mm from the
// centre, y upwards.
bool Usable(double px, double py, const WaferGeometry& g)
{
    double r = g.diameterMm / 2 - g.edgeExclusionMm;
    if (px * px + py * py > r * r)
        return false;
    double limit = g.diameterMm / 2 - FlatDepth(g.diameterMm) - g.edgeExclusionMm;
    switch (g.flat) {
    case Flat::Down: return py >= -limit;
    case Flat::Up: return py <= limit;
    case Flat::Left: return px >= -limit;
    case Flat::Right: return px <= limit;
    }
    return true;
}

}  // namespace

std::vector<DiePosition> DiceOnWafer(const WaferGeometry& g)
{
    std::vector<DiePosition> dice;
    if (!(g.dieWidthMm > 0) || !(g.dieHeightMm > 0) || !(g.diameterMm > 0))
        return dice;
    int nx = static_cast<int>(std::ceil(g.diameterMm / 2 / g.dieWidthMm)) + 1;
    int ny = static_cast<int>(std::ceil(g.diameterMm / 2 / g.dieHeightMm)) + 1;
    for (int y = -ny; y < ny; ++y) {
        for (int x = -nx; x < nx; ++x) {
            // Die (x, y) spans [x*w, (x+1)*w] across and, y growing downwards,
            // [-(y+1)*h, -y*h] upwards.
            double left = x * g.dieWidthMm, right = left + g.dieWidthMm;
            double top = -y * g.dieHeightMm, bottom = top - g.dieHeightMm;
            if (Usable(left, top, g) && Usable(right, top, g) && Usable(left, bottom, g) &&
                Usable(right, bottom, g))
                dice.push_back({x, y});
        }
    }
    return dice;
}

std::vector<Touchdown> Touchdowns(const std::vector<DiePosition>& dice)
{
    std::vector<Touchdown> out;
    for (size_t k = 0; k < dice.size();) {
        Touchdown td;
        td.site1 = dice[k];
        if (k + 1 < dice.size() && dice[k + 1].y == dice[k].y && dice[k + 1].x == dice[k].x + 1) {
            td.hasSite2 = true;
            td.site2 = dice[k + 1];
            k += 2;
        } else {
            k += 1;
        }
        out.push_back(td);
    }
    return out;
}

}  // namespace vt
