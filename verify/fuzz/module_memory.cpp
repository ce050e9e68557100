/*
 * Keeps a copy of the module's state as loaded, puts it back between runs, and turns a stray write
 * into that state into a report. The state is one page-aligned range with the result buffers first
 * and the remaining globals after them. The buffers stay read-only at the module's addresses, and
 * the host writes them through a second mapping; the rest becomes read-only only while a ReadOnly
 * object lives. KeepLoaded must run first, since the restore and the host's pointers depend on
 * what it sets up. CaptureEnd and FirstDifference then compare the states that two runs leave
 * behind.
 */
#include "module_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include "host_checks.h"

#include "program/frame/frame.h"

extern "C" unsigned char probe_state_begin[];
extern "C" unsigned char probe_buffers_end[];
extern "C" unsigned char probe_state_end[];

namespace fuzz {
namespace {

// The range holds AddressSanitizer's redzones between the globals; reading
// them through an intercepted memcpy would report an overflow, so these
// copies go word by word, uninstrumented, and kept from becoming calls to
// memcpy or memcmp (no_builtin); the compiler vectorises the loops.  The
// section is aligned to and sized in whole 8-byte words.
using Word = std::uint64_t;
constexpr std::uintptr_t kPage = 4096;

// Both pointers must be aligned to 8 bytes and the blocks must not overlap. A remainder below 8
// bytes would be dropped, so callers pass whole words.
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

// Gives the byte offset of the first difference, or -1 if there is none. Blocks of 32 words (256
// bytes) are skipped while equal, then single words, then bytes. A difference at byte 1003 stops
// the block loop at word 96, the word loop at word 125, and the byte loop at 3: 125 * 8 + 3 =
// 1003.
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
            // Needs no bound, because the two words are known to differ.
            while (bx[at] == by[at])
                ++at;
            return static_cast<long>(k * sizeof(Word) + at);
        }
    return -1;
}

std::size_t StateSize() { return static_cast<std::size_t>(probe_state_end - probe_state_begin); }
std::size_t BuffersBlock() { return static_cast<std::size_t>(probe_buffers_end - probe_state_begin); }
std::size_t RestSize() { return static_cast<std::size_t>(probe_state_end - probe_buffers_end); }

unsigned char* BufferAt(int k) { return reinterpret_cast<unsigned char*>(g_resultBuffers[k]); }
// The same offset is valid in g_loaded and, for the buffers, in g_hostView, since both copies
// begin where the state begins.
long OffsetOf(const void* p) { return static_cast<const unsigned char*>(p) - probe_state_begin; }

bool Inside(const void* p, std::size_t size, const unsigned char* begin, const unsigned char* end)
{
    const auto* at = static_cast<const unsigned char*>(p);
    return at >= begin && at + size <= end;
}

bool PageAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kPage == 0; }

void Protect(void* from, std::size_t bytes, int protection)
{
    if (mprotect(from, bytes, protection) != 0) {
        std::fprintf(stderr, "fuzz: cannot change the protection of the module's state\n");
        std::abort();
    }
}

std::vector<Word> g_loaded;         // the whole state as loaded
unsigned char* g_hostView = nullptr;  // the buffers' pages, writable
// One bit per buffer, so buffer numbers must stay below 32.
unsigned g_written = 0;             // buffers the host wrote since the last restore

