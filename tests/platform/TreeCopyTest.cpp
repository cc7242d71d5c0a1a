// The copy of a folder as cp -a makes it, made whole in one step: each file, folder and link as
// its original (mode, group where it may be given, ACLs, user attributes, times; a link as a link,
// never followed), made in a private temporary folder beside the target and renamed into place
// once it is whole, never over what another put there meanwhile, or merged into a folder that
// stands there. A stop ends it at once, and what a killed copy left is cleared by the next; what
// the original cannot give is left out and told, and a copy the disk cannot take fails whole.

#include "platform/TreeCopy.h"

#include "platform/Files.h"
#include "platform/TemporaryFiles.h"
#include "support/AccessLists.h"
#include "support/CasesInChildren.h"
#include "support/FileModes.h"
#include "support/OrdinaryUsers.h"
#include "support/SmallDisk.h"
#include "support/SystemCallFaults.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv::platform
{
namespace
{
using test::accessListOf;
using test::anotherGroup;
using test::attributeOf;
using test::entryNames;
using test::modeOf;
using test::ScopedUmask;
using test::setAccessList;
using test::temporaryNamesIn;
using test::TempFolder;

/** The owner, group and mode of what is at file, never through a link; nothing there: st_mode 0. */
struct stat statusOf (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        info.st_mode = 0;
    return info;
}

/** The copy's rules for a test: what it leaves out is gathered. */
struct Gathered
{
    std::vector<LeftOutOfCopy> leftOut;
    TreeCopyRules rules;

    Gathered()
    {
        rules.leftOut = [this] (const LeftOutOfCopy& left) { leftOut.push_back (left); };
    }

    juce::String text() const
    {
        juce::String all;
        for (const auto& left : leftOut)
            all << left.original << " -> " << left.copy << ": " << left.reason << "\n";
        return all;
    }
};

/** True when the test folder's file system keeps ACLs. */
bool keepsAccessLists (const juce::File& folder)
{
    return setAccessList (folder, "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT) == 0
        && setAccessList (folder, "u::rwx,g::---,o::---", ACL_TYPE_DEFAULT) == 0 && ::acl_delete_def_file (folder.getFullPathName().toRawUTF8()) == 0;
}

/** Writes text into file, making its folder first. */
bool writeText (const juce::File& file, const juce::String& text)
{
    return test::writeFileWithMode (file, text, 0644);
}

/** Writes settings ("s") and banks folders of one preset each ("Presets/Bank 0/p.qvpreset"
    holding "0") into folder. */
bool writeBanks (const juce::File& folder, int banks)
{
    for (int i = 0; i < banks; ++i)
        if (! writeText (folder.getChildFile ("Presets/Bank " + juce::String (i) + "/p.qvpreset"), juce::String (i)))
            return false;
    return writeText (folder.getChildFile ("settings.xml"), "s");
}

TEST (TreeCopy, CopiesEveryFileFolderAndLinkAsCpADoesWholeInOneStep)
{
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("settings.xml"), "<PROPERTIES/>", 0600));
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("Presets/cut.qvpreset"), "cut", 0640));
    ASSERT_TRUE (test::writeFileWithMode (childFile (from.getChildFile ("Presets"), "~mix.qvpreset"), "mix", 0644));
    ASSERT_TRUE (from.getChildFile ("Presets/Kept").createDirectory());
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("Presets/Kept/one.qvpreset"), "one", 0444));
    ASSERT_TRUE (from.getChildFile ("Empty").createDirectory());
    ASSERT_TRUE (test::makeSymbolicLink ("cut.qvpreset", from.getChildFile ("Presets/latest")));
    ASSERT_TRUE (test::makeSymbolicLink ("/nowhere/at/all", from.getChildFile ("dangling")));
    const auto latin1 = from.getFullPathName().toStdString() + "/M\xfcsik";
    ASSERT_EQ (::mkdir (latin1.c_str(), 0755), 0);
    ASSERT_EQ (::setxattr (from.getChildFile ("settings.xml").getFullPathName().toRawUTF8(), "user.tag", "blue", 4, 0), 0);
    ASSERT_TRUE (setModificationTimeMs (from.getChildFile ("Presets/cut.qvpreset"), 1'600'000'000'123));
    ASSERT_EQ (::chmod (from.getChildFile ("Presets/Kept").getFullPathName().toRawUTF8(), 0500), 0);
    ASSERT_EQ (::chmod (from.getFullPathName().toRawUTF8(), 0710), 0);

    const auto to = temp / "made/later/to";
    Gathered gathered;
    TreeCopyResult copied;
    {
        const ScopedUmask umask (022);
        copied = copyTreeWhole (from, to, gathered.rules);
    }
    ASSERT_EQ (copied.end, TreeCopyEnd::copied) << std::strerror (copied.error);
    EXPECT_TRUE (gathered.leftOut.empty()) << gathered.text();

    EXPECT_EQ (to.getChildFile ("settings.xml").loadFileAsString(), "<PROPERTIES/>");
    EXPECT_EQ (to.getChildFile ("Presets/cut.qvpreset").loadFileAsString(), "cut");
    EXPECT_EQ (childFile (to.getChildFile ("Presets"), "~mix.qvpreset").loadFileAsString(), "mix");
    EXPECT_EQ (to.getChildFile ("Presets/Kept/one.qvpreset").loadFileAsString(), "one");
    EXPECT_TRUE (to.getChildFile ("Empty").isDirectory());
    struct stat info {};
    EXPECT_EQ (::lstat ((to.getFullPathName().toStdString() + "/M\xfcsik").c_str(), &info), 0) << "a name is copied as its bytes";

    EXPECT_EQ (modeOf (to), 0710);
    EXPECT_EQ (modeOf (to.getChildFile ("settings.xml")), 0600);
    EXPECT_EQ (modeOf (to.getChildFile ("Presets/cut.qvpreset")), 0640);
    EXPECT_EQ (modeOf (to.getChildFile ("Presets/Kept")), 0500);
    EXPECT_EQ (modeOf (to.getChildFile ("Presets/Kept/one.qvpreset")), 0444);
    EXPECT_EQ (attributeOf (to.getChildFile ("settings.xml"), "user.tag"), "blue");
    EXPECT_EQ (modificationTimeMs (to.getChildFile ("Presets/cut.qvpreset")), 1'600'000'000'123);

    EXPECT_TRUE (to.getChildFile ("Presets/latest").isSymbolicLink());
    EXPECT_EQ (test::linkText (to.getChildFile ("Presets/latest")), "cut.qvpreset");
    EXPECT_EQ (test::linkText (to.getChildFile ("dangling")), "/nowhere/at/all");

    EXPECT_EQ (temporaryNamesIn (to.getParentDirectory()), juce::StringArray()) << "nothing of the copy's own is left";
    EXPECT_EQ (from.getChildFile ("settings.xml").loadFileAsString(), "<PROPERTIES/>") << "the original stays";

    // A target that stands already is never copied over, an empty folder too.
    const auto standing = temp / "standing";
    ASSERT_TRUE (standing.createDirectory());
    EXPECT_EQ (copyTreeWhole (from, standing).end, TreeCopyEnd::targetExists);
    EXPECT_EQ (entryNames (standing), juce::StringArray());

    for (const auto& folder : { from, to })
        ::chmod (folder.getChildFile ("Presets/Kept").getFullPathName().toRawUTF8(), 0700);
}

