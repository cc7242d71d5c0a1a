// The drag-to-DAW cache: the fingerprint of a drag render, the drag file's name, the index of
// dragged-out files (kept in memory between drags) and the pruning of old renders.

#include "app/DragCache.h"

#include "app/Log.h"

#include "engine/PerformanceTake.h"
#include "engine/SourceAudio.h"
#include "patterns/PatternDocument.h"
#include "platform/Files.h"
#include "platform/JsonText.h"
#include "platform/SafeDocument.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

namespace qv
{
namespace
{
/** FNV-1a over the little-endian bytes of plain values. */
struct RenderHasher
{
    ContentHasher fnv;

    template <typename T>
    void add (T value) noexcept
    {
        static_assert (std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof (T)];
        std::memcpy (bytes, &value, sizeof (T));  // x86-64 and ARM64 are little-endian
        for (auto b : bytes)
            fnv.addByte (b);
    }

    void addText (const juce::String& text) noexcept
    {
        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
            fnv.addByte ((std::uint8_t) *p);
    }

    void addParams (const RenderScene& scene) noexcept
    {
        for (auto v : scene.params)
            add<float> (v);
    }

    void addSource (const RenderScene& scene, int deck) noexcept
    {
        const auto& s = scene.sources[(size_t) deck];
        add<std::uint64_t> (s != nullptr ? s->contentHash : 0);
    }
};

constexpr double msPerDay = 86400000.0;
constexpr double msPerHour = 3600000.0;
constexpr double undraggedKeepHours = 24.0;
constexpr double latestDraggedTimeMs = 253402300800000.0;  // 10000-01-01 00:00 UTC

/** The most one entry of the index takes as written: a file name of up to 255 bytes, each written
    as a six-character escape at worst, its time, and the line around them. */
constexpr juce::int64 longestDraggedEntryBytes = 2048;

/** The size the index may have. It holds one entry per file in the folder (entries whose files
    are gone leave it at each clean-up) and the drags since, so its limit grows with the folder:
    an index the program wrote is never refused. The folder's files are only counted for an
    index above the usual document limit, and only as far as its size needs. */
juce::int64 draggedIndexBytesLimit (const juce::File& folder)
{
    const auto size = folder.getChildFile (draggedIndexName).getSize();
    if (size <= platform::documentBytesLimit)
        return platform::documentBytesLimit;

    const auto filesNeeded = (size - platform::documentBytesLimit + longestDraggedEntryBytes - 1) / longestDraggedEntryBytes;
    return platform::documentBytesLimit + platform::countRegularFilesIn (folder, filesNeeded) * longestDraggedEntryBytes;
}
} // namespace

std::uint64_t dragRenderHash (const RenderScene& scene, const RenderSettings& settings)
{
    RenderHasher h;
    const auto& f = settings.exportFormat;

    h.add<std::int32_t> ((std::int32_t) settings.source);
    h.add<double> (settings.sampleRate > 0.0 ? settings.sampleRate : scene.sampleRate);
    h.add<std::int32_t> (settings.channels);
    h.add<std::int32_t> (settings.loops);
    h.add<double> (settings.tailSeconds);
    h.add<bool> (settings.normalise);
    h.add<float> (settings.normaliseDb);
    // The tempo and beats go into the WAV metadata, so another tempo is another file.
    h.add<double> (f.tempoBpm);
    h.add<double> (f.lengthBeats);

    switch (settings.source)
    {
        case RenderSource::Take:
            if (const auto& take = scene.take)
            {
                h.add<std::int64_t> (take->length);
                h.add<std::int64_t> (take->created);
                h.add<std::uint64_t> ((std::uint64_t) take->commands.size());
            }
            break;

        case RenderSource::Auto:
        {
            const auto& a = scene.autoSettings;
            h.add<std::int32_t> (settings.autoBars);
            h.add<bool> (settings.autoStem);
            h.add<std::int32_t> (a.style);
            h.add<std::int32_t> (a.routing);
            h.add<float> (a.energy);
            h.add<float> (a.variety);
            h.add<float> (a.space);
            h.add<float> (a.fx);
            h.add<std::int32_t> (a.phraseBars);
            h.add<std::int32_t> (a.fillEvery);
            h.add<std::int32_t> (a.amount);
            for (auto accent : a.accents)
                h.add<float> (accent);
            h.add<std::uint32_t> (a.seed);
            h.add<double> (a.bpm);
            h.add<double> (a.rate);
            for (const auto& sound : a.sounds)
            {
                h.add<double> (sound.start);
                h.add<double> (sound.length);
            }
            for (int d = 0; d < 2; ++d)
            {
                h.addSource (scene, d);
                h.add<double> (scene.deckTempo[(size_t) d]);
                h.add<double> (scene.gridOffset[(size_t) d]);
            }
            h.addParams (scene);
            break;
        }

        case RenderSource::Pattern:
        default:
            h.add<std::int32_t> ((std::int32_t) scene.patternDecks);
            h.add<double> (scene.tempo);
            h.addParams (scene);
            for (int d = 0; d < 2; ++d)
            {
                h.addSource (scene, d);
                if (const auto& compiled = scene.patterns[(size_t) d])
                {
                    if (auto xml = patternToValueTree (compiled->pattern).createXml())
                        h.addText (xml->toString());
                    h.add<double> (compiled->anchorSeconds);
                }
            }
            break;
    }

    const auto format = (std::int64_t) (std::int32_t) f.format;
    const auto formatBits = (((((format << 8) ^ (std::int64_t) f.bits) << 16) ^ (std::int64_t) f.kbps) << 32);
    return h.fnv.result() ^ (std::uint64_t) formatBits;
}

juce::String dragFileName (const juce::String& exportBase, std::uint64_t hash, ExportFileType type)
{
    // Room for what follows the base: "_", the hash's digits and the extension; a base of 80
    // characters beyond ASCII would not fit otherwise.
    constexpr size_t roomBytes = 1 + 10 + std::char_traits<char>::length (".flac");
    const auto base = platform::legalFileName (exportBase, roomBytes).replaceCharacter (' ', '_').substring (0, 80);
    const auto hex = juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16).toUpperCase();
    return base + "_" + hex.substring (0, 10) + exportFileExtension (type);
}

