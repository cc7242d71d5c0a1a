/*
 * Tests systemFolder: fixed system paths, per-user folders taken from the home and from
 * user-dirs.dirs, and the invoking user's folders under pkexec, chosen through PKEXEC_UID. It also
 * covers HOME and PKEXEC_UID values that cannot be used. Each test sets these variables through
 * scoped test helpers, and PKEXEC_UID is set empty where the current user's folders are wanted.
 */
#include "platform/SystemFolders.h"

#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"
#include "support/TempFolder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace qv::platform
{
namespace
{
TEST (SystemFolders, FixedFolders)
{
    EXPECT_EQ (systemFolder (SystemFolder::programFiles), juce::File ("/opt"));
    EXPECT_EQ (systemFolder (SystemFolder::startMenu), juce::File ("/usr/local/share/applications"));
    EXPECT_EQ (systemFolder (SystemFolder::sharedData), juce::File ("/usr/local/share"));
}

TEST (SystemFolders, TheUsersFoldersFollowXdg)
{
    test::TempHome home;
    test::ScopedEnvironment noPkexec ("PKEXEC_UID", "");
    const auto& h = home.folder();

    // With no user-dirs.dirs yet, the folders are the home's .config, .local/share and Desktop.
    EXPECT_EQ (systemFolder (SystemFolder::applicationData), h.getChildFile (".config"));
    EXPECT_EQ (systemFolder (SystemFolder::localApplicationData), h.getChildFile (".local/share"));
    EXPECT_EQ (systemFolder (SystemFolder::desktop), h.getChildFile ("Desktop"));

    h.getChildFile (".config").createDirectory();
    // $HOME inside the quoted value is replaced by the home folder, and the comment line is passed
    // over.
    h.getChildFile (".config/user-dirs.dirs").replaceWithText ("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ (systemFolder (SystemFolder::desktop), h.getChildFile ("Schreibtisch"));

    // An absolute value is taken as it stands.
    h.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ (systemFolder (SystemFolder::desktop), juce::File ("/srv/desk"));

    // A FIFO in its place, which nobody writes to, is passed over at once.
    h.getChildFile (".config/user-dirs.dirs").deleteFile();
    const auto fifo = test::makeFifo (h.getChildFile (".config/user-dirs.dirs"));
    // Runs in a child process, so a read that blocked on the FIFO would hold up only the child;
    // the end name "0" means the child fell back to Desktop.
    EXPECT_EQ (test::caseEndName (test::runCaseInChild ([&h]
    {
        return systemFolder (SystemFolder::desktop) == h.getChildFile ("Desktop") ? 0 : 1;
    })), "0");
    fifo.deleteFile();

    // A relative XDG_CONFIG_HOME is not used, and the home's .config stands instead.
    test::ScopedEnvironment relative ("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ (systemFolder (SystemFolder::applicationData), h.getChildFile (".config"));
}

TEST (SystemFolders, UnderPkexecTheFoldersAreTheInvokingUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "pkexec runs programs as root";

    test::TempHome home; // root's environment must not leak into the user's folders
    {
        // The folders come from account 65534's home, not from HOME.
        test::ScopedEnvironment invoker ("PKEXEC_UID", "65534"); // nobody, home /nonexistent
        const auto user = invokingUser();
        EXPECT_EQ (user.uid, 65534u);
        EXPECT_EQ (systemFolder (SystemFolder::applicationData), juce::File ("/nonexistent/.config"));
        EXPECT_EQ (systemFolder (SystemFolder::localApplicationData), juce::File ("/nonexistent/.local/share"));
        EXPECT_EQ (systemFolder (SystemFolder::desktop), juce::File ("/nonexistent/Desktop"));
    }

    // 4000000000 fits in 32 bits but names no account, so the folder is empty and an error is
    // given. 12abc, -1 and 99999999999999 (past 2^32) are not read as user ids, so HOME is used.
    for (auto bad : { "4000000000", "12abc", "-1", "99999999999999" })
    {
        test::ScopedEnvironment invoker ("PKEXEC_UID", bad);
        juce::String error;
        const auto folder = systemFolder (SystemFolder::applicationData, &error);
        if (juce::String (bad) == "4000000000")
        {
            EXPECT_EQ (folder, juce::File()) << bad;
            EXPECT_TRUE (error.isNotEmpty());
        }
        else
        {
            EXPECT_EQ (folder, home.folder().getChildFile (".config")) << bad; // not a user id: ignored
        }
    }
}

TEST (SystemFolders, AFolderWithoutAHomeIsAnErrorNotAPathOnNothing)
{
    test::TempHome home;
    test::ScopedEnvironment noHome ("HOME", "relative");
    test::ScopedEnvironment noPkexec ("PKEXEC_UID", "");
    // Without a usable HOME the account's home is used; the folder is never relative.
    const auto folder = systemFolder (SystemFolder::applicationData);
    // Either the empty File or an absolute path; /.config would mean an empty home had been joined
    // to .config.
    EXPECT_TRUE (folder == juce::File() || folder.getFullPathName().startsWithChar ('/'));
    EXPECT_NE (folder, juce::File ("/.config"));
}
} // namespace
} // namespace qv::platform
