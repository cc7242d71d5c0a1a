/*
 * These checks cover the tables of resources compiled into the program: 21 preset texts at indexes
 * 0–20, then 9 fonts at 21–29. Each index's resource name must follow from its source file name
 * through resourceNameOf. getNamedResource returns the bytes and their size, with a zero byte
 * after them, for an exact name, and null with size 0 for any other. resourceNameHash is checked
 * against hand-computed values. The fonts are compared byte for byte with the files under the
 * source tree's resources/fonts, so those files must be present when the tests run.
 */
#include "app/EmbeddedResources.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qv
{
namespace
{
// Expected index, resource name and exact byte count of one factory preset.
struct PresetResource
{
    int index;
    const char* name;
    int size;
};

// The byte counts of the factory preset texts.
const PresetResource presetResources[] = {
    { 0, "Auto__Battle_Fills_qvpreset", 401 },
    { 1, "Auto__Groove_CutUp_qvpreset", 402 },
    { 2, "Auto__LoFi_Dub_Cuts_qvpreset", 439 },
    { 3, "Auto__Rap_Chorus_CutUp_qvpreset", 463 },
    { 4, "Classic_Vinyl__Baby_Steps_qvpreset", 491 },
    { 5, "Classic_Vinyl__Old_School_Transform_qvpreset", 500 },
    { 6, "Experimental__Pitch_Smear_qvpreset", 493 },
    { 7, "Experimental__Reverse_Orbit_qvpreset", 500 },
    { 8, "Fast_Cuts__Scribble_Rush_qvpreset", 491 },
    { 9, "Fast_Cuts__TwoClick_Flares_qvpreset", 497 },
    { 10, "Hook_Cuts__Chirp_Answers_qvpreset", 529 },
    { 11, "Hook_Cuts__Stab_The_Word_qvpreset", 526 },
    { 12, "Hook_Cuts__Word_CutUp_qvpreset", 527 },
    { 13, "Random_Performance__Battle_Routine_qvpreset", 506 },
    { 14, "Random_Performance__Controlled_Chaos_qvpreset", 502 },
    { 15, "Slicer_Starter__Gated_Vocal_Chops_qvpreset", 450 },
    { 16, "Slicer_Starter__OneShot_Drums_qvpreset", 449 },
    { 17, "Slow_Cuts__Lazy_Tears_qvpreset", 486 },
    { 18, "Slow_Cuts__Long_Drags_qvpreset", 490 },
    { 19, "Vocal_Cuts__Chirp_Phrases_qvpreset", 495 },
    { 20, "Vocal_Cuts__Forward_Words_qvpreset", 497 },
};

// Expected names for indexes 21 to 29, in table order.
const char* const fontResourceNames[] = {
    "BarlowCondensedBold_ttf", "BarlowCondensedSemiBold_ttf", "BungeeRegular_ttf",
    "GreatVibesRegular_ttf", "LobsterRegular_ttf", "PermanentMarkerRegular_ttf",
    "SedgwickAveDisplayRegular_ttf", "SpaceMonoBold_ttf", "SpaceMonoRegular_ttf",
};

/** Blanks and dots become underscores, then everything but letters, digits and underscores goes. */
std::string resourceNameOf (const std::string& fileName)
{
    std::string out;
    for (const char c : fileName)
    {
        // Worked example: "Auto - Battle Fills.qvpreset" becomes "Auto__Battle_Fills_qvpreset".
        // The two spaces each give '_', the '-' is dropped, and the '.' gives '_'.
        if (c == ' ' || c == '.')
            out += '_';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            out += c;
    }
    return out;
}

// Returns an empty string for an unknown name. Otherwise it decodes exactly size bytes, not up to
// the trailing zero.
juce::String resourceText (const char* name)
{
    int size = 0;
    const auto* data = EmbeddedResources::getNamedResource (name, size);
    return data == nullptr ? juce::String() : juce::String::fromUTF8 (data, size);
}

juce::File shippedFont (const char* fileName)
{
    // TORNADISK_SOURCE_DIR must be defined when the tests are built; it points at the source tree,
    // not the build output.
    return juce::File (TORNADISK_SOURCE_DIR).getChildFile ("resources/fonts").getChildFile (fileName);
}
} // namespace

TEST (EmbeddedResources, TablesHoldThirtyAlignedEntriesInOrder)
{
    // 30 = 21 presets + 9 fonts; the loops below index both tables with this split.
    ASSERT_EQ (EmbeddedResources::namedResourceListSize, 30);

    for (const auto& preset : presetResources)
        EXPECT_STREQ (EmbeddedResources::namedResourceList[preset.index], preset.name);

    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ (EmbeddedResources::namedResourceList[21 + i], fontResourceNames[i]);

    for (int i = 0; i < EmbeddedResources::namedResourceListSize; ++i)
    {
        const std::string file = EmbeddedResources::sourceFileNames[i];
        SCOPED_TRACE (file);
        EXPECT_EQ (resourceNameOf (file), EmbeddedResources::namedResourceList[i]);
        // The extension splits the table: index below 21 means .qvpreset, 21 or above means .ttf.
        EXPECT_EQ (juce::String (file).endsWith (".qvpreset"), i < 21);
        EXPECT_EQ (juce::String (file).endsWith (".ttf"), i >= 21);
    }
}

TEST (EmbeddedResources, PresetsAreFiveLineTextsOfTheirExactSize)
{
    for (const auto& preset : presetResources)
    {
        SCOPED_TRACE (preset.name);
        int size = -1;
        const char* data = EmbeddedResources::getNamedResource (preset.name, size);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (size, preset.size);
        // Reading data[size] is in bounds only because the generated data carries one extra zero
        // byte.
        EXPECT_EQ (data[size], 0) << "the data must be followed by a zero byte";

        const std::string text (data, static_cast<size_t> (size));
        // Five '\n', the last one final and no '\r', so each text is exactly five LF-terminated
        // lines with no trailing blanks.
        EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 5);
        EXPECT_EQ (text.back(), '\n');
        EXPECT_EQ (text.find ('\r'), std::string::npos);
        EXPECT_EQ (text.find (" \n"), std::string::npos);
        EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
        EXPECT_NE (text.find ("\n  <Session randomDimensions=\"32767\"/>\n</QVTornadiskPreset>\n"), std::string::npos);

        // The root's name and category are the two halves of the file name.
        const juce::String file (EmbeddedResources::sourceFileNames[preset.index]);
        const auto base = file.upToLastOccurrenceOf (".", false, false);
        // The source file name is "Category - Name.ext". The part after " - " is the name
        // attribute and the part before it is the category.
        const auto expectedRoot = "<QVTornadiskPreset formatVersion=\"1\" name=\""
                                  + base.fromFirstOccurrenceOf (" - ", false, false) + "\" category=\""
                                  + base.upToFirstOccurrenceOf (" - ", false, false) + "\">\n";
        EXPECT_NE (text.find (expectedRoot.toStdString()), std::string::npos);
    }
}

