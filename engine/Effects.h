#pragma once

#include <cmath>
#include <cstdint>

namespace qv
{

//==============================================================================
/** Per-chunk shape of the drive stage for a smoothed drive amount r (0..1). */
struct DriveShape
{
    bool active = false;
    float k = 1.0f, bias = 0.0f, offset = 0.0f, norm = 0.0f, wet = 0.0f;
};

DriveShape driveShape (float drive) noexcept;

/** Per-chunk shape of the bit crusher for a smoothed crush amount c (0..1). */
struct CrushShape
{
    bool active = false;
    float steps = 0.0f;      ///< quantisation steps per unit
    std::int32_t hold = 0;   ///< extra samples each held value lasts
    float wet = 0.0f;
};

CrushShape crushShape (float crush) noexcept;

/** One deck's drive and crush: smoothed controls and the crusher's sample-and-hold. */
struct DriveCrushState
{
    float drive = 0.0f, crush = 0.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
    std::int32_t holdCount = 0;

    static float saturate (float y, const DriveShape& s) noexcept
    {
        return y + s.wet * ((std::tanh (s.k * y + s.bias) - s.offset) * s.norm - y);
    }

    void process (float& left, float& right, const DriveShape& drv, const CrushShape& crs) noexcept
    {
        if (drv.active)
        {
            left = saturate (left, drv);
            right = saturate (right, drv);
        }

        if (crs.active)
        {
            if (holdCount <= 0)
            {
                heldLeft = std::round (left * crs.steps) / crs.steps;
                heldRight = std::round (right * crs.steps) / crs.steps;
                holdCount = crs.hold;
            }
            else
            {
                --holdCount;
            }

            left += (heldLeft - left) * crs.wet;
            right += (heldRight - right) * crs.wet;
        }
    }
};

//==============================================================================
/** One deck's vinyl noise: crackles, hiss and rumble from a 64-bit xorshift generator. */
struct VinylNoiseState
{
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    float crackle = 0.0f, hissLeft = 0.0f, hissRight = 0.0f, rumble = 0.0f;
    double sampleRate = 48000.0;

    /** A uniform draw in [0, 1). */
    double draw() noexcept
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (double) (state >> 11) * 0x1.0p-53;
    }

    /** Adds the noise for a vinyl amount v to one stereo sample. */
    void process (float v, float& left, float& right) noexcept;
};

//==============================================================================
/** The loop filters of the echo's repeats. */
struct EchoFilterCoefficients
{
    float lowPass = 0.0f;
    float highPass = 0.0f;
};

EchoFilterCoefficients echoFilterCoefficients (float tone, double sampleRate) noexcept;

/** A gliding stereo tape echo with a cross-fed, filtered feedback path. */
struct EchoState
{
    static constexpr std::int32_t length = 262144;
    static constexpr float minDelay = 16.0f;
    static constexpr float maxDelay = 262136.0f;

    float left[length];
    float right[length];
    std::int32_t writeIndex = 0;
    double sampleRate = 48000.0;
    float smoothedDelay = 12000.0f;
    float lowPassLeft = 0.0f, lowPassRight = 0.0f;
    float highPassOutLeft = 0.0f, highPassOutRight = 0.0f;
    float highPassInLeft = 0.0f, highPassInRight = 0.0f;
    std::int32_t quietWrites = length;  // samples in a row, up to length, that wrote 0 into both lines

    /** Clears the lines and the filters and sets the rate. */
    void prepare (double rate) noexcept;

    /** Jumps to a delay without gliding, kept inside the line as every target is. */
    void settle (float delay) noexcept;

    /** Advances one sample: the delayed signal comes out in outLeft, outRight (unfiltered). */
    void process (float inLeft, float inRight, float targetDelay, float feedback,
                  const EchoFilterCoefficients& filter, float& outLeft, float& outRight) noexcept;

    /** The lines hold only zeros and the loop filters rest: without input the echo gives 0 and
        stays silent. */
    bool isSilent() const noexcept;

    /** One sample of a silent echo without input, exactly as process would do it (the delay
        glides, the line moves on) but without touching the lines. */
    void passSilence (float targetDelay) noexcept;

private:
    void glideTo (float targetDelay) noexcept;
};

//==============================================================================
/** Length of one reverb line, scaled from its 44.1 kHz tuning to a rate and clamped. */
std::int32_t reverbLineLength (int tuning, double sampleRate, std::int32_t maxLength) noexcept;

/** An eight-comb, four-all-pass stereo reverb. */
struct ReverbState
{
    static constexpr int numCombs = 8;
    static constexpr int numAllPasses = 4;
    static constexpr std::int32_t combCapacity = 8192;
    static constexpr std::int32_t allPassCapacity = 4096;

    float combLines[2][numCombs][combCapacity];
    float allPassLines[2][numAllPasses][allPassCapacity];
    std::int32_t combLengths[2][numCombs] {};
    std::int32_t combIndices[2][numCombs] {};
    std::int32_t allPassLengths[2][numAllPasses] {};
    std::int32_t allPassIndices[2][numAllPasses] {};
    float combStores[2][numCombs] {};

    /** Sets the line lengths for a rate and clears every line. */
    void prepare (double rate) noexcept;

    /** One sample: both channels take the same mono input. */
    void process (float input, float size, float& outLeft, float& outRight) noexcept;

    /** Every line and every comb's store holds 0: without input the reverb gives 0 and stays
        silent. Reads all the lines: for now and then, not for every sample. */
    bool isSilent() const noexcept;

    /** n samples of a silent reverb without input, exactly as process would do them: the lines
        move on. */
    void passSilence (std::int32_t n) noexcept;

private:
    float processChannel (int channel, float input, float room, float damp) noexcept;
};

} // namespace qv
