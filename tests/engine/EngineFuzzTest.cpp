// Seeded random and extreme commands posted through the engine host while it renders both decks,
// their patterns, the slicer and every effect: no value may poison the output, and after an
// ordinary stop, load and play the decks play again.

#include "engine/EngineCommand.h"
#include "engine/EngineCore.h"
#include "engine/EngineHost.h"
#include "engine/ParameterStore.h"
#include "engine/SlicerVoices.h"
#include "support/EngineTestSources.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace qv
{
namespace
{
// A gtest fixture owns a parameter store, an engine host built on the store's value data, four
// output buffers, two sine sources, an ordinary and an extreme pattern, and an ordinary and a
// malformed slice map. For each seed the test runs startEverything, then renders 400 blocks of
// random length, posting up to seven random commands before each one. It also sometimes writes a
// wild parameter or changes the sample rate, and every sample must stay finite. Afterwards
// stopOrdinarily, two seconds of run-down and loadAndPlay must leave both decks playing at unit
// speed with audible, bounded output.
constexpr int channels = 4;
constexpr int blockSize = 256;

// These extremes feed the extreme pattern, the malformed slice map and the random command values
// alike.
constexpr double dmax = std::numeric_limits<double>::max();
constexpr double dinf = std::numeric_limits<double>::infinity();
constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
constexpr float fmax = std::numeric_limits<float>::max();
constexpr float finf = std::numeric_limits<float>::infinity();
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();

/** A pattern whose numbers are as large as a document can make them. */
CompiledPatternPtr makeExtremePattern()
{
    ScratchPattern p;
    p.lengthBeats = 8.0;
    for (const auto& [from, to, drop] : { std::tuple { 0.0, dmax, false }, std::tuple { 1.0e308, -1.0e308, true },
                                          std::tuple { -dmax, 0.0, true }, std::tuple { 0.0, 1.0e-300, false } })
    {
        PatternEvent e;
        // Events start at beats 0, 2, 4 and 6 and each lasts 2 beats, so the four events tile the
        // 8-beat length back to back.
        e.start = (double) p.events.size() * 2.0;
        e.duration = 2.0;
        e.from = from;
        e.to = to;
        e.drop = drop;
        e.accel = 0.5f;
        e.decel = 0.5f;
        e.accent = 1.0f;
        e.echo = 1.0f;
        e.deckMask = 3;
        e.cut = CutMode::Transformer;
        e.cutParam = 16.0f;
        p.events.push_back (e);
    }
    return compilePattern (p, 120.0, 2.0);
}

class EngineFuzz : public ::testing::Test
{
protected:
    ParameterStore store;
    // Members are built in declaration order, so store exists before host takes its value data.
    EngineHost host { store.valueData() };
    std::array<std::vector<float>, channels> buffers;
    // These pointers refer into buffers, which are sized once in the constructor and never
    // resized, so they stay valid.
    std::array<float*, channels> outputs {};

    std::shared_ptr<const SourceAudio> sources[2] = { test::makeSineSource (2.0, 220.0), test::makeSineSource (3.0, 330.0) };
    CompiledPatternPtr patterns[2] = { test::makeStrokePattern (120.0, 2.0, 4.0, 1.0, 0.5), makeExtremePattern() };
    SliceMap maps[2];

    EngineFuzz()
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            buffers[(size_t) ch].assign (blockSize, 0.0f);
            outputs[(size_t) ch] = buffers[(size_t) ch].data();
        }

        // Eight slices start every 0.25 and last 0.2, the fourth field runs from -4 to 3, the
        // fifth is true for 0, 3 and 6, and the last alternates 0 and 1.
        for (int s = 0; s < 8; ++s)
            maps[0].slices.push_back ({ s * 0.25, s * 0.25 + 0.2, 0.0f, (float) s - 4.0f, s % 3 == 0, s % 2 });

        // Reversed bounds, NaN, infinities, near-overflow floats and a negative last field, one
        // kind or more in each slice.
        maps[1].slices = {
            { 0.0, 0.5, 1.0e30f, 0.0f, false, 0 },   { 0.5, 1.0, fnan, fnan, true, 1 },
            { 1.0, 0.2, finf, -finf, false, 0 },     { dnan, dnan, 0.0f, 1.0e30f, false, 0 },
            { -dinf, dinf, -1.0e30f, 0.0f, true, -5 }, { -1.0e308, 1.0e308, 12.0f, 24.0f, false, 0 },
            { 0.0, 1.0e-300, 0.0f, -1.0e30f, false, 0 }, { 1.9, 2.0, fmax, fmax, false, 3 },
        };
    }

    // Renders n samples into the first n entries of each buffer and checks only those, returning
    // false at the first non-finite sample.
    bool block (int n = blockSize)
    {
        host.process (outputs.data(), channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffers[(size_t) ch][(size_t) i]))
                    return false;
        return true;
    }

    // Scans the whole buffer, so it is meaningful only right after a full-length block.
    float peak (int ch) const
    {
        float p = 0.0f;
        for (auto x : buffers[(size_t) ch])
            p = std::max (p, std::abs (x));
        return p;
    }

    /** Both decks loaded and playing their patterns, the slicer sounding and every effect up. */
    void startEverything()
    {
        for (const auto id : { ParamId::FxVinyl, ParamId::FxReturn, ParamId::FxEchoFeedback })
            store.set (id, 0.9f);
        for (int d = 0; d < 2; ++d)
        {
            for (const auto row : { ParamId::DeckADrive, ParamId::DeckACrush, ParamId::DeckAEcho, ParamId::DeckAVerb })
                store.set (deckParam (row, d), 0.7f);
            store.set (deckParam (ParamId::DeckAFilter, d), 0.4f);
            store.set (deckParam (ParamId::DeckAEqLow, d), 6.0f);
        }
        store.set (ParamId::SlicerPoly, 1.0f);

        for (int d = 0; d < 2; ++d)
        {
            // Each resource gets its own id: sources 1 and 2, patterns 3 and 4, the slice map 5.
            host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, d, sources[d].get(), 1 + d));
            host.post (EngineCommand::withResource (EngineCommandType::SetDeckPattern, d, patterns[0].get(), 3 + d));
            host.post (EngineCommand::transport (d, TransportOp::Play));
            host.post (EngineCommand::patternPlay (d, true, true));
        }
        host.post (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &maps[0], 5));
        for (int pad = 0; pad < 4; ++pad)
            host.post (EngineCommand::slicerPad (pad, true, 100));
    }

    /** One command of any type, with the values a damaged file, a buggy controller or a
        hostile sender could put in it. Pointers are always to live objects or null. */
    EngineCommand randomCommand (std::mt19937_64& rng)
    {
        // The list is taken by value and indexed with rng() modulo its size.
        const auto pick = [&rng] (auto list) { return list[rng() % list.size()]; };
        const auto anyDouble = [&] {
            // Both distributions are drawn on every call even when a fixed value is picked, so
            // each call consumes the same amount of the stream. Braced lists are evaluated left to
            // right, so a seed always yields the same sequence.
            return pick (std::array { dnan, dinf, -dinf, dmax, -dmax, 1.0e305, -1.0e303, 1.0e-310,
                                      std::uniform_real_distribution<double> (-10.0, 10.0) (rng),
                                      std::uniform_real_distribution<double> (-1.0e6, 1.0e6) (rng) });
        };
        const auto anyFloat = [&] {
            return pick (std::array { fnan, finf, -finf, fmax, -fmax, 1.0e30f, -1.0e30f, 0.0f,
                                      std::uniform_real_distribution<float> (-2.0f, 2.0f) (rng),
                                      std::uniform_real_distribution<float> (-100.0f, 100.0f) (rng) });
        };

        EngineCommand c;
        // Any type value from 0 to 23 can come up.
        c.type = (EngineCommandType) (rng() % 24);
        // Decks 2 and 255 lie outside the two real decks.
        c.deck = pick (std::array<std::uint8_t, 4> { 0, 1, 2, 255 });
        c.arg = (std::uint8_t) rng();
        c.flag = (std::uint8_t) rng();
        c.index = pick (std::array { (std::int32_t) (rng() % 99), (std::int32_t) (rng() % 12), -1, 99,
                                     std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max() });
        c.value = anyFloat();
        c.amount = anyDouble();
        c.extra = anyDouble();
        // The id is random, so it need not match the id of any resource posted before.
        c.resourceId = (std::int64_t) rng();

        // Only the three resource types get a pointer, each drawn from the fixture's live objects
        // or null.
        switch (c.type)
        {
            case EngineCommandType::SetDeckSource:
                c.pointer = pick (std::array<const void*, 3> { sources[0].get(), sources[1].get(), nullptr });
                break;
            case EngineCommandType::SetDeckPattern:
            case EngineCommandType::QueuePatternEvent:
                c.pointer = pick (std::array<const void*, 3> { patterns[0].get(), patterns[1].get(), nullptr });
                break;
            case EngineCommandType::SetSliceMap:
                c.pointer = pick (std::array<const void*, 3> { &maps[0], &maps[1], nullptr });
                break;
            case EngineCommandType::TakeStart:
                c.type = EngineCommandType::TakeStop;  // a take needs a snapshot buffer of its own
                break;
            default:
                break;
        }
        return c;
    }

    /** What a user does afterwards: defaults back, hands off and stop. */
    void stopOrdinarily()
    {
        // The fuzz also sent parameter values past the store: send every default again.
        for (int i = 0; i < paramCount; ++i)
        {
            // Each parameter is reset in the store and its default posted to the engine.
            const auto id = paramTable()[i].id;
            store.reset (id);
            host.post (EngineCommand::setParam (id, store.get (id)));
        }

        for (int d = 0; d < 2; ++d)
        {
            // Clears queued pattern events, stops pattern play, releases the platter and stops
            // transport on both decks, then turns off every slicer pad.
            host.post (EngineCommand::clearPatternQueue (d, true));
            host.post (EngineCommand::patternPlay (d, false, false));
            host.post (EngineCommand::platterTouch (d, false));
            host.post (EngineCommand::transport (d, TransportOp::Stop));
        }
        host.post (EngineCommand::slicerAllOff());
    }

    /** Then, once the platters have run down, load and play. */
    void loadAndPlay()
    {
        for (int d = 0; d < 2; ++d)
        {
            // New ids 100 and 101 keep these loads distinct from the resources posted earlier.
            host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, d, sources[d].get(), 100 + d));
            host.post (EngineCommand::transport (d, TransportOp::Play));
        }
    }
};

