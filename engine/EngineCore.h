#pragma once

#include "engine/ChannelStrip.h"
#include "engine/Deck.h"
#include "engine/Effects.h"
#include "engine/ParamTable.h"
#include "engine/SlicerVoices.h"

#include <cstdint>

namespace qv
{

struct EngineCommand;

/** The whole real-time state of the instrument in one plain block: both decks, both channel
    strips, the effect states, the slicer voices, the control values and ramps, the chunk
    buffers and the meters. It owns no pointer and has no object with behaviour of its own, so
    a take can copy it byte for byte and an offline render can run a private one. It is large
    (a few megabytes): always allocate it on the heap.

    Driving it needs no device: construct, prepare, apply commands, render into buffers. */
struct EngineCore
{
    static constexpr int numParams = 99;
    static constexpr int chunkSize = 32;

    enum RampIndex
    {
        levelA, levelB, cueA, cueB, autoGainA, autoGainB, echoSendA, echoSendB,
        verbSendA, verbSendB, masterRamp, cueLevelRamp, fxReturnRamp, numRamps
    };

    struct Meters
    {
        float deckALeft = 0.0f, deckARight = 0.0f, deckBLeft = 0.0f, deckBRight = 0.0f;
        float masterLeft = 0.0f, masterRight = 0.0f, fx = 0.0f;
    };

    double sampleRate = 48000.0;
    std::int64_t sampleCounter = 0;
    std::uint64_t highestAppliedResourceId = 0;
    float parameters[numParams] {};
    Deck decks[2];
    ChannelStrip strips[2];
    DriveCrushState driveCrush[2];
    VinylNoiseState vinylNoise[2];
    SlicerVoiceBank slicer;
    EchoState echo;
    ReverbState reverb;
    double echoTempo[2] { 120.0, 120.0 };
    ControlRamp ramps[numRamps] {};
    float vinylAmount[2] {};
    float echoFeedback = 0.45f, echoTone = 0.45f, verbSize = 0.55f;
    float echoDelay = 12000.0f;
    bool limiter = true;
    // A silent echo or reverb that gets no input is passed over as processing would leave it: what
    // a stopped program renders is mostly that. The reverb is looked at after a stretch without input.
    static constexpr std::int32_t reverbLookInterval = 4096;
    bool echoResting = false, reverbResting = false;
    std::int32_t reverbQuietInputs = 0;
    float chunkLeft[2][chunkSize] {};
    float chunkRight[2][chunkSize] {};
    float chunkSend[2][chunkSize] {};
    SyncPoint syncPoints[chunkSize + 1] {};
    Meters meters;

    /** Every field at its constructed value and the parameters at their defaults, prepared
        for 48 kHz. */
    EngineCore() noexcept;

    /** Readies the core for a sample rate (48000 when it is not above 0): effect tails and
        declicks are cleared; sources, patterns, transport, positions, queues and parameters stay. */
    void prepare (double rate) noexcept;

    /** Applies one command. Bad values are repaired or ignored, never rejected. */
    void apply (const EngineCommand& command) noexcept;

    /** Turns the parameter values into the smoothed controls the render reads; runs every
        32 samples. */
    void updateControls() noexcept;

    void updateSlicerSettings() noexcept;
    void updateDeckSpeed (int deck) noexcept;

    /** The smallest resource id of a running or queued pattern event on either deck (unsigned),
        all bits set when there is none. */
    std::uint64_t earliestQueuedResource() const noexcept;

    /** Renders n samples. Channels 0/1 carry the main mix, 2/3 the cue mix when there are at
        least 4 channels; every other channel is zeroed. Null channels are skipped. */
    void render (float* const* outputs, int numChannels, int numSamples) noexcept;

    /** The deck that renders first and hands its beat clock to the other: deck B when only
        deck A has pattern events running or queued, else deck A. */
    int leadingDeck() const noexcept;

    /** Samples of the control ramps: 8 ms. */
    std::int32_t rampSamples() const noexcept;

private:
    struct MixSums
    {
        float mainLeft = 0.0f, mainRight = 0.0f, cueLeft = 0.0f, cueRight = 0.0f;
        float echoLeft = 0.0f, echoRight = 0.0f, verbLeft = 0.0f, verbRight = 0.0f;
    };

    void mixDeckSample (int deck, int j, const DriveShape& drive, const CrushShape& crush, MixSums& sums) noexcept;
    float value (ParamId id) const noexcept;
    float deckValue (int deck, ParamId deckARow) const noexcept;
    void updateDeckControls (int deck, std::int32_t rampLength) noexcept;
    void updateEchoDelay() noexcept;
    void renderChunk (float* const* outputs, int numChannels, int offset, int m) noexcept;
};

/** Delay of the echo in samples for a note length choice (0..6), a tempo, a deck speed and a rate. */
float echoDelaySamples (float echoTimeChoice, double bpm, double nominalSpeed, double sampleRate) noexcept;

} // namespace qv
