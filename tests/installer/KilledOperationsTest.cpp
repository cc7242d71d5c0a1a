// Operations killed at every change they make to the file system, then the next run: whatever the
// point, the run after it takes the change back or finishes it, and an uninstall then leaves what
// a whole install and uninstall leave, with nothing registered. The same calls can be made to
// fail (support/SystemCallFaults.h), as a tracer's injection fails them.

#include "InstallerFixtures.h"
#include "support/SystemCallFaults.h"
#include "support/CasesInChildren.h"

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qv::setup::test
{
using qv::test::InjectedFault;
using qv::test::SystemCall;
using qv::test::immutable;
using qv::test::killAtChange;
using qv::test::changesSoFar;
namespace
{
/** Runs operation in a child that dies at its change number n: false when the operation ended
    before it made that many changes. */
bool killedAtChange (int n, const std::function<void()>& operation)
{
    const int code = qv::test::runCaseInChild ([&]
    {
        changesSoFar = 0;
        killAtChange = n;
        operation();
        return 0;
    });
    EXPECT_TRUE (code == 0 || code == qv::test::caseCrashed) << qv::test::caseEndName (code);
    return code == qv::test::caseCrashed;
}

/** The first n for which operation, killed at its change n after setUp (which returns its error,
    empty when done), leaves condition true; 0, with a failure, when a set-up fails or the
    operation ends before the condition holds. */
int firstKilledChangeWhere (const std::function<juce::String()>& setUp, const std::function<void()>& operation,
                            const std::function<bool()>& condition)
{
    for (int n = 1;; ++n)
    {
        const auto error = setUp();
        EXPECT_EQ (error, "") << "the set-up before a kill at change " << n;
        if (error.isNotEmpty())
            return 0;
        if (! killedAtChange (n, operation))
        {
            ADD_FAILURE() << "the operation ended after " << n - 1 << " changes, the condition never true";
            return 0;
        }
        if (condition())
            return n;
    }
}

/** True when the key store holds nothing of the installation: no product key (with its records),
    no uninstall entry, no file type. */
bool nothingRegistered (const Engine& engine)
{
    const auto keys = engine.keyStore();
    return ! keys.keyExists (engine.productKey()) && ! keys.keyExists (engine.uninstallKey())
        && ! keys.keyExists (engine.classesRoot() + "orvek.Tornadisk.Project");
}

/** Runs an uninstall, which is to end as a whole one does: it says nothing went wrong (else its
    log is shown), nothing stays registered, and the names below root are those expected. */
void expectAnUninstallLeaves (Engine& engine, const juce::File& root, const juce::StringArray& expected)
{
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "") << engine.log.joinIntoString ("\n");
    EXPECT_TRUE (nothingRegistered (engine));
    EXPECT_EQ (namesBelow (root), expected);
}

/** The record of a move under way in the product key, empty when there is none. */
juce::String moveRecordOf (const Engine& engine)
{
    const auto record = engine.keyStore().getValue (engine.productKey() + "WorkUnderWay");
    return record.startsWith ("move\n") ? record : juce::String();
}

/** True when every file the installation lists is in the registered folder. */
bool wholeWhereRegistered (const Engine& engine)
{
    const auto state = engine.readState();
    if (! state.installed || state.manifestUnreadable || state.files.isEmpty())
        return false;
    for (const auto& path : state.files)
        if (! state.options.dir.getChildFile (path).existsAsFile())
            return false;
    return true;
}
} // namespace

