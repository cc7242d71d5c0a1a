#pragma once

// Reading exported files back without the program's own code: a small RIFF chunk walker and
// Debian's ffprobe and mpg123, run with an argument list (never a shell).

#include "support/RunTool.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qv::test
{
/** A private folder, removed with everything in it. */
class ExportFolder
{
public:
    ExportFolder() : root (juce::File::createTempFile ("tornadisk-export"))
    {
        root.createDirectory();
    }

    ~ExportFolder() { root.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return root.getChildFile (name); }
    const juce::File& folder() const noexcept { return root; }

    ExportFolder (const ExportFolder&) = delete;
    ExportFolder& operator= (const ExportFolder&) = delete;

private:
    juce::File root;
};

struct RiffChunk
{
    std::string id;
    std::vector<std::uint8_t> body;
};

inline std::uint32_t readLe32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

inline std::uint16_t readLe16 (const std::uint8_t* p)
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

/** The top-level chunks of a RIFF WAVE file in file order; empty when it is not one. */
inline std::vector<RiffChunk> riffChunks (const juce::File& file)
{
    juce::MemoryBlock data;
    std::vector<RiffChunk> chunks;

    if (! file.loadFileAsData (data) || data.getSize() < 12)
        return chunks;

    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());

    if (std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return chunks;

    size_t pos = 12;

    while (pos + 8 <= data.getSize())
    {
        const auto size = readLe32 (bytes + pos + 4);

        if (pos + 8 + size > data.getSize())
            break;

        chunks.push_back ({ std::string ((const char*) bytes + pos, 4),
                            std::vector<std::uint8_t> (bytes + pos + 8, bytes + pos + 8 + size) });
        pos += 8 + size + (size & 1);
    }

    return chunks;
}

inline const RiffChunk* findChunk (const std::vector<RiffChunk>& chunks, const std::string& id)
{
    for (const auto& c : chunks)
        if (c.id == id)
            return &c;

    return nullptr;
}

/** ffprobe's key=value lines for the first audio stream, as a dictionary. */
inline juce::StringPairArray probeStream (const juce::File& file)
{
    const auto text = runTool ({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                 "stream=codec_name,sample_rate,channels,bits_per_raw_sample,bits_per_sample,bit_rate",
                                 "-of", "default=noprint_wrappers=1", file.getFullPathName() });
    juce::StringPairArray values;

    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains ("="))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return values;
}
} // namespace qv::test
