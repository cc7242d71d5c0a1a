/*
 * Tests ParameterStore, which holds one value per parameter plus a revision counter that starts at
 * 1 and rises by one for each write that changes a stored value. The tests cover reading defaults
 * through get and valueData, set and setNormalised storing sanitised values, and reset. They also
 * check that concurrent writers to different parameters lose no revision step and that the calls
 * make no heap allocation while test::AllocationCounter is alive.
 */
#include "engine/ParameterStore.h"

// GCC 12 sees the counter's operator delete (which calls free) inlined next to operator new
// in sanitizer builds and misreports a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "support/AllocationCounter.h"
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace qv
{
namespace
{
// A NaN input, which the store replaces with the row's default.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST (ParameterStore, StartsAtDefaultsWithRevisionOne)
{
    ParameterStore store;
    for (int i = 0; i < paramCount; ++i)
        EXPECT_EQ (store.get (static_cast<ParamId> (i)), paramTable()[i].defaultValue) << paramTable()[i].idText;

    EXPECT_EQ (store.revision(), 1);
    // valueData is indexed by paramIndex, and its elements are read with load(); this must agree
    // with the default that get returns.
    EXPECT_EQ (store.valueData()[paramIndex (ParamId::MixXfCurve)].load(), 0.85f);
}

TEST (ParameterStore, SetStoresTheSanitisedValueAndCountsOnlyChanges)
{
    ParameterStore store;

    // set returns what it stored: 4.4 on an integer row becomes 4, and the change raises the
    // revision to 2.
    EXPECT_EQ (store.set (ParamId::GenStrokeCount, 4.4f), 4.0f);
    EXPECT_EQ (store.get (ParamId::GenStrokeCount), 4.0f);
    EXPECT_EQ (store.revision(), 2);

    EXPECT_EQ (store.set (ParamId::GenStrokeCount, 4.4f), 4.0f);
    // 3.6 also rounds to 4, so a change is judged on the sanitised value and the revision stays at
    // 2.
    EXPECT_EQ (store.set (ParamId::GenStrokeCount, 3.6f), 4.0f) << "another input that quantises to the same value";
    EXPECT_EQ (store.revision(), 2);

    // NaN stores the default, and counts only when that is a change.
    EXPECT_EQ (store.set (ParamId::SlicerRelease, nan), 25.0f);
    // Release already holds its default of 25, so NaN stores 25 again and is not a change.
    EXPECT_EQ (store.revision(), 2);
    store.set (ParamId::SlicerRelease, 300.0f);
    EXPECT_EQ (store.revision(), 3);
    EXPECT_EQ (store.set (ParamId::SlicerRelease, nan), 25.0f);
    EXPECT_EQ (store.get (ParamId::SlicerRelease), 25.0f);
    EXPECT_EQ (store.revision(), 4);

    // A write to one parameter leaves the others alone.
    EXPECT_EQ (store.get (ParamId::GenStrokeCount), 4.0f);
    EXPECT_EQ (store.get (ParamId::SlicerAttack), 0.5f);
}

TEST (ParameterStore, SetNormalisedMapsTheRangeThenSanitises)
{
    struct Case { ParamId id; float position; float stored; };
    // The position maps linearly onto min..max and the result is then sanitised. Trim (-12 to 12)
    // at 0.25 gives -6, and speed (0 to 4) at 0.5 gives 2. Positions outside 0..1 end at the
    // limits (trim at 2 gives 12). A toggle at 0.6 gives 1, and NaN gives the default.
    const Case cases[] = {
        { ParamId::GenStrokeCount, 0.5f, 5.0f },   // 1 + 7 x 0.5 = 4.5, halves away from zero
        { ParamId::GenSpeed, 0.5f, 2.0f },
        { ParamId::GenStrokeCount, -3.0f, 1.0f },
        { ParamId::DeckAPitch, -3.0f, -1.0f },
        { ParamId::SlicerRelease, -3.0f, 1.0f },
        { ParamId::DeckATrim, 2.0f, 12.0f },
        { ParamId::DeckATrim, 0.25f, -6.0f },
        { ParamId::FxEchoFeedback, 1.0f, 0.95f },
        { ParamId::SlicerRelease, nan, 25.0f },
        { ParamId::MixXfCurve, nan, 0.85f },
        { ParamId::DeckBLoop, 0.6f, 1.0f },
    };
    for (const auto& c : cases)
    {
        // A fresh store for each case, so each starts from the defaults.
        ParameterStore store;
        EXPECT_EQ (store.setNormalised (c.id, c.position), c.stored) << paramInfo (c.id).idText << " at " << c.position;
        EXPECT_EQ (store.get (c.id), c.stored);
    }
}

TEST (ParameterStore, ResetStoresTheDefault)
{
    ParameterStore store;
    store.set (ParamId::MixXfCurve, 0.1f);
    const int before = store.revision();

    // reset returns the default it stored; going from 0.1 to 0.85 is one change.
    EXPECT_EQ (store.reset (ParamId::MixXfCurve), 0.85f);
    EXPECT_EQ (store.get (ParamId::MixXfCurve), 0.85f);
    EXPECT_EQ (store.revision(), before + 1);

    store.reset (ParamId::MixXfCurve);
    EXPECT_EQ (store.revision(), before + 1) << "resetting a default value is not a change";
}

TEST (ParameterStore, ConcurrentWritersLoseNoRevision)
{
    ParameterStore store;
    constexpr int writers = 4;
    constexpr int writesEach = 20000;

    // Each writer flips its own toggle, so every write is a change.
    const ParamId toggles[writers] = { ParamId::DeckAReverse, ParamId::DeckBLoop, ParamId::MixXfReverse, ParamId::SlicerLoop };
    std::vector<std::thread> threads;
    // Each thread captures its own toggle id by value and the shared store by reference.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&store, id = toggles[w]]
        {
            for (int k = 0; k < writesEach; ++k)
                store.set (id, (k & 1) == 0 ? 1.0f : 0.0f);
        });

    for (auto& t : threads)
        t.join();

    // 4 × 20000 = 80000 changes plus the starting 1 gives 80001; any increment lost between
    // threads would leave the revision short.
    EXPECT_EQ (store.revision(), 1 + writers * writesEach);
}

TEST (ParameterStore, ReadsAndWritesNeverAllocate)
{
    ParameterStore store;
    // Built before the counter, so constructing the juce::String is not counted.
    const juce::String text ("slicer.gain");
    float sum = 0.0f;

    test::AllocationCounter counter;
    for (int i = 0; i < paramCount; ++i)
    {
        const auto id = static_cast<ParamId> (i);
        // Every row gets set, setNormalised, reset and get while the counter is alive; the summed
        // results are checked below.
        sum += store.set (id, 0.3f) + store.setNormalised (id, 0.7f) + store.reset (id) + store.get (id);
    }
    sum += (float) store.revision();
    // Lookup through both the juce::String and the const char* overloads must also make no
    // allocation.
    const bool found = findParam (text) != nullptr && findParam ("deckA.rpm45") != nullptr;

    EXPECT_EQ (counter.count(), 0);
    EXPECT_TRUE (found);
    EXPECT_GT (sum, 0.0f);
}
} // namespace qv
