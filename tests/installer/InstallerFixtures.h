#pragma once

// Shared set-up of the installer tests: a test root, payloads made by the zip tool with fixed
// times, and snapshots of folder trees to prove that nothing changed.

#include "installer/Engine.h"
#include "platform/Files.h"
#include "platform/Launcher.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace juce
{
/** Lists of names (paths, log lines) printed one to a line when a test shows them. */
inline void PrintTo (const StringArray& lines, std::ostream* out)
{
    *out << "{\n";
    for (const auto& line : lines)
        *out << "  " << line.toStdString() << "\n";
    *out << "}";
}
} // namespace juce

namespace qv::setup::test
{
using qv::test::FileSizeLimit;
using qv::test::TempFolder;
using qv::test::writeFileWithMode;

/** A file of a payload: its name in the archive (backslashes kept), contents, mode and time. */
struct PayloadFile
{
    juce::String name;
    juce::String contents;
    bool executable = false;
};

/** 2026-01-02 03:04:06 UTC: an even second, as zip times have two-second steps. */
constexpr juce::int64 payloadTimeMs = 1767323046000LL;

inline std::vector<PayloadFile> standardPayload()
{
    return {
        { "App/EULA.txt", "The licence agreement.\n" },
        { "App/orvek Tornadisk", "#!/bin/sh\nexit 0\n", true },
        { "App/licenses/JUCE-LICENSE.md", "JUCE licence\n" },
        { "App/licenses/zlib-LICENSE.txt", "zlib licence\n" },
        { "App/Manual/orvek Tornadisk - User Manual.pdf", "%PDF-1.4 manual\n" },
        { "App\\back.txt", "stored with a backslash\n" },
        { "README.txt", "outside App/\n" },
    };
}

/** The paths standardPayload installs. */
inline juce::StringArray standardInstalledPaths()
{
    return { "EULA.txt", "orvek Tornadisk", "licenses/JUCE-LICENSE.md", "licenses/zlib-LICENSE.txt",
             "Manual/orvek Tornadisk - User Manual.pdf", "back.txt" };
}

/** Runs the zip tool in folder (it names entries relative to the working folder). */
inline bool runZip (const juce::File& folder, const juce::StringArray& arguments)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    platform::LaunchOptions waited;
    waited.waitForExit = true;
    const auto result = platform::launchProgram ("zip", arguments, waited);
    previous.setAsCurrentWorkingDirectory();
    return result.started && result.exitCode == 0;
}

/** Fixes the time zone, so the zip tool and the zip reader agree on entry times. */
inline void useUtc()
{
    ::setenv ("TZ", "UTC", 1);
    ::tzset();
}

/** Writes the files into a fresh staging folder and zips them, directory entries included. */
inline juce::File makePayload (const juce::File& work, const std::vector<PayloadFile>& files, const juce::String& name = "payload.zip",
                               const juce::StringArray& zipOptions = { "-q", "-r" })
{
    useUtc();
    const auto stage = work.getChildFile (name + "-stage");
    stage.deleteRecursively();
    stage.createDirectory();

    for (const auto& f : files)
    {
        // The name is used as it stands, so "App\x" is one file name with a backslash in it;
        // written as the programs write, so a name of 255 bytes is written too.
        const juce::File file (stage.getFullPathName() + "/" + f.name);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (platform::replaceFileAtomically (file, f.contents, f.executable ? 0755 : 0644)) << f.name;
        platform::setModificationTimeMs (file, payloadTimeMs);
    }

    const auto zip = work.getChildFile (name);
    zip.deleteFile();
    auto arguments = zipOptions;
    arguments.add (zip.getFullPathName());
    arguments.add (".");
    EXPECT_TRUE (runZip (stage, arguments));
    return zip;
}

/** Every file, folder and link below root with its mode, and a file's contents and time. */
using TreeSnapshot = std::map<juce::String, juce::String>;

inline TreeSnapshot snapshotTree (const juce::File& root)
{
    TreeSnapshot tree;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        struct stat info {};
        ::lstat (file.getFullPathName().toRawUTF8(), &info);
        juce::String description = juce::String::toHexString ((int) (info.st_mode & 0177777));
        if (S_ISREG (info.st_mode))
            description << " " << platform::modificationTimeMs (file) << " " << file.loadFileAsString();
        if (S_ISLNK (info.st_mode))
            description << " -> " << file.getLinkedTarget().getFullPathName();
        tree[file.getRelativePathFrom (root)] = description;
    }
    return tree;
}

/** The tree with the files in the given folders (each named with its trailing "/") described
    without their times. */
