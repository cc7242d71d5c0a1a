/*
 * Tests the engine's real-time plumbing: the bounded command ring that threads post into, the take
 * ring that records what a take applies, the spin lock, the CPU-load and peak-meter helpers, and
 * the denormal-flush scope. It then drives a whole EngineHost through its fixture, which owns a
 * ParameterStore whose values the host reads and four 256-frame output buffers. Each host test
 * posts commands, renders blocks with block(), and then reads what the host published, such as
 * tempo, deck state, meters, load and the commands drained from a take. Posting always comes
 * before the block that is meant to apply it.
 */
#include "engine/EngineHost.h"

#include "engine/EngineCore.h"
#include "engine/FlushDenormals.h"
#include "engine/ParameterStore.h"
#include "platform/Clock.h"
#include "support/AllocationCounter.h"
#include "support/EngineTestSources.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace qv
{
namespace
{
// Builds a command whose fields can be checked on the far side of a ring: the tests read the
// sequence back from index and from amount, and read the producer from deck. deck is a uint8_t, so
// the producer number must stay below 256.
EngineCommand numbered (std::int32_t producer, std::int32_t sequence)
{
    auto c = EngineCommand::slicerPad (sequence, true, 1);
    c.deck = (std::uint8_t) producer;
    c.amount = sequence;
    return c;
}

//==============================================================================
TEST (CommandRing, HoldsEverySlotThenRefusesAndKeepsOrderAcrossTheWrap)
{
    // The first pass fills every slot with indices 0 to capacity - 1, and each push must succeed.
    CommandRing ring;
    for (int i = 0; i < (int) CommandRing::capacity; ++i)
        ASSERT_TRUE (ring.push (numbered (0, i))) << i;

    // A push into a full ring fails and leaves the size at capacity, so the refused command is not
    // stored over an older one.
    EXPECT_FALSE (ring.push (numbered (0, 99999)));
    EXPECT_EQ (ring.size(), CommandRing::capacity);

    // Take half, refill: the counters wrap past the end of the slots.
    EngineCommand c;
    for (int i = 0; i < 5000; ++i)
    {
        ASSERT_TRUE (ring.pop (c));
        ASSERT_EQ (c.index, i);
    }
    // The refill numbering starts at 8192 so that the later pops run on without a gap from the
    // first fill. This assumes a capacity of 8192, and after 5000 pops exactly 5000 slots are free
    // again.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE (ring.push (numbered (0, 8192 + i)));
    EXPECT_FALSE (ring.push (numbered (0, 99999)));

    // The 5000 to 13191 sweep proves FIFO order across the point where the counters pass the end
    // of the slot array.
    for (int i = 5000; i < 8192 + 5000; ++i)
    {
        ASSERT_TRUE (ring.pop (c));
        ASSERT_EQ (c.index, i);
    }
    EXPECT_FALSE (ring.pop (c));
}

TEST (TakeRing, KeepsTheLastSlotForTheCommandThatEndsATake)
{
    // Plain push stops one short of capacity, so a take always has room for the command that ends
    // it.
    TakeRing ring;
    for (int i = 0; i < (int) TakeRing::capacity - 1; ++i)
        ASSERT_TRUE (ring.push (numbered (0, i)));

    EXPECT_FALSE (ring.push (numbered (0, -1)));
    // pushFinal may take the reserved last slot, but only once: a second call finds the ring
    // completely full.
    EXPECT_TRUE (ring.pushFinal (EngineCommand::takeStop()));
    EXPECT_FALSE (ring.pushFinal (EngineCommand::takeStop()));

    EngineCommand c;
    for (int i = 0; i < (int) TakeRing::capacity - 1; ++i)
        ASSERT_TRUE (ring.pop (c));
    // The stop comes out after all ordinary commands, in the order pushed.
    ASSERT_TRUE (ring.pop (c));
    EXPECT_EQ (c.type, EngineCommandType::TakeStop);
    EXPECT_FALSE (ring.pop (c));
}

TEST (CommandRing, ProducersOnSeveralThreadsLoseAndReorderNothing)
{
    constexpr int producers = 3;
    constexpr int perProducer = 40000;  // several times the ring, so producers meet a full ring
    CommandRing ring;
    // All producers wait on this flag so they start together and contend for the ring from the
    // first push.
    std::atomic<bool> go { false };

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p] {
            while (! go.load())
                std::this_thread::yield();
            for (int i = 0; i < perProducer; ++i)
                while (! ring.push (numbered (p, i)))
                    std::this_thread::yield();
        });

    // Holds, for each producer, the next sequence number expected: order is only guaranteed within
    // one producer, not across producers.
    std::array<int, producers> next {};
    int received = 0;
    go = true;
    EngineCommand c;

    while (received < producers * perProducer)
    {
        if (! ring.pop (c))
        {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT (c.deck, producers);
        ASSERT_EQ (c.index, next[c.deck]) << "producer " << (int) c.deck;
        // amount was set from the same sequence as index, so a mismatch would show a command whose
        // fields were torn between two pushes.
        ASSERT_EQ (c.amount, (double) c.index);
        ++next[c.deck];
        ++received;
    }

    for (auto& t : threads)
        t.join();
    // After every producer has joined and all 120000 commands were counted, nothing extra may
    // remain.
    EXPECT_FALSE (ring.pop (c));
}

TEST (SpinLock, OneTryFailsWhileHeldAndWaitersSerialise)
{
    SpinLock lock;
    // tryEnter on a held lock fails at once instead of waiting, even from the thread that holds
    // it.
    ASSERT_TRUE (lock.tryEnter());
    EXPECT_FALSE (lock.tryEnter());
    lock.exit();
    EXPECT_FALSE (lock.isHeld());

    // A plain counter changed only under the lock: any lost update shows a broken lock.
    long long counter = 0;
    constexpr int perThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < perThread; ++i)
            {
                // The scoped guard enters the lock for one increment and exits at the end of the
                // loop body.
                const ScopedSpinLock hold (lock);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (counter, 3LL * perThread);
}

//==============================================================================
TEST (CpuLoad, FollowsEachBlockAndIgnoresBlocksItCannotMeasure)
{
    // One block fed to nextCpuLoad: the load before, the measured time in seconds, the frame count
    // and rate, and the expected smoothed value and peak after.
    struct Case
    {
        const char* what;
        CpuLoad before;
        double elapsed;
        int samples;
        double rate;
        float smoothed, peak;
    };

    // The last four cases have inputs the load cannot be derived from: zero or negative frames, an
    // unmeasured time, or a NaN rate. Each must return the previous load untouched.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Load is elapsed time over block length. For 48 frames at 48 kHz, 0.001 s over 0.001 s gives
    // 1.0, so smoothed is 0 + (1 - 0) x 0.05 = 0.05 and peak is 1.0. For 96 frames, 0.0005 s over
    // 0.002 s gives 0.25, so smoothed is 0.5 - 0.25 x 0.05 = 0.4875 and the peak decays to 0.8 x
    // 0.998 = 0.7984.
    const Case cases[] = {
        { "a full block from rest", { 0.0f, 0.0f }, 0.001, 48, 48000.0, 0.05f, 1.0f },
        { "a quarter load under a decaying peak", { 0.5f, 0.8f }, 0.0005, 96, 48000.0, 0.4875f, 0.7984f },
        { "a rate of 0 counts as 1 Hz", { 0.2f, 0.1f }, 0.002, 64, 0.0, 0.19000156f, 0.0998f },
        { "an empty block", { 0.3f, 0.6f }, 0.00001, 0, 48000.0, 0.3f, 0.6f },
        { "a negative length", { 0.3f, 0.6f }, 0.00001, -8, 48000.0, 0.3f, 0.6f },
        { "an unmeasured time", { 0.3f, 0.6f }, nan, 256, 48000.0, 0.3f, 0.6f },
        { "a NaN rate", { 0.3f, 0.6f }, 0.001, 256, nan, 0.3f, 0.6f },
    };

    // Third case: 64 frames at 1 Hz last 64 s, so the load is 0.002 / 64 = 0.00003125 and smoothed
    // is 0.2 + (0.00003125 - 0.2) x 0.05 = 0.19000156, while the peak decays to 0.1 x 0.998.
    for (const auto& c : cases)
    {
        const auto after = nextCpuLoad (c.before, c.elapsed, c.samples, c.rate);
        EXPECT_NEAR (after.smoothed, c.smoothed, 1e-6f) << c.what;
        EXPECT_NEAR (after.peak, c.peak, 1e-6f) << c.what;
    }
}

TEST (CpuLoad, AnEmptyBlockBetweenRealOnesLeavesTheLoadFinite)
{
    // A default CpuLoad starts from zero; the zero-frame block between the two real ones must be
    // skipped rather than divide by zero.
    CpuLoad load;
    load = nextCpuLoad (load, 0.001, 96, 48000.0);
    load = nextCpuLoad (load, 0.0, 0, 48000.0);
    load = nextCpuLoad (load, 0.001, 96, 48000.0);

    EXPECT_TRUE (std::isfinite (load.smoothed));
    EXPECT_TRUE (std::isfinite (load.peak));
    EXPECT_NEAR (load.smoothed, 0.04875f, 1e-6f);  // 0.025, then 0.025 + (0.5 - 0.025) x 0.05
}

TEST (Peaks, RiseOnlyUntilTakenThenStartFromZero)
{
    std::atomic<float> peak { 0.0f };
    // raisePeak only ever replaces the stored value with a larger one, so 0.5 after 0.75 leaves
    // 0.75.
    raisePeak (peak, 0.25f);
    raisePeak (peak, 0.75f);
    raisePeak (peak, 0.5f);
    EXPECT_EQ (takePeak (peak), 0.75f);
    // takePeak returns the held peak and resets it to zero, so a second take with nothing raised
    // in between gives 0.
    EXPECT_EQ (takePeak (peak), 0.0f);
    raisePeak (peak, 0.125f);
    EXPECT_EQ (peak.load(), 0.125f);
}

TEST (FlushDenormalsScope, FlushesDenormalsInsideAndRestoresAfter)
{
    // volatile forces each multiplication to happen at run time, under the floating-point mode the
    // scope sets, instead of being folded by the compiler.
    volatile float tiny = 1.0e-38f;        // just under the smallest normal number times 1.2
    volatile float factor = 0.5e-3f;
    volatile float denormal = 5.0e-42f;    // a denormal input

    {
        const FlushDenormalsScope scope;
        // 1e-38 x 0.5e-3 is about 5e-42, below the normal range, so the flushed result is exactly
        // zero; the second check shows denormal inputs are read as zero too.
        EXPECT_EQ (tiny * factor, 0.0f);
        EXPECT_EQ (denormal * 1.0f, 0.0f);
    }

    // Leaving the scope restores the earlier mode, so the same products are denormal again and
    // nonzero.
    EXPECT_NE (tiny * factor, 0.0f);
    EXPECT_NE (denormal * 1.0f, 0.0f);
}

//==============================================================================
class EngineHostTest : public ::testing::Test
{
protected:
    static constexpr int channels = 4;
    static constexpr int blockSize = 256;

    // store is declared before host so it is constructed first; host is built from
    // store.valueData() and reads parameters through it.
    ParameterStore store;
    EngineHost host { store.valueData() };
    std::array<std::vector<float>, channels> buffers;
    // Raw channel pointers into buffers, in the form process() expects; tests copy and edit this
    // array to hand the host a null channel.
    std::array<float*, channels> outputs {};

    EngineHostTest()
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            buffers[(size_t) ch].assign (blockSize, 0.0f);
            outputs[(size_t) ch] = buffers[(size_t) ch].data();
        }
    }

    // Renders n frames of all four channels, 256 by default; n of 0 applies queued commands
    // without advancing audio.
    void block (int n = blockSize)  { host.process (outputs.data(), channels, n); }

    // Moves every command recorded so far by the current or last take out of the host, in recorded
    // order.
    std::vector<EngineCommand> drained()
    {
        std::vector<EngineCommand> list;
        host.drainRecorded (list);
        return list;
    }

    // A tempo change for deck 0, used as a cheap command whose effect can be read back from
    // core().echoTempo[0].
    static EngineCommand tempo (double bpm)  { return EngineCommand::setTempo (0, bpm, 0.0); }
};

