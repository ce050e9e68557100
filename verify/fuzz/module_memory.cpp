#include "module_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <signal.h>
#include <sys/mman.h>

#include <sanitizer/common_interface_defs.h>

#include "host_checks.h"

#include "program/frame/frame.h"

extern "C" unsigned char probe_state_begin[];
extern "C" unsigned char probe_state_end[];

namespace fuzz {
namespace {

// The range holds AddressSanitizer's redzones between the globals; reading
// them through an intercepted memcpy would report an overflow, so these
// copies go word by word, uninstrumented, and kept from becoming calls to
// memcpy or memcmp (no_builtin); the compiler vectorises the loops.  The
// section is aligned to and sized in whole 8-byte words.
using Word = std::uint64_t;

__attribute__((no_sanitize("address"), no_builtin)) void CopyWords(void* to, const void* from, std::size_t bytes)
{
    auto* __restrict t = static_cast<Word*>(to);
    auto* __restrict f = static_cast<const Word*>(from);
    for (std::size_t k = 0; k < bytes / sizeof(Word); ++k)
        t[k] = f[k];
}

// Whether the blocks differ, a block of words at a time: a loop that can
// leave at any word cannot be vectorised.
__attribute__((no_sanitize("address"), no_builtin)) bool BlockDiffers(const Word* x, const Word* y)
{
    Word any = 0;
    for (int k = 0; k < 32; ++k)
        any |= x[k] ^ y[k];
    return any != 0;
}

__attribute__((no_sanitize("address"), no_builtin)) long FirstDiff(const void* a, const void* b, std::size_t bytes)
{
    auto* x = static_cast<const Word*>(a);
    auto* y = static_cast<const Word*>(b);
    const std::size_t words = bytes / sizeof(Word);
    std::size_t k = 0;
    while (k + 32 <= words && !BlockDiffers(x + k, y + k))
        k += 32;
    for (; k < words; ++k)
        if (x[k] != y[k]) {
            const auto* bx = static_cast<const unsigned char*>(a) + k * sizeof(Word);
            const auto* by = static_cast<const unsigned char*>(b) + k * sizeof(Word);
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

struct sigaction g_before;  // the fault handler ours was put in front of

void OnFault(int signal, siginfo_t* info, void* context)
{
    const auto* at = static_cast<const unsigned char*>(info->si_addr);
    if (at >= probe_state_begin && at < probe_state_end) {
        mprotect(probe_state_begin, ModuleMemory::Size(), PROT_READ | PROT_WRITE);
        Broken("changed module state: %s", ModuleMemory::NameAt(at - probe_state_begin).c_str());
    }
    if (g_before.sa_flags & SA_SIGINFO)
        g_before.sa_sigaction(signal, info, context);
    else if (g_before.sa_handler != SIG_IGN && g_before.sa_handler != SIG_DFL)
        g_before.sa_handler(signal);
    else {
        sigaction(signal, &g_before, nullptr);  // the default: dies with the signal
        raise(signal);
    }
}

}  // namespace

ModuleMemory::ReadOnly::ReadOnly()
{
    static const bool installed = [] {
        struct sigaction ours = {};
        ours.sa_sigaction = OnFault;
        ours.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&ours.sa_mask);
        return sigaction(SIGSEGV, &ours, &g_before) == 0;
    }();
    if (!installed || mprotect(probe_state_begin, Size(), PROT_READ) != 0) {
        std::fprintf(stderr, "fuzz: cannot make the module's state read-only\n");
        std::abort();
    }
}

ModuleMemory::ReadOnly::~ReadOnly()
{
    mprotect(probe_state_begin, Size(), PROT_READ | PROT_WRITE);
}

std::size_t ModuleMemory::Size() { return static_cast<std::size_t>(probe_state_end - probe_state_begin); }

void ModuleMemory::CheckLayout()
{
    if (!Inside(g_resultBuffers, sizeof g_resultBuffers) || !Inside(&g_sites, sizeof g_sites) ||
        reinterpret_cast<std::uintptr_t>(probe_state_begin) % 4096 != 0 || Size() % 4096 != 0) {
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
