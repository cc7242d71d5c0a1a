#pragma once

#include "app/RenderSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace qv
{
/** The name of the drag cache's index of dragged-out files. */
inline constexpr const char* draggedIndexName = "dragged.json";

/** The 64-bit fingerprint of everything that shapes a drag render: the render settings, the
    tempo and length written into the file, and per source its take, its AUTO performance or its
    patterns; the format, bit depth and bit rate are folded in last. Dither is left out, so it
    never forces a new render. Message thread (reads the scene's shared objects). */
std::uint64_t dragRenderHash (const RenderScene& scene, const RenderSettings& settings);

/** The drag file's name: the export base name made a legal file name, spaces as "_", cut to 80
    characters, then "_", the top 40 bits of the hash as 10 upper-case hex digits, and the
    format's extension. */
juce::String dragFileName (const juce::String& exportBase, std::uint64_t hash, ExportFileType type);

/** "dragged.json" in the folder as an object (file name to the time it was dragged out, in ms
    since 1970). A missing file reads as an empty object; so does one that cannot be read (not a
    regular file, larger than 1 MiB and 2 KiB per file in the folder, or text that
    platform/JsonText.h refuses) or does not hold an object, in which case `unreadable` (when
    given) is set and a WARNING logged. Any thread. */
juce::var readDraggedIndex (const juce::File& folder, bool* unreadable = nullptr);

/** Creates the folder when needed and replaces "dragged.json" with the index as multi-line JSON
    (CR LF), through a checked temporary file: a failed write leaves the old index as it was and
    returns false. Any thread; one writer per folder at a time. */
bool writeDraggedIndex (const juce::File& folder, const juce::var& index);

/** The time an index entry gives for a file's last drag, in ms since 1970, when it is a sane
    one: a number (not text, a boolean or anything else), finite, after 1970 and before the
    year 10000. Nothing otherwise. Pure. */
std::optional<juce::int64> draggedTimeMs (const juce::var& when);

/** Deletes the renders in the folder (not its sub-folders) that are due: dragged-out files
    once their last drag is more than keepDays days old (never when keepDays is 0 or less),
    other files once they are more than 24 hours old. Deleted dragged files leave the index, and
    so do entries whose files are gone; a file whose entry holds no sane time (draggedTimeMs) is
    kept, and so is its entry. An index
    that exists but cannot be read leaves everything as it is. Returns the number of files
    deleted. Any thread. */
int pruneDragCache (const juce::File& folder, int keepDays);
} // namespace qv
