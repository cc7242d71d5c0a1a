/*
 * Holds one atomic value per parameter, each passed through its row's sanitise before storing. A
 * revision counter grows only on writes that actually change a value.
 */
#include "engine/ParameterStore.h"

namespace qv
{
ParameterStore::ParameterStore() noexcept
{
    const ParamInfo* table = paramTable();
    for (int i = 0; i < paramCount; ++i)
        values[(size_t) i].store (table[i].defaultValue, std::memory_order_relaxed);

    // Bumped once after all defaults are stored, so a revision of 1 marks a filled store.
    revisionCounter.fetch_add (1, std::memory_order_release);
}

float ParameterStore::set (ParamId id, float value) noexcept
{
    const float stored = paramInfo (id).sanitise (value);
    const float old = values[(size_t) paramIndex (id)].exchange (stored, std::memory_order_acq_rel);

    // An unordered comparison (a NaN on either side) counts as a change.
    if (! (old == stored))
        revisionCounter.fetch_add (1, std::memory_order_release);

    return stored;
}

float ParameterStore::setNormalised (ParamId id, float position) noexcept
{
    return set (id, denormaliseParam (paramInfo (id), position));
}

float ParameterStore::reset (ParamId id) noexcept
{
    return set (id, paramInfo (id).defaultValue);
}

float denormaliseParam (const ParamInfo& info, float position) noexcept
{
    float n = position;
    if (n < 0.0f)
        n = 0.0f;
    else if (n > 1.0f)
        n = 1.0f;

    // For example, the -12..12 trim range at position 0.75 gives 6.0. A NaN position passes the
    // clamp, and set then turns it into the default.
    return info.minValue + (info.maxValue - info.minValue) * n;
}
} // namespace qv