TEST (TreeCopy, ATargetInsideItsOriginalIsNeverCopiedIntoItselfAndAMissingOriginalFails)
{
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeText (from.getChildFile ("a.txt"), "a"));
    const auto to = from.getChildFile ("Copy");
    ASSERT_EQ (copyTreeWhole (from, to).end, TreeCopyEnd::copied);
    EXPECT_EQ (entryNames (to), juce::StringArray ("a.txt"));

    const auto missing = copyTreeWhole (temp / "missing", temp / "to");
    EXPECT_EQ (missing.end, TreeCopyEnd::failed);
    EXPECT_EQ (missing.error, ENOENT);
    EXPECT_EQ (missing.reason, "it could not be read: " + juce::String (std::strerror (ENOENT)));
    EXPECT_FALSE ((temp / "to").exists());
}

TEST (TreeCopy, TheTopNamesRuleRenamesAndLeavesOutWithoutAWord)
{
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (from.getChildFile ("Logs/old.log").create());
    ASSERT_TRUE (from.getChildFile ("Sub/Logs/kept.log").create());
    ASSERT_TRUE (writeText (from.getChildFile ("old.settings"), "s"));

    Gathered gathered;
    gathered.rules.topName = [] (const std::string& name) -> std::string
    {
        return name == "Logs" ? "" : name == "old.settings" ? "new.settings" : name;
    };
    const auto to = temp / "to";
    ASSERT_EQ (copyTreeWhole (from, to, gathered.rules).end, TreeCopyEnd::copied);
    EXPECT_EQ (entryNames (to), juce::StringArray ("Sub", "new.settings"));
    EXPECT_TRUE (to.getChildFile ("Sub/Logs/kept.log").existsAsFile()) << "the rule is the top's alone";
    EXPECT_TRUE (gathered.leftOut.empty()) << gathered.text();
}

TEST (TreeCopy, TwoEntriesGivenOneNameCopyOneAndTellTheOther)
{
    // The top names rule gives a folder the name of an empty one beside it: whichever comes first
    // is copied, the other is told, and the first stays whole.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeText (from.getChildFile ("Old/a.txt"), "a"));
    ASSERT_TRUE (from.getChildFile ("New").createDirectory());

    Gathered gathered;
    gathered.rules.topName = [] (const std::string& name) -> std::string { return name == "Old" ? "New" : name; };
    const auto to = temp / "to";
    ASSERT_EQ (copyTreeWhole (from, to, gathered.rules).end, TreeCopyEnd::copied);
    EXPECT_EQ (entryNames (to), juce::StringArray ("New"));
    ASSERT_EQ (gathered.leftOut.size(), 1u) << gathered.text();
    const bool oldCopied = to.getChildFile ("New/a.txt").existsAsFile();
    EXPECT_EQ (gathered.leftOut[0].original, (oldCopied ? from.getChildFile ("New") : from.getChildFile ("Old")).getFullPathName());
    EXPECT_TRUE (gathered.leftOut[0].reason.startsWith ("it could not be made: ")) << gathered.leftOut[0].reason;
}

TEST (TreeCopy, ALinkIsCopiedAsALinkNeverFollowed)
{
    // A link to the folder above the copied one, to the copied folder itself, and to a folder
    // outside: each is a link in the copy, and the copy ends at once with the tree's own files.
    TempFolder temp;
    const auto from = temp / "orvek/QVTornadisk";
    ASSERT_TRUE (writeText (from.getChildFile ("Presets/cut.qvpreset"), "cut"));
    ASSERT_TRUE (test::makeSymbolicLink ("..", from.getChildFile ("up")));
    ASSERT_TRUE (test::makeSymbolicLink ("../..", from.getChildFile ("Presets/round")));
    ASSERT_TRUE (test::makeSymbolicLink (".", from.getChildFile ("self")));
    ASSERT_TRUE (test::makeSymbolicLink (temp.folder().getFullPathName(), from.getChildFile ("Presets/outside")));

    Gathered gathered;
    const auto to = temp / "orvek/Tornadisk";
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (copyTreeWhole (from, to, gathered.rules).end, TreeCopyEnd::copied);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);

    EXPECT_EQ (entryNames (to), juce::StringArray ("Presets", "self", "up"));
    EXPECT_EQ (entryNames (to.getChildFile ("Presets")), juce::StringArray ("cut.qvpreset", "outside", "round"));
    for (const auto* link : { "up", "self", "Presets/round", "Presets/outside" })
        EXPECT_TRUE (to.getChildFile (link).isSymbolicLink()) << link;
    EXPECT_EQ (test::linkText (to.getChildFile ("up")), "..");
    EXPECT_EQ (test::linkText (to.getChildFile ("self")), ".");
    EXPECT_EQ (test::linkText (to.getChildFile ("Presets/outside")), temp.folder().getFullPathName());
    EXPECT_TRUE (gathered.leftOut.empty()) << gathered.text();
}