/** A clock that moves on by a millisecond each time it is read. */
struct SteppingClock final : platform::ClockSource
{
    // Each read advances the clock by one millisecond in nanosecond ticks, so timings in the host
    // are exact and deterministic.
    std::int64_t ticks() const noexcept override          { return now += 1'000'000; }
    std::int64_t ticksPerSecond() const noexcept override { return 1'000'000'000; }
    // Goes through ticks(), so asking for milliseconds also moves the clock on by 1 ms.
    double milliseconds() const noexcept override         { return (double) ticks() / 1.0e6; }

    mutable std::int64_t now = 0;
};

TEST_F (EngineHostTest, LoadAndCallbackTimeComeFromThePlatformClock)
{
    SteppingClock clock;
    const platform::ScopedClockOverride useClock (clock);
    // Sets the rate the expected load is computed against: 240 frames at 48 kHz last 5 ms.
    host.prepareForDevice (48000.0);

    // Each block reads the clock before and after its work: 1 ms for 240 frames (5 ms) is 0.2.
    block (240);
    // The peak follows the block's own load at once, while the smoothed load moves only 5 percent
    // of the way from zero.
    EXPECT_FLOAT_EQ (host.peakLoad(), 0.2f);
    EXPECT_FLOAT_EQ (host.cpuLoad(), 0.2f * 0.05f);
    // The callback time is the second clock read of the block, 2 ms; the next block's reads are at
    // 3 and 4 ms.
    EXPECT_EQ (host.lastCallbackTime(), 2.0);

    block (240);
    EXPECT_EQ (host.lastCallbackTime(), 4.0);
    // Second block: smoothed moves from 0.01 by 5 percent of the gap to 0.2.
    EXPECT_FLOAT_EQ (host.cpuLoad(), 0.01f + (0.2f - 0.01f) * 0.05f);
}

TEST_F (EngineHostTest, RefusesTheCommandAfterAFullRingAndTakesMoreAfterOneBlock)
{
    // Fills the host's command ring to its capacity of 8192 with distinct tempos so the last
    // applied one can be identified.
    for (int i = 0; i < 8192; ++i)
        ASSERT_TRUE (host.post (tempo (20.0 + i * 0.04))) << i;

    // The refused post is counted once in droppedCommands.
    EXPECT_FALSE (host.post (tempo (399.0)));
    EXPECT_EQ (host.droppedCommands(), 1);

    block();
    // One block applies 4096 commands, the rest wait.
    EXPECT_DOUBLE_EQ (host.core().echoTempo[0], 20.0 + 4095 * 0.04);
    EXPECT_TRUE (host.post (tempo (399.0)));

    // The second block applies the 4096 older commands still queued; only the third reaches 399,
    // showing order is kept across blocks.
    block();
    block();
    EXPECT_DOUBLE_EQ (host.core().echoTempo[0], 399.0);
    EXPECT_EQ (host.droppedCommands(), 1);
}

TEST_F (EngineHostTest, FirstBlockSendsEveryEngineParameterThenOnlyTheChangedOnes)
{
    // Sets every parameter, engine or not, so the first block can be checked for copying only the
    // engine rows.
    int engineRows = 0;
    for (int i = 0; i < paramCount; ++i)
    {
        const auto& info = paramInfo ((ParamId) i);
        engineRows += info.engine ? 1 : 0;
        store.setNormalised (info.id, 0.37f);
    }
    ASSERT_EQ (engineRows, 66);

    block();
    for (int i = 0; i < paramCount; ++i)
    {
        const auto& info = paramInfo ((ParamId) i);
        // Rows not marked engine must keep their default in the core even though the store holds a
        // new value.
        const float expected = info.engine ? store.get (info.id) : info.defaultValue;
        EXPECT_EQ (host.core().parameters[i], expected) << info.idText;
    }

    // Within a take, the next block carries exactly the parameters changed since, in order.
    auto snapshot = std::make_unique<EngineCore>();
    // Changed parameters are only recorded inside a take, so one is started before the changes are
    // made.
    ASSERT_TRUE (host.post (EngineCommand::takeStart (snapshot.get())));
    block();
    store.set (ParamId::MixCrossfader, 0.5f);
    store.set (ParamId::DeckAPitch, -0.25f);
    store.set (ParamId::GenSpeed, store.get (ParamId::GenSpeed) == 1.0f ? 0.5f : 1.0f);  // not an engine row
    // This block sends only the two engine rows changed since the previous block, and records
    // them.
    block();

    const auto recorded = drained();
    ASSERT_EQ (recorded.size(), 3u);
    EXPECT_EQ (recorded[0].type, EngineCommandType::TakeStart);
    // DeckAPitch comes before MixCrossfader even though it was set second, so recorded changes
    // follow parameter order, not the order of the set() calls.
    EXPECT_EQ (recorded[1].index, paramIndex (ParamId::DeckAPitch));
    EXPECT_EQ (recorded[1].value, -0.25f);
    EXPECT_EQ (recorded[2].index, paramIndex (ParamId::MixCrossfader));
    // Offsets count from the take start: the change is applied at the start of the take's second
    // block, 256 frames in.
    EXPECT_EQ (recorded[2].sampleOffset, blockSize);
}

TEST_F (EngineHostTest, BusyCoreLockGivesSilenceOnEveryChannelAndAppliesNothing)
{
    block();
    ASSERT_TRUE (host.post (tempo (90.0)));
    for (auto& b : buffers)
        std::fill (b.begin(), b.end(), 1.0f);

    // Holding the core lock from the test thread makes the next process() find it busy.
    ASSERT_TRUE (host.coreLock().tryEnter());
    auto withGap = outputs;
    // A null channel pointer must be skipped, not written.
    withGap[1] = nullptr;
    host.process (withGap.data(), channels, blockSize);
    host.coreLock().exit();

    for (int ch : { 0, 2, 3 })
        for (float v : buffers[(size_t) ch])
            ASSERT_EQ (v, 0.0f) << "channel " << ch;
    // The null channel's buffer keeps its 1.0 fill, proving nothing was written through it.
    EXPECT_EQ (buffers[1][0], 1.0f);
    // The busy block still counts as a callback.
    EXPECT_EQ (host.callbackCount(), 1);
    // The queued tempo was not applied while the core was busy; 120 is the tempo the core holds
    // before any change.
    EXPECT_DOUBLE_EQ (host.core().echoTempo[0], 120.0);

    block();
    EXPECT_DOUBLE_EQ (host.core().echoTempo[0], 90.0);
    EXPECT_EQ (host.callbackCount(), 2);
}

TEST_F (EngineHostTest, TakeCommandsThatCannotApplyChangeNothing)
{
    auto first = std::make_unique<EngineCore>();
    auto second = std::make_unique<EngineCore>();
    // A sentinel that would be overwritten if the host copied its core into this snapshot.
    second->sampleCounter = -77;

    // A stop without a running take, and a start without a snapshot, are both ignored and record
    // nothing.
    host.post (EngineCommand::takeStop());        // no take
    host.post (EngineCommand::takeStart (nullptr));
    block();
    EXPECT_FALSE (host.isRecording());
    EXPECT_TRUE (drained().empty());

    host.post (EngineCommand::takeStart (first.get()));
    // A second start during a take is ignored: it neither restarts the take nor copies into its
    // snapshot.
    host.post (EngineCommand::takeStart (second.get()));  // while recording
    block();
    EXPECT_TRUE (host.isRecording());
    EXPECT_EQ (second->sampleCounter, -77);

    const auto recorded = drained();
    ASSERT_EQ (recorded.size(), 1u);
    EXPECT_EQ (recorded[0].pointer, first.get());
}

TEST_F (EngineHostTest, TakeStartCopiesTheCoreAndCommandsCarryTheirOffsets)
{
    const auto source = test::makeSineSource (4.0);
    host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, 0, source.get(), 1));
    host.post (EngineCommand::transport (0, TransportOp::Play));
    for (int i = 0; i < 10; ++i)
        block();

    // The deck state after ten blocks of play, which the snapshot taken next must match exactly.
    const double position = host.deck (0).position.load();
    const double velocity = host.deck (0).velocity.load();
    ASSERT_GT (position, 0.0);

    auto snapshot = std::make_unique<EngineCore>();
    host.post (EngineCommand::takeStart (snapshot.get()));
    // Posted in the same block as the start, so it is applied after the copy and recorded at
    // offset 0.
    host.post (EngineCommand::nudge (0, 0.01));
    block();
    block();
    host.post (EngineCommand::platterTouch (0, true));
    block();
    host.post (EngineCommand::takeStop());
    block();

    // The copy is taken before the take's first block renders: ten blocks of 256 give 2560
    // samples.
    EXPECT_EQ (snapshot->sampleCounter, 10 * blockSize);
    EXPECT_EQ (snapshot->decks[0].position, position);
    EXPECT_EQ (snapshot->decks[0].velocity, velocity);
    EXPECT_EQ (snapshot->decks[0].source, source.get());
    EXPECT_EQ (snapshot->decks[0].nudgePending, 0.0);  // the nudge came after the copy

    const auto recorded = drained();
    ASSERT_EQ (recorded.size(), 4u);
    EXPECT_EQ (recorded[0].type, EngineCommandType::TakeStart);
    EXPECT_EQ (recorded[1].type, EngineCommandType::Nudge);
    EXPECT_EQ (recorded[1].sampleOffset, 0);
    EXPECT_EQ (recorded[2].type, EngineCommandType::PlatterTouch);
    // The touch is applied at the start of the take's third block, after two blocks of 256 frames,
    // so its offset is 512.
    EXPECT_EQ (recorded[2].sampleOffset, 2 * blockSize);
    EXPECT_EQ (recorded[3].type, EngineCommandType::TakeStop);
    EXPECT_EQ (recorded[3].sampleOffset, 3 * blockSize);
    EXPECT_FALSE (host.isRecording());
    // The take's length is the offset of its stop, three blocks or 768 frames.
    EXPECT_EQ (host.takeLength(), 3 * blockSize);
}

