#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv
{

struct SourceAudio;

/** What the analysis of one source found: tempo, onsets, scratchable sounds, chop points and
    the onset-strength envelope. Built once, then shared read-only. */
struct AnalysisResult
{
    struct Onset
    {
        double time = 0.0;     ///< seconds from the start (may be a little below 0)
        float strength = 0.0f; ///< 0..1, the strongest onset has 1
    };

    struct Region
    {
        double start = 0.0;    ///< seconds
        double length = 0.0;   ///< seconds
        float strength = 0.0f; ///< score of a sound relative to the best, or onset strength of a cut
        float loudness = 0.0f; ///< peak level / loudness reference, 0..2
        float tone = 0.0f;     ///< periodicity 0..1
        float attack = 0.0f;   ///< attack sharpness 0..1
    };

    double bpm = 0.0;             ///< 0 when unknown
    double confidence = 0.0;      ///< 0..1
    bool reliable = false;
    double firstBeatOffset = 0.0; ///< seconds, in [0, 60 / bpm)
    std::vector<Onset> onsets;
    std::vector<Region> sounds;   ///< best first, at most maxSounds
    std::vector<Region> cuts;     ///< in time order, at most maxCuts
    std::vector<float> onsetEnvelope;
    double envelopePeriod = 0.0;  ///< seconds per envelope frame

    /** Set when the analysis stopped early on request: the result is partial and must not be
        taken as the source's analysis. */
    bool cancelled = false;

    static constexpr int maxSounds = 8;
    static constexpr int maxCuts = 64;
};

/** One level of a source seen as a mono signal: (left + right) * 0.5, a mono source giving its
    one channel as both. Indexes -96 .. length + 95 are readable (the level's zero margins). */
struct MonoSignal
{
    const float* left = nullptr;
    const float* right = nullptr;
    std::int64_t length = 0;
    double rate = 0.0;

    float operator[] (std::int64_t i) const noexcept { return (left[i] + right[i]) * 0.5f; }

    static MonoSignal ofLevel (const SourceAudio& source, int level) noexcept;
};

/** Loudness and brightness every 5 ms over 15 ms windows of level 0. */
struct LevelEnvelope
{
    static constexpr double hop = 0.005;

    std::vector<float> rms;
    std::vector<float> brightness;

    static LevelEnvelope build (const MonoSignal& level0);
    static LevelEnvelope build (const SourceAudio& source);

    /** The entry for a time, clamped to the ends; 0 when empty. */
    float rmsAt (double seconds) const noexcept;
    float brightnessAt (double seconds) const noexcept;
};

//==============================================================================
/** Analyses a source; a set cancel flag ends it early with a partial result marked cancelled.
    Never returns null. */
std::shared_ptr<AnalysisResult> analyseSource (const SourceAudio& source, const std::atomic<bool>* cancel);

/** The coarsest level still at 20 kHz or above. */
int analysisLevel (const SourceAudio& source) noexcept;

/** The times of the onsets at least as strong as the sensitivity asks (0 keeps only strong
    ones, 1 nearly all). */
std::vector<double> onsetTimesAbove (const AnalysisResult& result, float sensitivity);

//==============================================================================
// The stages, on plain signals.

/** Magnitudes of the unnormalised DFT of 1024 real samples, bins 0 .. 512: a real FFT done as
    a 512-point complex one. Tables are built once per object; compute allocates nothing. */
class MagnitudeSpectrum
{
public:
    static constexpr int size = 1024;
    static constexpr int bins = size / 2 + 1;

    MagnitudeSpectrum();
    void compute (const float* input, float* magnitudes) noexcept;

private:
    static constexpr int half = size / 2;
    std::vector<float> re, im;                 // the packed complex sequence, in bit-reversed order
    std::vector<float> twiddleRe, twiddleIm;   // exp (-2 pi i k / 512), k < 256
    std::vector<float> splitRe, splitIm;       // exp (-2 pi i k / 1024), k < 512
    std::vector<int> bitReversed;
};

/** Envelope frames are taken every hop frames of the analysed level, about 5.8 ms. */
int onsetHop (double analysedRate) noexcept;

/** The spectral-flux onset envelope of a level, normalised to a largest value of 1. Returns
    false, with the frames made so far, when the cancel flag was seen set. */
bool computeOnsetEnvelope (const MonoSignal& level, int hop, const std::atomic<bool>* cancel,
                           std::vector<float>& envelope);

/** Peaks of the envelope, each timed on level 0 at the start of its steepest rise. */
std::vector<AnalysisResult::Onset> detectOnsets (const std::vector<float>& envelope, int hop,
                                                 double analysedRate, const MonoSignal& level0);

/** The start of the steepest rise of the pre-emphasised signal near an envelope frame. */
double refineOnsetTime (const MonoSignal& level0, double frameSeconds);

/** How periodic the signal is between 60 Hz and 700 Hz over a short window: 0..1. */
float periodicityScore (const MonoSignal& level0, double start, double window);
float periodicityScore (const SourceAudio& source, double start, double window);

/** Scores one candidate sound from its start, onset strength and the time it must end by. */
AnalysisResult::Region scoreSound (const LevelEnvelope& envelope, double duration, float reference,
                                   double start, float strength, double end);

/** The value at rank trunc((n - 1) * fraction) of the ascending order; 0 when empty. */
float percentile (std::vector<float> values, double fraction);

/** The loudness reference: the 90th percentile of the envelope's RMS, at least 1e-4. */
float loudnessReference (const LevelEnvelope& envelope);

/** Up to 8 scratchable sounds, best first, at least 0.2 s apart. */
std::vector<AnalysisResult::Region> detectSounds (const std::vector<AnalysisResult::Onset>& onsets,
                                                  const LevelEnvelope& envelope, float reference,
                                                  double duration, const MonoSignal& level0);

/** Up to 64 chop points in time order, with lead-in and gap filling. */
std::vector<AnalysisResult::Region> detectCuts (const std::vector<AnalysisResult::Onset>& onsets,
                                                const LevelEnvelope& envelope, float reference,
                                                double duration, const MonoSignal& level0);

} // namespace qv