TEST (TreeCopy, EachCopyGetsItsOriginalsAccessListsAndGroup)
{
    // A folder 0700 with an ACL entry for another user (ls shows 0750; its owning group has no
    // access) and a default ACL; a preset 0640 of a group of its own; a preset with a user's ACL.
    TempFolder temp;
    if (! keepsAccessLists (temp.folder()))
        GTEST_SKIP() << "not run: the test folder's file system keeps no ACLs";
    const auto group = anotherGroup();
    if (group == (gid_t) -1)
        GTEST_SKIP() << "not run: this user belongs to no second group (run the tests as root for this case)";

    const auto from = temp / "from";
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("Presets/cut.qvpreset"), "cut", 0640));
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("Presets/shared.qvpreset"), "shared", 0640));
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("settings.xml"), "s", 0600));
    ASSERT_EQ (::chown (from.getChildFile ("Presets/cut.qvpreset").getFullPathName().toRawUTF8(), (uid_t) -1, group), 0);
    ASSERT_EQ (::chown (from.getChildFile ("Presets/shared.qvpreset").getFullPathName().toRawUTF8(), (uid_t) -1, group), 0);
    ASSERT_EQ (setAccessList (from.getChildFile ("Presets/shared.qvpreset"), "u::rw-,u:65534:r--,g::r--,m::r--,o::---"), 0);
    ASSERT_EQ (setAccessList (from, "u::rwx,u:65534:r-x,g::---,m::r-x,o::---"), 0);
    ASSERT_EQ (setAccessList (from.getChildFile ("Presets"), "u::rwx,g::r-x,m::r-x,u:65534:r-x,o::---", ACL_TYPE_DEFAULT), 0);
    ASSERT_EQ (::chown (from.getChildFile ("Presets").getFullPathName().toRawUTF8(), (uid_t) -1, group), 0);
    ASSERT_EQ (::chmod (from.getChildFile ("Presets").getFullPathName().toRawUTF8(), 02750), 0);
    // The folder the copy is made in gives what is made there an ACL of its own.
    const auto into = temp / "into";
    ASSERT_TRUE (into.createDirectory());
    ASSERT_EQ (setAccessList (into, "u::rwx,u:65534:rwx,g::rwx,m::rwx,o::r-x", ACL_TYPE_DEFAULT), 0);

    for (const bool groupRefused : { false, true })
    {
        SCOPED_TRACE (groupRefused ? "the group may not be given" : "the group may be given");
        const auto to = into.getChildFile (groupRefused ? "refused" : "given");
        TreeCopyResult copied;
        {
            std::optional<test::ScopedOwnershipRefused> refused;
            if (groupRefused)
                refused.emplace();
            copied = copyTreeWhole (from, to);
        }
        ASSERT_EQ (copied.end, TreeCopyEnd::copied) << std::strerror (copied.error);

        EXPECT_EQ (accessListOf (to), "user::rwx,user:65534:r-x,group::---,mask::r-x,other::---");
        EXPECT_EQ (modeOf (to), 0750) << "its group bits are the list's mask";
        EXPECT_EQ (accessListOf (to, ACL_TYPE_DEFAULT), "") << "no default ACL where the original had none";
        EXPECT_EQ (accessListOf (to.getChildFile ("settings.xml")), "") << "none beyond its mode where the original had none";
        EXPECT_EQ (modeOf (to.getChildFile ("settings.xml")), 0600);

        const auto presets = to.getChildFile ("Presets");
        EXPECT_EQ (accessListOf (presets, ACL_TYPE_DEFAULT),
                   groupRefused ? "user::rwx,user:65534:r-x,group::---,mask::r-x,other::---"
                                : "user::rwx,user:65534:r-x,group::r-x,mask::r-x,other::---");
        EXPECT_EQ (accessListOf (to.getChildFile ("Presets/shared.qvpreset")),
                   groupRefused ? "user::rw-,user:65534:r--,group::---,mask::r--,other::---"
                                : "user::rw-,user:65534:r--,group::r--,mask::r--,other::---");
        if (groupRefused)
        {
            // Of the writer's own group, which others may share: granted no more than others.
            EXPECT_NE (statusOf (presets).st_gid, group);
            EXPECT_EQ (modeOf (presets), 0700) << "no set-group bit, and no more for its group than for others";
            EXPECT_NE (statusOf (to.getChildFile ("Presets/cut.qvpreset")).st_gid, group);
            EXPECT_EQ (modeOf (to.getChildFile ("Presets/cut.qvpreset")), 0600);
        }
        else
        {
            EXPECT_EQ (statusOf (presets).st_gid, group);
            EXPECT_EQ (modeOf (presets), 02750);
            EXPECT_EQ (statusOf (to.getChildFile ("Presets/cut.qvpreset")).st_gid, group);
            EXPECT_EQ (modeOf (to.getChildFile ("Presets/cut.qvpreset")), 0640);
        }
    }
}

TEST (TreeCopy, WhatCannotBeCopiedIsToldAndPassedOver)
{
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeText (from.getChildFile ("kept.qvpreset"), "kept"));
    ASSERT_EQ (::mkfifo (from.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    // What its owner may not read, read as an ordinary user (root reads everything).
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("locked.qvpreset"), "locked", 0200));
    ASSERT_TRUE (writeText (from.getChildFile ("Closed/inside.qvpreset"), "inside"));
    ASSERT_EQ (::chmod (from.getChildFile ("Closed").getFullPathName().toRawUTF8(), 0300), 0);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
    {
        for (const auto* path : { "", "from", "from/kept.qvpreset", "from/pipe", "from/locked.qvpreset", "from/Closed", "from/Closed/inside.qvpreset" })
            ASSERT_EQ (::lchown ((juce::String (path).isEmpty() ? temp.folder() : temp / path).getFullPathName().toRawUTF8(), 65534, 65534), 0) << path;
        ::setfsgid (65534);
        ::setfsuid (65534);
    }

    Gathered gathered;
    const auto to = temp / "to";
    const auto copied = copyTreeWhole (from, to, gathered.rules);
    if (asRoot)
    {
        ::setfsuid (0);
        ::setfsgid (0);
    }
    ASSERT_EQ (copied.end, TreeCopyEnd::copied) << std::strerror (copied.error);
    EXPECT_EQ (entryNames (to), juce::StringArray ("kept.qvpreset"));

    juce::StringArray told;
    for (const auto& left : gathered.leftOut)
        told.add (left.original.fromLastOccurrenceOf ("/", false, false) + " -> " + left.copy.fromLastOccurrenceOf ("/", false, false) + ": " + left.reason);
    told.sort (false);
    EXPECT_EQ (told, juce::StringArray ({ "Closed -> Closed: it could not be read: reading it is not permitted",
                                          "locked.qvpreset -> locked.qvpreset: it could not be read: reading it is not permitted",
                                          "pipe -> pipe: it is not a file, folder or link (a FIFO, socket or device)" }))
        << gathered.text();
    for (const auto& left : gathered.leftOut)
        EXPECT_TRUE (left.copy.startsWith (to.getFullPathName() + "/")) << "named where its copy would be: " << left.copy;

    ::chmod (from.getChildFile ("Closed").getFullPathName().toRawUTF8(), 0700);
}

TEST (TreeCopy, AStopEndsItWithNothingMadeAndNothingLeft)
{
    TempFolder temp;
    const auto from = temp / "from";
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (writeText (from.getChildFile ("Presets/Bank " + juce::String (i) + "/p.qvpreset"), juce::String (i)));
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("big.bin"), juce::String::repeatedString ("x", 3 << 20), 0600));
    ASSERT_EQ (::chmod (from.getChildFile ("Presets/Bank 3").getFullPathName().toRawUTF8(), 0500), 0);

    // Every step the copy asks at, one after another: at each the copy ends at once.
    for (int stopAt = 1;; ++stopAt)
    {
        SCOPED_TRACE ("stopped at its check " + juce::String (stopAt));
        int checks = 0;
        TreeCopyRules rules;
        rules.shouldStop = [&checks, stopAt] { return ++checks >= stopAt; };
        const auto to = temp / "into/to";
        const auto copied = copyTreeWhole (from, to, rules);
        if (copied.end == TreeCopyEnd::copied)
        {
            EXPECT_GT (stopAt, 10);
            EXPECT_EQ (checks, stopAt - 1) << "not asked again once it is in place";
            break;
        }
        ASSERT_EQ (copied.end, TreeCopyEnd::stopped);
        EXPECT_EQ (checks, stopAt) << "not asked again once it stopped";
        EXPECT_EQ (entryNames (temp / "into"), juce::StringArray()) << "nothing made, nothing left";
    }
    ::chmod (from.getChildFile ("Presets/Bank 3").getFullPathName().toRawUTF8(), 0700);
    ::chmod ((temp / "into/to/Presets/Bank 3").getFullPathName().toRawUTF8(), 0700);
}

