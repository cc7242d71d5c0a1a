#include "platform/SystemFonts.h"

#include <gtest/gtest.h>

namespace qv::platform
{
namespace
{
// One character of each script the program's own faces lack; the set-up installs faces for all.
struct ScriptCase
{
    const char* script;
    juce::juce_wchar character;
};

constexpr ScriptCase scripts[] = {
    { "Japanese katakana", 0x30c6 }, { "Japanese hiragana", 0x3042 }, { "Chinese", 0x4e2d },
    { "Korean", 0xd55c },            { "Cyrillic", 0x0416 },          { "Greek", 0x03b1 },
    { "Arabic", 0x0645 },            { "emoji", 0x1f3a7 },            { "emoji", 0x1f525 },
};
} // namespace

TEST (SystemFonts, EveryScriptHasAnInstalledOutlineFaceInBothWeights)
{
    for (const auto& s : scripts)
        for (const bool bold : { false, true })
        {
            SCOPED_TRACE (juce::String (s.script) + (bold ? " bold" : " regular"));
            const auto face = systemFaceFor (s.character, bold);
            ASSERT_TRUE (face.has_value()) << "no installed face has the character (is the set-up's font package installed?)";
            EXPECT_TRUE (juce::File (face->file).existsAsFile()) << face->file;
            EXPECT_GE (face->index, 0);
            EXPECT_EQ (systemFaceFor (s.character, bold), face) << "the same answer every time";
        }
}

TEST (SystemFonts, CharactersNoFaceHasGetNoFace)
{
    // Noncharacters and unassigned planes: no font maps them.
    for (const juce::juce_wchar c : { 0xfffeu, 0xffffu, 0x10fffeu, 0x3fffdu })
        EXPECT_FALSE (systemFaceFor (c, false).has_value()) << std::hex << static_cast<int> (c);
}
} // namespace qv::platform
