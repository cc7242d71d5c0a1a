// AUTO under the controller: the planner's record (rate, phrase and fill choices, accent
// weights), where a fresh schedule starts, starting and stopping with their texts, following
// settings changes on the platform clock, the ticker's schedule, and a headless performance
// over a click loop with the engine driven block by block.

#include "app/ControllerFixture.h"
#include "platform/Clock.h"
#include "support/EngineTestSources.h"

#include <cmath>
#include <set>

namespace qv
{
namespace
{
using test::CountingListener;

constexpr double sampleRate = 48000.0;

/** A click on every beat at 120 BPM. */
std::shared_ptr<const SourceAudio> makeClickTrack (double seconds)
{
    return test::makeSource (seconds, sampleRate, 2, [] (int i, int) {
        // 24000 samples is one beat at 120 BPM and 48 kHz (0.5 s). The first 480 samples of each
        // beat, 10 ms, hold a 1 kHz sine at 0.8.
        const auto inBeat = i % 24000;
        return inBeat < 480 ? 0.8f * (float) std::sin (2.0 * std::numbers::pi * 1000.0 * inBeat / sampleRate) : 0.0f;
    });
}

class AppControllerAutoTest : public test::ControllerFixture
{
protected:
    AppControllerAutoTest()
    {
        c = quietController();
        c->addListener (&seen);
    }

    // Members are destroyed in reverse order, seen before c, so the listener is removed here while
    // both still exist.
    ~AppControllerAutoTest() override  { c->removeListener (&seen); }

    /** Puts a decoded and analysed source on deck d without the loader: a 120 BPM click track
        with an onset on every beat of its first two bars, its sounds and cuts spread over them. */
    void giveSource (int d, double seconds = 4.0)
    {
        SourceLoader::Result r;
        r.deck = d;
        r.path = home.folder().getChildFile (d == 0 ? "a.wav" : "b.wav").getFullPathName();
        r.source = makeClickTrack (seconds);
        // Deck B is switched to a source of its own before its result arrives. A result for deck A
        // leaves deck B's mode as it was.
        if (d == 1)
            c->setDeckBMode (1);
        c->handleSourceDecoded (r);
        auto analysis = std::make_shared<AnalysisResult>();
        analysis->bpm = 120.0;
        analysis->firstBeatOffset = 0.0;
        for (int beat = 0; beat < 8; ++beat)
        {
            // Eight beats of 0.5 s cover two 4-beat bars. Even beats get weight 1 and odd beats
            // 0.5; the accent weights later fold both bars onto one.
            analysis->onsets.push_back ({ beat * 0.5, beat % 2 == 0 ? 1.0f : 0.5f });
            analysis->sounds.push_back ({ beat * 0.5, 0.2, 0.5f, 0.8f });
            analysis->cuts.push_back ({ beat * 0.5, 0.25, 0.5f, 0.8f });
        }
        r.analysis = analysis;
        c->handleSourceAnalysed (r);
    }

    // deckStatus gives only const access, so a test uses this to write what the engine would
    // publish, such as runningEventId.
    PublishedDeck& published (int d)  { return const_cast<PublishedDeck&> (c->deckStatus (d)); }

