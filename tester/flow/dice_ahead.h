// A run's dice drawn on a thread of their own, in the order the touchdowns
// load them, a few blocks ahead of the touchdown that needs them.  Each
// die's draw depends only on its own key, so which thread draws it changes
// no bit of it.  The touchdowns never wait for that thread: a die whose
// block it has not finished yet (at the start, or when the machine is busy
// and it got no core) is drawn where it is asked for, as before.  Memory
// stays at `blocks` blocks of dice however long the run: a block is drawn
// again into its room once its last die has been taken.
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
    // `draw(i)` gives the run's die i (from 0), on either thread, both at
    // once at times; `count` dice in all.
    using Draw = std::function<DieParams(std::size_t index)>;
    DiceAhead(std::size_t count, Draw draw, std::size_t blockSize = 128, std::size_t blocks = 4);

    // The next die in order.  What a block's draw threw comes back from
    // here when the taker reaches that block, at its first die taken from
    // the room, or at the failing die itself where the taker draws it.  No
    // more than `count` may be taken.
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
    std::size_t drawn_ = 0;        // blocks it had drawn when last asked
    // Last, so that it ends (its running block finished, the others
    // dropped) before what the blocks draw from and into goes.
    JobThread thread_;
};

}  // namespace vt
