/*
 * Tests how the AudioEngine keeps and releases the objects its commands point to, and how it
 * records takes. Pure rules come first: when a retained resource may go, when the pump counts the
 * device callback as stale, and the ten-minute take limit. A fixture then drives
 * EngineHost::process and AudioEngine::pump by hand on one thread. Resource-carrying commands go
 * through the engine, which keeps each object in its retained list until canRelease allows its
 * release. The pump applies queued commands itself once no callback has run for 200 ms or after
 * deviceStopped, and hands finished takes to onTakeFinished. A replay test checks that a take
 * reproduces the live output sample for sample, and a threaded stress test checks object lifetimes
 * under load.
 */
#include "engine/AudioEngine.h"

#include "engine/EngineCore.h"
#include "engine/ParameterStore.h"
#include "platform/Clock.h"
#include "support/EngineTestSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace qv
{
namespace
{
constexpr std::uint64_t none = EngineHost::noQueuedResource;

// The object pointer stays null because canRelease looks only at the kind and the ids.
RetainedResource entry (ResourceKind kind, std::int64_t id, std::int64_t releaseAfter)
{
    return { nullptr, kind, id, releaseAfter };
}

TEST (RetainedResources, AreReleasedOnlyOnceTheEngineHasPassedThem)
{
    struct Case
    {
        const char* what;
        RetainedResource r;
        std::uint64_t consumed, oldestQueued;
        bool released;
    };

    // Rules traced from the cases: releaseAfter 0 marks the current holder of a role, never
    // released. A superseded object goes once the consumed id reaches its successor's id (5 is not
    // enough for successor 6; 6 is). A queued event needs its own id consumed and either nothing
    // queued or an oldest queued id above its own (10 releases 9; 9 or 4 does not). An id of -1
    // read as unsigned is larger than any consumed id, so it is never released.
    const Case cases[] = {
        { "the current source", entry (ResourceKind::DeckASource, 5, 0), 100, none, false },
        { "a source whose successor is still queued", entry (ResourceKind::DeckASource, 5, 6), 5, none, false },
        { "a source whose successor was applied", entry (ResourceKind::DeckASource, 5, 6), 6, none, true },
        { "a slice map whose successor was applied long ago", entry (ResourceKind::SliceMap, 2, 3), 40, 7, true },
        { "a pattern superseded by a later id", entry (ResourceKind::DeckBPattern, 8, 12), 11, none, false },
        { "an event not yet applied", entry (ResourceKind::QueuedPatternEvent, 9, 0), 8, none, false },
        { "an event applied and still queued", entry (ResourceKind::QueuedPatternEvent, 9, 0), 12, 9, false },
        { "an event applied behind an older queued one", entry (ResourceKind::QueuedPatternEvent, 9, 0), 12, 4, false },
        { "an event applied and passed", entry (ResourceKind::QueuedPatternEvent, 9, 0), 12, 10, true },
        { "an event applied with nothing queued", entry (ResourceKind::QueuedPatternEvent, 9, 0), 9, none, true },
        { "ids compare unsigned", entry (ResourceKind::QueuedPatternEvent, -1, 0), 12, none, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (canRelease (c.r, c.consumed, c.oldestQueued), c.released) << c.what;
}

TEST (AudioEngineRules, ThePumpTakesOverAfter200MillisecondsWithoutACallback)
{
    // A last-callback time of 0 always counts as stale. Otherwise the threshold is exactly 200 ms:
    // 1199.9 − 1000 is fresh, and 1200 − 1000 is stale.
    EXPECT_TRUE (callbackIsStale (0.0, 5.0));           // none yet, or the device stopped
    EXPECT_FALSE (callbackIsStale (1000.0, 1199.9));
    EXPECT_TRUE (callbackIsStale (1000.0, 1200.0));
    EXPECT_TRUE (callbackIsStale (1000.0, 90000.0));
}

TEST (AudioEngineRules, ATakeLastsAtMostTenMinutesOfItsRate)
{
    // Ten minutes is 600 s times the rate: 48000 × 600 = 28,800,000, and 22050.5 × 600 =
    // 13,230,300. A rate of zero allows no samples.
    EXPECT_EQ (takeLimitSamples (48000.0), 28'800'000);
    EXPECT_EQ (takeLimitSamples (44100.0), 26'460'000);
    EXPECT_EQ (takeLimitSamples (22050.5), 13'230'300);
    EXPECT_EQ (takeLimitSamples (0.0), 0);
}

//==============================================================================
class AudioEngineTest : public ::testing::Test
{
protected:
    // Four channels and buffers of maxBlockSize let the same outputs serve blocks of up to 1024,
    // such as the 512-sample blocks used below.
    static constexpr int channels = 4;
    static constexpr int blockSize = 256;
    static constexpr int maxBlockSize = 1024;

    ParameterStore store;
    AudioEngine engine { store.valueData() };
    EngineHost& host = engine.host();
    std::array<std::vector<float>, channels> buffers;
    std::array<float*, channels> outputs {};
    std::vector<std::shared_ptr<PerformanceTake>> finished;

    AudioEngineTest()
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            buffers[(size_t) ch].assign (maxBlockSize, 0.0f);
            outputs[(size_t) ch] = buffers[(size_t) ch].data();
        }
        // Collects each delivered take so the tests can check it is delivered exactly once.
        engine.onTakeFinished = [this] (std::shared_ptr<PerformanceTake> t) { finished.push_back (std::move (t)); };
    }

    void block (int n = blockSize)  { host.process (outputs.data(), channels, n); }

    bool postSource (int deck, std::shared_ptr<const SourceAudio> s)
    {
        // Deck 0 maps to the deck A source role and any other deck to deck B.
        return engine.postWithResource (deck == 0 ? ResourceKind::DeckASource : ResourceKind::DeckBSource, std::move (s),
                                        EngineCommandType::SetDeckSource, deck);
    }

    std::shared_ptr<PerformanceTake> startTake (double rate = 48000.0)
    {
        // The snapshot is taken from the resources the engine currently holds, so the take keeps
        // those objects alive from its start.
        auto take = std::make_shared<PerformanceTake> (rate, engine.currentResources());
        // The take becomes the recording take only if its start command got into the ring; a full
        // ring returns null and leaves no half-started take.
        if (! host.post (EngineCommand::takeStart (take->snapshotBuffer())))
            return nullptr;
        engine.setRecordingTake (take);
        return take;
    }

    void fillCommandRing()
    {
        // Posts until the ring refuses one, so the next post is sure to fail.
        while (host.post (EngineCommand::setTempo (1, 100.0, 0.0)))
        {
        }
    }
};

TEST_F (AudioEngineTest, ASupersededSourceGoesOnlyOnceItsSuccessorIsApplied)
{
    auto first = test::makeSineSource (1.0);
    auto second = test::makeSineSource (1.0);
    std::weak_ptr<const SourceAudio> firstAlive = first, secondAlive = second;

    // The second post supersedes the first, so the first entry's releaseAfter becomes the second's
    // id.
    ASSERT_TRUE (postSource (0, std::move (first)));
    ASSERT_TRUE (postSource (0, std::move (second)));
    ASSERT_EQ (engine.retained().size(), 2u);
    EXPECT_EQ (engine.retained()[0].releaseAfter, engine.retained()[1].id);

    // Reporting only the first id as consumed must not free the first source, because its
    // successor is not applied yet.
    engine.releaseRetained (engine.retained()[0].id, none);  // only the first command applied
    EXPECT_FALSE (firstAlive.expired());

    // With no callback ever run, the pump applies the rest, which frees the first source and
    // leaves the second in the core.
    engine.pump();  // no device: the pump applies both itself
    EXPECT_TRUE (firstAlive.expired());
    EXPECT_FALSE (secondAlive.expired());
    EXPECT_EQ (host.core().decks[0].source, secondAlive.lock().get());
}

TEST_F (AudioEngineTest, ARefusedPostKeepsTheObjectTheEngineStillReads)
{
    auto playing = test::makeSineSource (1.0);
    const auto* playingPointer = playing.get();
    std::weak_ptr<const SourceAudio> playingAlive = playing;
    ASSERT_TRUE (postSource (0, std::move (playing)));
    engine.pump();

    // After filling the ring, the source post is refused, yet the engine still keeps the refused
    // object.
    fillCommandRing();
    auto refused = test::makeSineSource (1.0);
    std::weak_ptr<const SourceAudio> refusedAlive = refused;
    EXPECT_FALSE (postSource (0, std::move (refused)));
    engine.pump();

    // A later resource command moves the applied id past the refused one's.
    const auto pattern = test::makeStrokePattern (120.0, 1.0);
    // Posted to the other deck so the applied id passes the refused one without touching deck A's
    // source role.
    ASSERT_TRUE (engine.setDeckPattern (1, pattern));
    engine.pump();
    ASSERT_GT (host.highestAppliedResourceId(), (std::uint64_t) engine.retained()[1].id);

    EXPECT_EQ (host.core().decks[0].source, playingPointer);
    EXPECT_FALSE (playingAlive.expired());
    // The refused source stays retained even though the applied id is past it, since only a later
    // source for deck A releases it.
    EXPECT_FALSE (refusedAlive.expired());  // kept until a later source of the deck is applied

    // A null source is applied in its place, which releases both the playing source and the
    // refused one.
    ASSERT_TRUE (postSource (0, nullptr));
    engine.pump();
    EXPECT_TRUE (playingAlive.expired());
    EXPECT_TRUE (refusedAlive.expired());
}

TEST_F (AudioEngineTest, AQueuedEventStaysWhileADeckRunsOrQueuesItOrAnythingOlder)
{
    auto pattern = test::makeStrokePattern (120.0, 1.0);
    std::weak_ptr<const CompiledPattern> alive = pattern;

    // queuePatternEvent returns the new id, rising with each call, or 0 when the pattern is null.
    const auto older = engine.queuePatternEvent (1, std::move (pattern), 4.0, 0.0, 1.0f, false);
    const auto newer = engine.queuePatternEvent (0, test::makeStrokePattern (120.0, 1.0), 4.0, 0.0, 1.0f, false);
    EXPECT_EQ (engine.queuePatternEvent (0, nullptr, 4.0, 0.0, 1.0f, false), 0);
    ASSERT_LT (older, newer);

    // Neither deck has a source, so both events stay in the deck queues even though both commands
    // are applied.
    engine.pump();  // both applied; neither deck has a source, so both stay queued
    EXPECT_EQ (host.highestAppliedResourceId(), (std::uint64_t) newer);
    EXPECT_EQ (host.oldestQueuedResourceId(), (std::uint64_t) older);
    EXPECT_EQ (engine.retained().size(), 2u);

    // Clearing deck B's queue releases the older event; the newer one on deck A still blocks
    // nothing and stays retained because it is still queued.
    host.post (EngineCommand::clearPatternQueue (1, true));
    engine.pump();
    ASSERT_EQ (engine.retained().size(), 1u);  // the older one went, the newer is still queued on deck A
    EXPECT_EQ (engine.retained()[0].id, newer);
    EXPECT_TRUE (alive.expired());

    host.post (EngineCommand::clearPatternQueue (0, false));
    engine.pump();
    EXPECT_TRUE (engine.retained().empty());
}

TEST_F (AudioEngineTest, WithoutADeviceThePumpAppliesCommandsAndPublishes)
{
    ASSERT_TRUE (postSource (0, test::makeSineSource (2.0)));
    host.post (EngineCommand::transport (0, TransportOp::Play));
    engine.pump();

    EXPECT_TRUE (host.deck (0).playing.load());
    EXPECT_TRUE (host.deck (0).hasSource.load());
    // The pump applies commands but renders nothing, so the sample counter stays at 0.
    EXPECT_EQ (host.sampleCounter(), 0);  // nothing rendered
}

TEST_F (AudioEngineTest, ThePumpLeavesTheQueueToARunningDeviceUntilItStops)
{
    ASSERT_TRUE (postSource (0, test::makeSineSource (2.0)));
    // A rendered block counts as a recent callback, so the next pump leaves the queue to the
    // device.
    block();
    host.post (EngineCommand::transport (0, TransportOp::Play));
    engine.pump();
    EXPECT_FALSE (host.deck (0).playing.load());

    // After deviceStopped the pump applies the queue again straight away.
    host.deviceStopped();
    engine.pump();
    EXPECT_TRUE (host.deck (0).playing.load());
}

TEST_F (AudioEngineTest, ThePumpTakesTheQueueOver200MillisecondsAfterTheLastCallback)
{
    platform::ManualClock clock;
    // Time stands still except when advanced, so the 200 ms edge can be hit exactly.
    const platform::ScopedClockOverride useClock (clock);
    ASSERT_TRUE (postSource (0, test::makeSineSource (2.0)));
    block();
    host.post (EngineCommand::transport (0, TransportOp::Play));

    clock.advanceMilliseconds (199.0);
    engine.pump();
    EXPECT_FALSE (host.deck (0).playing.load());

    clock.advanceMilliseconds (1.0);
    engine.pump();
    EXPECT_TRUE (host.deck (0).playing.load());
}

TEST_F (AudioEngineTest, ATakeKeepsWhatItsSnapshotAndCommandsPointTo)
{
    auto before = test::makeSineSource (1.0);
    const auto* beforePointer = before.get();
    postSource (0, std::move (before));
    engine.pump();

    auto take = startTake();
    ASSERT_NE (take, nullptr);
    // The snapshot's only resource is the source applied before the take started.
    ASSERT_EQ (take->keepAlive.size(), 1u);
    EXPECT_EQ (take->keepAlive[0].get(), beforePointer);

    auto during = test::makeSineSource (1.0);
    const auto* duringPointer = during.get();
    postSource (0, std::move (during));
    const auto pattern = test::makeStrokePattern (120.0, 1.0);
    engine.queuePatternEvent (0, pattern, 2.0, 0.0, 1.0f, true);
    // Each resource posted while recording is added to keepAlive in order, so the take keeps what
    // its commands point to.
    ASSERT_EQ (take->keepAlive.size(), 3u);
    EXPECT_EQ (take->keepAlive[1].get(), duringPointer);
    EXPECT_EQ (take->keepAlive[2].get(), pattern.get());

    block();
    host.post (EngineCommand::takeStop());
    block();
    engine.pump();

    ASSERT_EQ (finished.size(), 1u);
    EXPECT_EQ (finished[0], take);
    EXPECT_EQ (engine.lastTake(), take);
    EXPECT_EQ (engine.recordingTake(), nullptr);
    EXPECT_TRUE (take->started && take->finished);
    // The start applies in the first block and the stop at the start of the second, so exactly one
    // block of 256 samples is recorded.
    EXPECT_EQ (take->length, blockSize);
    ASSERT_EQ (take->commands.size(), 2u);
    EXPECT_EQ (take->commands[0].type, EngineCommandType::SetDeckSource);
    EXPECT_EQ (take->commands[1].type, EngineCommandType::QueuePatternEvent);
    // The command storage is checked for 32-byte alignment.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (take->commands.data()) % 32, 0u);
}

TEST_F (AudioEngineTest, ATakeStopsItselfAfterTenMinutesOfItsRateAndIsDeliveredOnce)
{
    // One callback first, so the pumps between blocks do not apply commands themselves.
    block();
    // A take at 100 Hz reaches its ten minutes after 60,000 samples of the host.
    auto take = startTake (100.0);
    ASSERT_NE (take, nullptr);

    for (int i = 0; i < 130; ++i)
    {
        block (512);
        engine.pump();
    }

    ASSERT_EQ (finished.size(), 1u);
    EXPECT_EQ (finished[0], take);
    // The first block end past 60,000 is 118 x 512; the stop applies at the start of the next.
    EXPECT_EQ (take->length, 118 * 512);
    EXPECT_FALSE (host.isRecording());
    EXPECT_FALSE (engine.isStopRequested());
}

TEST_F (AudioEngineTest, ATakeFinishesEvenAfterItsRingRanFullAndCountsOnlyItsOwnLosses)
{
    auto take = startTake();
    ASSERT_NE (take, nullptr);
    block();

    // Nine full blocks without a pump: more than the take ring holds.
    for (int b = 0; b < 9; ++b)
    {
        // Each block applies at most maxCommandsPerBlock commands, so filling that many per block
        // keeps the take ring filling without a pump to drain it.
        for (int i = 0; i < EngineHost::maxCommandsPerBlock; ++i)
            ASSERT_TRUE (host.post (EngineCommand::nudge (0, 0.0)));
        block();
    }
    fillCommandRing();  // and one more refused
    for (int b = 0; b < 2; ++b)
        block();
    ASSERT_TRUE (host.post (EngineCommand::takeStop()));
    block();
    engine.pump();

    ASSERT_EQ (finished.size(), 1u);
    EXPECT_TRUE (take->finished);
    // The take keeps capacity − 2 commands once its ring has run full.
    EXPECT_EQ (take->commands.size(), TakeRing::capacity - 2);
    // Counts every command applied during the take: nine blocks of nudges plus the 8192 setTempo
    // commands the test expects fillCommandRing to have got in. Dropped is the one refused post
    // plus every applied command beyond what the take kept.
    const int applied = 9 * EngineHost::maxCommandsPerBlock + 8192;
    EXPECT_EQ (take->dropped, 1 + applied - ((int) TakeRing::capacity - 2));

    // A fresh take after the overflow starts with a clean count: one command, nothing dropped.
    auto next = startTake();
    ASSERT_NE (next, nullptr);
    host.post (EngineCommand::nudge (0, 0.001));
    block();
    host.post (EngineCommand::takeStop());
    block();
    engine.pump();

    ASSERT_EQ (finished.size(), 2u);
    EXPECT_EQ (next->commands.size(), 1u);
    EXPECT_EQ (next->dropped, 0);
}

//==============================================================================
// A take replayed on a private core from its snapshot, with each command applied at its
// sample offset, sounds exactly as the live engine did.
TEST_F (AudioEngineTest, AReplayedTakeIsBitIdenticalToTheLiveOutput)
{
    auto beat = test::makeSineSource (6.0, 110.0, 0.6f);
    auto sample = test::makeSource (3.0, 48000.0, 2, [] (int i, int ch) {
        return 0.4f * (float) std::sin (0.013 * i * (ch + 1)) * (float) std::cos (0.0007 * i);
    });
    // Eight slices 0.3 s apart, each 0.25 long, with every third one flagged.
    auto map = std::make_shared<SliceMap>();
    for (int s = 0; s < 8; ++s)
        map->slices.push_back ({ s * 0.3, s * 0.3 + 0.25, 0.0f, (float) s - 3.0f, s % 3 == 0, 0 });

    store.set (ParamId::DeckAEcho, 0.4f);
    store.set (ParamId::DeckBVerb, 0.5f);
    postSource (0, beat);
    postSource (1, sample);
    engine.postWithResource (ResourceKind::SliceMap, map, EngineCommandType::SetSliceMap, 0);
    host.post (EngineCommand::setTempo (0, 96.0, 0.05));
    host.post (EngineCommand::setTempo (1, 96.0, 0.0));
    engine.setDeckPattern (1, test::makeStrokePattern (96.0, 3.0, 2.0, 0.5, 0.3, true));
    host.post (EngineCommand::transport (0, TransportOp::Play));
    // Twenty blocks and a pump before the take, so the snapshot captures a core that is already
    // playing with echo, verb, tempo and pattern set.
    for (int i = 0; i < 20; ++i)
        block();
    engine.pump();

    auto take = startTake();
    ASSERT_NE (take, nullptr);
    host.post (EngineCommand::patternPlay (1, true, true));

    std::vector<std::vector<float>> live (channels);
    for (int b = 0; b < 160; ++b)
    {
        // Spreads pads, parameter changes, platter scratching, pattern swaps, a queued event, a
        // nudge and a brake over the take. Blocks 31 to 34 move the platter by -0.01, 0, 0.01 and
        // 0.02.
        switch (b)
        {
            case 10: host.post (EngineCommand::slicerPad (2, true, 90)); break;
            case 14: store.set (ParamId::MixCrossfader, 0.3f); store.set (ParamId::DeckAFilter, -0.4f); break;
            case 20: host.post (EngineCommand::slicerPad (2, false, 0)); host.post (EngineCommand::slicerNoteOn (41, 70)); break;
            case 30: host.post (EngineCommand::platterTouch (0, true)); break;
            case 31: case 32: case 33: case 34: host.post (EngineCommand::platterMove (0, 0.01 * (b - 32))); break;
            case 40: host.post (EngineCommand::platterTouch (0, false)); break;
            case 50: engine.setDeckPattern (1, test::makeStrokePattern (96.0, 3.0, 1.0, 0.25, -0.2)); break;
            case 60: engine.queuePatternEvent (0, test::makeStrokePattern (96.0, 6.0, 2.0, 1.0, 0.4), 2.0, 0.0, 1.0f, true); break;
            case 90: host.post (EngineCommand::nudge (0, 0.02)); store.set (ParamId::FxVinyl, 0.7f); break;
            case 120: host.post (EngineCommand::transport (0, TransportOp::Brake)); break;
            default: break;
        }

        block();
        // Copies only the first blockSize samples, the part each block wrote.
        for (int ch = 0; ch < channels; ++ch)
            live[(size_t) ch].insert (live[(size_t) ch].end(), buffers[(size_t) ch].begin(), buffers[(size_t) ch].begin() + blockSize);
        engine.pump();
    }
    host.post (EngineCommand::takeStop());
    block();
    engine.pump();

    ASSERT_TRUE (take->finished);
    ASSERT_EQ (take->length, 160 * blockSize);
    // More than 15 commands guards against an almost empty take passing the comparison trivially.
    ASSERT_GT (take->commands.size(), 15u);
    EXPECT_EQ (take->dropped, 0);

    // The replay renders in its own block size, stopping at each command's offset.
    auto replay = std::make_unique<EngineCore>();
    *replay = *take->snapshot;
    std::vector<std::vector<float>> out (channels, std::vector<float> ((size_t) take->length));
    std::size_t next = 0;
    std::int64_t pos = 0;

    while (pos < take->length)
    {
        // Applies every command due at or before the current position before rendering from it.
        while (next < take->commands.size() && take->commands[next].sampleOffset <= pos)
            replay->apply (take->commands[next++]);

        // Renders at most 512 samples at a time and stops early at the next command's offset, so
        // each command lands on the exact sample where the live engine applied it.
        auto end = std::min<std::int64_t> (take->length, pos + 512);
        if (next < take->commands.size())
            end = std::min (end, take->commands[next].sampleOffset);

        float* chans[channels];
        for (int ch = 0; ch < channels; ++ch)
            chans[ch] = out[(size_t) ch].data() + pos;
        replay->render (chans, channels, (int) (end - pos));
        pos = end;
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        ASSERT_EQ (live[(size_t) ch].size(), out[(size_t) ch].size());
        for (std::size_t i = 0; i < out[(size_t) ch].size(); ++i)
            ASSERT_EQ (live[(size_t) ch][i], out[(size_t) ch][i]) << "channel " << ch << ", sample " << i;
    }
    float loudest = 0.0f;
    for (float v : live[0])
        loudest = std::max (loudest, std::abs (v));
    // Proves the compared output is not silence.
    EXPECT_GT (loudest, 0.05f);
}

//==============================================================================
// Producers on two threads, process() on an audio thread and the pump on this thread, with
// resources posted and superseded, full rings and takes. The engine core must only ever hold
// pointers to objects the AudioEngine still keeps, a take's snapshot and commands only objects
// the take keeps, and at the end every released object must be gone. Run it under
// ThreadSanitizer and AddressSanitizer as well.
class EngineStress
{
public:
    ParameterStore store;
    AudioEngine engine { store.valueData() };
    EngineHost& host = engine.host();
    // Weak pointers to every object handed to the engine, checked at the end to be freed unless a
    // take still needs them.
    std::vector<std::weak_ptr<const void>> posted;
    std::vector<std::shared_ptr<PerformanceTake>> takes;
    // A fixed seed makes the main thread's sequence of resources and takes repeat from run to run.
    std::mt19937 rng { 3 };

    EngineStress()
    {
        engine.onTakeFinished = [this] (std::shared_ptr<PerformanceTake> t) { takes.push_back (std::move (t)); };
    }

    static EngineCommand randomPlainCommand (std::mt19937& r)
    {
        // The low bit chooses the deck; the remainder then chooses one of twelve commands, none of
        // which carries a resource.
        const int deck = (int) (r() & 1);
        switch (r() % 12)
        {
            case 0:  return EngineCommand::transport (deck, (TransportOp) (r() % 8));
            case 1:  return EngineCommand::seek (deck, (r() % 100) * 0.01);
            case 2:  return EngineCommand::platterTouch (deck, (r() & 1) != 0);
            case 3:  return EngineCommand::platterMove (deck, ((int) (r() % 200) - 100) * 0.0005);
            case 4:  return EngineCommand::nudge (deck, ((int) (r() % 20) - 10) * 0.001);
            case 5:  return EngineCommand::patternPlay (deck, (r() & 1) != 0, (r() & 1) != 0);
            case 6:  return EngineCommand::slicerNoteOn ((std::uint8_t) (36 + r() % 10), (std::uint8_t) (r() % 128));
            case 7:  return EngineCommand::slicerNoteOff ((std::uint8_t) (36 + r() % 10));
            case 8:  return EngineCommand::slicerPad ((int) (r() % 10), (r() & 1) != 0, 100);
            case 9:  return EngineCommand::setTempo (deck, 80.0 + r() % 80, 0.0);
            case 10: return EngineCommand::clearPatternQueue (deck, (r() & 1) != 0);
            default: return EngineCommand::slicerAllOff();
        }
    }

    template <typename T>
    std::shared_ptr<const T> track (std::shared_ptr<const T> object)
    {
        posted.push_back (object);
        return object;
    }

    void postSomeResource()
    {
        const int deck = (int) (rng() & 1);
        // One post in ten clears the role with a null object instead of a new one.
        const bool clear = rng() % 10 == 0;
        switch (rng() % 4)
        {
            case 0:
                engine.postWithResource (deck == 0 ? ResourceKind::DeckASource : ResourceKind::DeckBSource,
                                         clear ? nullptr : track (test::makeSineSource (0.05 + 0.05 * (rng() % 4), 200.0 + rng() % 400)),
                                         EngineCommandType::SetDeckSource, deck);
                break;
            case 1:
                engine.setDeckPattern (deck, clear ? nullptr : track (test::makeStrokePattern (120.0, 0.5, 1.0, 0.25, 0.1)));
                break;
            case 2:
            {
                auto map = std::make_shared<SliceMap>();
                for (int i = 0; i < 10; ++i)
                    map->slices.push_back ({ i * 0.02, i * 0.02 + 0.015 });
                engine.postWithResource (ResourceKind::SliceMap, clear ? nullptr : track<SliceMap> (std::move (map)),
                                         EngineCommandType::SetSliceMap, 0);
                break;
            }
            default:
                engine.queuePatternEvent (deck, track (test::makeStrokePattern (120.0, 0.5, 0.5, 0.25, 0.05)),
                                          0.5, 0.0, 1.0f, (rng() & 1) != 0);
                break;
        }
    }

    void startOrStopATake (bool start)
    {
        // Starts only when no take is recording, and commits it only if the start command was
        // accepted.
        if (start && engine.recordingTake() == nullptr)
        {
            auto take = std::make_shared<PerformanceTake> (host.deviceSampleRate(), engine.currentResources());
            if (host.post (EngineCommand::takeStart (take->snapshotBuffer())))
                engine.setRecordingTake (take);
        }
        else if (! start && engine.recordingTake() != nullptr && ! engine.isStopRequested())
        {
            // Marks the stop as requested only if the post got through, so a refused stop is tried
            // again on a later call.
            engine.setStopRequested (host.post (EngineCommand::takeStop()));
        }
    }

    /** Holds the core lock (the audio thread's blocks go silent) and posts more than the
        command ring holds, so the ring refuses some, resources among them, and the next blocks
        fill the take ring. */
    void floodWhileTheAudioThreadWaits()
    {
        const ScopedSpinLock hold (host.coreLock());
        // 9000 posts are more than the command ring holds, so some are refused, and the four
        // resource posts after them may be refused too.
        for (int i = 0; i < 9000; ++i)
            host.post (randomPlainCommand (rng));
        for (int i = 0; i < 4; ++i)
            postSomeResource();
    }

    static std::vector<const void*> pointersIn (const EngineCore& core)
    {
        // Gathers every object pointer the core reads: the slicer's source and map and each deck's
        // source, pattern, running event and queued events. The queue is walked as a ring from
        // queueHead. Nulls are dropped so only real objects are checked.
        std::vector<const void*> found { core.slicer.source, core.slicer.sliceMap };
        for (const auto& d : core.decks)
        {
            found.push_back (d.source);
            found.push_back (d.pattern);
            if (d.eventRunning)
                found.push_back (d.runningEvent.pattern);
            for (int i = 0; i < d.queueCount; ++i)
                found.push_back (d.queue[(d.queueHead + i) % Deck::queueCapacity].pattern);
        }
        found.erase (std::remove (found.begin(), found.end(), nullptr), found.end());
        return found;
    }

    static bool keeps (const std::vector<std::shared_ptr<const void>>& objects, const void* p)
    {
        return std::any_of (objects.begin(), objects.end(), [p] (const auto& o) { return o.get() == p; });
    }

    /** Every object the live core reads is still kept by the engine. */
    void expectCoreReadsOnlyKeptObjects()
    {
        // The kept list is built before taking the lock, so the lock is held only while the core
        // is walked and the audio thread cannot change it meanwhile.
        std::vector<std::shared_ptr<const void>> kept;
        for (const auto& r : engine.retained())
            kept.push_back (r.object);

        const ScopedSpinLock hold (host.coreLock());
        for (const auto* p : pointersIn (host.core()))
            ASSERT_TRUE (keeps (kept, p)) << "the engine reads an object it no longer keeps";
    }

    /** Every object a finished take's snapshot or commands point to is kept by the take. */
    static void expectTakeKeepsWhatItReads (const PerformanceTake& take)
    {
        for (const auto* p : pointersIn (*take.snapshot))
            ASSERT_TRUE (keeps (take.keepAlive, p)) << "a take's snapshot reads an object it does not keep";
        for (const auto& c : take.commands)
        {
            if (c.pointer == nullptr)
                continue;
            ASSERT_TRUE (keeps (take.keepAlive, c.pointer)) << "a take's command points to an object it does not keep";
        }
    }
};

TEST (AudioEngineStress, ProducersAudioThreadAndPumpKeepEveryObjectExactlyAsLongAsNeeded)
{
    EngineStress s;
    std::atomic<bool> running { true };

    // The audio thread renders 256-sample stereo blocks about once per millisecond until told to
    // stop.
    std::thread audio ([&] {
        std::vector<float> left (256), right (256);
        float* outs[2] = { left.data(), right.data() };
        while (running.load (std::memory_order_relaxed))
        {
            s.host.process (outs, 2, 256);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));  // a device paces its blocks
        }
    });

    auto producer = [&] (unsigned seed) {
        std::mt19937 r (seed);
        while (running.load (std::memory_order_relaxed))
        {
            // Mostly a few commands, now and then a flood that fills the command ring.
            const int burst = r() % 2000 == 0 ? 9000 : 1 + (int) (r() % 8);
            for (int i = 0; i < burst; ++i)
                s.host.post (EngineStress::randomPlainCommand (r));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    };
    std::thread first (producer, 1u), second (producer, 2u);

    constexpr int iterations = 1500;
    for (int i = 0; i < iterations; ++i)
    {
        s.postSomeResource();
        if (s.rng() % 3 == 0)
            s.store.set (ParamId::MixCrossfader, ((int) (s.rng() % 21) - 10) * 0.1f);
        // Iterations 100 and 700 force a start and a stop, so at least one take is attempted
        // whatever the random draws.
        if (i == 100 || s.rng() % 150 == 0)
            s.startOrStopATake (true);
        if (i == 700 || s.rng() % 60 == 0)
            s.startOrStopATake (false);

        // Floods at iterations 125, 375, 625, 875, 1125 and 1375.
        if (i % 250 == 125)
            s.floodWhileTheAudioThreadWaits();

        s.engine.pump();
        s.expectCoreReadsOnlyKeptObjects();
        // An ASSERT in the helper only leaves the helper, so the loop checks for a fatal failure
        // and stops.
        if (testing::Test::HasFatalFailure())
            break;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    running = false;
    audio.join();
    first.join();
    second.join();

    // Quiet: the pump applies what is left, then every role is cleared and every queue emptied.
    s.host.deviceStopped();
    s.engine.pump();
    s.engine.pump();
    s.startOrStopATake (false);
    // Clears every source, pattern, queue and the slice map so no role still holds an object.
    for (int d = 0; d < 2; ++d)
    {
        ASSERT_TRUE (s.engine.postWithResource (d == 0 ? ResourceKind::DeckASource : ResourceKind::DeckBSource, nullptr,
                                                EngineCommandType::SetDeckSource, d));
        ASSERT_TRUE (s.engine.setDeckPattern (d, nullptr));
        ASSERT_TRUE (s.host.post (EngineCommand::clearPatternQueue (d, true)));
    }
    ASSERT_TRUE (s.engine.postWithResource (ResourceKind::SliceMap, nullptr, EngineCommandType::SetSliceMap, 0));
    s.engine.pump();
    s.engine.pump();

    // The floods must have made the ring refuse at least one command.
    EXPECT_GT (s.host.droppedCommands(), 0);
    EXPECT_EQ (s.engine.recordingTake(), nullptr);
    EXPECT_TRUE (s.engine.retained().empty());
    ASSERT_FALSE (s.takes.empty());
    for (const auto& take : s.takes)
    {
        EXPECT_TRUE (take->started && take->finished);
        EngineStress::expectTakeKeepsWhatItReads (*take);
    }

    // Only finished takes still hold objects; everything else has been freed.
    s.takes.clear();
    std::vector<std::shared_ptr<const void>> stillKept;
    if (s.engine.lastTake() != nullptr)
        stillKept = s.engine.lastTake()->keepAlive;
    // Any object still alive must be held by the last take, the only owner left once the takes
    // list is cleared.
    for (const auto& w : s.posted)
    {
        const auto p = w.lock();
        EXPECT_TRUE (p == nullptr || EngineStress::keeps (stillKept, p.get())) << "an object outlived every owner that needed it";
    }
}
} // namespace
} // namespace qv
