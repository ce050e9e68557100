// The module's writable state as one range of bytes (see module_state.h):
// taken once after load, put back before every input, compared at the end
// of a run.  The result buffers, which only the host writes, are
// read-only for the module from the start (an export that writes one stops
// at that write); the host writes them through a second, writable mapping
// of the same pages.  Only the buffers the host wrote since the last
// restore are put back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "program/frame/measure_result.h"

namespace fuzz {

class ModuleMemory {
public:
    // Once, after load: checks that the range really holds the module's
    // state (the result buffers alone on their pages, the site state
    // behind them; aborts if the build lost it), keeps it as loaded and
    // maps the result buffers read-only for the module.
    static void KeepLoaded();
    // Puts the state back as it was loaded.
    static void RestoreLoaded();

    // Buffer k of g_resultBuffers as the host writes it: the same bytes,
    // writable; it is put back at the next restore.
    static MeasureResult* ForHost(int buffer);

    // While a guard lives all of the state is read-only: an export that
    // writes into it stops at that write, which Broken reports with the
    // global it hit (a fault anywhere else goes to the handler before ours).
    class ReadOnly {
    public:
        ReadOnly();
        ~ReadOnly();
        ReadOnly(const ReadOnly&) = delete;
        ReadOnly& operator=(const ReadOnly&) = delete;
    };

    // The state at the end of a run: all but the buffers, which buffers the
    // host wrote since the restore, and those buffers.
    struct End {
        std::vector<std::uint64_t> rest;  // whole words, so that copies stay aligned
        unsigned written = 0;
        std::vector<std::uint64_t> buffers;
    };
    static void CaptureEnd(End& end);  // reuses the storage of `end`
    // Offset in the state of the first byte that differs from `end`, or -1.
    static long FirstDifference(const End& end);

    // The global the byte at this offset belongs to, as the symbolizer
    // names it ("?" without one).
    static std::string NameAt(long offset);
};

}  // namespace fuzz