TEST_F (EngineFuzz, NoCommandPoisonsTheEngineAndTheDecksPlayAgain)
{
    // The fixture is shared by all six seeds, so each seed begins with whatever state the previous
    // one left. Resetting the rate to 48 kHz and running startEverything again is the only
    // restart.
    for (const std::uint64_t seed : { 1u, 2u, 3u, 4u, 5u, 6u })
    {
        SCOPED_TRACE (seed);
        std::mt19937_64 rng (seed);
        host.prepareForDevice (48000.0);
        startEverything();
        ASSERT_TRUE (block());

        for (int b = 0; b < 400; ++b)
        {
            // Between zero and seven commands go in before each block.
            for (int k = (int) (rng() % 8); k > 0; --k)
                host.post (randomCommand (rng));

            if (rng() % 16 == 0)
            {
                // About one block in sixteen writes a value within plus or minus 1000 straight
                // into the store, bypassing its ranges, without posting it.
                const auto& info = paramTable()[rng() % paramCount];
                store.set (info.id, (float) std::uniform_real_distribution<double> (-1.0e3, 1.0e3) (rng));
            }

            if (rng() % 64 == 0)
                host.prepareForDevice (std::array { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 }[rng() % 5]);

            // Block lengths of 1, 31, 64 and 256 exercise odd and tiny buffers; ASSERT ends the
            // test at the first non-finite block.
            ASSERT_TRUE (block (std::array { 1, 31, 64, blockSize }[rng() % 4])) << "block " << b;
        }

        // A platter flung by a huge hand move takes about a second to run down.
        host.prepareForDevice (48000.0);
        stopOrdinarily();
        // 2 * 48000 / 256 = 375 blocks, which is 96000 samples or two seconds at 48 kHz.
        for (int b = 0; b < 2 * 48000 / blockSize; ++b)
            ASSERT_TRUE (block()) << "stopping after the fuzz, block " << b;

        loadAndPlay();
        // 64 blocks of 256 samples is about 0.34 seconds for playback to settle.
        for (int b = 0; b < 64; ++b)
            ASSERT_TRUE (block()) << "playing after the fuzz, block " << b;

        for (int d = 0; d < 2; ++d)
        {
            // One 256-sample block at 48 kHz should advance position by 256 / 48000, about
            // 0.00533, within 0.001.
            const double before = host.deck (d).position.load();
            ASSERT_TRUE (block());
            EXPECT_TRUE (host.deck (d).playing.load()) << "deck " << d;
            EXPECT_NEAR (host.deck (d).velocity.load(), 1.0, 0.01) << "deck " << d;
            EXPECT_NEAR (host.deck (d).position.load() - before, blockSize / 48000.0, 1.0e-3) << "deck " << d;
        }
        // Only the last rendered block of channel 0 is measured: it must be audible but not above
        // full scale.
        EXPECT_GT (peak (0), 0.05f);
        EXPECT_LE (peak (0), 1.0f);
    }
}

} // namespace
} // namespace qv