TEST_F (EngineHostTest, AFullTakeRingCountsItsLossesAndStillEndsTheTake)
{
    auto snapshot = std::make_unique<EngineCore>();
    host.post (EngineCommand::takeStart (snapshot.get()));
    block();

    // Nine full blocks of commands are applied, more than the take ring can hold, so most are lost
    // from the recording.
    constexpr int batches = 9;
    for (int b = 0; b < batches; ++b)
    {
        for (int i = 0; i < EngineHost::maxCommandsPerBlock; ++i)
            ASSERT_TRUE (host.post (tempo (60.0 + i * 0.01)));
        block();
    }
    host.post (EngineCommand::takeStop());
    block();

    // The ring holds the start, then commands until one slot is left, then the stop.
    const int applied = batches * EngineHost::maxCommandsPerBlock;
    // Start and stop take two slots, so capacity - 2 of the applied commands are kept; the rest
    // are counted as dropped.
    const int kept = (int) TakeRing::capacity - 2;
    const auto recorded = drained();
    ASSERT_EQ (recorded.size(), TakeRing::capacity);
    EXPECT_EQ (recorded.front().type, EngineCommandType::TakeStart);
    EXPECT_EQ (recorded.back().type, EngineCommandType::TakeStop);
    // The start is applied at offset 0, then nine blocks render before the stop, which is applied
    // at the start of the tenth, so the stop lands at 10 x 256.
    EXPECT_EQ (recorded.back().sampleOffset, (batches + 1) * blockSize);
    // The commands lost from the take are added to droppedCommands as well as to the take's own
    // count.
    EXPECT_EQ (host.lastTakeDropped(), applied - kept);
    EXPECT_EQ (host.droppedCommands(), applied - kept);

    // The next take counts only its own losses.
    host.post (EngineCommand::takeStart (snapshot.get()));
    host.post (tempo (100.0));
    host.post (EngineCommand::takeStop());
    block();
    // Start, tempo and stop are all applied in one block; the take's drop count resets to 0 while
    // the host-wide total stays as it was.
    EXPECT_EQ (drained().size(), 3u);
    EXPECT_EQ (host.lastTakeDropped(), 0);
    EXPECT_EQ (host.droppedCommands(), applied - kept);
}

