// The sessions of instances that run at once: their names, and what a start makes of the lock
// files and autosaves it finds.

#include "app/Sessions.h"

#include "support/SystemCallFaults.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace qv
{
namespace
{
TEST (SessionNames, EachSlotHasItsOwnLockAndAutosaveAndOnlyTheirNamesAreRead)
{
    struct { int slot; const char* lock; const char* autosave; } names[] = {
        { 1, "session.lock", "autosave.tornadisk" },
        { 2, "session-2.lock", "autosave-2.tornadisk" },
        { 10, "session-10.lock", "autosave-10.tornadisk" },
        { maxSessionSlots, "session-999.lock", "autosave-999.tornadisk" },
    };
    for (const auto& k : names)
    {
        EXPECT_EQ (sessionLockName (k.slot), k.lock);
        EXPECT_EQ (sessionAutosaveName (k.slot), k.autosave);
        EXPECT_EQ (sessionSlotOfLockName (k.lock), k.slot) << k.lock;
    }

    // Names no session is given: each reads as no slot.
    for (const auto* other : { "session-1.lock", "session-0.lock", "session-02.lock", "session-1000.lock", "session-99999999999.lock",
                               "session-.lock", "session--2.lock", "session-+2.lock", "session- 2.lock", "session-2.lock.x",
                               "session-2.LOCK", "session-2", "Session.lock", "session.lock~", ".session-2.lock", "session-２.lock" })
        EXPECT_EQ (sessionSlotOfLockName (juce::String::fromUTF8 (other)), 0) << other;

    // A slot's number as text, as another instance hands a session over by it.
    struct { const char* text; int slot; } numbers[] = {
        { "1", 1 }, { "2", 2 }, { "999", maxSessionSlots }, { "0", 0 }, { "1000", 0 }, { "02", 0 }, { "-2", 0 }, { "+2", 0 },
        { " 2", 0 }, { "2 ", 0 }, { "", 0 }, { "2x", 0 }, { "99999999999", 0 }, { "２", 0 },
    };
    for (const auto& k : numbers)
        EXPECT_EQ (sessionSlotOfText (juce::String::fromUTF8 (k.text)), k.slot) << k.text;
}

/** An application data folder with the files of sessions in it, as instances that ran left them. */
class SessionStartTest : public ::testing::Test
{
public:
    juce::File lock (int slot) const      { return sessionLockIn (appData, slot); }
    juce::File autosave (int slot) const  { return sessionAutosaveIn (appData, slot); }

    /** A session at work in the slot: its lock file held (by this process, as another's would be). */
    void atWork (int slot)
    {
        auto claim = platform::createLockFile (lock (slot), "at work");
        ASSERT_EQ (claim.state, platform::LockFileClaim::State::taken);
        held.push_back (std::move (claim.lock));
    }

    /** A session that ended uncleanly: its lock file left, held by nobody. */
    void crashed (int slot)
    {
        ASSERT_TRUE (lock (slot).replaceWithText ("2026-12-13T10:00:00.000Z"));
    }

    void autosaved (int slot)
    {
        ASSERT_TRUE (autosave (slot).replaceWithText ("session " + juce::String (slot)));
    }

    static std::vector<int> offeredSlots (const SessionStart& start)
    {
        std::vector<int> slots;
        for (const auto& s : start.crashed)
        {
            EXPECT_TRUE (s.lock.isHeld());
            slots.push_back (s.slot);
        }
        return slots;
    }

    test::TempFolder temp;
    juce::File appData = temp / "orvek/Tornadisk";
    std::vector<platform::HeldLockFile> held;

    void SetUp() override
    {
        ASSERT_TRUE (appData.getChildFile ("Autosave").createDirectory());
    }
};

TEST_F (SessionStartTest, AStartOffersTheSessionsThatEndedUncleanlyAndTakesAFreeSlotTouchingNoSessionAtWork)
{
    struct Case
    {
        const char* what;
        std::function<void (SessionStartTest&)> before;
        std::vector<int> offered;
        int own;
        bool unclean;
    };
    const Case cases[] = {
        { "a first start", [] (auto&) {}, {}, 1, false },
        { "after a clean end", [] (SessionStartTest& t) { t.autosaved (1); }, {}, 1, false },
        { "after a crash", [] (SessionStartTest& t) { t.crashed (1); t.autosaved (1); }, { 1 }, 2, true },
        { "after a crash before any autosave", [] (SessionStartTest& t) { t.crashed (1); }, {}, 1, true },
        { "beside a session at work", [] (SessionStartTest& t) { t.atWork (1); t.autosaved (1); }, {}, 2, false },
        { "two crashed beside one at work",
          [] (SessionStartTest& t) { t.atWork (1); t.autosaved (1); t.crashed (2); t.autosaved (2); t.crashed (4); t.autosaved (4); }, { 2, 4 }, 3, true },
        { "a crash of the session with the last slot",
          [] (SessionStartTest& t) { t.crashed (maxSessionSlots); t.autosaved (maxSessionSlots); }, { maxSessionSlots }, 1, true },
        { "a folder at the first lock's name",
          [] (SessionStartTest& t) { ASSERT_TRUE (t.lock (1).createDirectory()); }, {}, 2, false },
        { "a link at the first lock's name",
          [] (SessionStartTest& t) { ASSERT_TRUE (t.autosave (1).replaceWithText ("x")); ASSERT_TRUE (t.autosave (1).createSymbolicLink (t.lock (1), true)); }, {}, 2, false },
        { "a folder at the first autosave's name",
          [] (SessionStartTest& t) { ASSERT_TRUE (t.autosave (1).createDirectory()); }, {}, 2, false },
        { "a link that leads nowhere at the first autosave's name",
          [] (SessionStartTest& t) { ASSERT_TRUE (t.temp.folder().getChildFile ("gone").createSymbolicLink (t.autosave (1), true)); }, {}, 2, false },
        { "an earlier version's offer left unanswered",
          [] (SessionStartTest& t) { ASSERT_TRUE (earlierSetAsideSession (t.appData).replaceWithText ("set aside")); }, { 1 }, 2, true },
        { "an earlier version's offer and a crash since",
          [] (SessionStartTest& t) { ASSERT_TRUE (earlierSetAsideSession (t.appData).replaceWithText ("set aside")); t.crashed (1); t.autosaved (1); },
          { 1, 2 }, 3, true },
        { "a folder where an earlier version set its offer aside, and a crash since",
          [] (SessionStartTest& t) { ASSERT_TRUE (earlierSetAsideSession (t.appData).createDirectory()); t.crashed (1); t.autosaved (1); }, { 1 }, 2, true },
        { "a link to a file where an earlier version set its offer aside",
          [] (SessionStartTest& t)
          {
              ASSERT_TRUE ((t.temp / "someone's.tornadisk").replaceWithText ("someone's"));
              ASSERT_TRUE ((t.temp / "someone's.tornadisk").createSymbolicLink (earlierSetAsideSession (t.appData), true));
          }, {}, 1, false },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        held.clear();
        ASSERT_TRUE (appData.deleteRecursively());
        ASSERT_TRUE (appData.getChildFile ("Autosave").createDirectory());
        k.before (*this);
        if (::testing::Test::HasFatalFailure())
            return;
        const auto autosavesBefore = test::entryNames (appData.getChildFile ("Autosave"));

        auto start = startSession (appData, "2026-12-16T10:00:00.000Z");
        EXPECT_EQ (offeredSlots (start), k.offered);
        EXPECT_EQ (start.slot, k.own);
        EXPECT_TRUE (start.lock.isHeld());
        EXPECT_EQ (start.lock.file(), lock (k.own));
        EXPECT_EQ (start.autosave, autosave (k.own));
        EXPECT_EQ (lock (k.own).loadFileAsString(), "2026-12-16T10:00:00.000Z");
        EXPECT_EQ (start.uncleanEndFound, k.unclean);
        EXPECT_TRUE (start.warnings.isEmpty()) << start.warnings.joinIntoString ("\n");

        // What is offered is each crashed session's autosave as it was; a session at work keeps
        // its lock and autosave.
        for (const auto& s : start.crashed)
        {
            EXPECT_EQ (s.autosave, autosave (s.slot));
            EXPECT_TRUE (s.autosave.loadFileAsString() == "session " + juce::String (s.slot) || s.autosave.loadFileAsString() == "set aside");
        }
        for (const auto& h : held)
            EXPECT_EQ (h.file().loadFileAsString(), "at work");
        if (earlierSetAsideSession (appData).isSymbolicLink())
            EXPECT_EQ (earlierSetAsideSession (appData).loadFileAsString(), "someone's") << "a link is nobody's session: left as it is";
        else if (! earlierSetAsideSession (appData).isDirectory())
            EXPECT_FALSE (earlierSetAsideSession (appData).exists());
        if (std::find (k.offered.begin(), k.offered.end(), 1) == k.offered.end() && autosavesBefore.contains (sessionAutosaveName (1)))
            EXPECT_TRUE (autosave (1).exists() || autosave (1).isSymbolicLink()) << "the first's autosave stays until its session writes";
        EXPECT_EQ (test::entryNames (appData).joinIntoString (",").contains (platform::temporaryNamePrefix), false) << "no temporary left";
    }
}

TEST_F (SessionStartTest, ACrashedSessionIsOfferedByOneStartAtATimeUntilItsOfferIsAnswered)
{
    crashed (1);
    autosaved (1);

    // Two starts at once: the first to take the crashed session's lock offers it; the other
    // leaves it to that one.
    auto first = startSession (appData, "first");
    auto second = startSession (appData, "second");
    EXPECT_EQ (offeredSlots (first), std::vector<int> { 1 });
    EXPECT_EQ (offeredSlots (second), std::vector<int> {});
    EXPECT_FALSE (second.uncleanEndFound);
    EXPECT_EQ (first.slot, 2);
    EXPECT_EQ (second.slot, 3);

    // The first start ends with its offer unanswered: the next start offers the session again,
    // while the second, still at work, keeps its own.
    first = {};
    auto third = startSession (appData, "third");
    EXPECT_EQ (offeredSlots (third), std::vector<int> { 1 });
    EXPECT_EQ (third.slot, 2);
    EXPECT_EQ (lock (3).loadFileAsString(), "second");

    // Answered (its files gone, as Discard and Restore leave them): nothing is offered again.
    ASSERT_TRUE (third.crashed[0].autosave.deleteFile());
    EXPECT_EQ (third.crashed[0].lock.removeAndLetGo(), 0);
    EXPECT_EQ (third.lock.removeAndLetGo(), 0);  // a clean end
    third = {};
    auto fourth = startSession (appData, "fourth");
    EXPECT_TRUE (fourth.crashed.empty());
    EXPECT_FALSE (fourth.uncleanEndFound);
    EXPECT_EQ (fourth.slot, 1);
}

TEST_F (SessionStartTest, WhereTheFileSystemKeepsNoLocksNoSessionIsTakenForACrashAndEachKeepsItsOwn)
{
    // Nobody can tell a session at work from a crashed one: none is offered or touched, and this
    // one still takes a slot and autosave of its own, and says what it cannot do.
    crashed (1);
    autosaved (1);
    const test::ScopedLocksRefused noLocks;
    auto start = startSession (appData, "x");
    EXPECT_TRUE (start.crashed.empty());
    EXPECT_FALSE (start.uncleanEndFound);
    EXPECT_EQ (start.slot, 2);
    EXPECT_EQ (autosave (1).loadFileAsString(), "session 1");
    EXPECT_TRUE (lock (1).existsAsFile());
    ASSERT_EQ (start.warnings.size(), 1);
    EXPECT_TRUE (start.warnings[0].startsWith ("Session lock " + lock (2).getFullPathName() + " cannot be held ("))
        << start.warnings[0];
    EXPECT_TRUE (start.warnings[0].endsWith ("): a crash of this session will not be noticed at the next start")) << start.warnings[0];
}
} // namespace
} // namespace qv
