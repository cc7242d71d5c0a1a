// File names made of text a user typed: cut by UTF-8 bytes between characters. Names and
// paths from outside made into files: a leading "~" is part of a name, never a home folder.

#include "platform/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::platform
{
namespace
{
// The test literals are raw UTF-8 bytes; reading them through fromUTF8 turns a multi-byte sequence
// into one character instead of one character per byte.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

TEST (FileNames, Utf8PrefixCutsBetweenCharacters)
{
    struct Case
    {
        const char* text;
        size_t maxBytes;
        const char* prefix;
    };
    // Each maxBytes falls on a character boundary or inside a character, and a cut inside a
    // character drops that whole character: 5 bytes of two 3-byte letters keep only the first 3
    // bytes, and 7 bytes of two 4-byte letters keep 4.
    const Case cases[] = {
        { "abc", 3, "abc" },
        { "abc", 2, "ab" },
        { "abc", 0, "" },
        { "", 10, "" },
        { "a\xc3\xa9", 2, "a" },                          // a 2-byte letter is never split
        { "a\xc3\xa9", 3, "a\xc3\xa9" },
        { "\xe6\xbc\xa2\xe5\xad\x97", 5, "\xe6\xbc\xa2" },  // 3-byte letters
        { "\xe6\xbc\xa2\xe5\xad\x97", 6, "\xe6\xbc\xa2\xe5\xad\x97" },
        { "\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5", 7, "\xf0\x9f\x8e\xb5" },  // 4-byte letters
        { "\xf0\x9f\x8e\xb5", 3, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (utf8Prefix (utf8 (c.text), c.maxBytes), utf8 (c.prefix)) << c.text << " in " << c.maxBytes;
}

TEST (FileNames, LegalFileNamesFitTheFileSystemWithTheRoomAsked)
{
    const auto repeated = [] (const char* text, int times) { return juce::String::repeatedString (utf8 (text), times); };

    for (const auto* letter : { "a", "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x8e\xb5" })
    {
        const auto bytes = std::strlen (letter);
        for (const size_t room : { (size_t) 0, (size_t) 9, (size_t) 20 })
        {
            const auto name = legalFileName (repeated (letter, 300), room);
            // The expected count is the number of whole letters that fit in the bytes left after
            // room. For 3-byte letters with room 9, that is (longestFileNameBytes - 9) / 3, with
            // any remainder dropped.
            const auto fits = (longestFileNameBytes - room) / bytes;
            EXPECT_EQ (name, repeated (letter, (int) fits)) << letter << ", room " << room;
        }
    }

    // What fits stays whole; the characters juce::File::createLegalFileName takes out go first.
    EXPECT_EQ (legalFileName (repeated ("\xe6\xbc\xa2", 82), 9), repeated ("\xe6\xbc\xa2", 82));
    // Every character in this list except the letters is removed, and only the letters remain.
    EXPECT_EQ (legalFileName ("a/b\\c:d?e*f\"g<h>i|j#k@l,m;n^o", 9), "abcdefghijklmno");
    // A room larger than longestFileNameBytes leaves no bytes for the name, so the name comes out
    // empty.
    EXPECT_EQ (legalFileName ("name", 300), "");
}
TEST (FileNames, AChildIsMadeOfItsNameWhateverTheNameHolds)
{
    const juce::File folder ("/music/Exports");
    struct Case
    {
        const char* name;
        const char* path;  // "" for no file
    };
    // Names that form one whole path component are kept byte for byte, including a leading tilde,
    // leading dots, a backslash and surrounding spaces. An empty name, ".", "..", and any name
    // holding a slash give no file, which shows as an empty full path.
    const Case cases[] = {
        { "~loop.wav", "/music/Exports/~loop.wav" },
        { "~", "/music/Exports/~" },
        { "~mix.qvpreset", "/music/Exports/~mix.qvpreset" },
        { "..loop", "/music/Exports/..loop" },
        { ".hidden", "/music/Exports/.hidden" },
        { "a\\b", "/music/Exports/a\\b" },
        { " spaced ", "/music/Exports/ spaced " },
        { "", "" },
        { ".", "" },
        { "..", "" },
        { "~/x", "" },
        { "a/b", "" },
        { "/etc", "" },
    };
    for (const auto& c : cases)
    {
        const auto file = childFile (folder, c.name);
        EXPECT_EQ (file.getFullPathName(), juce::String (c.path)) << c.name;
        // The last component is checked only for accepted names, and it must equal the name
        // exactly.
        if (*c.path != 0)
            EXPECT_EQ (file.getFileName(), juce::String (c.name));
    }

    // Under the root folder the child is joined without a doubled separator, and a default File as
    // the parent yields a default File.
    EXPECT_EQ (childFile (juce::File ("/"), "~x").getFullPathName(), "/~x");
    EXPECT_EQ (childFile (juce::File(), "x"), juce::File());

    // What juce::File makes of the same names, which these stand in for.
    EXPECT_NE (folder.getChildFile ("~loop.wav").getFullPathName(), "/music/Exports/~loop.wav");
}

TEST (FileNames, APathFromOutsideIsTakenStepByStep)
{
    const juce::File base ("/home/dj/work");
    struct Case
    {
        const char* path;
        const char* file;
    };
    // Relative paths are resolved against base one step at a time: "." and empty steps vanish,
    // ".." climbs one level and never past the root, and a tilde stays literal. An absolute path
    // ignores base, and an empty path yields base itself.
    const Case cases[] = {
        { "report.png", "/home/dj/work/report.png" },
        { "~report.png", "/home/dj/work/~report.png" },
        { "shots/~a/b.png", "/home/dj/work/shots/~a/b.png" },
        { "./~x", "/home/dj/work/~x" },
        { "../~x", "/home/dj/~x" },
        { "a/../../b", "/home/dj/b" },
        { "a//b/", "/home/dj/work/a/b" },
        { "/abs/~x.wav", "/abs/~x.wav" },
        { "/abs/../x", "/x" },
        { "/../..", "/" },
        { "", "/home/dj/work" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fileAtPath (base, c.path).getFullPathName(), juce::String (c.file)) << c.path;
}

TEST (FileNames, ANonexistentChildIsNumberedAfterTheTakenOnes)
{
    const test::TempFolder temp;
    // Marks a name as taken by creating that file in the temporary folder, and is true when the
    // creation succeeded.
    const auto taken = [&] (const juce::String& name) { return childFile (temp.folder(), name).create().wasOk(); };

    EXPECT_EQ (nonexistentChildFile (temp.folder(), "~loop_5EED1234", ".wav").getFileName(), "~loop_5EED1234.wav");
    ASSERT_TRUE (taken ("~loop_5EED1234.wav"));
    // This stem ends in a digit, and the expected names put an underscore before the count, which
    // starts at 2 once the plain name exists.
    EXPECT_EQ (nonexistentChildFile (temp.folder(), "~loop_5EED1234", ".wav").getFileName(), "~loop_5EED1234_2.wav");
    ASSERT_TRUE (taken ("~loop_5EED1234_2.wav"));
    EXPECT_EQ (nonexistentChildFile (temp.folder(), "~loop_5EED1234", ".wav").getFileName(), "~loop_5EED1234_3.wav");

    ASSERT_TRUE (taken ("~take.wav"));
    // The stem ~take ends in a letter, so the expected count follows it directly with no
    // underscore.
    EXPECT_EQ (nonexistentChildFile (temp.folder(), "~take", ".wav").getFileName(), "~take2.wav");
    // An empty stem and an empty extension give no file at all, which shows as an empty full path.
    EXPECT_EQ (nonexistentChildFile (temp.folder(), "", "").getFullPathName(), "");
}
} // namespace
} // namespace qv::platform
