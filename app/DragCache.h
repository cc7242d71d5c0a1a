#pragma once

#include "app/RenderSettings.h"
#include "platform/Files.h"
#include "platform/JsonText.h"
#include "platform/RegularFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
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

/** The index of dragged-out files: per file name, its last drag as the index holds it (a time in
    ms since 1970 as the program writes it, or whatever a hand-edited index holds, which is kept
    as it is). */
using DraggedIndex = platform::JsonObject;

/** "dragged.json" in the folder. A missing file reads as an empty index; so does one that cannot
    be read (not a regular file, larger than 1 MiB and 2 KiB per file in the folder, or text that
    platform/JsonText.h refuses) or does not hold an object, in which case `unreadable` (when
    given) is set. Logs nothing. Any thread. */
DraggedIndex readDraggedIndex (const juce::File& folder, bool* unreadable = nullptr);

/** Creates the folder when needed and replaces "dragged.json" with the index as multi-line JSON
    (CR LF), through a checked temporary file: a failed write leaves the old index as it was and
    says why. Any thread; one writer per folder at a time. */
platform::WriteResult writeDraggedIndex (const juce::File& folder, const DraggedIndex& index);

/** The folder's index for recording drags and cleaning up, as readDraggedIndex reads it. An index
    that exists but cannot be read is moved aside (platform::keepDamagedDocumentAside) with a
    WARNING that names where it was kept, and a new one is begun and written in which every
    render in the folder counts as dragged at nowMs, so that none a DAW may still use is deleted
    early. Nothing when a damaged index could not be moved aside (a WARNING says so): then
    nothing may be deleted, nor a drag recorded. Any thread; one writer per folder at a time. */
std::optional<DraggedIndex> openDraggedIndex (const juce::File& folder, juce::int64 nowMs);

/** The time an index entry gives for a file's last drag, in ms since 1970, when it is a sane
    one: a number (not text, a boolean or anything else), finite, after 1970 and before the
    year 10000. Nothing otherwise. Pure. */
std::optional<juce::int64> draggedTimeMs (const platform::JsonValue& when);

/** Deletes the renders in the folder (not its sub-folders, nor the index and the damaged indexes
    kept beside it) that are due: dragged-out files once their last drag is more than keepDays
    days old (never when keepDays is 0 or less), other files once they are more than 24 hours
    old. Deleted dragged files leave the index, and so do entries whose files are gone; a file
    whose entry holds no sane time (draggedTimeMs) is kept, and so is its entry. The index is
    opened by openDraggedIndex; when it cannot be, nothing is deleted. Costs in proportion to the
    renders (n log n). Returns the number of files deleted. Any thread. */
int pruneDragCache (const juce::File& folder, int keepDays);

/** The drag cache's index as the program keeps it between drags: read (openDraggedIndex) when
    first needed, and again only when "dragged.json" is no longer the file this keeper last read
    or wrote (platform::fileStamp: another instance of the program wrote it, or a user changed
    it) or another folder is asked for, so a drag costs a look at the file and one write of the
    index. Message thread. */
class DraggedIndexKeeper
{
public:
    /** pruneDragCache, through the kept index. */
    int prune (const juce::File& folder, int keepDays);

    /** Records that the named file of the folder was dragged out now and writes the index. Empty
        when written, else why not: when the index could not be opened nothing is recorded; when
        it could not be written (a WARNING says so) the drag is kept, with every other drag not
        yet written, and written with the index's next write (into the index another instance
        may have written meanwhile, where a later drag of the same render stays), so no clean-up
        of this keeper deletes the render early. */
    juce::String recordDrag (const juce::File& folder, const juce::String& fileName);

    /** How often the index was read from disk. */
    int readsFromDisk() const noexcept { return reads; }

private:
    juce::File folder;
    DraggedIndex index;
    platform::FileStamp stamp;
    bool loaded = false;
    int reads = 0;
    std::map<juce::String, juce::int64> unwritten;  // drags recorded but not yet in the file

    bool load (const juce::File& newFolder, juce::int64 nowMs);
    /** Writes the index; empty, or why not (logged). */
    juce::String store();
};
} // namespace qv