    std::unique_ptr<AppController> c;
    CountingListener seen;
};

//==============================================================================
TEST (AutoRulesTest, BeatRate)
{
    // Each case gives the pitch, the pitch range choice, the fine tune, the 45 RPM switch and the
    // beat rate that autoBeatRate must return.
    struct Case { float pitch; int range; float fine; float rpm45; double rate; };
    const Case cases[] = {
        { 0.0f, 0, 0.0f, 0.0f, 1.0 },
        { 0.5f, 0, 0.0f, 1.0f, 1.404 },       // (1 + 0.04) x 1.35
        { -1.0f, 1, 0.0f, 0.0f, 0.84 },
        { 1.0f, 2, 0.0f, 0.0f, 1.5 },
        { 0.5f, 3, 0.0f, 0.0f, 1.5 },
        { 0.0f, 7, 2.0f, 0.0f, 1.02 },        // range clamped; fine in hundredths
        { 1.0f, -3, 0.0f, 0.49f, 1.08 },      // below 0.5: 33 RPM
    };
    for (const auto& k : cases)
        EXPECT_NEAR (autoBeatRate (k.pitch, k.range, k.fine, k.rpm45), k.rate, 1e-9)
            << k.pitch << " " << k.range << " " << k.fine << " " << k.rpm45;
}

TEST (AutoRulesTest, AccentWeightsPerSixteenth)
{
    using O = AnalysisResult::Onset;
    // 120 BPM, offset 0: a sixteenth is 0.125 s.
    const auto w = autoAccentWeights ({ O { 0.0, 0.5f }, O { 0.0625, 0.5f }, O { 0.1875, 0.25f }, O { 2.0, 1.0f },
                                        O { -0.125, 0.2f } },
                                      0.0, 120.0);
    // Slots are the sixteenths of one bar. 0.0625 s is half a sixteenth and rounds to slot 0, and
    // 2.0 s is sixteen sixteenths, which wraps to slot 0. Slot 0 therefore sums 0.5 + 0.5 + 1.0 =
    // 2.0, the largest, and every slot is divided by it.
    EXPECT_FLOAT_EQ (w[0], 1.0f) << "0 s, half a sixteenth (rounds to even) and one bar later: 2.0 of 2.0";
    // 0.1875 / 0.125 = 1.5, which rounds to 2, so slot 2 is 0.25 / 2.0 = 0.125.
    EXPECT_FLOAT_EQ (w[2], 0.125f) << "a sixteenth and a half rounds to 2";
    // -0.125 s is slot -1, which wraps to 15, so slot 15 is 0.2 / 2.0 = 0.1.
    EXPECT_FLOAT_EQ (w[15], 0.1f) << "before the offset wraps to the end of the bar";
    EXPECT_FLOAT_EQ (w[1], 0.0f);

    // (0.35 - 0.1) / 0.125 = 2. The only onset is its own largest slot, so slot 2 is 1.0.
    const auto shifted = autoAccentWeights ({ O { 0.35, 0.7f } }, 0.1, 120.0);
    EXPECT_FLOAT_EQ (shifted[2], 1.0f) << "counted from the offset";

    // With no onsets, every slot is 0.
    const auto none = autoAccentWeights ({}, 0.0, 120.0);
    for (auto v : none)
        EXPECT_EQ (v, 0.0f);
}

TEST (AutoRulesTest, FirstBarOfAFreshSchedule)
{
    // Position and offset are in seconds, tempo in BPM and lookahead in beats. phrase and firstBar
    // split the starting bar by phraseBars into a phrase and a bar within it.
    struct Case { double position, offset, tempo, lookahead; int phraseBars; std::int64_t phrase; int firstBar; };
    const Case cases[] = {
        { 4.1, 0.0, 120.0, 0.35, 4, 0, 3 },   // 8.2 + 0.35 beats: bar ceil (2.1375) = 3
        { 0.0, 0.0, 120.0, -0.1, 4, 0, 0 },   // ceil (-0.025) = 0
        { 4.1, 0.0, 120.0, 0.35, 2, 1, 1 },   // bar 3 of phrases of 2
        { 4.1, 0.0, 120.0, 0.35, 1, 3, 0 },
        { 4.1, 0.0, 120.0, 0.35, 9, 0, 3 },   // phrase bars clamped to 4
        { 10.0, 2.0, 120.0, -0.1, 2, 2, 0 },  // 16 beats past the offset: bar 4
        { 0.0, 2.5, 120.0, -0.1, 4, -1, 3 },  // bar -1, before the offset: the last bar of phrase -1
    };
    for (const auto& k : cases)
    {
        // In the sixth case, (10 - 2) s at 120 BPM is 16 beats; minus 0.1 that is 15.9, a quarter
        // is 3.975, and the ceiling is 4. Phrases of 2 then give phrase 2, bar 0. The last case
        // rounds toward minus infinity: -5.1 beats is bar -1, which is phrase -1, bar 3.
        const auto start = autoFirstBar (k.position, k.offset, k.tempo, k.lookahead, k.phraseBars);
        EXPECT_EQ (start.phrase, k.phrase) << k.position << " " << k.phraseBars;
        EXPECT_EQ (start.firstBar, k.firstBar) << k.position << " " << k.phraseBars;
    }
}

TEST (AutoRulesTest, RoutingNames)
{
    EXPECT_EQ (autoRoutingName (0), "Over the Beat");
    EXPECT_EQ (autoRoutingName (1), "Fills");
    EXPECT_EQ (autoRoutingName (2), "Beat + Fills");
    EXPECT_EQ (autoRoutingName (3), "Solo");
    // Numbers outside 0 to 3 give an empty name.
    EXPECT_EQ (autoRoutingName (4), "");
    EXPECT_EQ (autoRoutingName (-1), "");
}

//==============================================================================
TEST_F (AppControllerAutoTest, SettingsFromTheParameters)
{
    struct Case { float phraseChoice, fillChoice; int phraseBars, fillEvery; };
    // Phrase choices 0, 1 and 2 give 1, 2 and 4 bars, and fill choices give 2, 4 and 8. The last
    // case shows that out-of-range choices are clamped to the ends.
    const Case cases[] = { { 0, 0, 1, 2 }, { 1, 1, 2, 4 }, { 2, 0, 4, 2 }, { 2, 2, 4, 8 }, { -3, 9, 1, 8 } };
    for (const auto& k : cases)
    {
        c->store.set (ParamId::AutoPhraseBars, k.phraseChoice);
        c->store.set (ParamId::AutoFillEvery, k.fillChoice);
        const auto s = c->buildAutoSettings();
        EXPECT_EQ (s.phraseBars, k.phraseBars) << k.phraseChoice;
        EXPECT_EQ (s.fillEvery, k.fillEvery) << k.fillChoice;
    }

    giveSource (0);
    c->store.set (ParamId::DeckAPitch, 0.5f);
    c->store.set (ParamId::DeckAPitchRange, 0.0f);
    c->store.set (ParamId::DeckARpm45, 1.0f);
    c->setAutoSeed (0x1234);
    auto s = c->buildAutoSettings();
    // Pitch 0.5 at range 0 with the 45 RPM switch on gives the 1.404 of the BeatRate table.
    EXPECT_NEAR (s.rate, 1.404, 1e-6);
    EXPECT_EQ (s.seed, 0x1234u);
    EXPECT_EQ (s.sourceSeconds, 4.0) << "deck B mirrors deck A";
    EXPECT_EQ (s.cuts.size(), 8u);
    // Beats 0 and 4 (weight 1 each) both fall on slot 0, and beats 1 and 5 (0.5 each) on slot 4,
    // so slot 4 is half of the largest.
    EXPECT_FLOAT_EQ (s.accents[0], 1.0f);
    EXPECT_FLOAT_EQ (s.accents[4], 0.5f) << "the weaker beats, two bars folded onto one";

    c->store.set (ParamId::AutoRouting, 3.0f);  // Solo: no beat
    s = c->buildAutoSettings();
    // Solo plays no beat, so the rate stays 1 and no accents are taken.
    EXPECT_EQ (s.rate, 1.0);
    EXPECT_EQ (s.accents[0], 0.0f);

    c->store.set (ParamId::AutoRouting, 1.0f);  // Fills: nothing to cut on deck B
    s = c->buildAutoSettings();
    EXPECT_TRUE (s.cuts.empty());
    EXPECT_EQ (s.sourceSeconds, 0.0);
}

TEST_F (AppControllerAutoTest, StartNeedsItsSources)
{
    // With nothing loaded on deck A, the start is refused with an error.
    c->startAuto();
    EXPECT_FALSE (c->autoRunning);
    EXPECT_EQ (c->statusKind, StatusKind::Error);
    EXPECT_EQ (c->statusText, "AUTO needs a beat: load audio on deck A first.");

    giveSource (0);
    c->setDeckBMode (1);  // deck B with a source of its own, none loaded
    c->startAuto();
    EXPECT_FALSE (c->autoRunning);
    EXPECT_EQ (c->statusText, "AUTO needs something to cut: load audio on deck B (or use deck B mirror).");
    EXPECT_TRUE (c->autoQueue.empty());

    c->setDeckBMode (0);  // mirroring: deck B cuts deck A's source
    c->store.set (ParamId::AutoRouting, 3.0f);
    // Deck B mirrors deck A again, so this time the start is accepted.
    c->startAuto();
    EXPECT_TRUE (c->autoRunning);
}

TEST_F (AppControllerAutoTest, StartAndStop)
{
    giveSource (0);
    c->store.set (ParamId::MixCrossfader, 1.0f);   // deck A hidden
    c->store.set (ParamId::DeckBLevel, 0.1f);
    c->setAutoSeed (0xabc);
    // Counted beforehand so that only this test's notices are checked.
    const auto autos = seen.autos;

    c->toggleAuto();
    ASSERT_TRUE (c->autoRunning);
    EXPECT_TRUE (c->dualDeck);
    // Starting AUTO moves the crossfader back to 0 and sets deck B's level to 0.8, replacing the
    // 1.0 and 0.1 set above.
    EXPECT_EQ (c->store.get (ParamId::MixCrossfader), 0.0f);
    EXPECT_FLOAT_EQ (c->store.get (ParamId::DeckBLevel), 0.8f);
    EXPECT_EQ (c->statusKind, StatusKind::Info);
    EXPECT_EQ (c->statusText, "AUTO  Hook Cut-Up  -  Over the Beat  -  cuts start on the next bar. REC captures it, NEW TAKE rolls a new performance.");
    // The seed is logged in hex: 0xabc appears as abc.
    EXPECT_TRUE (logText().contains ("AUTO started: Hook Cut-Up, Over the Beat, seed abc"));
    EXPECT_EQ (seen.autos, autos + 1);
    EXPECT_FALSE (c->autoQueue.empty());
    for (const auto& e : c->autoQueue)
        EXPECT_NE (e.eventId, 0);

    // pump delivers the controller's commands to the engine; only after it do the decks' published
    // state show them.
    c->engine.pump();
    EXPECT_TRUE (c->deckStatus (0).playing.load()) << "the beat deck was started";
    EXPECT_GT (c->deckStatus (1).queuedEvents.load(), 0);

    c->toggleAuto();
    EXPECT_FALSE (c->autoRunning);
    EXPECT_TRUE (c->autoQueue.empty());
    EXPECT_EQ (c->statusText, "AUTO stopped");
    EXPECT_TRUE (logText().contains ("AUTO stopped"));
    EXPECT_EQ (seen.autos, autos + 2);
    c->engine.pump();
    // After the stop, nothing is queued on either deck and deck B runs no event.
    EXPECT_EQ (c->deckStatus (0).queuedEvents.load(), 0);
    EXPECT_EQ (c->deckStatus (1).queuedEvents.load(), 0);
    EXPECT_EQ (c->deckStatus (1).runningEventId.load(), 0);
}

TEST_F (AppControllerAutoTest, EjectingADeckAutoPlaysStopsAuto)
{
    struct Case
    {
        const char* what;
        float routing;
        bool ownDeckB;
        int ejected;
        bool stops;
    };
    // Each case gives the routing, whether deck B has its own audio, which deck is ejected, and
    // whether that ejection stops AUTO.
    const Case cases[] = {
        { "the beat, deck B mirroring it", 0.0f, false, 0, true },
        { "the beat, deck B with its own audio", 0.0f, true, 0, true },
        { "deck B's cuts over the beat", 0.0f, true, 1, true },
        { "deck B in Fills, which cuts nothing", 1.0f, true, 1, false },
        { "deck A in Solo, which plays no beat", 3.0f, true, 0, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        // Both decks are emptied and deck B is set to mirror, so every case starts from the same
        // state.
        c->ejectDeck (0);
        c->ejectDeck (1);
        c->setDeckBMode (0);
        c->store.set (ParamId::AutoRouting, k.routing);
        giveSource (0);
        if (k.ownDeckB)
            giveSource (1);
        c->startAuto();
        ASSERT_TRUE (c->autoRunning);
        c->engine.pump();
        const auto autos = seen.autos;

        c->ejectDeck (k.ejected);
        const auto letter = juce::String (k.ejected == 0 ? "A" : "B");
        EXPECT_EQ (c->deckSource (k.ejected), nullptr);
        EXPECT_TRUE (logText().contains ("Ejected deck " + letter));
        EXPECT_EQ (c->statusKind, StatusKind::Empty);
        EXPECT_EQ (c->autoRunning, ! k.stops);
        if (k.stops)
        {
            EXPECT_EQ (c->statusText, "Deck " + letter + " is empty - AUTO stopped");
            EXPECT_TRUE (c->autoQueue.empty()) << "no bar is waited for";
            EXPECT_EQ (seen.autos, autos + 1) << "the AUTO panel is told";
            c->engine.pump();
            for (int d = 0; d < 2; ++d)
                EXPECT_EQ (c->deckStatus (d).queuedEvents.load(), 0);
        }
        else
        {
            EXPECT_EQ (c->statusText, "Deck " + letter + " is empty");
            EXPECT_FALSE (c->autoQueue.empty());
            // AUTO kept running, so it is stopped here before the next case.
            c->toggleAuto();
        }
    }
}

TEST_F (AppControllerAutoTest, ActionsStartStopAndRollANewTake)
{
    giveSource (0);
    // Actions take effect on the controller's next tick, so each one is followed by timerCallback.
    c->triggerAction (midiActionId (MidiAction::AutoStartStop), true);
    c->timerCallback();
    EXPECT_TRUE (c->autoRunning);

    const auto seed = c->autoSeed;
    c->triggerAction (midiActionId (MidiAction::AutoNewTake), true);
    c->timerCallback();
    EXPECT_NE (c->autoSeed, seed);
    EXPECT_TRUE (c->autoRunning);

    c->triggerAction (midiActionId (MidiAction::AutoStartStop), true);
    c->timerCallback();
    EXPECT_FALSE (c->autoRunning);

    c->newAutoTake();  // stopped: a new take starts AUTO
    EXPECT_TRUE (c->autoRunning);
}

TEST_F (AppControllerAutoTest, SeedZeroBecomesOneAndReplansAtOnce)
{
    giveSource (0);
    const auto counter = c->changeCounter;
    // A seed of 0 is stored as 1 and counts as one change.
    c->setAutoSeed (0);
    EXPECT_EQ (c->autoSeed, 1u);
    EXPECT_EQ (c->changeCounter, counter + 1);

    // ManualClock replaces the platform clock for this scope, so re-plan timing depends only on
    // advanceMilliseconds.
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock (clock);
    c->startAuto();
    const auto autos = seen.autos;
    c->setAutoSeed (77);
    c->updateAuto();
    EXPECT_EQ (seen.autos, autos + 2) << "the seed's own notice, then the re-plan without waiting";
    EXPECT_EQ (c->autoSettings.seed, 77u);
    // -1 means that no re-plan is waiting.
    EXPECT_EQ (c->replanSince, -1.0);
}

TEST_F (AppControllerAutoTest, ChangesReplanOnce150MsAfterTheFirst)
{
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock (clock);
    giveSource (0);
    c->startAuto();
    const auto autos = seen.autos;

    c->store.set (ParamId::AutoEnergy, 0.9f);
    c->updateAuto();
    clock.advanceMilliseconds (60);
    c->store.set (ParamId::AutoEnergy, 0.2f);
    c->updateAuto();
    clock.advanceMilliseconds (60);
    c->updateAuto();
    // The two changes are 60 ms apart and it is 120 ms since the first, under 150 ms, so there is
    // no re-plan and the energy is still the old one.
    EXPECT_EQ (seen.autos, autos) << "120 ms after the first change";
    EXPECT_NE (c->autoSettings.energy, 0.2f);

    clock.advanceMilliseconds (40);
    c->updateAuto();
    // 160 ms after the first change there is one re-plan, and it takes the latest energy.
    EXPECT_EQ (seen.autos, autos + 1);
    EXPECT_EQ (c->autoSettings.energy, 0.2f);
    clock.advanceMilliseconds (500);
    c->updateAuto();
    EXPECT_EQ (seen.autos, autos + 1) << "settled: no further re-plan";

    c->store.set (ParamId::AutoRouting, 3.0f);
    c->updateAuto();
    EXPECT_EQ (seen.autos, autos + 2) << "a routing change restarts at once";
    EXPECT_TRUE (c->statusText.contains ("Solo"));
}

TEST_F (AppControllerAutoTest, TheScheduleMarksTheRunningEntry)
{
    // Two entries carry id 42 on different decks (the first field). Only the one on deck 1, whose
    // published runningEventId is 42, may be marked.
    c->autoQueue.push_back ({ 0, 0, 1, 0, 42, false, false, false, {} });
    c->autoQueue.push_back ({ 0, 1, 1, 0, 41, false, false, false, {} });
    c->autoQueue.push_back ({ 1, 1, 1, 0, 42, false, false, false, { "PLAY" } });
    published (1).runningEventId.store (42);

    const auto schedule = c->autoSchedule();
    ASSERT_EQ (schedule.size(), 3u);
    EXPECT_FALSE (schedule[0].playing) << "42 on deck A is not running";
    EXPECT_FALSE (schedule[1].playing);
    EXPECT_TRUE (schedule[2].playing);
    EXPECT_EQ (schedule[2].labels, juce::StringArray ("PLAY"));
    EXPECT_FALSE (c->autoQueue[2].playing) << "only the copies are marked";
    // Put back so that no running event is left published after the checks.
    published (1).runningEventId.store (0);
}

//==============================================================================
/** AUTO over the beat as a user hears it: the engine runs block by block as a device would, the
    controller ticks every 16 ms. */
class AutoPerformanceTest : public AppControllerAutoTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (AutoPerformanceTest, SixteenBarsOverTheBeat)
{
    // The test runs twice, with and without a scratch pattern playing when AUTO starts. Either
    // way, starting AUTO stops the pattern.
    const bool scratchPatternPlaying = GetParam();
    // A track long enough for the whole performance: the beat clock of a looping deck starts
    // again from 0 at the loop point, and an event that would end exactly there never ends.
    giveSource (0, 36.0);
    c->store.set (ParamId::AutoPhraseBars, 0.0f);  // one bar per phrase: events turn over quickly
    if (scratchPatternPlaying)
    {
        c->store.set (ParamId::GenTargetDeck, 2.0f);
        c->regeneratePattern (true);
        c->setPatternPlaying (true);
    }

    auto& host = c->engine.host();
    // The host is prepared at 48 kHz as a device would prepare it, then processed block by block
    // below.
    host.prepareForDevice (sampleRate);
    c->startAuto();
    ASSERT_TRUE (c->autoRunning);
    EXPECT_FALSE (c->isPatternPlaying());

    constexpr int block = 768;  // 16 ms
    std::vector<float> left (block), right (block);
    float* outputs[] { left.data(), right.data() };
    // 16 bars of 2 s (4 beats at 120 BPM) at 48 kHz, in blocks of 768 samples: 1536000 / 768 =
    // 2000 blocks.
    const auto blocks = (int) (16 * 2.0 * sampleRate / block);  // 16 bars of 2 s

    double energy = 0.0;
    std::set<std::int64_t> runningIds;
    int markedPlaying = 0;
    for (int b = 0; b < blocks; ++b)
    {
        host.process (outputs, 2, block);
        for (int i = 0; i < block; ++i)
            energy += (double) left[(size_t) i] * left[(size_t) i];
        // One controller tick per 16 ms block, as the timer would give it.
        c->timerCallback();

        const auto running = c->deckStatus (1).runningEventId.load();
        if (running != 0)
            runningIds.insert (running);

        int ahead = 0;
        for (const auto& e : c->autoQueue)
        {
            // Every queued id is at least the deck's last seen event, so entries for events
            // already finished have left the queue.
            EXPECT_GE ((std::uint64_t) e.eventId, c->lastSeenEvent[e.deck]) << "finished entries leave the queue";
            if ((std::uint64_t) e.eventId > c->lastSeenEvent[e.deck] && e.deck == 1)
                ++ahead;
        }
        // In every block at least two deck B events beyond the last one seen stay queued, so the
        // deck is never left without its next event.
        ASSERT_GE (ahead, 2) << "block " << b;
        ASSERT_LE (c->autoQueue.size(), 6u) << "the queue does not grow";

        for (const auto& e : c->autoSchedule())
            if (e.playing)
            {
                ++markedPlaying;
                // A marked entry always carries deck B's running event id.
                EXPECT_EQ (e.eventId, running);
            }
    }

    // At least 12 different event ids ran on deck B over the 16 one-bar phrases.
    EXPECT_GE (runningIds.size(), 12u) << "one event per bar ran on deck B";
    EXPECT_GT (markedPlaying, blocks / 2);
    // The RMS of the left channel over all 2000 blocks must exceed 0.001.
    EXPECT_GT (std::sqrt (energy / (blocks * block)), 0.001) << "the performance is heard";
    host.deviceStopped();
}

// Runs the performance with GetParam false and with GetParam true.
INSTANTIATE_TEST_SUITE_P (WithAndWithoutTheScratchPattern, AutoPerformanceTest, ::testing::Bool());
} // namespace
} // namespace qv
