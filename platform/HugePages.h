#pragma once

#include <cstddef>

namespace qv
{

/** Asks the system to back a large, not yet touched block of memory with huge pages, which
    makes its first filling much cheaper (far fewer page faults). Only the whole pages inside
    the block are affected; a refusal changes nothing, so the result may be ignored. */
bool adviseHugePages (void* start, std::size_t bytes) noexcept;

} // namespace qv
