// Lock files held for a process's life: made whole and held before they appear, told held while
// their process runs, taken once it has ended without removing them.

#include "platform/LockFiles.h"

#include "platform/TemporaryFiles.h"
#include "support/FileModes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using State = LockFileClaim::State;

TEST (LockFiles, AMadeLockIsHeldUntilItsProcessEndsAndThenTakenByTheNextAlone)
{
    test::TempFolder temp;
    const auto file = temp / "session.lock";

    // Held by a descriptor of its own, as another process holds it; the system lets it go when
    // that process ends, however it ends, as letGo does here.
    auto made = createLockFile (file, "2026-12-16T10:00:00.000Z");
    ASSERT_EQ (made.state, State::taken);
    EXPECT_EQ (made.error, 0);
    EXPECT_EQ (file.loadFileAsString(), "2026-12-16T10:00:00.000Z");
    EXPECT_EQ (takeStandingLockFile (file).state, State::held) << "its process runs";
    EXPECT_EQ (createLockFile (file, "x").state, State::standing);
    made.lock.letGo();
    EXPECT_EQ (file.loadFileAsString(), "2026-12-16T10:00:00.000Z") << "left where it stands";

    auto taken = takeStandingLockFile (file);
    ASSERT_EQ (taken.state, State::taken);
    EXPECT_TRUE (taken.lock.isHeld());
    EXPECT_EQ (takeStandingLockFile (file).state, State::held) << "one taker at a time";

    EXPECT_EQ (taken.lock.removeAndLetGo(), 0);
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (takeStandingLockFile (file).state, State::absent);
    EXPECT_EQ (test::entryNames (temp.folder()), juce::StringArray()) << "no temporary file left";
}

TEST (LockFiles, ALockIsMadeAsAnyNewFileAndOnlyARegularFileIsTaken)
{
    test::TempFolder temp;
    const auto old = ::umask (027);
    auto made = createLockFile (temp / "a.lock", "text");
    ::umask (old);
    ASSERT_EQ (made.state, State::taken);
    EXPECT_EQ (test::modeOf (temp / "a.lock"), 0640);

    // What stands at a name and is no lock file of ours is neither taken nor replaced.
    ASSERT_TRUE ((temp / "folder.lock").createDirectory());
    ASSERT_TRUE ((temp / "target").replaceWithText ("someone's"));
    ASSERT_TRUE ((temp / "target").createSymbolicLink (temp / "link.lock", true));
    ASSERT_EQ (::mkfifo ((temp / "fifo.lock").getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto* name : { "folder.lock", "link.lock", "fifo.lock" })
    {
        EXPECT_EQ (takeStandingLockFile (temp / name).state, State::notALockFile) << name;
        EXPECT_EQ (createLockFile (temp / name, "x").state, State::standing) << name;
    }
    EXPECT_EQ ((temp / "target").loadFileAsString(), "someone's");
    EXPECT_EQ (takeStandingLockFile (temp / "missing/a.lock").state, State::absent);
}

TEST (LockFiles, ALockFileRemovedAtACleanEndIsNotTakenForAnother)
{
    // A clean end removes the file while it still holds it: the next start finds nothing, or the
    // lock another start made there since, held.
    test::TempFolder temp;
    const auto file = temp / "session.lock";
    auto first = createLockFile (file, "first");
    ASSERT_EQ (first.state, State::taken);
    EXPECT_EQ (first.lock.removeAndLetGo(), 0);
    EXPECT_EQ (takeStandingLockFile (file).state, State::absent);

    auto second = createLockFile (file, "second");
    ASSERT_EQ (second.state, State::taken);
    EXPECT_EQ (takeStandingLockFile (file).state, State::held);

    // A holder whose file another removed and replaced leaves the new one where it stands.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.replaceWithText ("another's"));
    EXPECT_EQ (second.lock.removeAndLetGo(), 0);
    EXPECT_EQ (file.loadFileAsString(), "another's");
}
} // namespace
} // namespace qv::platform
