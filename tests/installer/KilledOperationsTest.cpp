// Operations killed at every change they make to the file system, then the next run: whatever the
// point, the run after it takes the change back or finishes it, and an uninstall then leaves what
// a whole install and uninstall leave, with nothing unregistered.

#include "InstallerFixtures.h"
#include "support/CasesInChildren.h"

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** The change to die at in a child, counted from 1 (0: none), and the changes counted so far. */
int killAtChange = 0;
int changesSoFar = 0;

void beforeChange()
{
    if (killAtChange > 0 && ++changesSoFar == killAtChange)
        ::raise (SIGKILL);
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

// Every call by which the programs change a folder's entries passes here first: the test program's
// own definitions are found before the C library's, and call them.
extern "C"
{
int rename (const char* from, const char* to) noexcept
{
    beforeChange();
    static const auto call = next<int (*) (const char*, const char*)> ("rename");
    return call (from, to);
}

int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    beforeChange();
    static const auto call = next<int (*) (int, const char*, int, const char*)> ("renameat");
    return call (fromFolder, from, toFolder, to);
}

int unlink (const char* path) noexcept
{
    beforeChange();
    static const auto call = next<int (*) (const char*)> ("unlink");
    return call (path);
}

int unlinkat (int folder, const char* path, int flags) noexcept
{
    beforeChange();
    static const auto call = next<int (*) (int, const char*, int)> ("unlinkat");
    return call (folder, path, flags);
}

int rmdir (const char* path) noexcept
{
    beforeChange();
    static const auto call = next<int (*) (const char*)> ("rmdir");
    return call (path);
}

int remove (const char* path) noexcept
{
    beforeChange();
    static const auto call = next<int (*) (const char*)> ("remove");
    return call (path);
}

int mkdir (const char* path, mode_t mode) noexcept
{
    beforeChange();
    static const auto call = next<int (*) (const char*, mode_t)> ("mkdir");
    return call (path, mode);
}
}

namespace qv::setup::test
{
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
    const auto fresh = [&]
    {
        root.deleteRecursively();
        root.createDirectory();
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    };

    // What a whole install, move and uninstall leave.
    fresh();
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
        fresh();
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

        EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "") << engine.log.joinIntoString ("\n");
        EXPECT_FALSE (engine.readState().installed);
        EXPECT_EQ (namesBelow (root), expected);
    }
    EXPECT_GT (n, 30) << "the move makes a change for every copy, removal and record";
}

TEST_F (EngineFixture, AnUninstallKilledAtAnyChangeIsFinishedByTheNextOne)
{
    auto options = engine.defaultOptions();
    options.desktop = true;

    root.deleteRecursively();
    root.createDirectory();
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    const auto expected = namesBelow (root);

    int n = 1;
    for (;; ++n)
    {
        SCOPED_TRACE ("killed at change " + juce::String (n));
        root.deleteRecursively();
        root.createDirectory();
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
        if (! killedAtChange (n, [&] { engine.uninstall (engine.readState(), false, {}); }))
            break;

        // Killed while it removed the registration, the next finds nothing installed; either way
        // nothing stays, not even a temporary file of the key store's.
        const auto error = engine.uninstall (engine.readState(), false, {});
        EXPECT_TRUE (error.isEmpty() || error == "orvek Tornadisk is not installed.") << error;
        EXPECT_EQ (namesBelow (root), expected);
    }
    EXPECT_GT (n, 10);
}

} // namespace qv::setup::test
