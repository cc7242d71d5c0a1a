/*
 * Tests how paths become desktop entry text and how createShellLink writes .desktop files that
 * desktop-file-validate accepts. It also checks that an old file is replaced and that a path the
 * format cannot hold is refused.
 */
#include "platform/ShellLink.h"

#include "platform/Launcher.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace qv::platform
{
namespace
{
TEST (ShellLink, ExecArgumentsAreQuotedAndEscapedTwice)
{
    struct Case { const char* path; const char* exec; };
    // Inside the double quotes each quote, $, ` and backslash gets a backslash, and then every
    // backslash is doubled again for the entry's string level. So a quote gains two backslashes,
    // one backslash becomes four, and % is doubled.
    const Case cases[] = {
        { "/opt/orvek/Tornadisk/orvek Tornadisk", "\"/opt/orvek/Tornadisk/orvek Tornadisk\"" },
        { "/a \"b\"", "\"/a \\\\\"b\\\\\"\"" },
        { "/$HOME/`x`", "\"/\\\\$HOME/\\\\`x\\\\`\"" },
        { "/back\\slash", "\"/back\\\\\\\\slash\"" },
        { "/100%", "\"/100%%\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (desktopExecArgument (c.path), std::optional<juce::String> (c.exec)) << c.path;

    // A newline or an empty path has no Exec form. desktopEntryString escapes newline and
    // backslash but refuses control character 7.
    EXPECT_EQ (desktopExecArgument ("/a\nb"), std::nullopt);
    EXPECT_EQ (desktopExecArgument (""), std::nullopt);
    EXPECT_EQ (desktopEntryString ("two\nlines\\"), std::optional<juce::String> ("two\\nlines\\\\"));
    EXPECT_EQ (desktopEntryString (juce::String::charToString (7)), std::nullopt);
}

TEST (ShellLink, LinksPassTheValidatorAndReplaceOldFiles)
{
    test::TempFolder temp;
    // Quotes, $(…), a semicolon and a non-ASCII letter check that the whole path is quoted into
    // the entry as one argument.
    const auto target = temp / "odd 'folder' $(touch x) ; é/orvek Tornadisk";
    test::writeFileWithMode (target, "#!/bin/sh\n", 0755);

    const auto program = temp / "links/Program.desktop";
    const auto document = temp / "links/Document.desktop";
    program.getParentDirectory().createDirectory();
    program.replaceWithText ("old contents");

    ASSERT_TRUE (createShellLink (program, target, LinkTarget::program, "Starts the program"));
    ASSERT_TRUE (createShellLink (document, target.getSiblingFile ("a#b?.pdf"), LinkTarget::document, "A manual"));

    // waitForExit makes exitCode the validator's own result.
    LaunchOptions waited;
    waited.waitForExit = true;
    for (const auto& link : { program, document })
        EXPECT_EQ (launchProgram ("desktop-file-validate", { link.getFullPathName() }, waited).exitCode, 0)
            << link.loadFileAsString();

    EXPECT_FALSE (program.loadFileAsString().contains ("old contents"));
    EXPECT_TRUE (document.loadFileAsString().contains ("URL=file://" + temp.folder().getFullPathName()));
    // The document's URL percent-encodes # and ? in the file name.
    EXPECT_TRUE (document.loadFileAsString().contains ("a%23b%3F.pdf"));
    // A target with a line break is refused and leaves no file behind.
    EXPECT_FALSE (createShellLink (temp / "links/Bad.desktop", temp / "line\nbreak", LinkTarget::program, "x"));
    EXPECT_FALSE ((temp / "links/Bad.desktop").exists());
}
} // namespace
} // namespace qv::platform