// The buffers' pages move into a shared memory file mapped twice: where
// the module has them, read-only, and elsewhere for the host, writable.
void MapBuffersTwice()
{
    const int fd = memfd_create("probe-result-buffers", 0);
    // A new memory file is empty, and touching a mapped page beyond its end would raise SIGBUS.
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(BuffersBlock())) == 0;
    void* view = ok ? mmap(nullptr, BuffersBlock(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ok = view != MAP_FAILED;
    if (ok) {
        g_hostView = static_cast<unsigned char*>(view);
        // The contents must be copied before the next mapping, which replaces the module's own
        // pages and drops what they held.
        CopyWords(g_hostView, probe_state_begin, BuffersBlock());
        // MAP_FIXED keeps the buffers at their linked addresses, so the module's references to
        // them stay valid.
        ok = mmap(probe_state_begin, BuffersBlock(), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == probe_state_begin;
    }
    // The mappings keep the file alive after its descriptor is closed.
    if (fd >= 0)
        close(fd);
    if (!ok) {
        std::fprintf(stderr, "fuzz: cannot map the result buffers read-only\n");
        std::abort();
    }
}

struct sigaction g_before;  // the fault handler ours was put in front of

void OnFault(int signal, siginfo_t* info, void* context)
{
    const auto* at = static_cast<const unsigned char*>(info->si_addr);
    if (at >= probe_state_begin && at < probe_state_end) {
        // Lifts the protection so that reporting cannot fault on the state again; Broken does not
        // return, so the module never resumes with it lifted.
        mprotect(probe_state_begin, StateSize(), PROT_READ | PROT_WRITE);
        const long offset = OffsetOf(at);
        if (Inside(at, 1, BufferAt(0), BufferAt(RESULT_BUFFERS)))
            Broken("a result buffer changed although the host wrote nothing into it: buffer %ld, record %ld",
                   (at - BufferAt(0)) / static_cast<long>(sizeof(ResultBuffer)),
                   (at - BufferAt(0)) % static_cast<long>(sizeof(ResultBuffer)) /
                       static_cast<long>(sizeof(MeasureResult)));
        Broken("changed module state: %s", ModuleMemory::NameAt(offset).c_str());
    }
    // Faults outside the state go to the earlier handler, called in the form it was registered
    // with.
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

void ModuleMemory::KeepLoaded()
{
    if (!PageAligned(probe_state_begin) || !PageAligned(probe_buffers_end) || !PageAligned(probe_state_end) ||
        !Inside(g_resultBuffers, sizeof g_resultBuffers, probe_state_begin, probe_buffers_end) ||
        !Inside(&g_sites, sizeof g_sites, probe_buffers_end, probe_state_end)) {
        std::fprintf(stderr, "fuzz: the module's state is not in .probe.state (%zu bytes) with the result buffers "
                             "first: built without module_state.h and module_state.ld?\n", StateSize());
        std::abort();
    }
    g_loaded.resize(StateSize() / sizeof(Word));
    CopyWords(g_loaded.data(), probe_state_begin, StateSize());
    struct sigaction ours = {};
    ours.sa_sigaction = OnFault;
    ours.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    if (sigaction(SIGSEGV, &ours, &g_before) != 0) {
        std::fprintf(stderr, "fuzz: cannot catch writes into the module's state\n");
        std::abort();
    }
    // Comes last: the snapshot is taken and the handler is in place before any page turns
    // read-only.
    MapBuffersTwice();
}

// Must not run while a ReadOnly object lives, as it writes the rest in place. Buffers without a
// bit in g_written still hold their loaded bytes, so copying them is skipped.
void ModuleMemory::RestoreLoaded()
{
    const auto* loaded = reinterpret_cast<const unsigned char*>(g_loaded.data());
    CopyWords(probe_buffers_end, loaded + BuffersBlock(), RestSize());
    for (int k = 0; k < RESULT_BUFFERS; ++k)
        if (g_written >> k & 1)
            CopyWords(g_hostView + OffsetOf(BufferAt(k)), loaded + OffsetOf(BufferAt(k)), sizeof(ResultBuffer));
    g_written = 0;
}

MeasureResult* ModuleMemory::ForHost(int buffer)
{
    // Marked when the pointer is handed out, whether or not the host then writes through it.
    g_written |= 1u << buffer;
    return reinterpret_cast<MeasureResult*>(g_hostView + OffsetOf(BufferAt(buffer)));
}

ModuleMemory::ReadOnly::ReadOnly() { Protect(probe_buffers_end, RestSize(), PROT_READ); }

// Objects must not be nested: the inner one's end would make the rest writable under the outer
// one.
ModuleMemory::ReadOnly::~ReadOnly() { Protect(probe_buffers_end, RestSize(), PROT_READ | PROT_WRITE); }

void ModuleMemory::CaptureEnd(End& end)
{
    end.rest.resize(RestSize() / sizeof(Word));
    CopyWords(end.rest.data(), probe_buffers_end, RestSize());
    end.written = g_written;
    // Only the written buffers are kept, packed in ascending order. With buffers 0 and 3 written,
    // g_written is 9 and there is room for two.
    end.buffers.resize(__builtin_popcount(g_written) * sizeof(ResultBuffer) / sizeof(Word));
    Word* to = end.buffers.data();
    for (int k = 0; k < RESULT_BUFFERS; ++k)
        if (g_written >> k & 1) {
            CopyWords(to, BufferAt(k), sizeof(ResultBuffer));
            to += sizeof(ResultBuffer) / sizeof(Word);
        }
}

long ModuleMemory::FirstDifference(const End& end)
{
    const long rest = FirstDiff(probe_buffers_end, end.rest.data(), RestSize());
    if (rest >= 0)
        return static_cast<long>(BuffersBlock()) + rest;
    // A buffer the host wrote in one run only differs at its first byte
    // (the runs' host calls differ too), however alike its bytes are.
    const unsigned onlyOnce = end.written ^ g_written;
    // The lowest such buffer is reported: masks 5 and 6 differ in bits 0 and 1, which gives buffer
    // 0.
    if (onlyOnce)
        return OffsetOf(BufferAt(__builtin_ctz(onlyOnce)));
    // Both runs wrote the same set of buffers if control gets here, so walking the bits in
    // ascending order matches the packing of CaptureEnd.
    const Word* from = end.buffers.data();
    for (int k = 0; k < RESULT_BUFFERS; ++k)
        if (g_written >> k & 1) {
            const long at = FirstDiff(BufferAt(k), from, sizeof(ResultBuffer));
            if (at >= 0)
                return OffsetOf(BufferAt(k)) + at;
            from += sizeof(ResultBuffer) / sizeof(Word);
        }
    return -1;
}

std::string ModuleMemory::NameAt(long offset)
{
    char name[256] = {};
    __sanitizer_symbolize_global(probe_state_begin + offset, "%g", name, sizeof name);
    return name[0] ? name : "?";
}

}  // namespace fuzz