// The message thread ends a take by its length as soon as it has drained the take's start, so
// from then on the published length must be the new take's, never the one the last take ended
// with. Takes of 32 samples follow each other; the message thread checks the length the moment
// it meets each start, before the audio side renders the take's first block, while a view reads
// the length as well. The wrong order is a narrow window, so this runs many takes.
TEST_F (EngineHostTest, ATakeStartIsHandedOverOnlyWithTheLengthStartedAgain)
{
    // Many short takes in a row, since a stale length shows only when the threads interleave in
    // one narrow order.
    constexpr int takes = 20000;
    auto snapshot = std::make_unique<EngineCore>();
    std::atomic<int> checked { 0 };
    std::atomic<int> stale { 0 };
    std::atomic<bool> finished { false };

    std::thread messageThread ([&] {
        std::vector<EngineCommand> list;
        list.reserve (TakeRing::capacity);
        // Drains continuously and checks each take start the moment it appears, as the message
        // thread does in the program.
        while (checked.load (std::memory_order_relaxed) < takes)
        {
            list.clear();
            host.drainRecorded (list);
            for (const auto& c : list)
            {
                if (c.type != EngineCommandType::TakeStart)
                    continue;
                // By the time a start is drained, the take's length must already be 0; 32 would be
                // the last take's length.
                if (host.takeLength() != 0)
                    stale.fetch_add (1, std::memory_order_relaxed);
                checked.fetch_add (1, std::memory_order_release);
            }
        }
    });
    // A third reader of takeLength during the handover; its sum only has to stay non-negative.
    std::thread view ([&] {
        std::int64_t sum = 0;
        while (! finished.load (std::memory_order_relaxed))
            sum += host.takeLength();
        EXPECT_GE (sum, 0);
    });

    // Bounded in time as well, for machines with few cores.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    // The loop stops early on the first stale read or at the deadline.
    for (int t = 1; t <= takes && stale.load (std::memory_order_relaxed) == 0
                    && std::chrono::steady_clock::now() < deadline; ++t)
    {
        host.post (EngineCommand::takeStart (snapshot.get()));
        // A zero-frame block applies the start without rendering, so the take's length stays 0
        // until the message thread has checked it.
        block (0);
        while (checked.load (std::memory_order_acquire) < t)
            std::this_thread::yield();
        // Only after the check do 32 frames render, giving the take a nonzero length for the next
        // start to reset.
        block (32);
        host.post (EngineCommand::takeStop());
        block (0);
    }

    // Releases the message thread's loop even when the deadline or a stale read ended the takes
    // before 20000.
    checked.store (takes, std::memory_order_relaxed);
    finished = true;
    messageThread.join();
    view.join();
    EXPECT_EQ (stale.load(), 0) << "a take start was read with the last take's length";
}

