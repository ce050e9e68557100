#include "module_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sanitizer/common_interface_defs.h>

#include "program/frame/frame.h"

extern "C" unsigned char probe_state_begin[];
extern "C" unsigned char probe_state_end[];

namespace fuzz {
namespace {

// The range holds AddressSanitizer's redzones between the globals; reading
// them through an intercepted memcpy would report an overflow, so these
// copies go word by word, uninstrumented (volatile: no call to memcpy).
// The section is aligned to and sized in whole 8-byte words.
using Word = std::uint64_t;

__attribute__((no_sanitize("address"))) void CopyWords(void* to, const void* from, std::size_t bytes)
{
    auto* t = static_cast<volatile Word*>(to);
    auto* f = static_cast<const volatile Word*>(from);
    for (std::size_t k = 0; k < bytes / sizeof(Word); ++k)
        t[k] = f[k];
}

__attribute__((no_sanitize("address"))) long FirstDiff(const void* a, const void* b, std::size_t bytes)
{
    auto* x = static_cast<const volatile Word*>(a);
    auto* y = static_cast<const volatile Word*>(b);
    for (std::size_t k = 0; k < bytes / sizeof(Word); ++k)
        if (x[k] != y[k]) {
            const auto* bx = static_cast<const volatile unsigned char*>(a) + k * sizeof(Word);
            const auto* by = static_cast<const volatile unsigned char*>(b) + k * sizeof(Word);
            std::size_t at = 0;
            while (bx[at] == by[at])
                ++at;
            return static_cast<long>(k * sizeof(Word) + at);
        }
    return -1;
}

bool Inside(const void* p, std::size_t size)
{
    auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= reinterpret_cast<std::uintptr_t>(probe_state_begin) &&
           at + size <= reinterpret_cast<std::uintptr_t>(probe_state_end);
}

}  // namespace

std::size_t ModuleMemory::Size() { return static_cast<std::size_t>(probe_state_end - probe_state_begin); }

void ModuleMemory::CheckLayout()
{
    if (!Inside(g_resultBuffers, sizeof g_resultBuffers) || !Inside(&g_sites, sizeof g_sites) ||
        reinterpret_cast<std::uintptr_t>(probe_state_begin) % sizeof(Word) != 0 || Size() % sizeof(Word) != 0) {
        std::fprintf(stderr, "fuzz: the module's state is not in .probe.state (%zu bytes): built without "
                             "module_state.h?\n", Size());
        std::abort();
    }
}

ModuleMemory::Image ModuleMemory::Capture()
{
    Image image;
    CaptureInto(image);
    return image;
}

void ModuleMemory::CaptureInto(Image& image)
{
    image.resize(Size() / sizeof(Word));
    CopyWords(image.data(), probe_state_begin, Size());
}

void ModuleMemory::Restore(const Image& image)
{
    CopyWords(probe_state_begin, image.data(), Size());
}

long ModuleMemory::FirstDifference(const Image& image)
{
    return FirstDiff(probe_state_begin, image.data(), Size());
}

std::string ModuleMemory::NameAt(long offset)
{
    char name[256] = {};
    __sanitizer_symbolize_global(probe_state_begin + offset, "%g", name, sizeof name);
    return name[0] ? name : "?";
}

}  // namespace fuzz
