#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace qv
{

/** Asks the system to back a large, not yet touched block of memory with huge pages, which
    makes its first filling much cheaper (far fewer page faults). Only the whole pages inside
    the block are affected; a refusal changes nothing, so the result may be ignored. */
bool adviseHugePages (void* start, std::size_t bytes) noexcept;

/** Has the system set up the pages of a large, fresh block on a thread of its own while the
    owner fills the block from its start (or, for a block of equal stripes such as the channels
    of an audio buffer, every stripe from its start at once), so that the cost of providing zeroed memory overlaps
    with the work instead of adding to it. Nothing in the block is written: pages the owner has
    reached already are left as they are. Stops at once and joins when destroyed. Where the
    system cannot do this (kernels before 5.14), it does nothing. */
class PagePrefetcher
{
public:
    PagePrefetcher (void* start, std::size_t bytes, int stripes = 1);
    ~PagePrefetcher();

    PagePrefetcher (const PagePrefetcher&) = delete;
    PagePrefetcher& operator= (const PagePrefetcher&) = delete;

private:
    std::atomic<bool> stop { false };
    std::thread worker;
};

} // namespace qv
