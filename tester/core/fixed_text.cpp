/*
 * Tells whether a span of bytes lies in memory that a loaded image maps without write access.
 * Windows asks VirtualQuery about the one region around the address; elsewhere dl_iterate_phdr
 * walks the load segments of each image. Both answer false for null.
 */
#include "fixed_text.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <link.h>
#endif

namespace vt {

#if defined(_WIN32)

bool InReadOnlyImage(const void* text, std::size_t size)
{
    MEMORY_BASIC_INFORMATION region{};
    if (!text || VirtualQuery(text, &region, sizeof region) != sizeof region)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(text);
    const auto end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    // Comparing size with the room left avoids adding it to the address, which could wrap.
    return region.State == MEM_COMMIT && region.Type == MEM_IMAGE &&
           (region.Protect == PAGE_READONLY || region.Protect == PAGE_EXECUTE_READ) && size <= end - at;
}

#else

bool InReadOnlyImage(const void* text, std::size_t size)
{
    struct Query {
        std::uintptr_t at;
        std::size_t size;
        bool inside;
    } query{reinterpret_cast<std::uintptr_t>(text), size, false};
    if (!text)
        return false;
    dl_iterate_phdr(
        [](dl_phdr_info* image, std::size_t, void* data) {
            Query& q = *static_cast<Query*>(data);
            for (int k = 0; k < image->dlpi_phnum; ++k) {
                const ElfW(Phdr)& segment = image->dlpi_phdr[k];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W))
                    continue;
                const std::uintptr_t start = image->dlpi_addr + segment.p_vaddr;
                if (q.at >= start && q.at - start < segment.p_memsz) {
                    // The whole span must fit: 16 bytes starting 10 before the segment's end give
                    // false. Returning 1 then stops the walk, as the segment holding the address
                    // is found.
                    q.inside = q.size <= segment.p_memsz - (q.at - start);
                    return 1;
                }
            }
            return 0;
        },
        &query);
    return query.inside;
}

#endif

}  // namespace vt