TEST_F (EngineFixture, AMoveKilledAtAnyChangeIsTakenBackOrFinishedByTheNextRun)
{
    // Made folders on both sides, one ("Apps") shared by the old and the new program folder.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/old/Tornadisk");
    options.desktop = true;
    const auto target = root.getChildFile ("Apps/new/Tornadisk");

    // What a whole install, move and uninstall leave.
    ASSERT_EQ (installAnew (options), "");
    ASSERT_EQ (engine.move (engine.readState(), target, {}), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    const auto expected = namesBelow (root);
    EXPECT_FALSE (root.getChildFile ("Apps").exists()) << "every folder the install and the move made went";

    enum class Next { repair, sameMove, uninstall };
    int n = 1;
    for (;; ++n)
    {
        const auto next = (Next) (n % 3);
        SCOPED_TRACE ("killed at change " + juce::String (n) + ", then " + (next == Next::repair ? "a repair" : next == Next::sameMove ? "the same move" : "an uninstall"));
        ASSERT_EQ (installAnew (options), "");
        if (! killedAtChange (n, [&] { engine.move (engine.readState(), target, {}); }))
            break;

        engine.log.clear();
        if (next == Next::repair)
        {
            const auto state = engine.readState();
            EXPECT_EQ (engine.install (state.options, state, {}), "") << engine.log.joinIntoString ("\n");
            EXPECT_TRUE (wholeWhereRegistered (engine));
        }
        else if (next == Next::sameMove)
        {
            EXPECT_EQ (engine.move (engine.readState(), target, {}), "") << engine.log.joinIntoString ("\n");
            EXPECT_TRUE (wholeWhereRegistered (engine));
            EXPECT_EQ (engine.readState().options.dir, target);
            EXPECT_FALSE (options.dir.exists()) << "nothing of the old installation stays";
        }

        expectAnUninstallLeaves (engine, root, expected);
    }
    EXPECT_GT (n, 30) << "the move makes a change for every copy, removal and record";
}

TEST_F (EngineFixture, AMoveKilledPartWayKeepsItsRecordWhileATakeBackCannotFinish)
{
    // A move killed before its registration moved leaves copies the next run takes back. While
    // one of them cannot be removed (an immutable file), the record stays: a repair and a move
    // are refused with what is left, an uninstall removes the rest and stays registered with it;
    // once it can go, the next uninstall leaves what a whole install and uninstall leave.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/old/Tornadisk");
    const auto target = root.getChildFile ("Apps/new/Tornadisk");
    const auto stuck = target.getChildFile ("EULA.txt");
    const auto expected = namesAfterInstallAndUninstall (options);
    ASSERT_FALSE (expected.isEmpty());
    const auto left = "Could not remove " + stuck.getFullPathName()
                    + ", a copy that a move stopped part-way made. Once it can be removed, the next run of orvek Tornadisk Setup removes it.";

    // The last change before the registration moves, when every copy and the new manifest are
    // made: found by halving, as a later kill never leaves an earlier state.
    const auto beforeItMoved = [&] (int n)
    {
        EXPECT_EQ (installAnew (options), "");
        return killedAtChange (n, [&] { engine.move (engine.readState(), target, {}); }) && ! moveRecordOf (engine).contains ("\nmoved");
    };
    int beforeRegistration = 1, after = 2;
    ASSERT_TRUE (beforeItMoved (beforeRegistration));
    while (beforeItMoved (after))
        beforeRegistration = std::exchange (after, after * 2);
    while (after - beforeRegistration > 1)
    {
        const int middle = (beforeRegistration + after) / 2;
        (beforeItMoved (middle) ? beforeRegistration : after) = middle;
    }

    const auto killedBeforeTheRegistrationMoved = [&]
    {
        ASSERT_EQ (installAnew (options), "");
        ASSERT_TRUE (killedAtChange (beforeRegistration, [&] { engine.move (engine.readState(), target, {}); }));
        ASSERT_TRUE (stuck.existsAsFile());
    };

    ASSERT_NO_FATAL_FAILURE (killedBeforeTheRegistrationMoved());
    {
        const InjectedFault fault (immutable ({ stuck }));
        const auto state = engine.readState();
        const auto before = snapshotRoot (root);
        EXPECT_EQ (engine.install (state.options, state, {}), left);
        EXPECT_EQ (engine.move (engine.readState(), root.getChildFile ("Elsewhere"), {}), left);
        EXPECT_TRUE (moveRecordOf (engine).isNotEmpty());

        EXPECT_EQ (engine.uninstall (engine.readState(), false, {}),
                   left + " orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");
        EXPECT_TRUE (engine.readState().installed);
        EXPECT_TRUE (stuck.existsAsFile());
        EXPECT_TRUE (moveRecordOf (engine).isNotEmpty()) << "the record ends only when its work is done";
        EXPECT_NE (snapshotRoot (root), before);
    }
    expectAnUninstallLeaves (engine, root, expected);

    // The take-back that cannot finish, killed at each of its changes: the run after it, once the
    // copy can go, ends everything.
    int m = 1;
    for (;; ++m)
    {
        SCOPED_TRACE ("the uninstall that cannot finish the take-back killed at change " + juce::String (m));
        ASSERT_NO_FATAL_FAILURE (killedBeforeTheRegistrationMoved());
        const bool killed = killedAtChange (m, [&]
        {
            const InjectedFault fault (immutable ({ stuck }));
            engine.uninstall (engine.readState(), false, {});
        });
        expectAnUninstallLeaves (engine, root, expected);
        if (! killed)
            break;
    }
    EXPECT_GT (m, 10);
}

TEST_F (EngineFixture, AMoveKilledOnceItsRegistrationMovedEndsOnlyWhenBothFoldersAreAsAFinishedMoveLeavesThem)
{
    // Killed once the registration names the new folder, before every old file went; then a copy
    // in the new folder is changed or removed. The next run makes it again from the old file, as
    // the move made it, before the old one goes: no run drops the record while anything of the
    // old installation is left, and after any next run an uninstall leaves what a whole install
    // and uninstall leave.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/old/Tornadisk");
    const auto target = root.getChildFile ("Apps/new/Tornadisk");
    const auto installed = [&] { return installAnew (options); };
    const auto move = [&] { engine.move (engine.readState(), target, {}); };
    const auto expected = namesAfterInstallAndUninstall (options);
    ASSERT_FALSE (expected.isEmpty());

    // The first change after the registration moved, while every old file is still there.
    const int n = firstKilledChangeWhere (installed, move, [&] { return moveRecordOf (engine).contains ("\nmoved"); });
    ASSERT_GT (n, 0);
    ASSERT_TRUE (options.dir.getChildFile ("EULA.txt").existsAsFile());

    // A copy that cannot be made again (a folder in its place) keeps the old file and the record:
    // a repair says so, and an uninstall then ends it.
    {
        ASSERT_EQ (installed(), "");
        ASSERT_TRUE (killedAtChange (n, move));
        const auto copy = target.getChildFile ("EULA.txt");
        ASSERT_TRUE (copy.deleteFile() && copy.createDirectory());
        const auto state = engine.readState();
        EXPECT_EQ (engine.install (state.options, state, {}), "Kept " + options.dir.getChildFile ("EULA.txt").getFullPathName() + ": "
                                                                  + copy.getFullPathName() + " is not a separate copy of it.");
        EXPECT_TRUE (options.dir.getChildFile ("EULA.txt").existsAsFile());
        EXPECT_TRUE (moveRecordOf (engine).contains ("\nmoved"));
        expectAnUninstallLeaves (engine, root, expected);
    }

    enum class Next { repair, sameMove, uninstall };
    for (const auto* change : { "changed", "removed" })
    {
        for (const auto next : { Next::repair, Next::sameMove, Next::uninstall })
        {
            SCOPED_TRACE (juce::String ("a copy ") + change + ", then "
                          + (next == Next::repair ? "a repair" : next == Next::sameMove ? "the same move" : "an uninstall"));
            ASSERT_EQ (installed(), "");
            ASSERT_TRUE (killedAtChange (n, move));
            const auto copy = target.getChildFile ("EULA.txt");
            ASSERT_TRUE (juce::String (change) == "changed" ? writeFileWithMode (copy, "changed since", 0644) : copy.deleteFile());

            engine.log.clear();
            if (next == Next::repair)
            {
                const auto state = engine.readState();
                EXPECT_EQ (engine.install (state.options, state, {}), "") << engine.log.joinIntoString ("\n");
            }
            else if (next == Next::sameMove)
            {
                EXPECT_EQ (engine.move (engine.readState(), target, {}), "") << engine.log.joinIntoString ("\n");
            }
            if (next != Next::uninstall)
            {
                EXPECT_TRUE (wholeWhereRegistered (engine));
                EXPECT_EQ (engine.readState().options.dir, target);
                EXPECT_FALSE (options.dir.exists()) << "nothing of the old installation stays";
                EXPECT_TRUE (moveRecordOf (engine).isEmpty());
            }

            expectAnUninstallLeaves (engine, root, expected);
        }
    }
}

TEST_F (EngineFixture, AKeyStoreWriteThatFailsStopsTheWorkItWasToRecord)
{
    // Each write of the key store in turn fails (an I/O error under it) in a first install, a
    // move and an uninstall: the run says so, nothing it did is left unrecorded, and the same
    // run again, then an uninstall, leave what a whole install and uninstall leave.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/old/Tornadisk");
    options.desktop = true;
    const auto target = root.getChildFile ("Apps/new/Tornadisk");
    const auto hive = engine.keyStore().hiveFile ("HKEY_CURRENT_USER").getFullPathName();

    const auto expected = namesAfterInstallAndUninstall (options);
    ASSERT_FALSE (expected.isEmpty());

    struct Operation
    {
        const char* what;
        bool installedBefore;
        std::function<juce::String()> run;
    };
    const Operation operations[] = {
        { "a first install", false, [&] { return engine.install (options, engine.readState(), {}); } },
        { "a move", true, [&] { return engine.move (engine.readState(), target, {}); } },
        { "an uninstall", true, [&] { return engine.uninstall (engine.readState(), false, {}); } },
    };
    for (const auto& operation : operations)
    {
        int k = 1;
        for (;; ++k)
        {
            SCOPED_TRACE (juce::String (operation.what) + ", its key store write " + juce::String (k) + " failed");
            if (operation.installedBefore)
                ASSERT_EQ (installAnew (options), "");
            else
                emptyRoot();

            int writes = 0;
            juce::String error;
            {
                const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
                                           { return call == SystemCall::rename && path == hive && ++writes == k ? EIO : 0; });
                engine.log.clear();
                error = operation.run();
            }
            if (writes < k)
                break;
            EXPECT_NE (error, "") << engine.log.joinIntoString ("\n");

            engine.log.clear();
            EXPECT_EQ (operation.run(), "") << engine.log.joinIntoString ("\n");
            if (engine.readState().installed)
                EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "") << engine.log.joinIntoString ("\n");
            EXPECT_TRUE (nothingRegistered (engine));
            EXPECT_EQ (namesBelow (root), expected);
        }
        EXPECT_GT (k, 2) << operation.what;
    }
}

