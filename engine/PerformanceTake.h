#pragma once

#include "engine/EngineCommand.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace qv
{
struct EngineCore;

/** An allocator that aligns its blocks to N bytes. */
template <typename T, std::size_t N>
struct AlignedAllocator
{
    using value_type = T;
    template <typename U> struct rebind { using other = AlignedAllocator<U, N>; };

    AlignedAllocator() noexcept = default;
    template <typename U> AlignedAllocator (const AlignedAllocator<U, N>&) noexcept {}

    T* allocate (std::size_t n)        { return static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t { N })); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t { N }); }

    template <typename U> bool operator== (const AlignedAllocator<U, N>&) const noexcept { return true; }
    template <typename U> bool operator!= (const AlignedAllocator<U, N>&) const noexcept { return false; }
};

/** One recorded performance: a copy of the whole engine core at its start and every command the
    engine applied while it ran, each with its sample offset from the start. Replaying the
    commands at their offsets on a copy of the snapshot gives the same output again.

    Built on the message thread; the audio thread writes only the snapshot, once, when it applies
    the take's TakeStart. Everything the snapshot and the commands point to is kept alive here. */
struct PerformanceTake
{
    using CommandList = std::vector<EngineCommand, AlignedAllocator<EngineCommand, 32>>;
    static constexpr std::size_t reservedCommands = 8192;

    /** A fresh core as the snapshot buffer, room for 8192 commands, the given objects kept
        alive, and the creation time. */
    PerformanceTake (double sampleRate, std::vector<std::shared_ptr<const void>> keepAlive);
    ~PerformanceTake();

    PerformanceTake (const PerformanceTake&) = delete;
    PerformanceTake& operator= (const PerformanceTake&) = delete;

    /** The buffer a TakeStart command carries. */
    void* snapshotBuffer() noexcept;

    std::unique_ptr<EngineCore> snapshot;
    CommandList commands;
    std::vector<std::shared_ptr<const void>> keepAlive;
    double sampleRate = 0.0;
    std::int64_t length = 0;       ///< samples from the start to the TakeStop
    bool started = false;          ///< the TakeStart has been applied
    bool finished = false;         ///< the TakeStop has been applied
    std::int32_t dropped = 0;      ///< commands lost while this take ran
    std::int64_t created = 0;      ///< wall-clock milliseconds at creation
};

/** Samples after which a take at the rate is stopped: ten minutes, floor(rate x 600). */
std::int64_t takeLimitSamples (double sampleRate) noexcept;
} // namespace qv