TEST_F (EngineHostTest, PublishedMetersKeepTheHighestPeakOfAllBlocksUntilTaken)
{
    const auto source = test::makeSineSource (4.0, 440.0, 0.5f);

    // Two hosts driven alike: one read after every block, one read once at the end.
    ParameterStore otherStore;
    // A second host with its own store, fed the same commands and block sizes as the fixture's
    // host.
    EngineHost other { otherStore.valueData() };
    float highest[3] = {};

    // Applies the same change to both hosts, passing each its own store.
    auto both = [&] (auto&& change) { change (host, store); change (other, otherStore); };
    both ([&] (EngineHost& h, ParameterStore&) {
        h.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, 0, source.get(), 1));
        h.post (EngineCommand::transport (0, TransportOp::Play));
    });

    for (int i = 0; i < 24; ++i)
    {
        // Halfway through, deck A's level is set to 0 on both hosts, so the later blocks are
        // quieter than the highest peak.
        if (i == 12)
            both ([] (EngineHost&, ParameterStore& s) { s.set (ParamId::DeckALevel, 0.0f); });

        block();
        // Renders into the same buffers after the fixture's host; neither host reads these buffers
        // back.
        other.process (outputs.data(), channels, blockSize);
        // Taking the meters after each block yields that block's peak, since each take resets the
        // value to zero.
        highest[0] = std::max (highest[0], other.takeMasterMeterLeft());
        highest[1] = std::max (highest[1], other.takeDeckMeterLeft (0));
        highest[2] = std::max (highest[2], other.takeDeckMeterRight (0));
    }

    ASSERT_GT (highest[0], 0.1f);
    // The fixture's host is never taken from during the loop, so it must hold the highest value
    // across all 24 blocks.
    EXPECT_EQ (host.takeMasterMeterLeft(), highest[0]);
    EXPECT_EQ (host.takeDeckMeterLeft (0), highest[1]);
    EXPECT_EQ (host.takeDeckMeterRight (0), highest[2]);
    // Deck 1 was never given a source, so its meter stays at zero.
    EXPECT_EQ (host.takeDeckMeterLeft (1), 0.0f);

    block();  // the fader is closed by now
    // The take above reset the peak, so this reading comes from the one new block alone.
    EXPECT_LT (host.takeMasterMeterLeft(), 1.0e-3f);
}