TEST (TreeCopy, AKilledCopysFolderIsClearedByTheNextWhichCopiesWhole)
{
    // A copy killed at each of its steps (as the start that makes it is killed): the target is
    // never there half made, and the next copy clears what it left and puts the whole copy in
    // place.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeBanks (from, 4));
    ASSERT_EQ (::chmod (from.getChildFile ("Presets/Bank 1").getFullPathName().toRawUTF8(), 0500), 0);

    for (int killAt = 1; killAt <= 12; ++killAt)
    {
        SCOPED_TRACE ("killed at its step " + juce::String (killAt));
        const auto into = temp / ("into " + juce::String (killAt));
        const auto to = into.getChildFile ("to");
        const auto code = test::runCaseInChild ([&]
        {
            int steps = 0;
            TreeCopyRules rules;
            rules.shouldStop = [&steps, killAt]
            {
                if (++steps == killAt)
                    ::raise (SIGKILL);
                return false;
            };
            return copyTreeWhole (from, to, rules).end == TreeCopyEnd::copied ? 0 : 1;
        });
        ASSERT_EQ (code, test::caseCrashed);
        EXPECT_FALSE (to.exists()) << "never there half made";
        EXPECT_EQ (temporaryNamesIn (into).size(), 1) << "the killed copy's folder";

        ASSERT_EQ (copyTreeWhole (from, to).end, TreeCopyEnd::copied);
        EXPECT_EQ (temporaryNamesIn (into), juce::StringArray()) << "cleared by the next";
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (to.getChildFile ("Presets/Bank " + juce::String (i) + "/p.qvpreset").loadFileAsString(), juce::String (i));
        EXPECT_EQ (to.getChildFile ("settings.xml").loadFileAsString(), "s");
        ::chmod (to.getChildFile ("Presets/Bank 1").getFullPathName().toRawUTF8(), 0700);
    }
    ::chmod (from.getChildFile ("Presets/Bank 1").getFullPathName().toRawUTF8(), 0700);
}

