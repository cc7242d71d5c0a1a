// File names made of text a user typed: cut by UTF-8 bytes between characters.

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::platform
{
namespace
{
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
            const auto fits = (longestFileNameBytes - room) / bytes;
            EXPECT_EQ (name, repeated (letter, (int) fits)) << letter << ", room " << room;
        }
    }

    // What fits stays whole; the characters juce::File::createLegalFileName takes out go first.
    EXPECT_EQ (legalFileName (repeated ("\xe6\xbc\xa2", 82), 9), repeated ("\xe6\xbc\xa2", 82));
    EXPECT_EQ (legalFileName ("a/b\\c:d?e*f\"g<h>i|j#k@l,m;n^o", 9), "abcdefghijklmno");
    EXPECT_EQ (legalFileName ("name", 300), "");
}
} // namespace
} // namespace qv::platform
