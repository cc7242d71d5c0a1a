#pragma once

#include "engine/ParamTable.h"
#include "engine/SourceAudio.h"
#include "patterns/AutoSettings.h"
#include "patterns/ScratchPattern.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

namespace qv
{
struct PerformanceTake;

/** The decks a generated pattern plays on: a bit per deck. */
enum class PatternDecks : std::int32_t
{
    A = 1,
    B = 2,
    Both = 3
};

/** Whether the decks include deck (0 = A, 1 = B). */
constexpr bool includesDeck (PatternDecks decks, int deck) noexcept
{
    return (static_cast<std::int32_t> (decks) & (1 << deck)) != 0;
}

/** What an offline render plays. */
enum class RenderSource : std::int32_t
{
    Pattern = 0, // the generated scratch pattern on the decks chosen by "gen.targetDeck"
    Take = 1,    // the last recorded take
    Auto = 2     // an AUTO performance of a chosen number of bars
};

enum class ExportFileType : std::int32_t
{
    Wav = 0,
    Aiff = 1,
    Flac = 2,
    Mp3 = 3
};

/** ".wav", ".aif", ".flac" or ".mp3"; ".wav" for any other value. */
const char* exportFileExtension (ExportFileType type) noexcept;

/** A bit depth from a stored setting: 16, 24 and 32 stay, any other value becomes 24. */
std::int32_t validExportBits (std::int64_t bits) noexcept;

/** An MP3 bit rate from a stored setting, brought into 96..320 kbit/s. */
std::int32_t validExportKbps (std::int64_t kbps) noexcept;

/** How a render is written to disk. */
struct ExportFormat
{
    ExportFileType format = ExportFileType::Wav;
    std::int32_t bits = 24;      // 16, 24 or 32 (32 is 32-bit float in WAV)
    std::int32_t kbps = 320;     // MP3 bit rate, 96 to 320
    bool dither = true;          // 16-bit WAV, AIFF and FLAC are dithered
    double tempoBpm = 0.0;       // written into WAV metadata; filled in each job's copy
    double lengthBeats = 0.0;    // written into WAV metadata; filled in each job's copy

    /** "WAV 24-bit", "WAV 32-bit float", "AIFF 16-bit", "FLAC 32-bit", "MP3 192 kbps"; empty
        for an unknown format. Shows the stored bits, even where the writer uses fewer. */
    juce::String label() const;
};

/** How a render is made and written. */
struct RenderSettings
{
    RenderSource source = RenderSource::Pattern;
    double sampleRate = 0.0;     // Hz; 0 is the device's rate (the scene's)
    std::int32_t channels = 2;   // 1 renders mono, anything else stereo
    std::int32_t loops = 1;      // pattern passes, 1 to 64
    double tailSeconds = 0.25;   // rendered after the performance, 0 to 4
    bool normalise = false;
    float normaliseDb = -0.3f;   // target peak in dBFS
    std::int32_t autoBars = 8;   // 1 to 256
    bool autoStem = false;       // AUTO over a beat leaves the beat deck out
    ExportFormat exportFormat;
};

enum class RenderRequestKind : std::int32_t
{
    Export = 0,
    Drag = 1
};

inline constexpr int renderRequestKindCount = 2;

/** Everything a render reads, copied from the controller so the render thread needs no lock:
    the shared pointers keep the sources, patterns and take alive until the scene goes. */
struct RenderScene
{
    std::array<std::shared_ptr<const SourceAudio>, 2> sources;   // deck A, deck B
    std::array<CompiledPatternPtr, 2> patterns;
    PatternDecks patternDecks = PatternDecks::A;
    std::array<float, paramCount> params {};
    double sampleRate = 48000.0;                                  // the device's rate
    double tempo = 120.0;                                         // session tempo in BPM
    std::shared_ptr<const PerformanceTake> take;
    AutoSettings autoSettings;
    std::array<double, 2> deckTempo { 120.0, 120.0 };
    std::array<double, 2> gridOffset { 0.0, 0.0 };                // first-beat offsets in seconds
};
} // namespace qv
