#include "dice_ahead.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vt {

DiceAhead::DiceAhead(std::size_t count, Draw draw, std::size_t blockSize, std::size_t blocks)
    : count_(count), blockSize_(std::max<std::size_t>(blockSize, 1)), blocks_(std::max<std::size_t>(blocks, 1)),
      draw_(std::move(draw)), room_(std::min(count_, blockSize_ * blocks_)), failed_(blocks_), thread_(blocks_)
{
    for (std::size_t b = 0; b < blocks_; ++b)
        drawBlock(b);
}

void DiceAhead::drawBlock(std::size_t block)
{
    const std::size_t first = block * blockSize_;
    if (first >= count_)
        return;
    const std::size_t end = std::min(first + blockSize_, count_);
    DieParams* into = room_.data() + (block % blocks_) * blockSize_;
    std::exception_ptr* failed = &failed_[block % blocks_];
    thread_.give([this, first, end, into, failed] {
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
    if (offset == 0) {
        // The block before is all taken: its room takes the next block
        // not yet given; then this one must be drawn.
        if (block > 0)
            drawBlock(block - 1 + blocks_);
        thread_.waitFor(given_ - block - 1);
        if (std::exception_ptr& failed = failed_[block % blocks_])
            std::rethrow_exception(std::exchange(failed, nullptr));
    }
    ++taken_;
    return room_[(block % blocks_) * blockSize_ + offset];
}

}  // namespace vt
