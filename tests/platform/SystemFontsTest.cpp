#include "platform/SystemFonts.h"

#include "support/PrivateFontConfig.h"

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

TEST (SystemFonts, EveryScriptHasAnInstalledOutlineFace)
{
    for (const auto& s : scripts)
    {
        SCOPED_TRACE (s.script);
        const auto faces = systemFonts().facesFor (s.character);
        ASSERT_FALSE (faces.empty()) << "no installed face has the character (is the set-up's font package installed?)";

        for (const auto& face : faces)
        {
            EXPECT_TRUE (juce::File (face.file).existsAsFile()) << face.file;
            EXPECT_GE (face.index, 0);
            EXPECT_TRUE (face.family.isNotEmpty()) << face.file;
        }
        EXPECT_TRUE (faces.front().upright) << "a regular face is preferred";
        EXPECT_EQ (systemFonts().facesFor (s.character), faces) << "the same answer every time";
    }
}

TEST (SystemFonts, CharactersNoFaceHasGetNoFace)
{
    // Noncharacters and unassigned planes: no font maps them.
    for (const juce::juce_wchar c : { 0xfffeu, 0xffffu, 0x10fffeu, 0x3fffdu })
        EXPECT_TRUE (systemFonts().facesFor (c).empty()) << std::hex << static_cast<int> (c);
}

// A configuration of one's own lists the faces of its folders in the order it prefers, each
// with its family and slant, every face that has the character (not only the first), and lists
// them as its cache last saw them: a face cut short since is still listed, for the caller to
// find it cannot be opened.
TEST (SystemFonts, AConfigurationOfOnesOwnListsEveryFaceWithTheCharacterAsItsCacheHasThem)
{
    const test::PrivateFontConfig config ({ "DejaVu Sans Mono", "DejaVu Sans" });
    const auto sans = config.add (test::installedFont ("dejavu/DejaVuSans.ttf"), "sans.ttf");
    const auto oblique = config.add (test::installedFont ("dejavu/DejaVuSans-Oblique.ttf"), "oblique.ttf");
    const auto mono = config.add (test::installedFont ("dejavu/DejaVuSansMono.ttf"), "mono.ttf");
    const auto cjk = config.add (test::installedFont ("wqy/wqy-microhei.ttc"), "cjk.ttc");

    const auto expected = std::vector<SystemFontFace> {
        { mono.getFullPathName(), 0, "DejaVu Sans Mono", true },
        { sans.getFullPathName(), 0, "DejaVu Sans", true },
        { oblique.getFullPathName(), 0, "DejaVu Sans", false },
    };
    {
        SystemFontList list (config.file());
        auto faces = list.facesFor (0x416);  // Zhe: the DejaVu faces, and the Chinese face after them
        ASSERT_EQ (faces.size(), 5u);
        EXPECT_EQ (faces[3].file, cjk.getFullPathName());
        EXPECT_EQ (faces[4].file, cjk.getFullPathName());
        faces.resize (3);
        EXPECT_EQ (faces, expected);

        const auto japanese = list.facesFor (0x30c6);
        ASSERT_EQ (japanese.size(), 2u) << "both faces of the collection";
        EXPECT_EQ (japanese[0].index + japanese[1].index, 1);
    }

    ASSERT_TRUE (test::truncateInPlace (sans, 0));
    SystemFontList again (config.file());
    auto faces = again.facesFor (0x416);
    ASSERT_GE (faces.size(), 3u);
    faces.resize (3);
    EXPECT_EQ (faces, expected) << "the cut face is still listed";

    EXPECT_TRUE (SystemFontList (config.fontFolder().getChildFile ("missing.conf")).facesFor (0x416).empty());
}
} // namespace qv::platform
