// The module's writable state as one range of bytes (see module_state.h):
// taken once after load, put back before every input, compared after an
// export that must change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class ModuleMemory {
public:
    using Image = std::vector<std::uint64_t>;  // whole words, so that copies stay aligned

    // Checks that the range really holds the module's state (the result
    // buffers and the site state lie inside it); aborts if the build lost it.
    static void CheckLayout();

    static Image Capture();
    static void CaptureInto(Image& image);  // reuses the image's storage
    static void Restore(const Image& image);
    // Offset of the first byte that differs from the image, or -1.
    static long FirstDifference(const Image& image);
    // While a guard lives the state is read-only: an export that writes
    // into it stops at that write, which Broken reports with the global
    // it hit (a fault anywhere else goes to the handler before ours).
    class ReadOnly {
    public:
        ReadOnly();
        ~ReadOnly();
        ReadOnly(const ReadOnly&) = delete;
        ReadOnly& operator=(const ReadOnly&) = delete;
    };
    static std::size_t Size();
    // The global the byte at this offset belongs to, as the symbolizer
    // names it ("?" without one).
    static std::string NameAt(long offset);
};

}  // namespace fuzz
