// Properties every generated and compiled pattern keeps, over a table of families, lengths,
// stroke counts, seeds, random amounts and auto-stroke settings.

#include "patterns/PatternGenerator.h"
#include "patterns/ScratchPattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace qv
{
namespace
{
// One row of the property table. name prints it so that a failing assertion says which setup
// broke.
struct Setup
{
    int family, lengthChoice, count;
    std::uint32_t seed;
    float amount;
    bool autoStroke;

    std::string name() const
    {
        std::ostringstream s;
        s << "family " << family << " length " << lengthChoice << " count " << count << " seed " << seed
          << " amount " << amount << " auto " << autoStroke;
        return s.str();
    }
};

// Fills every setting the table does not vary with fixed values, allows every random dimension
// with target deck 2, and gives three sounds, one of them shorter than 0.08 s.
GeneratorSettings settingsFor (const Setup& x)
{
    GeneratorSettings s;
    s.family = x.family;
    s.lengthChoice = x.lengthChoice;
    s.strokeCount = x.count;
    s.seed = x.seed;
    s.randomAmount = x.amount;
    s.autoStroke = x.autoStroke;
    s.randomDimensions = 0xFFFF;
    s.targetDeck = 2;
    // Spreads speedChoice over 0 to 4 using the seed and family, so the table reaches every speed
    // without another loop: seed 1 with family 3 gives (1 + 3) % 5 = 4.
    s.speedChoice = static_cast<int> ((x.seed + static_cast<std::uint32_t> (x.family)) % 5);
    s.humanize = 0.3f;
    s.swing = 0.4f;
    s.density = 0.7f;
    s.pitchRange = 4.0f;
    s.bpm = 97.0;
    s.sourceSeconds = 12.0;
    s.sample = 2;
    s.sounds = { { 0.5, 0.25 }, { 3.0, 0.6 }, { 7.5, 0.04 } };
    s.transients = { 0.5, 1.0, 3.0, 7.5 };
    return s;
}

// 14 families × 3 lengths × 3 counts × 2 seeds × 3 amounts × 2 auto-stroke settings = 1512 setups.
std::vector<Setup> table()
{
    std::vector<Setup> setups;
    for (int family = 0; family < 14; ++family)
        for (const int length : { 0, 2, 4 })
            for (const int count : { 1, 3, 8 })
                for (const std::uint32_t seed : { 1u, 0xDEADBEEFu })
                    for (const float amount : { 0.0f, 0.5f, 1.0f })
                        for (const bool autoStroke : { false, true })
                            setups.push_back ({ family, length, count, seed, amount, autoStroke });
    return setups;
}

// Checks that the events form one unbroken chain. The first starts at beat 0 and position 0, each
// starts where the previous one ended in position and, apart from collapsed gaps, in time, and the
// last ends at lengthBeats. Holds must not move, and every value must be finite.
void expectEventsChainAndTile (const ScratchPattern& p, const std::string& name)
{
    ASSERT_FALSE (p.events.empty()) << name;
    EXPECT_EQ (p.events.front().start, 0.0) << name;
    EXPECT_EQ (p.events.front().from, 0.0) << name;

    for (std::size_t i = 0; i < p.events.size(); ++i)
    {
        const auto& e = p.events[i];
        ASSERT_TRUE (std::isfinite (e.start) && std::isfinite (e.from) && std::isfinite (e.to)) << name;
        ASSERT_GT (e.duration, 0.0) << name;
        EXPECT_TRUE (e.kind == PatternEventKind::Stroke || e.kind == PatternEventKind::Hold) << name;
        EXPECT_LE (static_cast<int> (e.cut), 5) << name;
        EXPECT_FALSE (e.drop);
        EXPECT_GE (e.deckMask, 1);
        EXPECT_LE (e.deckMask, 3);

        if (e.kind == PatternEventKind::Hold)
        {
            EXPECT_EQ (e.from, e.to) << name;
        }

        if (i + 1 < p.events.size())
        {
            const auto& next = p.events[i + 1];
            EXPECT_EQ (next.from, e.to) << name << " event " << i;
            // each event lasts until the next starts; only a collapsed gap gets the shortest length
            if (e.duration != 1e-4)
            {
                EXPECT_NEAR (next.start, e.start + e.duration, 1e-9) << name << " event " << i;
            }
            // Even a collapsed gap may not make starts go backwards.
            EXPECT_GE (next.start, e.start) << name << " event " << i;
        }
    }

    EXPECT_NEAR (p.events.back().start + p.events.back().duration, p.lengthBeats, 1e-9) << name;
}

// Segments must tile 0 to lengthSeconds, each starting at the position the previous one's
// positionAt reaches over its full length. Every gain and send curve must begin at time 0 and
// never go back in time.
void expectCompiledShape (const CompiledPattern& c, const std::string& name)
{
    ASSERT_FALSE (c.segments.empty()) << name;
    EXPECT_NEAR (c.segments.front().start, 0.0, 1e-9) << name;
    EXPECT_NEAR (c.segments.back().end, c.lengthSeconds, 1e-9) << name;

    for (std::size_t i = 1; i < c.segments.size(); ++i)
    {
        const auto& s = c.segments[i];
        EXPECT_NEAR (s.start, c.segments[i - 1].end, 1e-9) << name;
        EXPECT_GE (s.end, s.start) << name;
        EXPECT_FALSE (s.drop);
        // no drops: the path is continuous
        const auto& before = c.segments[i - 1];
        EXPECT_NEAR (s.startPosition, before.startPosition + before.positionAt (before.end - before.start), 1e-9) << name;
    }

    for (const auto* curves : { &c.gainCurves, &c.sendCurves })
        for (const auto& curve : *curves)
        {
            ASSERT_FALSE (curve.empty()) << name;
            EXPECT_EQ (curve.front().time, 0.0) << name;
            for (std::size_t i = 1; i < curve.size(); ++i)
            {
                EXPECT_GE (curve[i].time, curve[i - 1].time) << name;
            }
        }
}

// Integrates evaluate's speed over each segment (midpoint rule) and compares it with the
// distance the segment says it travels.
void expectSpeedIntegratesToPath (const CompiledPattern& c, int deck, const std::string& name)
{
    PatternCursor cursor;
    // 64 midpoints per segment. The one cursor moves forward through the segments in time order,
    // as playback would.
    constexpr int steps = 64;

    for (const auto& s : c.segments)
    {
        const double length = s.end - s.start;
        // Zero-length segments are skipped because they have no time to integrate over.
        if (length <= 0.0)
            continue;

        double distance = 0.0;
        for (int k = 0; k < steps; ++k)
        {
            const double t = s.start + (k + 0.5) * length / steps;
            const auto frame = c.evaluate (t, deck, cursor);
            ASSERT_TRUE (std::isfinite (frame.speed) && std::isfinite (frame.gain) && std::isfinite (frame.send)) << name;
            ASSERT_TRUE (frame.gain >= 0.0f && frame.gain <= 1.0f && frame.send >= 0.0f && frame.send <= 1.0f) << name;
            distance += frame.speed * length / steps;
        }

        const double expected = s.positionAt (length);
        // The tolerance is 0.1% of the expected travel plus 1e-9, so segments that do not move
        // pass with a distance of 0.
        EXPECT_NEAR (distance, expected, 1e-3 * std::abs (expected) + 1e-9) << name << " segment at " << s.start;
    }
}

TEST (PatternProperties, GeneratedPatternsCompileToPlayableMotion)
{
    for (const auto& setup : table())
    {
        const auto name = setup.name();
        const auto settings = settingsFor (setup);
        const auto pattern = generatePattern (settings);
        // Generation must be repeatable: the same settings must produce an equal pattern.
        ASSERT_EQ (pattern, generatePattern (settings)) << name;
        ASSERT_LE (pattern.events.size(), mostPatternEvents()) << name;
        expectEventsChainAndTile (pattern, name);

        const auto compiled = compilePattern (pattern, settings.bpm, settings.sourceSeconds);
        // Compared exactly, not within a tolerance: at 97 BPM one beat is 60 / 97 ≈ 0.619 s.
        ASSERT_EQ (compiled->lengthSeconds, pattern.lengthBeats * 60.0 / 97.0);
        expectCompiledShape (*compiled, name);
        expectSpeedIntegratesToPath (*compiled, static_cast<int> (setup.seed & 1), name);

        // Compiling the same pattern again must give identical segment speeds and start positions.
        const auto again = compilePattern (pattern, settings.bpm, settings.sourceSeconds);
        ASSERT_EQ (again->segments.size(), compiled->segments.size());
        for (std::size_t i = 0; i < again->segments.size(); ++i)
        {
            ASSERT_EQ (again->segments[i].speed, compiled->segments[i].speed) << name;
            ASSERT_EQ (again->segments[i].startPosition, compiled->segments[i].startPosition) << name;
        }

        if (HasFatalFailure() || HasNonfatalFailure())
            return; // one broken setup is enough to read
    }
}

TEST (PatternProperties, PlayableStrokesStayWithinHandSpeeds)
{
    for (const auto& setup : table())
    {
        // Only runs without a whole-sound stroke are slowed after balancing: leave out every
        // setup that may contain one.
        if (! setup.autoStroke || setup.amount > 0.0f || setup.family == 12 || setup.family == 13)
            continue;

        const auto settings = settingsFor (setup);
        const auto pattern = generatePattern (settings);
        // An event's speed is its travel in source seconds over its length in seconds.
        const double secondsPerBeat = 60.0 / settings.bpm;

        for (const auto& e : pattern.events)
        {
            const double seconds = e.duration * secondsPerBeat;
            const double speed = std::abs (e.to - e.from) / seconds;
            // No event may move faster than 4.5 s of source per second.
            EXPECT_LE (speed, 4.5 + 1e-9) << setup.name();

            if (e.cut == CutMode::Transformer)
            {
                // A Transformer stroke must have at least 0.036 s per cut unless cutParam is 1.
                EXPECT_TRUE (e.cutParam == 1.0f || seconds / e.cutParam >= 0.036 - 1e-12) << setup.name();
            }
            if (e.cut == CutMode::Clicks)
            {
                // For clicks, the stroke's seconds divided by cutParam + 1 must be at least 0.0396
                // s, again unless cutParam is 1.
                EXPECT_TRUE (e.cutParam == 1.0f || seconds / (e.cutParam + 1.0f) >= 0.0396 - 1e-12) << setup.name();
            }
        }

        if (HasNonfatalFailure())
            return;
    }
}

// Dials, tempo and analysis results out of every range still give a finite, tiled pattern.
TEST (PatternProperties, UnusableSettingsStillGiveAFinitePattern)
{
    // A fixed seed makes the 400 rounds the same on every run, so a failing round number can be
    // reproduced.
    std::mt19937 rng (2024);
    // Values no dial accepts: NaN, both infinities, huge magnitudes, a negative value, 0 and 2.
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, -1.0f, 0.0f, 2.0f };
    // dial returns one of those specials one time in three and otherwise a uniform value in [0,
    // 1).
    auto dial = [&] { return rng() % 3 == 0 ? specials[rng() % 8] : std::uniform_real_distribution<float> (0.0f, 1.0f) (rng); };
    // wide scales a special by 1 or 1e300, so 1e30 × 1e300 overflows to infinity, 0 stays 0 and
    // NaN stays NaN.
    auto wide = [&] { return static_cast<double> (specials[rng() % 8]) * (rng() % 2 == 0 ? 1.0 : 1e300); };
    // integer gives either a full 32-bit draw converted to int, which can be negative, or a value
    // from 0 to 15, and one time in four it subtracts 20. Choices therefore fall below, inside and
    // far above their ranges.
    auto integer = [&] { return static_cast<int> (rng() % 3 == 0 ? rng() : rng() % 16) - (rng() % 4 == 0 ? 20 : 0); };

    for (int round = 0; round < 400; ++round)
    {
        GeneratorSettings s;
        s.family = integer();
        s.scratchAmount = dial();
        s.speedChoice = integer();
        s.acceleration = dial();
        s.deceleration = dial();
        s.strokeLength = dial();
        s.strokeCount = integer();
        s.direction = dial();
        s.reverse = rng() % 2 == 0;
        s.cut = dial();
        s.density = dial();
        s.humanize = dial();
        s.swing = dial();
        s.pitchRange = dial() * 12.0f;
        s.startOffset = dial();
        s.lengthChoice = integer();
        s.randomAmount = dial();
        s.targetDeck = integer();
        s.seed = static_cast<std::uint32_t> (rng());
        s.randomDimensions = static_cast<std::uint32_t> (rng());
        s.autoStroke = rng() % 2 == 0;
        s.sample = integer();
        // One tempo in three is out of range and the rest are ordinary, so both paths get
        // exercised; the source length is drawn the same way.
        s.bpm = rng() % 3 == 0 ? wide() : 60.0 + rng() % 200;
        s.sourceSeconds = rng() % 3 == 0 ? wide() : 30.0;
        // Up to three sounds and transients, each value either out of range or an ordinary spaced
        // one.
        for (int i = 0, n = static_cast<int> (rng() % 4); i < n; ++i)
        {
            s.sounds.push_back ({ rng() % 2 == 0 ? wide() : 3.0 * i, rng() % 2 == 0 ? wide() : 0.2 * (i + 1) });
            s.transients.push_back (rng() % 2 == 0 ? wide() : 1.5 * i);
        }

        const auto p = generatePattern (s);
        ASSERT_LE (p.events.size(), mostPatternEvents()) << round;
        // Whatever goes in, the anchor must come out finite and between 0 and 0.95.
        ASSERT_TRUE (std::isfinite (p.anchor) && p.anchor >= 0.0 && p.anchor <= 0.95) << round;
        ASSERT_TRUE (std::isfinite (p.closedLevel)) << round;
        expectEventsChainAndTile (p, "round " + std::to_string (round));

        for (const auto& e : p.events)
        {
            ASSERT_TRUE (std::isfinite (e.pitch) && std::isfinite (e.cutParam) && std::isfinite (e.accel)
                         && std::isfinite (e.decel) && std::isfinite (e.accent)) << round;
        }

        // The unusable tempo and source length are passed to the compiler as well.
        const auto c = compilePattern (p, s.bpm, s.sourceSeconds);
        expectCompiledShape (*c, "round " + std::to_string (round));

        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
}

} // namespace
} // namespace qv
