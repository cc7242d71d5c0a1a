#pragma once

// Generator settings shared by tests and benchmarks.

#include "patterns/PatternGenerator.h"
#include "patterns/ScratchPattern.h"

namespace qv::test
{
/** Heavy settings of every kind: the densest family at the fastest speed over four bars, every
    dimension random, both decks, eight detected sounds and 64 transients. Over 40 seeds they
    give up to 2,720 events; mostEventsSettings gives far more. */
inline GeneratorSettings heaviestSettings (std::uint32_t seed)
{
    GeneratorSettings s;
    s.family = 9; // Scribble
    s.speedChoice = 4;
    s.lengthChoice = 4;
    s.strokeCount = 8;
    s.randomAmount = 1.0f;
    s.randomDimensions = 0xFFFF;
    s.targetDeck = 2;
    s.humanize = 0.5f;
    s.swing = 0.5f;
    s.density = 0.6f;
    s.pitchRange = 7.0f;
    s.autoStroke = true;
    s.seed = seed;
    s.bpm = 174.0;
    s.sourceSeconds = 60.0;
    s.sample = 3;
    for (int i = 0; i < 8; ++i)
        s.sounds.push_back ({ 2.0 + 6.0 * i, 0.2 + 0.1 * i, 0.5f, 0.5f });
    for (int i = 0; i < 64; ++i)
        s.transients.push_back (0.9 * i);
    return s;
}

/** The pattern with the most events found: a Stab's 128 cycles (four bars at 4x), three in four
    of them laid out as Scribbles of eight strokes, 64 each, by the random family of their
    repetition, and many strokes spaced by a silent hold; stroke count and speed are not random,
    so neither is lowered. Of every 32-bit seed that turns those cycles into Scribbles, this one
    spaces the most strokes: 9,760 events, against the generator's bound of mostPatternEvents. */
inline GeneratorSettings mostEventsSettings()
{
    GeneratorSettings s;
    s.family = 7; // Stab
    s.speedChoice = 4;
    s.lengthChoice = 4;
    s.strokeCount = 8;
    s.randomAmount = 1.0f;
    s.randomDimensions = dimensionBit (RandomDimension::PatternFamily) | dimensionBit (RandomDimension::Spacing)
                         | dimensionBit (RandomDimension::Repetitions);
    s.seed = 2331525867u;
    return s;
}

/** Strokes on both decks, each `beats` long, out to `distance` seconds and back in turn, in a
    pattern `lengthBeats` long. */
inline ScratchPattern backAndForthPattern (int strokes, double beats, double distance, double lengthBeats)
{
    ScratchPattern p;
    p.lengthBeats = lengthBeats;
    for (int i = 0; i < strokes; ++i)
    {
        PatternEvent e;
        e.start = beats * i;
        e.duration = beats;
        e.from = (i % 2 == 0) ? 0.0 : distance;
        e.to = (i % 2 == 0) ? distance : 0.0;
        e.deckMask = 3;
        p.events.push_back (e);
    }
    return p;
}
} // namespace qv::test