TEST_F (EngineFixture, ARecordWriteThatFailsWhileAStoppedRunEndsFailsTheNextRunAndKeepsTheRecord)
{
    // The next run ends what a killed install or move left: it takes over the killed install's
    // files (the same install), takes them back (an install elsewhere), or takes back the killed
    // move's copies (the same move). Its first key store write is the one that writes what is
    // left of the record, or ends it; when that write fails (an I/O error under it), the run says
    // so, goes no further, and the record stays as it was. The same run again, then an
    // uninstall, leave what a whole install and uninstall leave.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/new/Tornadisk");
    auto elsewhere = options;
    elsewhere.dir = root.getChildFile ("Other/Tornadisk");
    const auto target = root.getChildFile ("Apps/moved/Tornadisk");
    const auto hive = engine.keyStore().hiveFile ("HKEY_CURRENT_USER").getFullPathName();
    const auto recordOf = [this] { return engine.keyStore().getValue (engine.productKey() + "WorkUnderWay"); };

    const auto expected = namesAfterInstallAndUninstall (options);
    ASSERT_FALSE (expected.isEmpty());

    struct Case
    {
        const char* what;
        std::function<juce::String()> setUp;
        std::function<void()> killed;
        std::function<bool()> stopped;   // the killed run left the record this case ends
        std::function<juce::String()> next;
    };
    const auto anInstallStoppedPartWay = [&]
    {
        return recordOf().startsWith ("install\n") && options.dir.getChildFile ("EULA.txt").existsAsFile();
    };
    const Case cases[] = {
        { "an install killed part-way, then the same install",
          [&] { emptyRoot(); return juce::String(); },
          [&] { engine.install (options, engine.readState(), {}); },
          anInstallStoppedPartWay,
          [&] { return engine.install (options, engine.readState(), {}); } },
        { "an install killed part-way, then an install elsewhere",
          [&] { emptyRoot(); return juce::String(); },
          [&] { engine.install (options, engine.readState(), {}); },
          anInstallStoppedPartWay,
          [&] { return engine.install (elsewhere, engine.readState(), {}); } },
        { "a move killed before its registration moved, then the same move",
          [&] { return installAnew (options); },
          [&] { engine.move (engine.readState(), target, {}); },
          [&] { return moveRecordOf (engine).isNotEmpty() && ! moveRecordOf (engine).contains ("\nmoved")
                       && target.getChildFile ("EULA.txt").existsAsFile(); },
          [&] { return engine.move (engine.readState(), target, {}); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_GT (firstKilledChangeWhere (c.setUp, c.killed, c.stopped), 0);
        const auto record = recordOf();

        int writes = 0;
        juce::String error;
        {
            const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
                                       { return call == SystemCall::rename && path == hive && ++writes == 1 ? EIO : 0; });
            engine.log.clear();
            error = c.next();
        }
        EXPECT_EQ (writes, 1) << "the run went on past the write that failed";
        EXPECT_EQ (error, "Could not write the registration of orvek Tornadisk.") << engine.log.joinIntoString ("\n");
        EXPECT_EQ (recordOf(), record);

        engine.log.clear();
        EXPECT_EQ (c.next(), "") << engine.log.joinIntoString ("\n");
        EXPECT_TRUE (wholeWhereRegistered (engine));
        expectAnUninstallLeaves (engine, root, expected);
    }
}

TEST_F (EngineFixture, AnUninstallKilledAtAnyChangeIsFinishedByTheNextOne)
{
    // In the default folder, in one the install makes with the folders above it and in one of
    // the user's, with and without a file of the user's in the program folder: killed between
    // its two key-store changes, after the manifest went, anywhere, the next uninstall ends as a
    // whole one does.
    struct Case { const char* what; juce::String folder; bool usersFile; bool existed = false; };
    const Case cases[] = {
        { "the default folder", "Program Files/orvek/Tornadisk", false },
        { "the default folder with a file of the user's", "Program Files/orvek/Tornadisk", true },
        { "a folder the install makes", "Apps/new/Tornadisk", false },
        { "a folder the install makes, with a file of the user's", "Apps/new/Tornadisk", true },
        { "a folder of the user's, with a file of the user's", "Mine", true, true },
    };

    for (const auto& c : cases)
    {
        auto options = engine.defaultOptions();
        options.dir = root.getChildFile (c.folder);
        options.desktop = true;
        const auto installed = [&]
        {
            emptyRoot();
            if (c.existed)
                ASSERT_TRUE (options.dir.createDirectory());
            ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
            if (c.usersFile)
                ASSERT_TRUE (writeFileWithMode (options.dir.getChildFile ("my notes.txt"), "the user's", 0644));
        };

        ASSERT_NO_FATAL_FAILURE (installed());
        ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
        const auto expected = namesBelow (root);

        int n = 1;
        for (;; ++n)
        {
            SCOPED_TRACE (juce::String (c.what) + ", killed at change " + juce::String (n));
            ASSERT_NO_FATAL_FAILURE (installed());
            if (! killedAtChange (n, [&] { engine.uninstall (engine.readState(), false, {}); }))
                break;

            // Nothing stays, not even a temporary file of the key store's, and nothing of the
            // registration.
            engine.log.clear();
            expectAnUninstallLeaves (engine, root, expected);
        }
        EXPECT_GT (n, 10);
    }
}

TEST_F (EngineFixture, ARepairThatFailsAfterAStoppedUninstallKeepsWhatTheUninstallHadLeftToDo)
{
    // An uninstall killed once it recorded the folders it had still to remove; a repair then fails
    // (its setup copy cannot be written) and takes itself back. The folders stay known: the next
    // uninstall leaves what a whole install and uninstall leave.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/new/Tornadisk");
    const auto installed = [&] { return installAnew (options); };
    const auto expected = namesAfterInstallAndUninstall (options);
    ASSERT_FALSE (expected.isEmpty());

    ASSERT_GT (firstKilledChangeWhere (installed, [&] { engine.uninstall (engine.readState(), false, {}); },
                                       [&] { return engine.readState().uninstallStopped; }),
               0);
    ASSERT_TRUE (options.dir.isDirectory());

    const auto setupCopy = options.dir.getChildFile ("orvek Tornadisk Setup").getFullPathName();
    {
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
                                   { return call == SystemCall::rename && path == setupCopy ? EIO : 0; });
        const auto state = engine.readState();
        EXPECT_NE (engine.install (state.options, state, {}), "");
    }
    engine.log.clear();
    expectAnUninstallLeaves (engine, root, expected);
}

