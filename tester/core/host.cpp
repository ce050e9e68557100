/*
 * Keeps track of the current Host and provides its small helpers: naming buffers, sleeping and
 * numbering records.
 */
#include "host.h"

#include "format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace vt {

const char* OpKindName(OpKind kind)
{
    return kOpKindNames[static_cast<int>(kind)];
}

Host::Host() { current_ = this; }

Host::~Host()
{
    // A newer Host may have taken over; its registration must survive this one's end.
    if (current_ == this)
        current_ = nullptr;
}

void Host::SleepSeconds(double seconds)
{
#if defined(_WIN32)
    // Rounds to the nearest millisecond: 0.0026 s becomes 3.
    Sleep(static_cast<DWORD>(seconds * 1000.0 + 0.5));
#else
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    nanosleep(&t, nullptr);
#endif
}

std::string Host::bufferName(const MeasureResult* buffer)
{
    // The size is taken before the insertion, so the first buffer gets 1; a known buffer keeps its
    // number.
    auto [it, inserted] = bufferNames_.try_emplace(buffer, static_cast<int>(bufferNames_.size()) + 1);
    return "buf" + FormatInt(it->second);
}

std::vector<RecordWrite> ConsecutiveRecords(const std::string& name, const SiteReadings& readings)
{
    std::vector<RecordWrite> out;
    // Indexes stay dense: with only the second site read, its record has index 0 and site 1.
    for (int s = 0; s < kSites; ++s)
        if (readings[s])
            out.push_back({static_cast<int>(out.size()), name, false, s, *readings[s]});
    return out;
}

}  // namespace vt