inline TreeSnapshot withoutTimesIn (TreeSnapshot tree, const juce::StringArray& folders)
{
    for (auto& [name, description] : tree)
        for (const auto& folder : folders)
            if (name.startsWith (folder))
                description = description.upToFirstOccurrenceOf (" ", false, false) + " "
                            + description.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false);
    return tree;
}

/** The tree below a test root with the key store's files described without their times: a
    change of the store that is taken back again (the record of a move that failed) leaves it as
    it was. */
inline TreeSnapshot snapshotRoot (const juce::File& root)
{
    return withoutTimesIn (snapshotTree (root), { "KeyStore/" });
}

/** A test root's tree with the key store's files and the installation's entries (the menu
    folder, the desktop shortcut, the file type's files) described without their times: entries
    written again as they were leave it as it was. */
inline TreeSnapshot withEntriesRewritten (const TreeSnapshot& tree)
{
    return withoutTimesIn (tree, { "KeyStore/", "Start Menu/", "Desktop/", "Share/" });
}

inline mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

/** Makes the hive of the engine's keys a damaged file (cut short) that the store may use: the
    next change keeps it aside with a warning and starts afresh. Returns the hive file. */
inline juce::File damageKeyStore (const Engine& engine)
{
    const auto hive = engine.keyStore().hiveFile ("HKEY_CURRENT_USER");
    hive.getParentDirectory().createDirectory();
    ::chmod (hive.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
    writeFileWithMode (hive, "<KeyStore><Key name=", 0600);
    return hive;
}

/** The hives kept aside beside a hive file. */
inline juce::Array<juce::File> keptHives (const juce::File& hive)
{
    return hive.getParentDirectory().findChildFiles (juce::File::findFiles, false, hive.getFileName() + ".damaged-*");
}

/** The names below root, without what they hold or when they changed: what two runs leave
    behind, compared. */
inline juce::StringArray namesBelow (const juce::File& root)
{
    juce::StringArray names;
    for (const auto& [name, description] : snapshotTree (root))
        names.add (name);
    return names;
}

/** Mounts a folder at a second place for its lifetime, read-only if asked (root only: mounted is
    false where the system refuses). */
struct BindMount
{
    BindMount (const juce::File& folder, const juce::File& at, bool readOnly = false)
        : point (at), mounted (::mount (folder.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8(), nullptr, MS_BIND, nullptr) == 0)
    {
        if (mounted && readOnly
            && ::mount (nullptr, at.getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        {
            ::umount (at.getFullPathName().toRawUTF8());
            mounted = false;
        }
    }
    ~BindMount()
    {
        if (mounted)
            ::umount (point.getFullPathName().toRawUTF8());
    }
    BindMount (const BindMount&) = delete;
    BindMount& operator= (const BindMount&) = delete;

    juce::File point;
    bool mounted;
};

/** An engine under a test root in a temporary folder, with a small stand-in installer file,
    and HOME pointed at a temporary folder too. */
class EngineFixture : public ::testing::Test
{
protected:
    EngineFixture()
    {
        useUtc();
        root = temp / "root";
        root.createDirectory();
        engine.testRoot = root;
        engine.installerFile = temp / "bin/orvek Tornadisk Setup";
        writeFileWithMode (engine.installerFile, "#!/bin/sh\necho setup\n", 0755);
        engine.payloadZip = makePayload (temp.folder(), standardPayload());
    }

    juce::File programFolder() const { return engine.defaultOptions().dir; }

    juce::String installDefault()
    {
        return engine.install (engine.defaultOptions(), engine.readState(), {});
    }

    /** Empties the test root: what a test finds before its first step. */
    void emptyRoot()
    {
        root.deleteRecursively();
        root.createDirectory();
    }

    /** Empties the test root and installs with options there: the install's error, empty when
        it installed. */
    juce::String installAnew (const InstallOptions& options)
    {
        emptyRoot();
        return engine.install (options, engine.readState(), {});
    }

    /** Installs with options into the emptied test root and uninstalls again: the names that
        leaves below the root (never none), which a stopped run's next runs must leave too. None,
        with a failure, when the install or the uninstall fails. */
    juce::StringArray namesAfterInstallAndUninstall (const InstallOptions& options)
    {
        if (const auto error = installAnew (options); error.isNotEmpty())
        {
            ADD_FAILURE() << "the install failed: " << error;
            return {};
        }
        if (const auto error = engine.uninstall (engine.readState(), false, {}); error.isNotEmpty())
        {
            ADD_FAILURE() << "the uninstall failed: " << error;
            return {};
        }
        return namesBelow (root);
    }

    qv::test::TempHome home;
    TempFolder temp;
    juce::File root;
    Engine engine;
};

} // namespace qv::setup::test
