#include "engine/CommandRing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace qv
{
namespace
{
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
    CommandRing ring;
    for (int i = 0; i < (int) CommandRing::capacity; ++i)
        ASSERT_TRUE (ring.push (numbered (0, i))) << i;

    EXPECT_FALSE (ring.push (numbered (0, 99999)));
    EXPECT_EQ (ring.size(), CommandRing::capacity);

    // Take half, refill: the counters wrap past the end of the slots.
    EngineCommand c;
    for (int i = 0; i < 5000; ++i)
    {
        ASSERT_TRUE (ring.pop (c));
        ASSERT_EQ (c.index, i);
    }
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE (ring.push (numbered (0, 8192 + i)));
    EXPECT_FALSE (ring.push (numbered (0, 99999)));

    for (int i = 5000; i < 8192 + 5000; ++i)
    {
        ASSERT_TRUE (ring.pop (c));
        ASSERT_EQ (c.index, i);
    }
    EXPECT_FALSE (ring.pop (c));
}

TEST (TakeRing, KeepsTheLastSlotForTheCommandThatEndsATake)
{
    TakeRing ring;
    for (int i = 0; i < (int) TakeRing::capacity - 1; ++i)
        ASSERT_TRUE (ring.push (numbered (0, i)));

    EXPECT_FALSE (ring.push (numbered (0, -1)));
    EXPECT_TRUE (ring.pushFinal (EngineCommand::takeStop()));
    EXPECT_FALSE (ring.pushFinal (EngineCommand::takeStop()));

    EngineCommand c;
    for (int i = 0; i < (int) TakeRing::capacity - 1; ++i)
        ASSERT_TRUE (ring.pop (c));
    ASSERT_TRUE (ring.pop (c));
    EXPECT_EQ (c.type, EngineCommandType::TakeStop);
    EXPECT_FALSE (ring.pop (c));
}

TEST (CommandRing, ProducersOnSeveralThreadsLoseAndReorderNothing)
{
    constexpr int producers = 3;
    constexpr int perProducer = 40000;  // several times the ring, so producers meet a full ring
    CommandRing ring;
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
        ASSERT_EQ (c.amount, (double) c.index);
        ++next[c.deck];
        ++received;
    }

    for (auto& t : threads)
        t.join();
    EXPECT_FALSE (ring.pop (c));
}

TEST (SpinLock, OneTryFailsWhileHeldAndWaitersSerialise)
{
    SpinLock lock;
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
                const ScopedSpinLock hold (lock);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (counter, 3LL * perThread);
}

} // namespace
} // namespace qv
