#pragma once

namespace qv
{

/** One detected sound or cut of a source, as pattern generation and AUTO planning take it. */
struct SourceMarker
{
    double start = 0.0;  // seconds
    double length = 0.0; // seconds
    float tone = 0.0f;   // tone score
    float attack = 0.0f; // attack sharpness
};

inline bool operator== (const SourceMarker& a, const SourceMarker& b) noexcept
{
    return a.start == b.start && a.length == b.length && a.tone == b.tone && a.attack == b.attack;
}

inline bool operator!= (const SourceMarker& a, const SourceMarker& b) noexcept { return ! (a == b); }

} // namespace qv
