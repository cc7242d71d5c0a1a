/*
 * These tests check the opening helpers through a fake xdg-open that the fixture puts first on
 * PATH. Each call of the fake writes its arguments, one per line, into a file named by how many
 * calls came before it: 0, then 1, and so on. Paths and addresses containing quotes, $(...) and
 * backticks must arrive as exactly one argument. No command inside them may run, which the tests
 * check by looking for the files those commands would touch. The last fixture test expects every
 * refused target to leave the records folder empty.
 */
#include "platform/Opener.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using test::TempFolder;
using test::writeFileWithMode;

/** A fake xdg-open first on PATH that records its arguments, one per line, in a numbered
    file per call. */
class FakeOpener : public ::testing::Test
{
protected:
    FakeOpener()
        : path ("PATH", (temp / "bin").getFullPathName() + ":" + juce::String (std::getenv ("PATH")))
    {
        // The script writes to a scratch file and then moves it into records, so a record only
        // appears once it is complete. Since ls | wc -l counts the earlier records, the first call
        // writes a record named 0.
        writeFileWithMode (temp / "bin/xdg-open",
                           "#!/bin/sh\n"
                           "n=$(ls '" + records().getFullPathName() + "' | wc -l)\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (temp / "part").getFullPathName() + "'\n"
                           "mv '" + (temp / "part").getFullPathName() + "' '" + records().getFullPathName() + "/'$n\n",
                           0755);
        records().createDirectory();
    }

    juce::File records() const { return temp / "records"; }

    /** The arguments of the one call made, after waiting for it. */
    juce::String onlyCall() const
    {
        // The wait is for record 0, the first call's record.
        const auto first = records().getChildFile ("0");
        if (! test::waitForFile (first))
            return "(xdg-open was not started)";
        // The pause gives an unexpected second call time to leave record 1, so that the count
        // below would catch it.
        juce::Thread::sleep (50);
        EXPECT_EQ (records().getNumberOfChildFiles (juce::File::findFiles), 1);
        return first.loadFileAsString();
    }

    // temp must stay declared before path, since path's initializer reads temp's bin folder and
    // members are built in declaration order.
    TempFolder temp;
    test::ScopedEnvironment path;
};

TEST_F (FakeOpener, AFolderWithShellCharactersIsOneArgumentAndNothingRuns)
{
    // If this name ever went through a shell, the $(touch x) would create x in temp or in the
    // working directory, and the checks below look in both places.
    const auto folder = temp / "a \"b\" $(touch x)";
    ASSERT_TRUE (folder.createDirectory().wasOk());

    ASSERT_TRUE (openInShell (folder));
    EXPECT_EQ (onlyCall(), folder.getFullPathName() + "\n");
    EXPECT_FALSE ((temp / "x").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("x").exists());
}

TEST_F (FakeOpener, PlainFilesOpen)
{
    const auto file = temp / "docs/$(touch y); manual.pdf";
    writeFileWithMode (file, "%PDF", 0644);

    ASSERT_TRUE (openInShell (file));
    EXPECT_EQ (onlyCall(), file.getFullPathName() + "\n");
    EXPECT_FALSE ((temp / "docs/y").exists());
}

TEST_F (FakeOpener, RevealOpensTheContainingFolder)
{
    const auto program = temp / "dl/orvek Tornadisk Setup";
    // Revealing the program must pass its folder dl to the opener, and the missing ran file shows
    // that the program itself was never executed.
    writeFileWithMode (program, "#!/bin/sh\ntouch '" + (temp / "ran").getFullPathName() + "'\n", 0755);

    ASSERT_TRUE (revealInFileManager (program));
    EXPECT_EQ (onlyCall(), (temp / "dl").getFullPathName() + "\n");
    EXPECT_FALSE ((temp / "ran").exists());
}

TEST_F (FakeOpener, AMissingFolderIsCreatedThenOpened)
{
    const auto folder = temp / "new/a \"b\" $(touch x)";

    ASSERT_TRUE (openFolderCreating (folder));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (onlyCall(), folder.getFullPathName() + "\n");
    EXPECT_FALSE ((temp / "new/x").exists());
}

TEST_F (FakeOpener, WebPagesOpen)
{
    // The query holds shell syntax and backticks, yet it must reach the opener as a single line,
    // exactly as given.
    ASSERT_TRUE (openWebPage ("https://example.org/licence?a=1&b=$(touch${IFS}z);`id`"));
    EXPECT_EQ (onlyCall(), "https://example.org/licence?a=1&b=$(touch${IFS}z);`id`\n");
}

TEST_F (FakeOpener, EverythingElseIsRefusedWithoutStartingAnything)
{
    const auto program = temp / "program";
    writeFileWithMode (program, "#!/bin/sh\ntouch '" + (temp / "ran").getFullPathName() + "'\n", 0755);
    // Mode 0614 sets only the group's execute bit, and this file is refused along with the
    // owner-executable program.
    writeFileWithMode (temp / "group-exec", "x", 0614);
    ::symlink (program.getFullPathName().toRawUTF8(), (temp / "link-to-program").getFullPathName().toRawUTF8());

    const auto socketPath = temp / "socket";
    // Binding the socket leaves a socket entry at socketPath, which gives the loop a target that
    // is neither a regular file nor a folder.
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socketPath.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));

    for (const auto& target : { program, temp / "group-exec", temp / "link-to-program", temp / "missing", socketPath,
                                juce::File ("/dev/null"), juce::File() })
        EXPECT_FALSE (openInShell (target)) << target.getFullPathName();

    EXPECT_FALSE (revealInFileManager (temp / "missing/file"));
    EXPECT_FALSE (openFolderCreating (juce::File()));
    EXPECT_FALSE (openFolderCreating (program)) << "a file is no folder";
    EXPECT_FALSE (revealInFileManager (juce::File()));

    // The rejected forms include plain http, other schemes, an empty or missing host, a space or
    // newline in the address, an option-like string and the empty string.
    for (auto address : { "http://example.org/", "file:///etc/passwd", "javascript:alert(1)", "https://", "https:///path",
                          "https://exa mple.org/", "https://example.org/\n--help", "--help", "HTTPS:", "" })
        EXPECT_FALSE (openWebPage (address)) << address;

    ::close (fd);
    // The pause lets any opener that was started anyway write its record before the records are
    // counted.
    juce::Thread::sleep (100);
    EXPECT_EQ (records().getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_FALSE ((temp / "ran").exists());
}

TEST (Opener, WebAddresses)
{
    EXPECT_TRUE (isOpenableWebAddress ("https://orvek.example/tornadisk"));
    EXPECT_TRUE (isOpenableWebAddress ("HTTPS://orvek.example"));
    EXPECT_FALSE (isOpenableWebAddress ("https://?q"));
    EXPECT_FALSE (isOpenableWebAddress ("https://#frag"));
    EXPECT_FALSE (isOpenableWebAddress ("https://a\tb"));
}
} // namespace
} // namespace qv::platform