//==============================================================================
namespace
{
/** The index, the damaged indexes kept beside it and the temporary files of writes (which the
    next write into the folder clears when their writer is gone): no renders. */
bool isIndexFile (const juce::String& name)
{
    return name == draggedIndexName || name.startsWith (juce::String (draggedIndexName) + ".damaged-")
        || platform::isTemporaryFileName (name);
}

/** The clean-up of pruneDragCache on an opened index. */
int pruneRenders (const juce::File& folder, DraggedIndex& index, int keepDays, juce::int64 nowMs)
{
    const auto now = (double) nowMs;
    int removed = 0;
    std::vector<bool> present (index.size(), false);

    // Only the files whose age counts are looked at, each once.
    for (const auto& name : platform::regularFileNamesIn (folder))
    {
        if (isIndexFile (name))
            continue;

        const auto file = platform::childFile (folder, name);
        if (const auto place = index.placeOf (name))
        {
            present[*place] = true;
            // A time that is no sane number says nothing about the file's use: it stays.
            const auto t = draggedTimeMs (index[*place].value);
            if (t && keepDays > 0 && (now - (double) *t) / msPerDay > (double) keepDays && file.deleteFile())
            {
                present[*place] = false;
                ++removed;
            }
        }
        else
        {
            const auto m = (double) platform::modificationTimeMs (file);
            if ((now - m) / msPerHour > undraggedKeepHours && file.deleteFile())
                ++removed;
        }
    }

    // Deleted renders and entries whose files are gone leave the index, which so never holds
    // more entries than the folder has files.
    index.keepOnly ([&present] (size_t place) { return present[place]; });
    return removed;
}
} // namespace

DraggedIndex readDraggedIndex (const juce::File& folder, bool* unreadable)
{
    // A FIFO or device fails at once, a huge or deeply nested text before it is parsed.
    auto read = platform::readJsonDocument (folder.getChildFile (draggedIndexName), draggedIndexBytesLimit (folder));
    const auto* entries = read.value.object();
    const bool bad = read.failure != platform::DocumentFailure::missing
                     && (read.failure != platform::DocumentFailure::none || entries == nullptr);

    if (unreadable != nullptr)
        *unreadable = bad;
    return entries != nullptr ? *entries : DraggedIndex();
}

