// The scratch pattern of SCRATCH mode: the generator record from the parameters and the decks,
// regeneration and compiling per target deck, the seed and its undo, pattern play, the family
// choice, the decks' sounds and cuts, and the decks' tempo in the engine.

#include "app/AppController.h"

#include "patterns/KeyedRandom.h"

#include <cmath>

namespace qv
{
namespace
{
// Rounds the stored float to the nearest integer, so a choice parameter stored as 1.6 reads as
// choice 2.
int intParam (const ParameterStore& p, ParamId id)  { return (int) std::lround (p.get (id)); }
// A toggle counts as on from 0.5 upward, so 0.5 itself is on.
bool toggleParam (const ParameterStore& p, ParamId id)  { return p.get (id) >= 0.5f; }

/** The decks "gen.targetDeck" names: bit 0 deck A, bit 1 deck B. */
std::int32_t targetMask (int targetDeck) noexcept
{
    // Any value other than 1 or 2 falls back to deck A alone. For example, 0 or 5 gives 1, 1 gives
    // 2 and 2 gives 3.
    return targetDeck == 1 ? 2 : targetDeck == 2 ? 3 : 1;
}

// Keeps each region's start, length, tone and attack in the regions' own order, and drops
// everything else about a region.
std::vector<SourceMarker> markersOf (const std::vector<AnalysisResult::Region>& regions)
{
    std::vector<SourceMarker> markers;
    markers.reserve (regions.size());
    for (const auto& r : regions)
        markers.push_back ({ r.start, r.length, r.tone, r.attack });
    return markers;
}

// This is the threshold handed to onsetTimesAbove for the generator's transients. Only the first
// 64 onsets it returns reach the generator.
constexpr float generatorOnsetSensitivity = 0.45f;
constexpr std::size_t maxGeneratorTransients = 64;
} // namespace

// Maps a resolution choice to a grid step in beats, from 1/16 of a beat up to 4 beats. Each step
// doubles the one before. The index is clamped to 0..6, so -1 gives 0.0625, 2 gives 0.25 and 9
// gives 4.0.
double gridDivisionBeats (int index) noexcept
{
    static constexpr double beats[] = { 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0 };
    return beats[juce::jlimit (0, 6, index)];
}

//==============================================================================
AppController::SeedAction::SeedAction (AppController& c, std::uint32_t oldValue, std::uint32_t newValue)
    : controller (c), oldSeed (oldValue), newSeed (newValue)
{
}

// Returning true lets the undo manager keep the action. applySeed then regenerates the pattern
// with the new seed.
bool AppController::SeedAction::perform()
{
    controller.applySeed (newSeed);
    return true;
}

// Undo goes back through applySeed, so the pattern is regenerated with the old seed rather than
// restored from a copy.
bool AppController::SeedAction::undo()
{
    controller.applySeed (oldSeed);
    return true;
}

// A zero seed is stored as 1. The regeneration is forced, so the pattern and the engine are
// refreshed even when the settings match the cache.
void AppController::applySeed (std::uint32_t value)
{
    seed = value == 0 ? 1u : value;
    regeneratePattern (true);
    notifyChanged();
}

//==============================================================================
GeneratorSettings AppController::buildGeneratorSettings() const
{
    const auto& p = store;
    const int target = intParam (p, ParamId::GenTargetDeck);
    // Target 1 (deck B) takes its source length, onsets and sounds from deck B. Target 0 and
    // target 2 (both decks) take them from deck A.
    const auto& reference = effectiveSlot (target == 1 ? 1 : 0);

    GeneratorSettings s;
    // Clamped to the 14 families 0..13, the same range that stepPatternFamily wraps around.
    s.family = juce::jlimit (0, 13, intParam (p, ParamId::GenFamily));
    s.scratchAmount = p.get (ParamId::GenScratchAmount);
    s.speedChoice = intParam (p, ParamId::GenSpeed);
    s.acceleration = p.get (ParamId::GenAcceleration);
    s.deceleration = p.get (ParamId::GenDeceleration);
    s.strokeLength = p.get (ParamId::GenStrokeLength);
    s.strokeCount = intParam (p, ParamId::GenStrokeCount);
    s.direction = p.get (ParamId::GenDirection);
    s.reverse = toggleParam (p, ParamId::GenReverse);
    s.cut = p.get (ParamId::GenCut);
    s.density = p.get (ParamId::GenDensity);
    s.humanize = p.get (ParamId::GenHumanize);
    s.swing = p.get (ParamId::GenSwing);
    s.pitchRange = p.get (ParamId::GenPitchRange);
    s.startOffset = p.get (ParamId::GenStartOffset);
    s.lengthChoice = intParam (p, ParamId::GenLength);
    s.randomAmount = p.get (ParamId::GenRandomAmount);
    s.targetDeck = target;
    s.seed = seed;
    s.randomDimensions = randomDimensions;
    s.autoStroke = toggleParam (p, ParamId::GenAutoStroke);
    s.sample = intParam (p, ParamId::GenSample);
    s.bpm = bpm;
    // With no source on the reference deck, the generator is told the source lasts 0 seconds.
    s.sourceSeconds = reference.source != nullptr ? reference.source->duration : 0.0;
    if (reference.analysis != nullptr)
    {
        // Only onsets above the fixed sensitivity count, and the list is cut to its first 64
        // entries.
        s.transients = onsetTimesAbove (*reference.analysis, generatorOnsetSensitivity);
        if (s.transients.size() > maxGeneratorTransients)
            s.transients.resize (maxGeneratorTransients);
    }
    // The sounds come from the same reference deck as the length and the transients.
    s.sounds = deckSounds (target == 1 ? 1 : 0);
    return s;
}

// The cache holds every generator input, including the seed, bpm and transients. A call with
// nothing changed therefore does nothing unless it is forced.
void AppController::regeneratePattern (bool force)
{
    auto s = buildGeneratorSettings();
    if (! force && generatorCacheValid && s == generatorCache)
        return;

    generatorCache = std::move (s);
    generatorCacheValid = true;
    pattern = generatePattern (generatorCache);

    // Each targeted deck gets the pattern compiled against its own source length, or no pattern
    // when it has no source. A deck that was a target before but is not one now is stopped and its
    // pattern is removed.
    const auto targets = targetMask (generatorCache.targetDeck);
    for (int d = 0; d < 2; ++d)
    {
        const auto bit = 1 << d;
        if ((targets & bit) != 0)
        {
            const auto& src = effectiveSlot (d).source;
            engine.setDeckPattern (d, src != nullptr ? compilePattern (pattern, bpm, src->duration) : nullptr);
        }
        else if ((patternTargets & bit) != 0)
        {
            // The stop command is posted before the pattern is cleared, so the deck is told to
            // stop playing before its pattern goes.
            engine.host().post (EngineCommand::patternPlay (d, false, false));
            engine.setDeckPattern (d, nullptr);
        }
    }
    // The decks targeted now are remembered, so the next regeneration knows which decks it has to
    // release.
    patternTargets = targets;

    markEdited();
    listeners.call ([] (Listener& l) { l.patternChanged(); });
}

// With the seed locked, the pattern is regenerated with the same seed. Otherwise a fresh seed is
// applied as one undoable "Randomize" step. Either way, pattern play starts if it is not already
// running.
void AppController::randomize()
{
    if (seedLocked)
    {
        regeneratePattern (true);
    }
    else
    {
        undoManager.beginNewTransaction ("Randomize");
        undoManager.perform (new SeedAction (*this, seed, freshSeed()));
    }

    if (! isPatternPlaying())
        setPatternPlaying (true);
}

void AppController::setSeed (std::uint32_t newSeed, bool undoable)
{
    if (undoable)
    {
        undoManager.beginNewTransaction ("Set seed");
        // Zero is mapped to 1 here as well, so the undo record holds exactly the seed that
        // applySeed stores.
        undoManager.perform (new SeedAction (*this, seed, newSeed == 0 ? 1u : newSeed));
        return;
    }
    // Applied directly, leaving no undo record.
    applySeed (newSeed);
}

void AppController::setPatternPlaying (bool play)
{
    // Only targeted decks are told. A start is skipped on a deck without a source, but a stop is
    // sent whether or not the deck has one.
    const auto targets = targetMask (intParam (store, ParamId::GenTargetDeck));
    for (int d = 0; d < 2; ++d)
    {
        if ((targets & (1 << d)) == 0 || (play && effectiveSlot (d).source == nullptr))
            continue;
        engine.host().post (EngineCommand::patternPlay (d, play, true));
    }
}

// Reads the engine's per-deck flags. With both decks targeted, play counts as running when either
// deck plays.
bool AppController::isPatternPlaying() const
{
    const auto a = deckStatus (0).patternPlaying.load();
    const auto b = deckStatus (1).patternPlaying.load();
    switch (intParam (store, ParamId::GenTargetDeck))
    {
        case 1:  return b;
        case 2:  return a || b;
        default: return a;
    }
}

void AppController::setPatternFamily (int family)
{
    store.set (ParamId::GenFamily, (float) juce::jlimit (0, 13, family));
}

void AppController::stepPatternFamily (int delta)
{
    // Adding 14 before the modulo keeps a step of -1 from family 0 in range, giving 13. Family 13
    // plus 1 wraps to 0.
    setPatternFamily ((intParam (store, ParamId::GenFamily) + delta + 14) % 14);
}

std::vector<SourceMarker> AppController::deckSounds (int deck) const
{
    const auto& analysis = effectiveSlot (deck).analysis;
    // A deck without analysis has no sounds, so the result is an empty list.
    return analysis != nullptr ? markersOf (analysis->sounds) : std::vector<SourceMarker> {};
}

std::size_t AppController::deckSoundCount (int deck) const noexcept
{
    const auto& analysis = effectiveSlot (deck).analysis;
    return analysis != nullptr ? analysis->sounds.size() : 0;
}

std::size_t AppController::deckCutCount (int deck) const noexcept
{
    const auto& analysis = effectiveSlot (deck).analysis;
    return analysis != nullptr ? analysis->cuts.size() : 0;
}

std::vector<SourceMarker> AppController::deckCuts (int deck) const
{
    const auto& analysis = effectiveSlot (deck).analysis;
    return analysis != nullptr ? markersOf (analysis->cuts) : std::vector<SourceMarker> {};
}

void AppController::syncTempo (bool force)
{
    // Both decks start from the session's bpm and grid offset. When deckBMode is 1, deck B uses
    // its own analysed bpm and first-beat offset instead. If its bpm is not above 0, deck B falls
    // back to the session bpm with offset 0.
    double tempo[2] { bpm, bpm };
    double offset[2] { gridOffset, gridOffset };
    if (deckBMode == 1)
    {
        const auto& analysis = decks[1].analysis;
        const bool analysed = analysis != nullptr && analysis->bpm > 0.0;
        tempo[1] = analysed ? analysis->bpm : bpm;
        offset[1] = analysed ? analysis->firstBeatOffset : 0.0;
    }

    for (int d = 0; d < 2; ++d)
    {
        // A deck's tempo is posted only when it differs from the last value sent, or when forced.
        // buildRenderJob also reads sentTempo and sentGridOffset.
        if (! force && tempo[d] == sentTempo[d] && offset[d] == sentGridOffset[d])
            continue;
        sentTempo[d] = tempo[d];
        sentGridOffset[d] = offset[d];
        engine.host().post (EngineCommand::setTempo (d, tempo[d], offset[d]));
    }
}
} // namespace qv
