#pragma once

#include <cstdint>
#include <vector>

namespace qv
{

struct SourceAudio;

/** One slice of the slicer's source. */
struct Slice
{
    double start = 0.0;          ///< seconds in the source
    double end = 0.0;            ///< seconds
    float gain = 0.0f;           ///< dB
    float pitch = 0.0f;          ///< semitones
    bool reverse = false;
    std::int32_t chokeGroup = 0; ///< 0 = none
};

/** The slice table the slicer voices play from. Built once, then shared read-only. */
struct SliceMap
{
    std::vector<Slice> slices;
};

enum class SlicerVoiceState : std::uint8_t
{
    Off = 0,
    Attack = 1,
    Hold = 2,
    Release = 3
};

struct SlicerVoice
{
    SlicerVoiceState state = SlicerVoiceState::Off;
    std::int32_t note = -1;
    std::int32_t slice = -1;
    std::int32_t chokeGroup = 0;
    bool held = false;
    bool reversed = false;
    bool loop = false;
    double position = 0.0;     ///< seconds
    double sliceStart = 0.0;   ///< seconds
    double sliceEnd = 0.0;     ///< seconds
    double pitch = 0.0;        ///< semitones
    float gain = 1.0f;         ///< linear
    float envelope = 0.0f;
    float envelopeStep = 0.0f; ///< per sample
    std::uint64_t age = 0;

    bool isOff() const noexcept { return state == SlicerVoiceState::Off; }
};

/** The loudest a voice may play: bank and slice gain together, in dB. */
inline constexpr float maxSlicerGainDb = 48.0f;

/** The most a slice's own pitch may shift it, in semitones (eight octaves); a NaN pitch plays as 0. */
inline constexpr float maxSlicePitch = 96.0f;

/** A slice that starts or ends farther than this from the source's start (in seconds) never plays. */
inline constexpr double farthestSliceSeconds = 1.0e9;

/** The dB a voice plays at for a bank plus slice gain: at most maxSlicerGainDb, a NaN as 0 dB,
    so a damaged slice table cannot make a voice infinitely loud. */
float slicerGainDb (float db) noexcept;

/** Gain factor of a velocity (1..127) for a sensitivity of 0 (flat) .. 1 (full curve). */
float slicerVelocityGain (std::int32_t velocity, float sensitivity) noexcept;

/** Sixteen voices that play slices of deck A's source. A plain value: it holds borrowed
    pointers only, so the engine core can be copied byte for byte. */
struct SlicerVoiceBank
{
    static constexpr int numVoices = 16;
    static constexpr int maxBlock = 32; ///< frames a voice reads from its source at once
    static constexpr float chokeFadeMs = 3.0f;

    const SourceAudio* source = nullptr;
    const SliceMap* sliceMap = nullptr;
    std::int32_t baseNote = 36;
    bool gate = false;
    bool poly = false;
    bool loop = false;
    bool reverse = false;
    bool retrigger = true;
    float attack = 0.5f;       ///< ms
    float release = 25.0f;     ///< ms
    float transpose = 0.0f;    ///< semitones
    float bendRange = 2.0f;    ///< semitones
    float velocitySensitivity = 0.8f;
    float gain = 0.0f;         ///< dB
    double sampleRate = 48000.0;
    float bend = 0.0f;         ///< -1..1
    std::uint64_t ageCounter = 0;
    SlicerVoice voices[numVoices];

    /** Number of slices in the map, 0 without one. */
    std::int32_t sliceCount() const noexcept;

    /** Starts slice s for note k. The caller makes sure the map, the source and the slice exist. */
    void noteOn (std::int32_t slice, std::int32_t note, std::int32_t velocity) noexcept;

    /** Releases the held voices of a note (in Gate mode, or when they loop). */
    void noteOff (std::int32_t note) noexcept;

    /** Every voice lets go and fades out over 3 ms. */
    void allOff() noexcept;

    /** Every voice becomes Off at once. */
    void silence() noexcept;

    /** Fades one voice out over ms milliseconds (at once when its envelope is already 0). */
    void fadeOut (SlicerVoice& voice, float ms) const noexcept;

    /** Adds m samples of every sounding voice into the buffers. */
    void render (float* left, float* right, int m) noexcept;

private:
    int chooseVoice() const noexcept;
    void renderVoice (SlicerVoice& voice, float* left, float* right, int m) noexcept;
    void renderVoiceBlock (SlicerVoice& voice, float* left, float* right, int m) noexcept;
};

} // namespace qv
