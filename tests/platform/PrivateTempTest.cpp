/*
 * Exercises `privateTemporaryFolderIn` and `privateTemporaryFolder`, which give a per-user folder
 * named by a fixed prefix and the effective user id inside a base folder. They return an empty
 * `File` and set the optional error text when the folder can't be made or isn't a private
 * directory of this user. An existing folder is reused while it stays mode 0700 and owned by the
 * caller, and loosened modes, links, plain files and another owner's folder are refused. The
 * default base comes from `TMPDIR` when it is an absolute path, and `/tmp` otherwise.
 */
#include "platform/PrivateTemp.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using test::TempFolder;

juce::String expectedName()
{
    // Builds the expected folder name from the fixed prefix and `geteuid()`, so two users sharing
    // one base folder get different names.
    return "orvek-" + juce::String ((juce::int64) ::geteuid());
}

mode_t modeOf (const juce::File& f)
{
    // `lstat` reports a link's own mode rather than its target's, and masking with 07777 keeps the
    // setuid, setgid and sticky bits along with the permissions.
    struct stat info {};
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

TEST (PrivateTemp, IsCreatedPrivateAndReusedWhileItStaysPrivate)
{
    TempFolder temp;
    // With the umask at 0, nothing the process inherits can clear permission bits, so the 0700
    // checked below comes from the function itself.
    const auto oldMask = ::umask (0);
    // Starting the error text as non-empty shows that a successful call clears it.
    juce::String error = "stale";
    const auto folder = privateTemporaryFolderIn (temp.folder(), &error);
    ::umask (oldMask);

    ASSERT_EQ (folder, temp / expectedName()) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (modeOf (folder), 0700u);

    folder.getChildFile ("keep").create();
    // A second call returns the same folder without emptying it, so the file made inside survives.
    EXPECT_EQ (privateTemporaryFolderIn (temp.folder()), folder);
    EXPECT_TRUE (folder.getChildFile ("keep").existsAsFile());

    // A later loosening is noticed at the next use, not repaired.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    // After chmod to 0755 the call fails and leaves the mode as it is; the returned value is a
    // default `File`.
    EXPECT_EQ (privateTemporaryFolderIn (temp.folder(), &error), juce::File());
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (modeOf (folder), 0755u);
}

TEST (PrivateTemp, RefusesFoldersOthersCouldHavePrepared)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& target, const juce::File& elsewhere)> prepare;
        bool needsRoot = false;
    };

    const Case cases[] = {
        { "a world-writable folder", [] (auto& t, auto&) { t.createDirectory(); ::chmod (t.getFullPathName().toRawUTF8(), 0777); } },
        { "a group-readable folder", [] (auto& t, auto&) { t.createDirectory(); ::chmod (t.getFullPathName().toRawUTF8(), 0750); } },
        { "a sticky private folder", [] (auto& t, auto&) { t.createDirectory(); ::chmod (t.getFullPathName().toRawUTF8(), 01700); } },
        { "a link to a private folder", [] (auto& t, auto& e) { e.createDirectory(); ::chmod (e.getFullPathName().toRawUTF8(), 0700);
                                                                 ::symlink (e.getFullPathName().toRawUTF8(), t.getFullPathName().toRawUTF8()); } },
        { "a dangling link", [] (auto& t, auto& e) { ::symlink (e.getFullPathName().toRawUTF8(), t.getFullPathName().toRawUTF8()); } },
        { "a file", [] (auto& t, auto&) { t.create(); ::chmod (t.getFullPathName().toRawUTF8(), 0700); } },
        { "another user's private folder", [] (auto& t, auto&) { t.createDirectory(); ::chmod (t.getFullPathName().toRawUTF8(), 0700);
                                                                   // Handing the folder to uid 12345 needs root, which
                                                                   // is why this case is marked `needsRoot` and is
                                                                   // skipped otherwise.
                                                                   [[maybe_unused]] int r = ::chown (t.getFullPathName().toRawUTF8(), 12345, 12345); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Cases that need root are skipped, not failed, when the tests run as an ordinary user.
        if (c.needsRoot && ::geteuid() != 0)
            continue;

        TempFolder temp;
        const auto target = temp / expectedName();
        const auto elsewhere = temp / "elsewhere";
        c.prepare (target, elsewhere);

        juce::String error;
        EXPECT_EQ (privateTemporaryFolderIn (temp.folder(), &error), juce::File());
        EXPECT_TRUE (error.isNotEmpty());
        // Nothing is created through a link, so the folder the link points at stays empty.
        EXPECT_FALSE (elsewhere.getChildFile ("x").exists());
    }
}

TEST (PrivateTemp, LivesInTmpdirWhenItIsAnAbsolutePath)
{
    TempFolder temp;
    {
        test::ScopedEnvironment tmpdir ("TMPDIR", temp.folder().getFullPathName());
        // An absolute `TMPDIR` is used as the base as it stands.
        EXPECT_EQ (privateTemporaryFolder(), temp / expectedName());
    }
    {
        test::ScopedEnvironment tmpdir ("TMPDIR", "relative/tmp");
        juce::String error;
        const auto folder = privateTemporaryFolder (&error);
        // A relative `TMPDIR` is ignored in favour of `/tmp`; the error text is printed if the
        // call failed.
        EXPECT_EQ (folder.getParentDirectory(), juce::File ("/tmp")) << error;
    }

    // An empty base path and a base that does not exist both give an empty `File`, and no error
    // pointer is needed.
    EXPECT_EQ (privateTemporaryFolderIn (juce::File(), nullptr), juce::File());
    EXPECT_EQ (privateTemporaryFolderIn (temp / "missing/base", nullptr), juce::File());
}
} // namespace
} // namespace qv::platform
