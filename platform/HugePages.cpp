#include "platform/HugePages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace qv
{

bool adviseHugePages (void* start, std::size_t bytes) noexcept
{
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto from = ((std::uintptr_t) start + page - 1) & ~(page - 1);
    const auto to = ((std::uintptr_t) start + bytes) & ~(page - 1);
    if (start == nullptr || to <= from)
        return false;

    return madvise ((void*) from, to - from, MADV_HUGEPAGE) == 0;
}

} // namespace qv
