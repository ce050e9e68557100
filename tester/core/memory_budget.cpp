#include "memory_budget.h"

#include "format.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vt {

std::uint64_t RunMemoryBytes(std::uint64_t dicePerWafer, bool safetyEvents)
{
    // Measured natively as the smallest address space (ulimit -v) a run
    // passes in: 59 MB for a default wafer (2,456 dice), 219 MB for a
    // 300 mm one (10,500): 20 KB a die of the wafer being tested, whose
    // dice and datalogs are held until the wafer is written.  The map and
    // the report keep nothing of the lot's dice; the safety monitor keeps
    // the events of the wafer being tested until it ends, about 1.8 KB a
    // die of the default wafer, and then writes them out.  The rest of the
    // process is about 16 MB.  Rounded up for the margin.
    const std::uint64_t kBytesPerWaferDie = 24 * 1024 + (safetyEvents ? 2048 : 0);
    const std::uint64_t kProcessBytes = 20u << 20;
    return kProcessBytes + dicePerWafer * kBytesPerWaferDie;
}

std::uint64_t UsableMemoryBytes()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    // ullTotalVirtual is the user address space: 2 GB for a 32-bit process.
    return status.ullTotalPhys < status.ullTotalVirtual ? status.ullTotalPhys : status.ullTotalVirtual;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    std::uint64_t usable = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (usable == 0 || limit.rlim_cur < usable))
        usable = limit.rlim_cur;
    return usable;
#endif
}

std::string CheckRunFits(std::uint64_t dicePerWafer, std::uint64_t wafers, std::uint64_t usable, bool safetyEvents)
{
    const std::uint64_t need = RunMemoryBytes(dicePerWafer, safetyEvents);
    if (usable == 0 || need <= usable)
        return "";
    auto mb = [](std::uint64_t bytes) { return FormatInt(static_cast<long long>((bytes + (1u << 20) - 1) >> 20)); };
    return "a lot of " + FormatInt(static_cast<long long>(wafers)) + " wafer(s) of " +
           FormatInt(static_cast<long long>(dicePerWafer)) + " dice needs about " + mb(need) + " MB, more than the " +
           mb(usable) + " MB this tester can use: test fewer dice per wafer (--dice, or a smaller --diameter or "
           "larger --die)";
}

}  // namespace vt