TEST_F (EngineHostTest, PublishesDecksAndSlicerVoicesAfterEachBlock)
{
    const auto source = test::makeSineSource (4.0);
    auto map = std::make_shared<SliceMap>();
    // 70 slices of 40 ms every 50 ms; pad 65 lies past the first 64, in the second word of the
    // active-slice mask.
    for (int s = 0; s < 70; ++s)
        map->slices.push_back ({ s * 0.05, s * 0.05 + 0.04 });
    // Enables polyphony so the two pads get their own voices, voice 0 and voice 1.
    store.set (ParamId::SlicerPoly, 1.0f);

    host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, 0, source.get(), 1));
    host.post (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, map.get(), 2));
    host.post (EngineCommand::transport (0, TransportOp::Play));
    host.post (EngineCommand::slicerPad (2, true, 100));
    host.post (EngineCommand::slicerPad (65, true, 100));
    block();

    EXPECT_TRUE (host.deck (0).hasSource.load());
    EXPECT_FALSE (host.deck (1).hasSource.load());
    EXPECT_TRUE (host.deck (0).playing.load());
    EXPECT_EQ (host.sampleCounter(), blockSize);
    // Resource ids 1 and 2 were both applied in the block, and none are waiting.
    EXPECT_EQ (host.highestAppliedResourceId(), 2u);
    EXPECT_EQ (host.oldestQueuedResourceId(), EngineHost::noQueuedResource);
    EXPECT_EQ (host.activeSlices (0), std::uint64_t { 1 } << 2);
    // Slice 65 is bit 65 - 64 = 1 of word 1.
    EXPECT_EQ (host.activeSlices (1), std::uint64_t { 1 } << 1);
    EXPECT_EQ (host.voiceSlice (0), 2);
    EXPECT_EQ (host.voiceSlice (1), 65);
    EXPECT_EQ (host.voiceSlice (2), -1);
    // Slice 2 starts at 2 x 0.05 = 0.1 s, and the voice has played one block of 256 frames at 48
    // kHz.
    EXPECT_NEAR (host.voicePosition (0), 0.1 + blockSize / 48000.0, 1.0e-9);

    for (int i = 0; i < 10; ++i)
        block();
    EXPECT_GT (host.deck (0).position.load(), 0.0);
    // Eleven blocks of 256 frames are about 59 ms, longer than the 40 ms slice.
    EXPECT_EQ (host.voiceSlice (0), -1);  // a 40 ms slice has played out
    EXPECT_EQ (host.activeSlices (0), 0u);
    EXPECT_EQ (host.callbackCount(), 11);
    EXPECT_GT (host.cpuLoad(), 0.0f);
    EXPECT_GE (host.peakLoad(), host.cpuLoad());
    EXPECT_GT (host.lastCallbackTime(), 0.0);

    host.deviceStopped();
    // deviceStopped clears the callback time, so nothing reads an old callback time as recent.
    EXPECT_EQ (host.lastCallbackTime(), 0.0);
}

