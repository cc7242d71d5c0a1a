/*
 * Tests of Worker, a background thread that runs one work function given a Worker::Handle, and of
 * the Liveness and unfinished-worker helpers around it. Each test starts work with start, drives
 * it from the test thread with requestStop, changeWork, waitUntilEnded and shutdown, and checks
 * the process's threads by name through the support helpers. A shutdown that runs out of time
 * leaves the thread listed by unfinishedWorkers, to be joined later by joinUnfinishedWorkers.
 * Results travel to the message thread through post and arrive only while the owner is still
 * alive.
 */
#include "platform/Worker.h"

#include "platform/UnfinishedWorkers.h"
#include "support/MessagePump.h"
#include "support/ProcessThreads.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <vector>

namespace qv::platform
{
namespace
{
using test::pumpFor;
using test::pumpUntil;
using test::threadsNamed;
using test::threadsNamedAfterJoin;

TEST (Worker, RunsItsWorkOnceOnAThreadOfItsNameAndLetsGoOfItBeforeItsEnd)
{
    // Linux keeps thread names to 15 bytes plus the terminator, so the third name is expected cut
    // to its first 15 bytes, trailing space included.
    struct Case { const char* name; const char* kept; };
    const Case cases[] = {
        { "orvek test", "orvek test" },
        { "fifteen bytes!!", "fifteen bytes!!" },
        { "a name of more than fifteen bytes", "a name of more " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // held is moved into the work's closure and watch observes it, so the check at
        // waitUntilEnded shows whether the closure was destroyed before the end was reported.
        auto held = std::make_shared<int> (0);
        std::atomic<int> runs { 0 };
        juce::String seenName;
        std::atomic<bool> otherThread { false };
        const auto owner = std::this_thread::get_id();
        const std::weak_ptr<int> watch = held;

        {
            Worker worker;
            EXPECT_TRUE (worker.hasEnded()) << "a worker not started has no work under way";
            ASSERT_TRUE (worker.start (c.name, [held = std::move (held), &runs, &seenName, &otherThread, owner] (const Worker::Handle&)
            {
                // 32 bytes is more than the 16-byte limit pthread_getname_np needs.
                char name[32] {};
                pthread_getname_np (pthread_self(), name, sizeof (name));
                seenName = name;
                otherThread = std::this_thread::get_id() != owner;
                ++runs;
            }));
            // The second start is refused while the first work may still run, so this closure
            // never runs and runs stays at 1.
            EXPECT_FALSE (worker.start (c.name, [&runs] (const Worker::Handle&) { ++runs; })) << "a worker starts once";

            ASSERT_TRUE (worker.waitUntilEnded (5000));
            EXPECT_TRUE (worker.hasEnded());
            EXPECT_TRUE (watch.expired()) << "what the work held is gone by the time its end is told";
            EXPECT_TRUE (worker.shutdown (0));
        }

        EXPECT_EQ (runs.load(), 1);
        EXPECT_TRUE (otherThread.load());
        EXPECT_EQ (seenName, c.kept);
        // With the worker destroyed, no thread of the kept name may remain.
        EXPECT_EQ (threadsNamedAfterJoin (c.kept, 0), 0) << "joined";
    }
}

TEST (Worker, AStopReachesTheWorkAtItsNextCheck)
{
    // The handle's own test and the function handed to work functions see the same stop.
    for (const bool throughFunction : { false, true })
    {
        SCOPED_TRACE (throughFunction ? "shouldStop" : "stopRequested");
        std::atomic<int> checks { 0 };
        Worker worker;
        ASSERT_TRUE (worker.start ("orvek test", [&checks, throughFunction] (const Worker::Handle& handle)
        {
            // shouldStop hands back a callable. Each pass of the loop uses either it or
            // stopRequested, so both must see the same flag.
            const auto shouldStop = handle.shouldStop();
            while (! (throughFunction ? shouldStop() : handle.stopRequested()))
            {
                ++checks;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }));

        // Three checks prove the work is looping before the stop is asked.
        ASSERT_TRUE (pumpUntil ([&] { return checks.load() > 2; }, 5000));
        EXPECT_FALSE (worker.waitUntilEnded (20)) << "it runs until told";
        EXPECT_FALSE (worker.stopRequested());
        worker.requestStop();
        EXPECT_TRUE (worker.stopRequested());
        EXPECT_TRUE (worker.waitUntilEnded (5000));
    }
}

TEST (Worker, ShutdownJoinsWorkThatStopsAndHandsOverWorkThatDoesNotStillJoinable)
{
    struct Case { const char* what; bool heedsTheStop; };
    const Case cases[] = { { "heeds the stop", true }, { "stuck where no stop reaches it", false } };
    // The bound given to shutdown. The stuck case must take about this long, and the heeding case
    // less.
    constexpr int waitMs = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A manual-reset event stays signalled once signalled. The shared_ptrs keep gate and the
        // flags alive for a thread that may outlive this scope.
        auto gate = std::make_shared<juce::WaitableEvent> (true);
        auto running = std::make_shared<std::atomic<bool>> (false);
        auto returned = std::make_shared<std::atomic<bool>> (false);
        Worker worker;
        ASSERT_TRUE (worker.start ("orvek stuck", [gate, running, returned, heeds = c.heedsTheStop] (const Worker::Handle& handle)
        {
            running->store (true);
            // The heeding work leaves on a stop or on the gate. The stuck work leaves only on the
            // gate.
            while (! (heeds && handle.stopRequested()) && ! gate->wait (1)) {}
            returned->store (true);
        }));
        ASSERT_TRUE (pumpUntil ([&] { return running->load(); }, 5000));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool joined = worker.shutdown (waitMs);
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_EQ (joined, c.heedsTheStop);
        // True in both cases: a stuck thread has already been handed to the unfinished list, so
        // nothing is left to this worker.
        EXPECT_TRUE (worker.shutdown (waitMs)) << "a second shutdown has nothing left to do";

        if (c.heedsTheStop)
        {
            EXPECT_LT (took, (double) waitMs);
            EXPECT_TRUE (returned->load());
            EXPECT_TRUE (unfinishedWorkers().isEmpty());
            EXPECT_EQ (threadsNamedAfterJoin ("orvek stuck", 0), 0);
            continue;
        }

        // Neither detached nor killed: the thread still runs, held where the program's end finds it.
        EXPECT_GE (took, waitMs - 20.0);
        EXPECT_EQ (unfinishedWorkers(), juce::StringArray ("orvek stuck"));
        EXPECT_EQ (threadsNamed ("orvek stuck"), 1);
        // The thread is still blocked on the gate, so a zero-time join fails.
        EXPECT_FALSE (joinUnfinishedWorkers (0));

        gate->signal();
        EXPECT_TRUE (joinUnfinishedWorkers (5000));
        EXPECT_TRUE (returned->load());
        EXPECT_TRUE (unfinishedWorkers().isEmpty());
        EXPECT_EQ (threadsNamedAfterJoin ("orvek stuck", 0), 0);
    }
}

TEST (Worker, ResultsReachTheMessageThreadOnlyWhileTheOwnerLives)
{
    // The message manager must exist for posted callbacks to reach the message thread.
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<int> delivered;
    std::atomic<bool> onMessageThread { true };
    // Each callback keeps its result by value. onMessageThread is ANDed, so a single call off the
    // message thread leaves it false.
    const auto deliver = [&] (int result)
    {
        return [&, result]
        {
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            delivered.push_back (result);
        };
    };

    // Posted and pumped while the owner lives: delivered.
    Worker living;
    ASSERT_TRUE (living.start ("orvek test", [&] (const Worker::Handle& handle) { handle.post (deliver (1)); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! delivered.empty(); }, 5000));
    EXPECT_TRUE (living.shutdown (5000));

    // Posted while the owner lives, but the owner is gone before the message loop runs it.
    Worker going;
    ASSERT_TRUE (going.start ("orvek test", [&] (const Worker::Handle& handle)
    {
        EXPECT_TRUE (handle.ownerAlive());
        handle.post (deliver (2));
    }));
    ASSERT_TRUE (going.waitUntilEnded (5000));
    // Shutting down ends the owner before any pump, so the 2 posted during the work is dropped.
    EXPECT_TRUE (going.shutdown (0));

    // Posted after the owner's end: never posted.
    going.post (deliver (3));
    Liveness liveness;
    // Posted while alive, but end() comes before the pump at 246, so 4 is dropped too.
    liveness.post (deliver (4));
    liveness.end();
    EXPECT_FALSE (liveness.alive());
    liveness.post (deliver (5));

    pumpFor (100);
    // Of the five posts, only the one pumped while its owner lived arrives.
    EXPECT_EQ (delivered, std::vector<int> { 1 });
    EXPECT_TRUE (onMessageThread.load());
}

TEST (Worker, AJobQueueIsReadUnderTheWorkersLockAndNoJobIsTakenOnceAStopIsAsked)
{
    // The owner's queue lives in state it shares with the work.
    struct Queue
    {
        // waiting and taken are touched only in changeWork and in waitForWork's callbacks. The
        // test reads them only after shutdown has joined the thread.
        std::vector<int> waiting, taken;
        juce::WaitableEvent gate { true };
        std::atomic<int> running { 0 };
    };
    auto queue = std::make_shared<Queue>();

    Worker worker;
    ASSERT_TRUE (worker.start ("orvek test", [queue] (const Worker::Handle& handle)
    {
        for (;;)
        {
            int job = 0;
            // waitForWork returns false on a stop. Otherwise it runs the take callback once the
            // predicate holds, and the take moves the front job to taken.
            if (! handle.waitForWork ([&] { return ! queue->waiting.empty(); }, [&]
                                      {
                                          job = queue->waiting.front();
                                          queue->waiting.erase (queue->waiting.begin());
                                          queue->taken.push_back (job);
                                      }))
                break;

            queue->running = job;
            // The gate holds job 1 open until the test has queued more jobs and asked to stop.
            queue->gate.wait (5000);
            queue->running = 0;
        }
    }));

    worker.changeWork ([&] { queue->waiting.push_back (1); });
    ASSERT_TRUE (pumpUntil ([&] { return queue->running.load() == 1; }, 5000));
    worker.changeWork ([&] { queue->waiting.insert (queue->waiting.end(), { 2, 3 }); });

    // Asked while job 1 runs: the work ends once job 1 is done and takes neither 2 nor 3.
    worker.requestStop();
    queue->gate.signal();
    EXPECT_TRUE (worker.shutdown (5000));
    EXPECT_EQ (queue->taken, std::vector<int> { 1 });
    EXPECT_EQ (queue->waiting, (std::vector<int> { 2, 3 }));
}

TEST (Worker, AStopAskedBetweenTheThreadsLookForWorkAndItsWaitStillWakesIt)
{
    // The thread has looked (no work, no stop) and not waited yet. A stop raised outside the
    // worker's lock lands right there: the thread then waits with the stop already up and the
    // wake-up already gone, for good. Raised under the lock it waits for the thread to wait.
    // The seam holds the thread at that point until the stopping side has gone as far as it
    // can: to the lock, or through the whole request when it takes no lock.
    struct Handshake
    {
        // Auto-reset events, each one a single step of the handshake between the thread and the
        // stopper.
        juce::WaitableEvent looked, stopperMoved, heldReleased;
        std::atomic<int> holds { 0 };
        std::atomic<bool> stopSeenWhileHeld { false };
    };
    auto shake = std::make_shared<Handshake>();

    Worker worker;
    struct Seam
    {
        std::shared_ptr<Handshake> shake;
        Worker* worker;

        void beforeWait() const
        {
            // Post-increment: only the call that sees 0 is held. Any later wait passes straight
            // through.
            if (shake->holds++ > 0)
                return;  // only the first wait is held

            shake->looked.signal();
            // Waits without a timeout until the stopping side reaches its lock or finishes its
            // request.
            shake->stopperMoved.wait (-1);
            // False is expected: a stopper that locks is still blocked at the lock here, so it
            // cannot yet have raised the stop.
            shake->stopSeenWhileHeld = worker->stopRequested();
            shake->heldReleased.signal();
        }

        // Called by requestStop as it reaches the worker's lock, which releases the held thread.
        void beforeLock() const  { shake->stopperMoved.signal(); }
    };
    const Seam seam { shake, &worker };

    std::atomic<bool> gotWork { false };
    ASSERT_TRUE (worker.start ("orvek test", [&gotWork, seam] (const Worker::Handle& handle)
    {
        gotWork = handle.waitForWork ([] { return false; }, [] {}, seam);
    }));

    ASSERT_TRUE (shake->looked.wait (5000));
    worker.requestStop (seam);
    // Covers a requestStop that never calls beforeLock, so the held thread is released either way.
    shake->stopperMoved.signal();  // a request that took no lock has gone through whole
    ASSERT_TRUE (shake->heldReleased.wait (5000));

    EXPECT_FALSE (shake->stopSeenWhileHeld.load()) << "the stop was raised while the thread held the lock between its look and its wait";
    EXPECT_TRUE (worker.waitUntilEnded (5000)) << "the thread waits on with the stop raised: its wake-up was lost";
    EXPECT_FALSE (gotWork.load());
    // One count shows the seam's wait hook ran once only.
    EXPECT_EQ (shake->holds.load(), 1);
    EXPECT_TRUE (worker.shutdown (5000));
}

TEST (Worker, AMovedWorkerTakesItsThreadAlong)
{
    // Growing the vector moves the workers already in it, so their threads must survive repeated
    // moves.
    std::vector<Worker> workers;
    auto gate = std::make_shared<juce::WaitableEvent> (true);

    for (int i = 0; i < 3; ++i)
    {
        Worker worker;
        ASSERT_TRUE (worker.start ("orvek moved", [gate] (const Worker::Handle& handle)
        {
            while (! handle.stopRequested() && ! gate->wait (1)) {}
        }));
        workers.push_back (std::move (worker));
        // A moved-from worker acts like an unstarted one: it has ended and shuts down at once.
        EXPECT_TRUE (worker.hasEnded()) << "the worker moved from has no work";
        EXPECT_TRUE (worker.shutdown (0));
    }

    EXPECT_TRUE (pumpUntil ([] { return threadsNamed ("orvek moved") == 3; }, 5000)) << "each thread names itself";
    EXPECT_FALSE (workers[1].hasEnded());
    // The worker at index 1 is destroyed, and the last one is moved into its slot.
    workers.erase (workers.begin() + 1);  // moves the last one too
    // The destroyed worker's thread leaves its loop on the stop, so two threads remain.
    EXPECT_EQ (threadsNamedAfterJoin ("orvek moved", 2), 2) << "destroying a worker stops and joins its thread";

    gate->signal();
    for (auto& worker : workers)
        EXPECT_TRUE (worker.shutdown (5000));
    EXPECT_EQ (threadsNamedAfterJoin ("orvek moved", 0), 0);
}
} // namespace
} // namespace qv::platform
