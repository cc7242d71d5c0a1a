#pragma once

namespace qv
{

struct AnalysisResult;

/** Tempo and beat phase estimated from an onset-strength envelope. bpm 0 means unknown. */
struct TempoEstimate
{
    double bpm = 0.0;
    double confidence = 0.0;
    bool reliable = false;
    double firstBeatOffset = 0.0;
};

/** The tempo of an envelope of numFrames values (largest 1) taken every framePeriod seconds,
    computed on a level of analysedRate Hz. Beat periods from 0.3 s to 1.0 s are searched,
    preferring tempi near 110 BPM. An envelope with no peak (silence) has no tempo. */
TempoEstimate estimateTempo (const float* envelope, int numFrames, double framePeriod, double analysedRate);

/** Fills the tempo fields of a result from its onsetEnvelope and envelopePeriod. */
void estimateTempo (AnalysisResult& result, double analysedRate);

} // namespace qv
