/*
 * Converts between the render settings and the panel's row ids in both directions; ids out of
 * range are clamped into the value tables, and unlisted values map to a fallback id.
 */
#include "ui/views/RenderRows.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// Returns the first index whose value lies within 1e-6 of v, else 0, so a sample rate of 22050
// shows as id 1, the session rate.
template <typename Values>
int closeIndex (const Values& values, double v)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (std::abs (values[i] - v) <= 1.0e-6)
            return static_cast<int> (i);
    return 0;
}

// For rows whose id is the value itself: an unlisted value, such as 96 kbps, gives 0, which
// selects nothing.
template <typename Values>
int idIfListed (const Values& values, int v)
{
    return std::find (values.begin(), values.end(), v) != values.end() ? v : 0;
}
} // namespace

RenderRows renderRowsFor (const RenderSettings& s)
{
    const auto& f = s.exportFormat;
    RenderRows rows;
    rows.format = std::clamp (static_cast<int> (f.format), 0, 3) + 1;
    rows.bitDepth = f.bits == 16 ? 1 : (f.bits == 32 ? 3 : 2);
    rows.kbps = idIfListed (renderKbps, f.kbps);
    rows.sampleRate = closeIndex (renderRates, s.sampleRate) + 1;
    rows.channels = s.channels == 1 ? 2 : 1;
    rows.loops = idIfListed (renderLoops, s.loops);
    rows.tail = closeIndex (renderTails, s.tailSeconds) + 1;
    rows.normalise = s.normalise;
    rows.dither = f.dither;
    return rows;
}

void writeRenderRows (RenderRows& rows, RenderSettings& s)
{
    const auto format = std::clamp (rows.format - 1, 0, 3);
    if (format != static_cast<int> (ExportFileType::Wav) && rows.bitDepth == 3)
        rows.bitDepth = 2;

    s.sampleRate = renderRates[static_cast<size_t> (std::clamp (rows.sampleRate - 1, 0, 4))];
    s.channels = rows.channels == 2 ? 1 : 2;
    // A loop row with no selection (id 0) writes one pass; likewise an unselected bitrate below
    // writes 128 kbps.
    s.loops = std::max (rows.loops, 1);
    s.tailSeconds = renderTails[static_cast<size_t> (std::clamp (rows.tail - 1, 0, 4))];
    s.normalise = rows.normalise;

    auto& f = s.exportFormat;
    f.format = static_cast<ExportFileType> (format);
    f.bits = rows.bitDepth == 1 ? 16 : (rows.bitDepth == 3 ? 32 : 24);
    f.kbps = std::max (rows.kbps, 128);
    f.dither = rows.dither;
}
} // namespace qv
