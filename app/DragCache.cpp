// The drag-to-DAW cache: the fingerprint of a drag render, the drag file's name, the index of
// dragged-out files and the pruning of old renders.

#include "app/DragCache.h"

#include "app/Log.h"

#include "engine/PerformanceTake.h"
#include "engine/SourceAudio.h"
#include "patterns/PatternDocument.h"
#include "platform/Files.h"
#include "platform/JsonText.h"

#include <cmath>
#include <cstring>
#include <set>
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
    an index the program wrote is never refused. The folder is only counted for an index above
    the usual document limit. */
juce::int64 draggedIndexBytesLimit (const juce::File& folder)
{
    if (folder.getChildFile (draggedIndexName).getSize() <= platform::documentBytesLimit)
        return platform::documentBytesLimit;

    juce::int64 files = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        juce::ignoreUnused (entry);
        ++files;
    }
    return platform::documentBytesLimit + files * longestDraggedEntryBytes;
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
    // Room for what follows the base: "_", the hash's digits, and ".partial" and the extension
    // while the render is written; a base of 80 characters beyond ASCII would not fit otherwise.
    constexpr size_t roomBytes = 1 + 10 + std::char_traits<char>::length (".partial.flac");
    const auto base = platform::legalFileName (exportBase, roomBytes).replaceCharacter (' ', '_').substring (0, 80);
    const auto hex = juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16).toUpperCase();
    return base + "_" + hex.substring (0, 10) + exportFileExtension (type);
}

//==============================================================================
juce::var readDraggedIndex (const juce::File& folder, bool* unreadable)
{
    const auto file = folder.getChildFile (draggedIndexName);

    // A FIFO or device fails at once, a huge or deeply nested text before it is parsed.
    auto read = platform::readJsonDocument (file, draggedIndexBytesLimit (folder));
    const bool bad = read.failure != platform::DocumentFailure::missing
                     && (read.failure != platform::DocumentFailure::none || read.value.getDynamicObject() == nullptr);
    auto index = read.value;

    if (bad)
        writeLog (LogLevel::warning, "Drag cache: " + file.getFullPathName() + " could not be read; it is left as it is");

    if (unreadable != nullptr)
        *unreadable = bad;
    if (bad || index.getDynamicObject() == nullptr)
        index = juce::var (new juce::DynamicObject());
    return index;
}

bool writeDraggedIndex (const juce::File& folder, const juce::var& index)
{
    if (! folder.createDirectory())
        return false;
    // juce::File::replaceWithText would rename a half-written file over the index.
    return platform::replaceFileAtomically (folder.getChildFile (draggedIndexName),
                                            platform::writeJsonText (index), 0644);
}

std::optional<juce::int64> draggedTimeMs (const juce::var& when)
{
    if (! when.isInt() && ! when.isInt64() && ! when.isDouble())
        return std::nullopt;

    const auto ms = (double) when;
    if (! std::isfinite (ms) || ms <= 0.0 || ms >= latestDraggedTimeMs)
        return std::nullopt;
    return (juce::int64) ms;
}

int pruneDragCache (const juce::File& folder, int keepDays)
{
    if (! folder.isDirectory())
        return 0;

    bool unreadable = false;
    auto index = readDraggedIndex (folder, &unreadable);
    if (unreadable)
        return 0;  // which renders other programs still use is unknown: delete none

    auto* dragged = index.getDynamicObject();
    const auto now = (double) juce::Time::currentTimeMillis();
    int removed = 0;
    std::set<juce::String> present;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();
        if (name == draggedIndexName)
            continue;
        present.insert (name);

        const juce::Identifier key (name);
        if (dragged->hasProperty (key))
        {
            // A time that is no sane number says nothing about the file's use: it stays.
            const auto t = draggedTimeMs (dragged->getProperty (key));
            if (t && keepDays > 0 && (now - (double) *t) / msPerDay > (double) keepDays && file.deleteFile())
            {
                present.erase (name);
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
    auto& entries = dragged->getProperties();
    for (int i = entries.size(); --i >= 0;)
        if (present.count (entries.getName (i).toString()) == 0)
            entries.remove (entries.getName (i));

    writeDraggedIndex (folder, index);
    return removed;
}
} // namespace qv