platform::WriteResult writeDraggedIndex (const juce::File& folder, const DraggedIndex& index)
{
    if (const auto made = folder.createDirectory(); ! made)
        return { folder.isDirectory() ? EACCES : ENOENT };
    // juce::File::replaceWithText would rename a half-written file over the index.
    return platform::replaceFileAtomically (folder.getChildFile (draggedIndexName),
                                            platform::writeJsonText (index), 0644);
}

std::optional<DraggedIndex> openDraggedIndex (const juce::File& folder, juce::int64 nowMs)
{
    bool unreadable = false;
    auto index = readDraggedIndex (folder, &unreadable);
    if (! unreadable)
        return index;

    const auto file = folder.getChildFile (draggedIndexName);
    const auto kept = platform::keepDamagedDocumentAside (file);
    if (kept == juce::File())
    {
        writeLog (LogLevel::warning, "Drag cache: " + file.getFullPathName()
                                         + " could not be read nor moved aside; no render is deleted and no drag recorded");
        return std::nullopt;
    }

    // Which renders other programs still use is unknown: each one counts as dragged now.
    std::vector<platform::JsonMember> entries;
    for (const auto& name : platform::regularFileNamesIn (folder))
        if (! isIndexFile (name))
            entries.push_back ({ name, nowMs });

    DraggedIndex fresh (std::move (entries));
    writeLog (LogLevel::warning, "Drag cache: " + file.getFullPathName() + " could not be read: kept as "
                                     + kept.getFullPathName() + "; a new index counts the "
                                     + juce::String ((int) fresh.size()) + " renders in the folder as dragged now");
    writeDraggedIndex (folder, fresh);
    return fresh;
}

std::optional<juce::int64> draggedTimeMs (const platform::JsonValue& when)
{
    if (! when.isNumber())
        return std::nullopt;

    const auto ms = when.asDouble();
    if (! std::isfinite (ms) || ms <= 0.0 || ms >= latestDraggedTimeMs)
        return std::nullopt;
    return (juce::int64) ms;
}

//==============================================================================
bool DraggedIndexKeeper::load (const juce::File& newFolder, juce::int64 nowMs)
{
    // The stamp is taken before the read: a change made meanwhile is read at the next look.
    const auto current = platform::fileStamp (newFolder.getChildFile (draggedIndexName));
    if (loaded && newFolder == folder && current == stamp)
        return true;

    ++reads;
    auto opened = openDraggedIndex (newFolder, nowMs);
    loaded = opened.has_value();
    if (newFolder != folder)
        unwritten.clear();
    folder = newFolder;
    stamp = current;
    index = opened ? std::move (*opened) : DraggedIndex();
    // Drags whose record could not be written yet are kept over what the file holds, unless it
    // holds a later drag of the same render (another instance's): each render's latest drag counts.
    if (loaded)
        for (const auto& [name, when] : unwritten)
        {
            const auto* held = index.find (name);
            const auto heldMs = held != nullptr ? draggedTimeMs (*held) : std::nullopt;
            if (! heldMs.has_value() || *heldMs < when)
                index.set (name, when);
        }
    return loaded;
}

juce::String DraggedIndexKeeper::store()
{
    const auto file = folder.getChildFile (draggedIndexName);
    const auto written = writeDraggedIndex (folder, index);
    stamp = platform::fileStamp (file);
    if (written)
    {
        unwritten.clear();
        return {};
    }

    const auto why = file.getFullPathName() + " could not be written: " + platform::writeErrorText (written);
    writeLog (LogLevel::warning, "Drag cache: " + why + "; the drags it misses are kept while the program runs");
    return why;
}

int DraggedIndexKeeper::prune (const juce::File& pruned, int keepDays)
{
    if (! pruned.isDirectory())
        return 0;

    const auto now = juce::Time::currentTimeMillis();
    if (! load (pruned, now))
        return 0;  // which renders other programs still use is unknown: delete none

    const auto removed = pruneRenders (folder, index, keepDays, now);
    store();  // a failure is logged
    return removed;
}

int pruneDragCache (const juce::File& folder, int keepDays)
{
    return DraggedIndexKeeper().prune (folder, keepDays);
}

juce::String DraggedIndexKeeper::recordDrag (const juce::File& dragged, const juce::String& fileName)
{
    const auto now = juce::Time::currentTimeMillis();
    if (! load (dragged, now))
        return dragged.getChildFile (draggedIndexName).getFullPathName() + " could not be read nor moved aside";

    index.set (fileName, now);
    unwritten[fileName] = now;
    return store();
}
} // namespace qv
