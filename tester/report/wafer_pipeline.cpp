#include "wafer_pipeline.h"

#include <utility>

#include "tester/report/outputs.h"

namespace vt {
namespace {

// Dice a job takes: a few touchdowns, so that handing them over costs
// little and the wafer's end has little left to wait for.
constexpr std::size_t kBlockDice = 32;
// Blocks that may wait for the thread.
constexpr std::size_t kQueueDepth = 8;
// The lines go to the sink once they are this long.
constexpr std::size_t kSpillChars = 1 << 20;

}  // namespace

WaferPipeline::WaferPipeline(const LotInfo& info, Sink sink) : info_(info), sink_(std::move(sink)), thread_(kQueueDepth)
{
    block_.reserve(kBlockDice + 2);
}

void WaferPipeline::start(const WaferResult& wafer)
{
    // The wafer's lines depend on its number and id alone.
    WaferResult head;
    head.number = wafer.number;
    head.id = wafer.id;
    thread_.give([this, head = std::move(head)] {
        wafer_.emplace(info_, head);
        wafer_->text = DatalogTextWaferHeader(head);
    });
    open_ = true;
    taken_ = 0;
}

void WaferPipeline::give()
{
    if (block_.empty())
        return;
    thread_.give([this, dice = std::move(block_)] { format(dice); });
    block_ = {};
    block_.reserve(kBlockDice + 2);
}

void WaferPipeline::touchdown(const WaferResult& wafer, std::span<DieResult> dice)
{
    if (!open_)
        start(wafer);
    for (DieResult& die : dice)
        block_.push_back(std::move(die));  // the die keeps all but its rows
    taken_ += dice.size();
    if (block_.size() >= kBlockDice)
        give();
}

void WaferPipeline::format(std::span<const DieResult> dice)
{
    for (const DieResult& die : dice)
        wafer_->lines.die(die, wafer_->text, wafer_->csv);
    wafer_->stdf.add(dice);
    if (sink_.encoded)
        sink_.encoded(wafer_->stdf.soFar());
    spill(kSpillChars);
}

void WaferPipeline::spill(std::size_t atLeast)
{
    if (wafer_->text.size() + wafer_->csv.size() < atLeast)
        return;
    sink_.lines(wafer_->text, wafer_->csv);
    wafer_->text.clear();
    wafer_->csv.clear();
}

std::string WaferPipeline::endWafer(const WaferResult& wafer)
{
    if (!open_)
        start(wafer);
    give();
    const std::size_t taken = taken_;
    open_ = false;
    // The wafer stays as it is until the thread is done with it.
    return run([this, &wafer, taken] {
        if (taken < wafer.dice.size())
            format(std::span(wafer.dice).subspan(taken));
        spill(1);
        const WaferStdf stdf = wafer_->stdf.finish();
        wafer_.reset();
        return sink_.ended(wafer, stdf);
    });
}

std::string WaferPipeline::run(std::function<std::string()> job)
{
    thread_.give([this, job = std::move(job)] { error_ = job(); });
    thread_.wait();
    return std::exchange(error_, std::string());
}

}  // namespace vt