TEST_F (EngineHostTest, DeviceStartPreparesTheCoreForItsRate)
{
    // 48 kHz is what a host reports before any device has prepared it.
    EXPECT_EQ (host.deviceSampleRate(), 48000.0);
    host.prepareForDevice (96000.0);
    EXPECT_EQ (host.core().sampleRate, 96000.0);
    EXPECT_EQ (host.deviceSampleRate(), 96000.0);
    EXPECT_EQ (host.sampleRate(), 96000.0);

    // A rate of 0 is not used; the host falls back to 48 kHz.
    host.prepareForDevice (0.0);
    EXPECT_EQ (host.sampleRate(), 48000.0);
}

TEST_F (EngineHostTest, ProcessAllocatesNothingTakeStartIncluded)
{
    const auto source = test::makeSineSource (4.0);
    const auto pattern = test::makeStrokePattern (120.0, 4.0);
    auto snapshot = std::make_unique<EngineCore>();
    std::vector<EngineCommand> recorded;
    // Reserving the full take capacity lets drainRecorded fill the vector without growing it.
    recorded.reserve (TakeRing::capacity);
    // One block is rendered before counting starts, so only the blocks after it are measured.
    block();

    // From here on, every allocation by this thread, the host included, is counted and must total
    // zero.
    const test::AllocationCounter allocations;
    host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, 0, source.get(), 1));
    host.post (EngineCommand::withResource (EngineCommandType::SetDeckPattern, 1, pattern.get(), 2));
    host.post (EngineCommand::withResource (EngineCommandType::SetDeckSource, 1, source.get(), 3));
    host.post (EngineCommand::transport (0, TransportOp::Play));
    block();
    host.post (EngineCommand::takeStart (snapshot.get()));
    host.post (EngineCommand::patternPlay (1, true, true));
    block();
    store.set (ParamId::FxReturn, 0.9f);
    host.post (EngineCommand::platterMove (0, 0.02));
    host.post (EngineCommand::takeStop());
    // A zero-frame block applies the stop; the last block then renders after the take has ended.
    block (0);
    block();
    host.drainRecorded (recorded);

    EXPECT_EQ (allocations.count(), 0);
    // Start, pattern play, the FxReturn change, the platter move and the stop: five recorded
    // commands.
    EXPECT_EQ (recorded.size(), 5u);
}
} // namespace
} // namespace qv