TEST (EmbeddedResources, PresetParametersAreWrittenPlainly)
{
    // Values are written in short decimal form, such as "0.85", "-0.5" and "5".
    const auto battle = resourceText ("Auto__Battle_Fills_qvpreset");
    EXPECT_TRUE (battle.contains ("  <Parameters auto.amount=\"5\" auto.style=\"2\" auto.routing=\"2\" auto.energy=\"0.85\""));
    EXPECT_TRUE (battle.contains ("fx.echoFeedback=\"0.35\" deckB.drive=\"0.3\"/>\n"));

    const auto orbit = resourceText ("Experimental__Reverse_Orbit_qvpreset");
    EXPECT_TRUE (orbit.contains (" gen.direction=\"-0.5\" "));

    const auto drums = resourceText ("Slicer_Starter__OneShot_Drums_qvpreset");
    EXPECT_TRUE (drums.contains (" slicer.attack=\"0.5\" "));
    EXPECT_TRUE (drums.contains (" slicer.velSens=\"0.8\"/>"));
}

TEST (EmbeddedResources, FontsAreTheShippedFilesByteForByte)
{
    for (int i = 21; i < EmbeddedResources::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (EmbeddedResources::sourceFileNames[i]);
        juce::MemoryBlock shipped;
        // The generated font data must equal the file on disk byte for byte.
        ASSERT_TRUE (shippedFont (EmbeddedResources::sourceFileNames[i]).loadFileAsData (shipped));

        int size = -1;
        const char* data = EmbeddedResources::getNamedResource (EmbeddedResources::namedResourceList[i], size);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (static_cast<size_t> (size), shipped.getSize());
        EXPECT_EQ (std::memcmp (data, shipped.getData(), shipped.getSize()), 0);
        EXPECT_EQ (data[size], 0);

        // The four-byte version tag that every TrueType font file begins with.
        const unsigned char trueTypeTag[] = { 0x00, 0x01, 0x00, 0x00 };
        EXPECT_EQ (std::memcmp (data, trueTypeTag, 4), 0);
    }
}

TEST (EmbeddedResources, UnknownNamesGiveNothing)
{
    // Lookup is exact and case-sensitive. Source file names, wrong case, a missing suffix, the
    // empty string and null all miss.
    const char* misses[] = { "Auto - Battle Fills.qvpreset", "auto__battle_fills_qvpreset",
                             "LOBSTERREGULAR_TTF", "LobsterRegular", "", nullptr };

    for (const char* name : misses)
    {
        SCOPED_TRACE (name == nullptr ? "null" : name);
        // Starts at a non-zero value so that the check proves a miss writes 0 to size.
        int size = 1234;
        EXPECT_EQ (EmbeddedResources::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

// h = h * 31 + c over 32-bit unsigned arithmetic, with each char taken as signed. Example: "ab"
// gives 97 * 31 + 98 = 3105.
TEST (EmbeddedResources, NameHashIsTimesThirtyOneOverSignedBytes)
{
    EXPECT_EQ (EmbeddedResources::resourceNameHash (""), 0u);
    EXPECT_EQ (EmbeddedResources::resourceNameHash ("a"), 97u);
    // A byte of 0xE9 is -23 as a signed char; 0 * 31 - 23 wraps to 0xffffffe9.
    EXPECT_EQ (EmbeddedResources::resourceNameHash ("ab"), 97u * 31u + 98u);
    // A byte above 0x7f counts as negative.
    EXPECT_EQ (EmbeddedResources::resourceNameHash ("\xe9"), 0xffffffe9u);
    // The value the binary-data generator gives this name.
    EXPECT_EQ (EmbeddedResources::resourceNameHash ("Auto__Battle_Fills_qvpreset"), 0x147f192bu);
}
} // namespace qv
