#pragma once

#include "engine/EngineCommand.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace qv
{
/** A 32-bit spin lock: 0 free, 1 held. Nothing here allocates or makes a system call except the
    yield of a long wait. */
class SpinLock
{
public:
    /** Tries to take the lock once; true when it is now held by the caller. */
    bool tryEnter() noexcept
    {
        return state.load (std::memory_order_relaxed) == 0
            && state.exchange (1, std::memory_order_acquire) == 0;
    }

    /** Takes the lock: one try, then up to 20 more, then yields the thread between tries. */
    void enter() noexcept
    {
        for (int attempt = 0; attempt <= eagerRetries; ++attempt)
            if (tryEnter())
                return;

        while (! tryEnter())
            std::this_thread::yield();
    }

    void exit() noexcept  { state.exchange (0, std::memory_order_release); }

    bool isHeld() const noexcept  { return state.load (std::memory_order_relaxed) != 0; }

    static constexpr int eagerRetries = 20;

private:
    std::atomic<std::int32_t> state { 0 };

    static_assert (std::atomic<std::int32_t>::is_always_lock_free);
};

/** Holds a SpinLock for the life of the scope (waiting for it with SpinLock::enter). */
class ScopedSpinLock
{
public:
    explicit ScopedSpinLock (SpinLock& l) noexcept : lock (l)  { lock.enter(); }
    ~ScopedSpinLock() noexcept                                  { lock.exit(); }
    ScopedSpinLock (const ScopedSpinLock&) = delete;
    ScopedSpinLock& operator= (const ScopedSpinLock&) = delete;

private:
    SpinLock& lock;
};

/** Holds a SpinLock when one try got it; never waits. */
class ScopedTrySpinLock
{
public:
    explicit ScopedTrySpinLock (SpinLock& l) noexcept : lock (l), held (l.tryEnter()) {}
    ~ScopedTrySpinLock() noexcept  { if (held) lock.exit(); }
    ScopedTrySpinLock (const ScopedTrySpinLock&) = delete;
    ScopedTrySpinLock& operator= (const ScopedTrySpinLock&) = delete;

    bool isHeld() const noexcept  { return held; }

private:
    SpinLock& lock;
    const bool held;
};

//==============================================================================
/** The slots and counters of one ring in a single 64-byte-aligned block, each counter on a
    cache line of its own so producer and consumer don't share one. Counters only grow; a slot
    is counter mod Capacity. */
template <std::size_t Capacity>
struct RingBlock
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

    alignas (64) EngineCommand slots[Capacity];
    alignas (64) std::atomic<std::uint64_t> writeCount { 0 };
    alignas (64) std::atomic<std::uint64_t> readCount { 0 };

    static constexpr std::uint64_t mask = Capacity - 1;

    /** Consumer side: takes the oldest command; false when the ring is empty. */
    bool pop (EngineCommand& out) noexcept
    {
        const auto r = readCount.load (std::memory_order_relaxed);
        if (writeCount.load (std::memory_order_acquire) == r)
            return false;
        out = slots[r & mask];
        readCount.store (r + 1, std::memory_order_release);
        return true;
    }

    /** Producer side, with producers already serialised: stores the command when fewer than
        `limit` commands are waiting. */
    bool pushBelow (const EngineCommand& c, std::uint64_t limit) noexcept
    {
        const auto w = writeCount.load (std::memory_order_relaxed);
        if (w - readCount.load (std::memory_order_acquire) >= limit)
            return false;
        slots[w & mask] = c;
        writeCount.store (w + 1, std::memory_order_release);
        return true;
    }

    std::uint64_t size() const noexcept
    {
        const auto r = readCount.load (std::memory_order_acquire);
        return writeCount.load (std::memory_order_acquire) - r;
    }
};

//==============================================================================
/** The ring through which any thread hands commands to the engine core. Producers are
    serialised by the ring's own spin lock; there is one consumer at a time (the holder of the
    host's core lock). A full ring refuses the newest command. */
class CommandRing
{
public:
    static constexpr std::size_t capacity = 8192;

    CommandRing() : block (std::make_unique<Block>()) {}

    /** Any thread. False when the ring is full (all slots waiting); the command is then lost. */
    bool push (const EngineCommand& c) noexcept
    {
        ScopedSpinLock hold (block->producerLock);
        return block->ring.pushBelow (c, capacity);
    }

    /** The single consumer. False when the ring is empty. */
    bool pop (EngineCommand& out) noexcept  { return block->ring.pop (out); }

    std::size_t size() const noexcept  { return (std::size_t) block->ring.size(); }

private:
    struct Block
    {
        alignas (64) SpinLock producerLock;
        RingBlock<capacity> ring;
    };
    std::unique_ptr<Block> block;
};

//==============================================================================
/** The ring through which the audio thread hands the commands of a take being recorded to the
    message thread: one producer at a time (the holder of the core lock), one consumer.

    The last slot is kept for the command that ends a take, so a take always finishes even when
    the message thread fell behind and the ring ran full. */
class TakeRing
{
public:
    static constexpr std::size_t capacity = 32768;

    TakeRing() : block (std::make_unique<Block>()) {}

    /** False when only the reserved slot is left. */
    bool push (const EngineCommand& c) noexcept  { return block->pushBelow (c, capacity - 1); }

    /** May take the reserved slot: for the command that ends a take. */
    bool pushFinal (const EngineCommand& c) noexcept  { return block->pushBelow (c, capacity); }

    bool pop (EngineCommand& out) noexcept  { return block->pop (out); }

    std::size_t size() const noexcept  { return (std::size_t) block->size(); }

private:
    using Block = RingBlock<capacity>;
    std::unique_ptr<Block> block;
};
} // namespace qv