TEST_F (EngineFixture, AnInstallKilledAtAnyChangeIsTakenBackOrTakenOverByTheNextRun)
{
    // A first install into a folder it makes, killed anywhere: the same install run again takes
    // over what it made, an uninstall or an install elsewhere takes it back; either way nothing
    // of it is left unrecorded.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/new/Tornadisk");
    options.desktop = true;
    auto elsewhere = options;
    elsewhere.dir = root.getChildFile ("Other/Tornadisk");
    const auto expected = namesAfterInstallAndUninstall (options);
    ASSERT_FALSE (expected.isEmpty());

    enum class Next { same, elsewhere, uninstall };
    int n = 1;
    for (;; ++n)
    {
        emptyRoot();
        if (! killedAtChange (n, [&] { engine.install (options, engine.readState(), {}); }))
            break;

        // Killed once its registration was written, it is an installation (which an install
        // elsewhere leaves as it is): the next run repairs or uninstalls it.
        const bool registered = engine.readState().installed;
        auto next = (Next) (n % 3);
        if (registered && next == Next::elsewhere)
            next = Next::same;
        SCOPED_TRACE ("killed at change " + juce::String (n) + ", then " + (next == Next::same ? "the same install" : next == Next::elsewhere ? "an install elsewhere" : "an uninstall"));

        engine.log.clear();
        if (next == Next::uninstall && ! registered)
        {
            // Nothing is installed: only what the killed install made goes, and the key store
            // keeps nothing of it.
            EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "orvek Tornadisk is not installed.");
            EXPECT_TRUE (nothingRegistered (engine));
            EXPECT_FALSE (root.getChildFile ("Apps").exists()) << engine.log.joinIntoString ("\n");
            continue;
        }

        if (next != Next::uninstall)
        {
            EXPECT_EQ (engine.install (next == Next::same ? options : elsewhere, engine.readState(), {}), "") << engine.log.joinIntoString ("\n");
            EXPECT_TRUE (wholeWhereRegistered (engine));
            if (next == Next::elsewhere)
                EXPECT_FALSE (root.getChildFile ("Apps").exists()) << "what the killed install made is taken back";
        }
        EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "") << engine.log.joinIntoString ("\n");
        EXPECT_TRUE (nothingRegistered (engine));

        // What is left is the test root's stand-ins of the system's folders, at most those a
        // whole install and uninstall leave.
        for (const auto& name : namesBelow (root))
            EXPECT_TRUE (expected.contains (name)) << name;
    }
    EXPECT_GT (n, 20);
}

} // namespace qv::setup::test
