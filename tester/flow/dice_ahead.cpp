#include "dice_ahead.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vt {

DiceAhead::DiceAhead(std::size_t count, Draw draw, std::size_t blockSize, std::size_t blocks)
    : count_(count), blockSize_(std::max<std::size_t>(blockSize, 1)), blocks_(std::max<std::size_t>(blocks, 1)),
      draw_(std::move(draw)), room_(std::min(count_, blockSize_ * blocks_)), failed_(blocks_), thread_(blocks_)
{
    while (given_ < blocks_ && given_ * blockSize_ < count_)
        drawBlock(given_);
}

void DiceAhead::drawBlock(std::size_t block)
{
    const std::size_t first = block * blockSize_, end = std::min(first + blockSize_, count_);
    DieParams* into = room_.data() + (block % blocks_) * blockSize_;
    std::exception_ptr* failed = &failed_[block % blocks_];
    thread_.give([this, first, end, into, failed] {
        // A failure the taker never met (it drew that block itself) goes
        // with the room's last block.
        *failed = nullptr;
        try {
            for (std::size_t i = first; i < end; ++i)
                into[i - first] = draw_(i);
        } catch (...) {
            *failed = std::current_exception();
        }
    });
    ++given_;
}

DieParams DiceAhead::next()
{
    if (taken_ >= count_)
        throw std::logic_error("more dice taken than the run has");
    const std::size_t block = taken_ / blockSize_, offset = taken_ % blockSize_;
    // The thread draws the blocks in order: those before the last few
    // given have been drawn.  Asked again at each block, and at each die
    // while the thread is behind.
    if (offset == 0 || drawn_ <= block)
        drawn_ = given_ - thread_.left();
    if (offset == 0) {
        // Every block before this one is taken, so their rooms may be
        // drawn into again (the thread draws a room's next block after its
        // last); the thread is given no more than its queue takes, so this
        // never waits.
        while (given_ < block + blocks_ && given_ < drawn_ + blocks_ && given_ * blockSize_ < count_)
            drawBlock(given_);
    }
    const std::size_t i = taken_++;
    if (drawn_ <= block)
        return draw_(i);
    if (std::exception_ptr& failed = failed_[block % blocks_])
        std::rethrow_exception(std::exchange(failed, nullptr));
    return room_[(block % blocks_) * blockSize_ + offset];
}

}  // namespace vt
