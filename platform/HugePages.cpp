/*
 * Wraps Linux madvise. adviseHugePages marks a block's whole pages for transparent huge pages, and
 * PagePrefetcher runs a thread that asks the kernel to populate a block's pages ahead of its
 * owner's writes. Both round inward to page boundaries, so no advice reaches memory outside the
 * block.
 */
#include "platform/HugePages.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <sys/mman.h>
#include <unistd.h>

namespace qv
{

bool adviseHugePages (void* start, std::size_t bytes) noexcept
{
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    // With 4096-byte pages, start 0x1010 and 0x3000 bytes give from 0x2000 and to 0x4000, so
    // 0x2000 bytes are advised; a block holding no whole page is refused.
    const auto from = ((std::uintptr_t) start + page - 1) & ~(page - 1);
    const auto to = ((std::uintptr_t) start + bytes) & ~(page - 1);
    if (start == nullptr || to <= from)
        return false;

    return madvise ((void*) from, to - from, MADV_HUGEPAGE) == 0;
}

PagePrefetcher::PagePrefetcher (void* start, std::size_t bytes, int stripes)
{
    constexpr std::uintptr_t step = std::uintptr_t (4) << 20;
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto begin = (std::uintptr_t) start;
    // Blocks under 8 MiB get no thread. If the thread can't be started, the catch leaves worker
    // unjoinable, and the destructor skips the join.
    if (start == nullptr || stripes < 1 || bytes < 2 * step)
        return;

    const auto stripe = (std::uintptr_t) bytes / (std::uintptr_t) stripes;

    try
    {
        worker = std::thread ([this, begin, stripe, stripes, page, end = begin + bytes]
        {
            // The same distance into every stripe in turn, whole pages only.
            for (std::uintptr_t offset = 0; offset < stripe && ! stop.load (std::memory_order_relaxed); offset += step)
                for (int s = 0; s < stripes; ++s)
                {
                    // A 24 MiB block in 2 stripes of 12 MiB is populated in rounds: 0–4 MiB and
                    // 12–16 MiB, then 4–8 and 16–20, then 8–12 and 20–24. stop is only checked
                    // between rounds.
                    const auto from = (begin + (std::uintptr_t) s * stripe + offset + page - 1) & ~(page - 1);
                    const auto to = std::min (begin + (std::uintptr_t) s * stripe + std::min (offset + step, stripe), end) & ~(page - 1);
                    if (to > from && madvise ((void*) from, to - from, MADV_POPULATE_WRITE) != 0)
                        return; // not offered here, or out of memory: the owner's own writes fault the pages in
                }
        });
    }
    catch (const std::system_error&)
    {
    }
}

PagePrefetcher::~PagePrefetcher()
{
    stop = true;
    if (worker.joinable())
        worker.join();
}

} // namespace qv