TEST (TreeCopy, OnlyAKilledCopysFolderIsCleared)
{
    // Beside the target: a running copy's folder (this process's), one whose writer this machine
    // cannot see (an earlier name without a record) that is fresh and one that is old, and a
    // killed copy's; a user's folder and a file with names of their own. Only what is provably a
    // killed copy's goes.
    TempFolder temp;
    const auto into = temp / "into";
    ASSERT_TRUE (into.createDirectory());
    const auto running = juce::String (temporaries::newName());
    const auto unseenFresh = juce::String (temporaryNamePrefix) + "0123456789abcdef";
    const auto unseenOld = juce::String (temporaryNamePrefix) + "fedcba9876543210";
    for (const auto& name : { running, unseenFresh, unseenOld })
        ASSERT_TRUE (writeText (childFile (into, name).getChildFile ("Presets/p.qvpreset"), "p"));
    ASSERT_TRUE (setModificationTimeMs (childFile (into, unseenOld), juce::Time::currentTimeMillis() - leftoverAgeMs - 60'000));
    ASSERT_TRUE (writeText (into.getChildFile ("Mine/keep.txt"), "mine"));

    juce::String killed;
    const auto code = test::runCaseInChild ([&]
    {
        const auto name = temporaries::newName();
        const auto folder = childFile (into, juce::String (name));
        if (! writeText (folder.getChildFile ("Closed/p.qvpreset"), "p"))
            return 1;
        ::chmod (folder.getChildFile ("Closed").getFullPathName().toRawUTF8(), 0500);
        ::raise (SIGKILL);
        return 0;
    });
    ASSERT_EQ (code, test::caseCrashed);
    for (const auto& name : temporaryNamesIn (into))
        if (name != running && name != unseenFresh && name != unseenOld)
            killed = name;
    ASSERT_TRUE (killed.isNotEmpty());

    clearCopyLeftovers (into);
    juce::StringArray staying { running, unseenFresh };
    staying.sort (false);
    EXPECT_EQ (temporaryNamesIn (into), staying);
    EXPECT_TRUE (into.getChildFile ("Mine/keep.txt").existsAsFile());
}

TEST (TreeCopy, NeverReplacesAFolderAnotherPutThereMeanwhile)
{
    // Two starts at once: the other's copy (here an empty folder, which a plain rename would
    // replace) is put in place while this one copies. This one keeps it and removes its own.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeText (from.getChildFile ("settings.xml"), "mine"));
    const auto to = temp / "into/to";

    TreeCopyRules rules;
    rules.shouldStop = [&to]
    {
        if (! to.exists())
            to.createDirectory();
        return false;
    };
    EXPECT_EQ (copyTreeWhole (from, to, rules).end, TreeCopyEnd::targetExists);
    EXPECT_EQ (entryNames (to), juce::StringArray()) << "the other's folder stays as it was";
    EXPECT_EQ (entryNames (temp / "into"), juce::StringArray ("to")) << "nothing of this copy is left";
}

TEST (TreeCopy, ItsOwnFolderIsOpenToItsMakerAloneWhileItIsFilledWhateverTheUmask)
{
    // Looked at before every entry: 0700 while it is filled, whatever a new folder would get, and
    // its original's mode once it is whole, just before it is renamed in.
    TempFolder temp;
    const auto from = temp / "from";
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (writeText (from.getChildFile ("Presets/" + juce::String (i) + ".qvpreset"), juce::String (i)));
    ASSERT_EQ (::chmod (from.getFullPathName().toRawUTF8(), 0755), 0);

    for (const mode_t mask : { 0, 022, 0277 })
    {
        SCOPED_TRACE (juce::String::formatted ("umask %04o", (int) mask));
        const auto into = temp / ("into " + juce::String ((int) mask));
        std::vector<int> modes;
        TreeCopyRules rules;
        rules.shouldStop = [&]
        {
            for (const auto& name : temporaryNamesIn (into))
                modes.push_back (modeOf (childFile (into, name)));
            return false;
        };
        TreeCopyResult copied;
        {
            const ScopedUmask umask (mask);
            copied = copyTreeWhole (from, into.getChildFile ("to"), rules);
        }
        ASSERT_EQ (copied.end, TreeCopyEnd::copied) << copied.reason;
        ASSERT_GT (modes.size(), 4u);
        EXPECT_EQ (modes.back(), 0755);
        modes.pop_back();
        for (const auto mode : modes)
            EXPECT_EQ (mode, 0700);
    }
}

TEST (TreeCopy, AStopIsAnsweredBetweenTheBlocksOfALargeFile)
{
    // A quit while one large file is copied ends the copy within a block of it, not at its end.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("big.bin"), juce::String::repeatedString ("x", (6 << 20) + 1), 0600));

    const auto into = temp / "into";
    juce::int64 seen = -1;
    TreeCopyRules rules;
    rules.shouldStop = [&]
    {
        for (const auto& name : temporaryNamesIn (into))
            if (const auto copy = childFile (into, name).getChildFile ("big.bin"); copy.existsAsFile())
                seen = copy.getSize();
        return seen >= (2 << 20);
    };
    EXPECT_EQ (copyTreeWhole (from, into.getChildFile ("to"), rules).end, TreeCopyEnd::stopped);
    EXPECT_EQ (seen, 2 << 20) << "stopped after its second block";
    EXPECT_EQ (entryNames (into), juce::StringArray()) << "nothing made, nothing left";
}

TEST (TreeCopy, ACopyTheDiskCannotTakeFailsWholeNamingWhereAndLeavesNothing)
{
    // The copy made on a small disk that runs out of room for a file's bytes, or out of inodes
    // for a file, a folder or a link: the copy fails at that entry, named where it would have
    // been, and nothing of it is left, neither at the target nor beside it. Nothing is told as
    // left out: the original gave everything.
    TempFolder temp;
    struct Case
    {
        const char* what;
        const char* disk;
        std::function<bool (const juce::File&)> make;
        const char* failed;  // how the entry's copy failed
    };
    const auto many = [] (auto makeOne)
    {
        return [makeOne] (const juce::File& folder)
        {
            for (int i = 10; i < 50; ++i)
                if (! makeOne (folder.getChildFile ("e" + juce::String (i))))
                    return false;
            return true;
        };
    };
    const Case cases[] = {
        { "no room for a file's bytes", "size=64k", [] (const juce::File& folder)
          { return writeText (folder.getChildFile ("big.bin"), juce::String::repeatedString ("x", 1 << 20)); }, "written" },
        { "no inode for a file", "nr_inodes=16", many ([] (const juce::File& file) { return writeText (file, "x"); }), "made" },
        { "no inode for a folder", "nr_inodes=16", many ([] (const juce::File& folder) { return folder.createDirectory().wasOk(); }), "made" },
        { "no inode for a link", "nr_inodes=16", many ([] (const juce::File& link) { return test::makeSymbolicLink ("there", link); }), "made" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto from = temp / c.what;
        ASSERT_TRUE (from.createDirectory());
        ASSERT_TRUE (c.make (from));
        const auto into = temp / "into";
        const auto to = into.getChildFile ("to");

        const auto code = test::runCaseWithOwnMounts ([&]
        {
            if (! test::mountSmallDisk (into, c.disk))
                return test::cannotMount;
            Gathered gathered;
            const auto copied = copyTreeWhole (from, to, gathered.rules);
            EXPECT_EQ (copied.end, TreeCopyEnd::failed);
            EXPECT_EQ (copied.error, ENOSPC) << std::strerror (copied.error);
            EXPECT_TRUE (copied.reason.startsWith (to.getFullPathName() + "/")) << copied.reason;
            EXPECT_TRUE (copied.reason.endsWith (juce::String (" could not be ") + c.failed + ": the disk is full")) << copied.reason;
            EXPECT_TRUE (gathered.leftOut.empty()) << gathered.text();
            EXPECT_EQ (entryNames (into), juce::StringArray()) << "nothing made, nothing left";
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (code == test::cannotMount)
            GTEST_SKIP() << "a small disk of its own cannot be mounted here";
        EXPECT_EQ (code, 0) << "the run in the child failed (" << test::caseEndName (code) << "): its failures are printed above";
    }
}

TEST (TreeCopy, ACloseOrAFlushThatReportsAFailedWriteFailsTheCopy)
{
    // A file server that reports a copied file's failed write only at its close, and a disk that
    // reports one at the flush of the whole copy, or of the folder it is merged into: the copy
    // fails, named where it failed, and nothing of its own is left beside the target.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeText (from.getChildFile ("settings.xml"), "s"));
    ASSERT_TRUE (writeText (from.getChildFile ("Presets/cut.qvpreset"), "cut"));

    using test::DescriptorCall;
    struct Case
    {
        const char* what;
        bool standing;                // a folder stands at the target: the copy is merged into it
        DescriptorCall call;
        std::function<bool (const juce::String& path, const juce::File& to)> failsAt;
        const char* failed;           // the path in the target it fails at, and what could not be done
    };
    const auto beside = [] (const juce::String& path, const juce::File& to)
    {
        return path.startsWith (to.getParentDirectory().getFullPathName() + "/");
    };
    const Case cases[] = {
        { "a copied file's close", false, DescriptorCall::close,
          [beside] (const juce::String& path, const juce::File& to) { return beside (path, to) && path.endsWith ("/Presets/cut.qvpreset"); },
          "/Presets/cut.qvpreset could not be written" },
        { "the whole copy's flush", false, DescriptorCall::flush, beside, " could not be written to the disk" },
        { "the flush of the folder merged into", true, DescriptorCall::flush,
          [] (const juce::String& path, const juce::File& to) { return path == to.getFullPathName(); }, " could not be written to the disk" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto into = temp / c.what;
        const auto to = into.getChildFile ("to");
        if (c.standing)
            ASSERT_TRUE (writeText (to.getChildFile ("mine.txt"), "mine"));

        Gathered gathered;
        TreeCopyResult copied;
        {
            const test::InjectedDescriptorFault fault ([&] (DescriptorCall call, const juce::String& path)
            {
                return call == c.call && c.failsAt (path, to) ? EIO : 0;
            });
            copied = c.standing ? copyTreeInto (from, to, gathered.rules) : copyTreeWhole (from, to, gathered.rules);
        }
        EXPECT_EQ (copied.end, TreeCopyEnd::failed);
        EXPECT_EQ (copied.error, EIO);
        EXPECT_EQ (copied.reason, to.getFullPathName() + c.failed + ": " + juce::String (std::strerror (EIO)));
        EXPECT_TRUE (gathered.leftOut.empty()) << gathered.text();
        EXPECT_EQ (temporaryNamesIn (into), juce::StringArray()) << "nothing of the copy's own is left";
        EXPECT_EQ (entryNames (into), c.standing ? juce::StringArray ("to") : juce::StringArray()) << "nothing put in place";
    }
}

TEST (TreeCopy, AnAccessListTheCopysDiskRefusesLeavesItsEntryOutAndOneItFailsToWriteFailsTheCopy)
{
    // A preset with an ACL entry for another user: where the copy's file system refuses the list
    // (EPERM), the preset is left out as today, the rest copied; where it keeps none (ENOTSUP),
    // the preset is copied with its mode alone; where the disk fails the write, the whole copy
    // fails, named at the preset, with nothing left.
    TempFolder temp;
    if (! keepsAccessLists (temp.folder()))
        GTEST_SKIP() << "not run: the test folder's file system keeps no ACLs";
    const auto from = temp / "from";
    ASSERT_TRUE (writeText (from.getChildFile ("settings.xml"), "s"));
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("Presets/shared.qvpreset"), "shared", 0640));
    ASSERT_EQ (setAccessList (from.getChildFile ("Presets/shared.qvpreset"), "u::rw-,u:65534:r--,g::r--,m::r--,o::---"), 0);

    struct Case { int error; TreeCopyEnd end; const char* leftOut; const char* failure; };
    const Case cases[] = {
        { EPERM, TreeCopyEnd::copied, "its access control list could not be given: the folder is not writable", "" },
        { ENOTSUP, TreeCopyEnd::copied, "", "" },
        { ENOSPC, TreeCopyEnd::failed, "", "could not be given its access control list: the disk is full" },
        { EDQUOT, TreeCopyEnd::failed, "", "could not be given its access control list: the disk is full" },
        { EIO, TreeCopyEnd::failed, "", "could not be given its access control list: Input/output error" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::strerror (c.error));
        const auto into = temp / ("into " + juce::String (c.error));
        const auto to = into.getChildFile ("to");
        Gathered gathered;
        TreeCopyResult copied;
        {
            const test::ScopedAccessListsRefused refused (c.error);
            copied = copyTreeWhole (from, to, gathered.rules);
        }
        ASSERT_EQ (copied.end, c.end) << copied.reason;

        const auto preset = to.getChildFile ("Presets/shared.qvpreset");
        if (c.end == TreeCopyEnd::failed)
        {
            EXPECT_EQ (copied.error, c.error);
            EXPECT_EQ (copied.reason, preset.getFullPathName() + " " + c.failure);
            EXPECT_EQ (entryNames (into), juce::StringArray()) << "nothing made, nothing left";
        }
        else
        {
            EXPECT_EQ (to.getChildFile ("settings.xml").loadFileAsString(), "s");
            EXPECT_EQ (preset.existsAsFile(), juce::String (c.leftOut).isEmpty());
        }
        if (juce::String (c.leftOut).isEmpty())
        {
            EXPECT_TRUE (gathered.leftOut.empty()) << gathered.text();
        }
        else
        {
            ASSERT_EQ (gathered.leftOut.size(), 1u) << gathered.text();
            EXPECT_EQ (gathered.leftOut[0].copy, preset.getFullPathName());
            EXPECT_EQ (gathered.leftOut[0].reason, c.leftOut);
        }
    }
}

TEST (TreeCopy, IntoAStandingFolderTheWholeCopyIsMergedAndWhatOnlyThatFolderHoldsStays)
{
    // The folder a copy goes into holds what its own sessions made: a file or link of the copy
    // replaces what stands at its name, a folder on both sides is merged, and what only the
    // standing folder holds stays. An entry that meets one of the other kind is left as it stands
    // and told. Each folder merged into takes its original's mode and times, as the copy has them.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("settings.xml"), "old settings", 0600));
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("Presets/cut.qvpreset"), "old cut", 0640));
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("Presets/Kept/one.qvpreset"), "one", 0444));
    ASSERT_TRUE (test::makeSymbolicLink ("Presets/cut.qvpreset", from.getChildFile ("latest")));
    ASSERT_TRUE (writeText (from.getChildFile ("Clash/inside.txt"), "a folder's"));
    ASSERT_TRUE (writeText (from.getChildFile ("Other.txt"), "a file"));
    ASSERT_EQ (::chmod (from.getChildFile ("Presets/Kept").getFullPathName().toRawUTF8(), 0500), 0);
    ASSERT_EQ (::chmod (from.getChildFile ("Presets").getFullPathName().toRawUTF8(), 0750), 0);
    ASSERT_EQ (::chmod (from.getFullPathName().toRawUTF8(), 0710), 0);
    ASSERT_TRUE (setModificationTimeMs (from.getChildFile ("Presets"), 1'500'000'000'000));
    ASSERT_TRUE (setModificationTimeMs (from, 1'600'000'000'000));

    const auto to = temp / "into/to";
    ASSERT_TRUE (test::writeFileWithMode (to.getChildFile ("settings.xml"), "new settings", 0644));
    ASSERT_TRUE (writeText (to.getChildFile ("Presets/cut.qvpreset"), "new cut"));
    ASSERT_TRUE (writeText (to.getChildFile ("Presets/mine.qvpreset"), "mine"));
    ASSERT_TRUE (writeText (to.getChildFile ("latest"), "a file at the link's name"));
    ASSERT_TRUE (writeText (to.getChildFile ("Logs/Tornadisk.log"), "log"));
    ASSERT_TRUE (writeText (to.getChildFile ("Clash"), "a file"));
    ASSERT_TRUE (writeText (to.getChildFile ("Other.txt/inside.txt"), "a folder's"));
    ASSERT_EQ (::chmod (to.getChildFile ("Presets").getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chmod (to.getFullPathName().toRawUTF8(), 0755), 0);

    Gathered gathered;
    const auto copied = copyTreeInto (from, to, gathered.rules);
    ASSERT_EQ (copied.end, TreeCopyEnd::copied) << copied.reason;

    EXPECT_EQ (to.getChildFile ("settings.xml").loadFileAsString(), "old settings");
    EXPECT_EQ (modeOf (to.getChildFile ("settings.xml")), 0600);
    EXPECT_EQ (to.getChildFile ("Presets/cut.qvpreset").loadFileAsString(), "old cut");
    EXPECT_EQ (to.getChildFile ("Presets/mine.qvpreset").loadFileAsString(), "mine");
    EXPECT_EQ (to.getChildFile ("Presets/Kept/one.qvpreset").loadFileAsString(), "one");
    EXPECT_EQ (modeOf (to.getChildFile ("Presets/Kept")), 0500);
    EXPECT_EQ (test::linkText (to.getChildFile ("latest")), "Presets/cut.qvpreset");
    EXPECT_EQ (to.getChildFile ("Logs/Tornadisk.log").loadFileAsString(), "log");
    EXPECT_EQ (to.getChildFile ("Clash").loadFileAsString(), "a file");
    EXPECT_EQ (to.getChildFile ("Other.txt/inside.txt").loadFileAsString(), "a folder's");

    EXPECT_EQ (modeOf (to.getChildFile ("Presets")), 0750);
    EXPECT_EQ (modificationTimeMs (to.getChildFile ("Presets")), 1'500'000'000'000);
    EXPECT_EQ (modeOf (to), 0710);
    EXPECT_EQ (modificationTimeMs (to), 1'600'000'000'000);

    juce::StringArray told;
    for (const auto& left : gathered.leftOut)
        told.add (left.original.fromFirstOccurrenceOf (from.getFullPathName() + "/", false, false) + " -> "
                  + left.copy.fromFirstOccurrenceOf (to.getFullPathName() + "/", false, false) + ": " + left.reason);
    told.sort (false);
    EXPECT_EQ (told.joinIntoString ("\n"), "Clash -> Clash: a file or link stands at its place\n"
                                           "Other.txt -> Other.txt: a folder stands at its place");
    EXPECT_EQ (entryNames (temp / "into"), juce::StringArray ("to")) << "nothing of the copy's own is left";
    EXPECT_EQ (from.getChildFile ("settings.xml").loadFileAsString(), "old settings") << "the original stays";

    for (const auto& folder : { from, to })
        ::chmod (folder.getChildFile ("Presets/Kept").getFullPathName().toRawUTF8(), 0700);
}

TEST (TreeCopy, AFolderMergedIntoNeverGrantsItsGroupOrOthersMoreThanItDid)
{
    // The folder a copy is merged into, and one inside it, takes its original's mode as the copy
    // has it, but never grants its group or others more than it did: a folder the user keeps
    // private (one a link at the target leads to, a dotfiles folder) stays private, and one the
    // sessions made 0755 over an old 0700 becomes 0700.
    TempFolder temp;
    struct Case
    {
        const char* what;
        int original, standing, merged;
        bool linked;  // the target is a link to the standing folder
    };
    const Case cases[] = {
        { "a private folder a link leads to", 0755, 0700, 0700, true },
        { "the sessions' folder over a private one", 0700, 0755, 0700, false },
        { "each takes what both grant", 0751, 0715, 0711, false },
        { "a read-only original", 0500, 0777, 0500, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto from = (temp / c.what).getChildFile ("from");
        ASSERT_TRUE (writeText (from.getChildFile ("Presets/cut.qvpreset"), "cut"));
        const auto standing = (temp / c.what).getChildFile ("standing");
        ASSERT_TRUE (writeText (standing.getChildFile ("Presets/mine.qvpreset"), "mine"));
        for (const auto* folder : { "Presets", "" })
        {
            ASSERT_EQ (::chmod (from.getChildFile (folder).getFullPathName().toRawUTF8(), (mode_t) c.original), 0);
            ASSERT_EQ (::chmod (standing.getChildFile (folder).getFullPathName().toRawUTF8(), (mode_t) c.standing), 0);
        }
        const auto to = c.linked ? (temp / c.what).getChildFile ("to") : standing;
        if (c.linked)
            ASSERT_TRUE (test::makeSymbolicLink (standing.getFullPathName(), to));

        const auto copied = copyTreeInto (from, to);
        ASSERT_EQ (copied.end, TreeCopyEnd::copied) << copied.reason;
        EXPECT_EQ (to.getChildFile ("Presets/cut.qvpreset").loadFileAsString(), "cut");
        EXPECT_EQ (modeOf (standing), c.merged);
        EXPECT_EQ (modeOf (standing.getChildFile ("Presets")), c.merged);
        if (c.linked)
            EXPECT_TRUE (to.isSymbolicLink());
        for (const auto& folder : { from, standing })
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }

    // An ACL of the original grants another user, and its group, no more than the folder's
    // group class had: each entry itself, not only through the mask.
    if (! keepsAccessLists (temp.folder()))
        return;
    const auto from = temp / "listed/from";
    const auto to = temp / "listed/to";
    ASSERT_TRUE (writeText (from.getChildFile ("settings.xml"), "s"));
    ASSERT_EQ (setAccessList (from, "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::---"), 0);
    ASSERT_TRUE (writeText (to.getChildFile ("mine.txt"), "mine"));
    ASSERT_EQ (::chmod (to.getFullPathName().toRawUTF8(), 0701), 0);
    ASSERT_EQ (copyTreeInto (from, to).end, TreeCopyEnd::copied);
    EXPECT_EQ (accessListOf (to), "user::rwx,user:65534:---,group::---,mask::---,other::---");
    EXPECT_EQ (modeOf (to), 0700);
}

TEST (TreeCopy, AMergeKilledAtAnyStepLeavesNoEntryOpenToMoreThanItWas)
{
    // An old folder kept 0700, with what is in it open to all, merged into the sessions' 0755
    // one and killed at each change it makes: whatever it moved in by then is no more open to
    // others than it was, and the next merge ends with the old folder's mode.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeBanks (from, 3));
    ASSERT_EQ (::chmod (from.getFullPathName().toRawUTF8(), 0700), 0);

    for (int killAt = 1;; ++killAt)
    {
        SCOPED_TRACE ("killed at its change " + juce::String (killAt));
        const auto to = (temp / ("into " + juce::String (killAt))).getChildFile ("to");
        ASSERT_TRUE (writeText (to.getChildFile ("Presets/Bank 0/mine.qvpreset"), "mine"));
        ASSERT_EQ (::chmod (to.getFullPathName().toRawUTF8(), 0755), 0);
        const auto code = test::runCaseInChild ([&]
        {
            test::changesSoFar = 0;
            test::killAtChange = killAt;
            return copyTreeInto (from, to).end == TreeCopyEnd::copied ? 0 : 1;
        });
        if (code == 0)
        {
            EXPECT_GT (killAt, 4) << "it ran to its end";
            EXPECT_EQ (modeOf (to), 0700);
            break;
        }
        ASSERT_EQ (code, test::caseCrashed);
        EXPECT_EQ (modeOf (to) & 077, 0) << "open to others while the merge moved entries in";

        ASSERT_EQ (copyTreeInto (from, to).end, TreeCopyEnd::copied);
        EXPECT_EQ (modeOf (to), 0700);
        EXPECT_EQ (to.getChildFile ("Presets/Bank 2/p.qvpreset").loadFileAsString(), "2");
        EXPECT_EQ (to.getChildFile ("Presets/Bank 0/mine.qvpreset").loadFileAsString(), "mine");
    }
}

/** What another user of nobody's group may do in a folder of nobody's: 1 list it, 2 read its
    "mine.txt", 4 make a file in it, 8 write its "later.txt", which nobody makes anew just before
    as any new file is made (mode 0666 less the umask 022, or what the folder's default ACL
    gives); -1 when the checks could not be run. */
int groupMemberMay (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    const auto later = path + "/later.txt";
    const auto made = test::runCaseAsUser (test::nobody, test::nobodysGroup, [&later]
    {
        ::umask (022);
        ::unlink (later.c_str());
        const int fd = ::open (later.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 && ::close (fd) == 0 ? 0 : 1;
    });
    if (made != 0)
        return -1;

    return test::runCaseAsUser (test::anotherOfNobodysGroup, test::nobodysGroup, [&path, &later]
    {
        int may = 0;
        const auto opens = [] (const std::string& file, int flags)
        {
            const int fd = ::open (file.c_str(), flags | O_CLOEXEC, 0600);
            return fd >= 0 && ::close (fd) == 0;
        };
        may |= opens (path, O_RDONLY | O_DIRECTORY) ? 1 : 0;
        may |= opens (path + "/mine.txt", O_RDONLY) ? 2 : 0;
        may |= opens (path + "/made by another", O_WRONLY | O_CREAT | O_EXCL) ? 4 : 0;
        may |= opens (later, O_WRONLY) ? 8 : 0;
        return may;
    });
}

TEST (TreeCopy, AFolderWithAnAccessListMergedIntoGrantsItsGroupNoMoreThanItsOwningGroupsEntryDid)
{
    // The folder merged into keeps an ACL: open to one other user and closed to its own group,
    // or open to its group for reading (ls shows the list's mask as its group's bits). An old
    // folder open to all, with a default ACL open to its group, is merged into it, killed at each
    // change it makes and then done whole: another user of the owner's group may never do more
    // there than before, and once merged the folder's ACLs grant the owning group and others no
    // more than its owning group's entry and others had. Run as those users: root passes every
    // check.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run: the owner and another user of its group are made of root (run the tests as root for this case)";
    TempFolder temp;
    if (! keepsAccessLists (temp.folder()))
        GTEST_SKIP() << "not run: the test folder's file system keeps no ACLs";

    struct Case
    {
        const char* what;
        const char* standing;    // the folder merged into: its access ACL
        int may;                 // what another user of its group may do there (groupMemberMay)
        const char* oldDefault;  // the old folder's default ACL
        int mode;                // once merged
        const char* defaults;    // its default ACL once merged
    };
    const Case cases[] = {
        { "a private folder open to one user", "u::rwx,u:12345:r-x,g::---,m::r-x,o::---", 0,
          "u::rwx,u:12345:rwx,g::r-x,m::rwx,o::r-x", 0700, "user::rwx,user:12345:---,group::---,mask::---,other::---" },
        { "a folder its group may read", "u::rwx,u:12345:rwx,g::r-x,m::rwx,o::---", 1 | 2,
          "u::rwx,g::rwx,o::rwx", 0750, "user::rwx,group::r-x,other::---" },
    };

    const auto from = temp / "from";
    ASSERT_TRUE (writeBanks (from, 2));
    ASSERT_EQ (::chmod (from.getFullPathName().toRawUTF8(), 0777), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (setAccessList (from, c.oldDefault, ACL_TYPE_DEFAULT), 0);
        const auto merge = [&from] (const juce::File& to, int killAt)
        {
            return test::runCaseAsUser (test::nobody, test::nobodysGroup, [&]
            {
                test::changesSoFar = 0;
                test::killAtChange = killAt;
                return copyTreeInto (from, to).end == TreeCopyEnd::copied ? 0 : 1;
            });
        };
        const auto merged = [&c] (const juce::File& to)
        {
            EXPECT_EQ (groupMemberMay (to), c.may);
            EXPECT_EQ (accessListOf (to), "");
            EXPECT_EQ (modeOf (to), c.mode);
            EXPECT_EQ (accessListOf (to, ACL_TYPE_DEFAULT), c.defaults);
            EXPECT_EQ (to.getChildFile ("Presets/Bank 1/p.qvpreset").loadFileAsString(), "1");
            EXPECT_EQ (to.getChildFile ("Presets/Bank 0/mine.qvpreset").loadFileAsString(), "mine");
        };

        for (int killAt = 1;; ++killAt)
        {
            SCOPED_TRACE ("killed at its change " + juce::String (killAt));
            const auto to = (temp / c.what).getChildFile (juce::String (killAt)).getChildFile ("to");
            ASSERT_TRUE (writeText (to.getChildFile ("mine.txt"), "mine"));
            ASSERT_TRUE (writeText (to.getChildFile ("Presets/Bank 0/mine.qvpreset"), "mine"));
            ASSERT_EQ (setAccessList (to, c.standing), 0);
            ASSERT_TRUE (test::givenToNobody (temp.folder()));
            ASSERT_EQ (groupMemberMay (to), c.may) << "before the merge";

            const auto code = merge (to, killAt);
            if (code == 0)
            {
                EXPECT_GT (killAt, 4) << "it ran to its end";
                merged (to);
                break;
            }
            ASSERT_EQ (code, test::caseCrashed);
            EXPECT_EQ (groupMemberMay (to) & ~c.may, 0) << "open to the group while the merge moved entries in";

            ASSERT_EQ (merge (to, 0), 0);
            merged (to);
        }
    }
}

TEST (TreeCopy, ALinkTheUserKeepsAtAnEntrysNameStaysALinkAndIsWrittenThroughAsTheWritersDo)
{
    // The folder merged into keeps links into a dotfiles folder: at the settings' name, a file
    // with a mode, group and attribute of its own; at the presets' name, a folder. The settings
    // are written through the link into that file, which keeps what it holds beside its bytes;
    // the presets are merged into the linked folder. A link that leads nowhere, and one that leads
    // to a file where the copy has a folder, stay as they are and are told.
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (test::writeFileWithMode (from.getChildFile ("settings.xml"), "old settings", 0600));
    ASSERT_TRUE (writeText (from.getChildFile ("Presets/cut.qvpreset"), "old cut"));
    ASSERT_TRUE (writeText (from.getChildFile ("Presets/Bank/one.qvpreset"), "one"));
    ASSERT_TRUE (writeText (from.getChildFile ("gone.qvpreset"), "gone"));
    ASSERT_TRUE (writeText (from.getChildFile ("Themes/dark.xml"), "dark"));

    const auto dotfiles = temp / "dotfiles";
    ASSERT_TRUE (test::writeFileWithMode (dotfiles.getChildFile ("settings.xml"), "new settings", 0640));
    ASSERT_EQ (::setxattr (dotfiles.getChildFile ("settings.xml").getFullPathName().toRawUTF8(), "user.tag", "blue", 4, 0), 0);
    ASSERT_TRUE (writeText (dotfiles.getChildFile ("Presets/mine.qvpreset"), "mine"));
    ASSERT_TRUE (writeText (dotfiles.getChildFile ("themes.txt"), "a file"));
    const auto to = temp / "to";
    ASSERT_TRUE (to.createDirectory());
    const std::pair<const char*, juce::String> links[] = {
        { "settings.xml", dotfiles.getChildFile ("settings.xml").getFullPathName() },
        { "Presets", "../dotfiles/Presets" },
        { "gone.qvpreset", dotfiles.getChildFile ("nowhere.qvpreset").getFullPathName() },
        { "Themes", dotfiles.getChildFile ("themes.txt").getFullPathName() },
    };
    for (const auto& [name, target] : links)
        ASSERT_TRUE (test::makeSymbolicLink (target, to.getChildFile (name))) << name;

    Gathered gathered;
    const auto copied = copyTreeInto (from, to, gathered.rules);
    ASSERT_EQ (copied.end, TreeCopyEnd::copied) << copied.reason;
    for (const auto& [name, target] : links)
        EXPECT_EQ (test::linkText (to.getChildFile (name)), target) << name << " stays a link";

    const auto settings = dotfiles.getChildFile ("settings.xml");
    EXPECT_EQ (settings.loadFileAsString(), "old settings");
    EXPECT_EQ (modeOf (settings), 0640) << "the file written through keeps its own mode";
    EXPECT_EQ (attributeOf (settings, "user.tag"), "blue");
    EXPECT_EQ (dotfiles.getChildFile ("Presets/cut.qvpreset").loadFileAsString(), "old cut");
    EXPECT_EQ (dotfiles.getChildFile ("Presets/Bank/one.qvpreset").loadFileAsString(), "one");
    EXPECT_EQ (dotfiles.getChildFile ("Presets/mine.qvpreset").loadFileAsString(), "mine");
    EXPECT_EQ (dotfiles.getChildFile ("themes.txt").loadFileAsString(), "a file");
    EXPECT_FALSE (dotfiles.getChildFile ("nowhere.qvpreset").exists());
    EXPECT_EQ (temporaryNamesIn (dotfiles), juce::StringArray()) << "nothing of the write's own is left";

    juce::StringArray told;
    for (const auto& left : gathered.leftOut)
        told.add (left.copy.fromLastOccurrenceOf ("/", false, false) + ": " + left.reason);
    told.sort (false);
    EXPECT_EQ (told.joinIntoString ("\n"), "Themes: a file or link stands at its place\n"
                                           "gone.qvpreset: it could not be written through the link at its place: "
                                           "it is a symbolic link that does not lead to a file");

    // Done again, it ends the same.
    ASSERT_EQ (copyTreeInto (from, to).end, TreeCopyEnd::copied);
    EXPECT_EQ (test::linkText (to.getChildFile ("settings.xml")), settings.getFullPathName());
    EXPECT_EQ (settings.loadFileAsString(), "old settings");
}

TEST (TreeCopy, IntoNothingTheCopyIsRenamedInWholeAndIntoWhatIsNoFolderNothingIsCopied)
{
    TempFolder temp;
    const auto from = temp / "from";
    ASSERT_TRUE (writeText (from.getChildFile ("Presets/cut.qvpreset"), "cut"));

    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& to)> make;
        TreeCopyEnd end;
    };
    const Case cases[] = {
        { "nothing", [] (const juce::File&) { return true; }, TreeCopyEnd::copied },
        { "a link to a folder", [] (const juce::File& to)
          { return to.getSiblingFile ("elsewhere").createDirectory().wasOk() && test::makeSymbolicLink ("elsewhere", to); },
          TreeCopyEnd::copied },
        { "a link that leads nowhere", [] (const juce::File& to) { return test::makeSymbolicLink ("nowhere", to); }, TreeCopyEnd::targetExists },
        { "a file", [] (const juce::File& to) { return writeText (to, "a file"); }, TreeCopyEnd::targetExists },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto into = temp / c.what;
        const auto to = into.getChildFile ("to");
        ASSERT_TRUE (into.createDirectory());
        ASSERT_TRUE (c.make (to));
        const auto before = test::linkText (to);

        EXPECT_EQ (copyTreeInto (from, to, {}).end, c.end);
        EXPECT_EQ (test::linkText (to), before) << "a link stays as it was";
        EXPECT_EQ (to.getChildFile ("Presets/cut.qvpreset").loadFileAsString(), c.end == TreeCopyEnd::copied ? "cut" : "");
        EXPECT_EQ (temporaryNamesIn (into), juce::StringArray()) << "nothing of the copy's own is left";
    }
}
} // namespace
} // namespace qv::platform
