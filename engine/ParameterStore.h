#pragma once

#include "engine/ParamTable.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace qv
{
/** The current value of every parameter, one lock-free atomic each, plus a counter of the writes
    that changed a value. Every value is sanitised by its table row, so none is ever out of range
    or non-finite. Any thread may read or write; nothing here blocks or allocates. */
class ParameterStore
{
public:
    /** Every value at its default; the revision then reads 1. */
    ParameterStore() noexcept;

    ParameterStore (const ParameterStore&) = delete;
    ParameterStore& operator= (const ParameterStore&) = delete;

    float get (ParamId id) const noexcept  { return values[(size_t) paramIndex (id)].load (std::memory_order_acquire); }

    /** The value rounded to the nearest whole number, as choices and steps are read. */
    int getRounded (ParamId id) const noexcept  { return (int) std::lround (get (id)); }

    /** Stores the sanitised value and returns it; counts a revision only when the value changed. */
    float set (ParamId id, float value) noexcept;

    /** Stores the value at position n (0..1) of the parameter's range and returns the stored value. */
    float setNormalised (ParamId id, float position) noexcept;

    /** Stores the table default and returns it. */
    float reset (ParamId id) noexcept;

    /** Counts the writes that changed a value; only ever grows. */
    std::int32_t revision() const noexcept  { return revisionCounter.load (std::memory_order_acquire); }

    /** The 99 values, indexed by ParamId, for readers that scan them all (the engine host). */
    const std::atomic<float>* valueData() const noexcept  { return values.data(); }

private:
    std::array<std::atomic<float>, paramCount> values;
    std::atomic<std::int32_t> revisionCounter { 0 };

    static_assert (std::atomic<float>::is_always_lock_free);
    static_assert (std::atomic<std::int32_t>::is_always_lock_free);
};

/** The value at position n of a parameter's range before sanitising: n clamped to [0, 1] (a NaN
    passes through), then min + (max - min) x n in single precision. */
float denormaliseParam (const ParamInfo& info, float position) noexcept;
} // namespace qv
