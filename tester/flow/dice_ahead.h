// A run's dice drawn on a thread of their own, in the order the touchdowns
// load them, a few blocks ahead of the touchdown that needs them.  Each
// die's draw depends only on its own key, so which thread draws it changes
// no bit of it; the touchdowns only take dice already drawn.  Memory stays
// at `blocks` blocks of dice however long the run: a block is drawn again
// into its room once its last die has been taken.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "tester/core/job_thread.h"
#include "tester/device/die.h"

namespace vt {

class DiceAhead {
public:
    // `draw(i)` gives the run's die i (from 0); `count` dice in all.
    using Draw = std::function<DieParams(std::size_t index)>;
    DiceAhead(std::size_t count, Draw draw, std::size_t blockSize = 128, std::size_t blocks = 4);

    // The next die in order: waits while its block is being drawn.  A
    // draw's exception comes back from here when the first die of the
    // block that failed is asked for.  No more than `count` may be taken.
    DieParams next();

private:
    void drawBlock(std::size_t block);

    std::size_t count_, blockSize_, blocks_;
    Draw draw_;
    std::vector<DieParams> room_;  // block b in room b % blocks
    // What a block's draw threw, in its room's slot: it reaches the taker
    // at that block, not at whichever wait comes first (a later block's
    // draw may fail while earlier dice are still being taken).
    std::vector<std::exception_ptr> failed_;
    std::size_t taken_ = 0;        // dice handed out
    std::size_t given_ = 0;        // blocks handed to the thread
    // Last, so that it ends (its running block finished, the others
    // dropped) before what the blocks draw from and into goes.
    JobThread thread_;
};

}  // namespace vt
