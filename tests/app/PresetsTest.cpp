/*
 * Tests preset listing and parameter selection from app/Presets.h with GoogleTest. listPresets is
 * checked against a fixed list of factory entries that must lead every result, followed by user
 * presets found under a temporary folder that the UserFolder fixture creates and deletes around
 * each test. The fixture writes files and makes symlinks (and one test makes a FIFO) through POSIX
 * calls. userPart strips the factory prefix so each test compares only the user entries. Entries
 * are reduced by summarise to category, name and factory flag, so vectors compare directly and
 * print readably when they differ.
 */
#include "app/Presets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace qv
{
namespace
{
// Comparable summary of one PresetEntry; the defaulted == compares all three fields.
struct Listed
{
    juce::String category, name;
    bool factory;

    bool operator== (const Listed&) const = default;
};

// Lets gtest print each element when an EXPECT_EQ on vectors of Listed fails.
std::ostream& operator<< (std::ostream& os, const Listed& l)
{
    return os << (l.factory ? "factory " : "user ") << l.category << " / " << l.name;
}

std::vector<Listed> summarise (const std::vector<PresetEntry>& entries)
{
    std::vector<Listed> out;
    for (const auto& e : entries)
        out.push_back ({ e.category, e.name, e.factory });
    return out;
}

// Expected factory listing, sorted by category then name rather than by the menu order of
// presetCategories, so "Classic Vinyl" comes before "Experimental" and "Hook Cuts" is not second.
const std::vector<Listed> factoryOrder {
    { "Auto", "Battle Fills", true },
    { "Auto", "Groove Cut-Up", true },
    { "Auto", "Lo-Fi Dub Cuts", true },
    { "Auto", "Rap Chorus Cut-Up", true },
    { "Classic Vinyl", "Baby Steps", true },
    { "Classic Vinyl", "Old School Transform", true },
    { "Experimental", "Pitch Smear", true },
    { "Experimental", "Reverse Orbit", true },
    { "Fast Cuts", "Scribble Rush", true },
    { "Fast Cuts", "Two-Click Flares", true },
    { "Hook Cuts", "Chirp Answers", true },
    { "Hook Cuts", "Stab The Word", true },
    { "Hook Cuts", "Word Cut-Up", true },
    { "Random Performance", "Battle Routine", true },
    { "Random Performance", "Controlled Chaos", true },
    { "Slicer Starter", "Gated Vocal Chops", true },
    { "Slicer Starter", "One-Shot Drums", true },
    { "Slow Cuts", "Lazy Tears", true },
    { "Slow Cuts", "Long Drags", true },
    { "Vocal Cuts", "Chirp Phrases", true },
    { "Vocal Cuts", "Forward Words", true },
};

class UserFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The unique temporary path is made into a directory; ASSERT ends the test at once if that
        // fails.
        root = juce::File::createTempFile ("presets");
        ASSERT_TRUE (root.createDirectory());
    }

    // With false, links made by link() are removed without following them, so a link to "/" or to
    // an outside folder never deletes its target.
    void TearDown() override { root.deleteRecursively (false); }

    // The default text is a preset root with no name attribute, so the listing has to fall back to
    // the file's own name.
    juce::File add (const juce::String& relativePath, const juce::String& text = "<QVTornadiskPreset/>")
    {
        auto f = root.getChildFile (relativePath);
        // Creates any missing intermediate folders and succeeds if they already exist, so nested
        // paths like "Battle/Old/Vintage.QvPreset" work in one call.
        EXPECT_TRUE (f.getParentDirectory().createDirectory());
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }

    void link (const juce::String& relativePath, const juce::String& target)
    {
        const auto at = root.getChildFile (relativePath);
        // The target is stored as given, so a relative target such as ".." resolves from the
        // link's own folder, not from the test's working directory.
        ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    // Checks that the listing starts with every factory entry in order, then returns the rest; for
    // example, 21 factory entries and 3 user files give 24 entries and a 3-entry result.
    std::vector<Listed> userPart()
    {
        const auto all = summarise (listPresets (root));
        EXPECT_GE (all.size(), factoryOrder.size());
        EXPECT_TRUE (std::equal (factoryOrder.begin(), factoryOrder.end(), all.begin()));
        return { all.begin() + static_cast<long> (factoryOrder.size()), all.end() };
    }

    juce::File root;
};
} // namespace

TEST (Presets, CategoriesInMenuOrder)
{
    // Menu order, which differs from the sorted order in factoryOrder.
    EXPECT_EQ (presetCategories(),
               juce::StringArray ({ "Auto", "Hook Cuts", "Vocal Cuts", "Classic Vinyl", "Fast Cuts", "Slow Cuts",
                                    "Experimental", "Random Performance", "Slicer Starter" }));
}

TEST (Presets, WithoutAUserFolderOnlyTheFactoryPresetsInSortedOrder)
{
    const juce::File missing ("/nonexistent/orvek/Presets");
    // Both a path that does not exist and a default-constructed File must give the factory list
    // alone.
    for (const auto& folder : { missing, juce::File() })
    {
        const auto entries = listPresets (folder);
        EXPECT_EQ (summarise (entries), factoryOrder);

        for (const auto& e : entries)
        {
            EXPECT_EQ (e.file, juce::File());
            // "Auto - Lo-Fi Dub Cuts.qvpreset" is the resource Auto__LoFi_Dub_Cuts_qvpreset.
            const auto expectedResource = (e.category + " - " + e.name).removeCharacters ("-")
                                              .replaceCharacter (' ', '_') + "_qvpreset";
            // For example, "Classic Vinyl - Baby Steps" loses its '-' to become "Classic Vinyl
            // Baby Steps", and then "Classic_Vinyl__Baby_Steps_qvpreset", with two underscores.
            EXPECT_EQ (e.resourceName, expectedResource);
        }
    }
}

TEST_F (UserFolder, AFileInPlaceOfTheFolderGivesNoUserPresets)
{
    // A regular file named "Presets" passed where a folder is expected yields no user entries.
    const auto file = add ("Presets");
    EXPECT_EQ (summarise (listPresets (file)), factoryOrder);
}

TEST_F (UserFolder, CategoryIsUserOrTheContainingFolder)
{
    // The extension matches regardless of case; top-level files get category "User", and nested
    // files take their immediate parent folder, so Vintage is "Old", not "Battle".
    const auto mine = add ("My Cuts.QVPRESET");
    add ("Battle/Scratch One.qvpreset");
    add ("Battle/Old/Vintage.QvPreset");

    const std::vector<Listed> expected { { "Battle", "Scratch One", false },
                                         { "Old", "Vintage", false },
                                         { "User", "My Cuts", false } };
    EXPECT_EQ (userPart(), expected);

    const auto all = listPresets (root);
    // The last entry is "User / My Cuts", because "User" sorts after "Battle" and "Old"; user
    // entries carry their file and no resource name.
    const auto& entry = all.back();
    EXPECT_EQ (entry.file, mine);
    EXPECT_TRUE (entry.resourceName.isEmpty());
}

TEST_F (UserFolder, OnlyPresetFilesCountHiddenOnesIncluded)
{
    add (".secret.qvpreset");
    add (".hidden folder/Deep.qvpreset");
    add ("notes.txt");
    add ("almost.qvpreset.bak");
    // A folder whose name ends in .qvpreset is walked into rather than listed, while .txt and .bak
    // files are left out.
    add ("Folder.qvpreset/Inside.qvpreset");

    const std::vector<Listed> expected { { ".hidden folder", "Deep", false },
                                         { "Folder.qvpreset", "Inside", false },
                                         { "User", ".secret", false } };
    EXPECT_EQ (userPart(), expected);
}

TEST_F (UserFolder, UserPresetsAreListedByTheNamesTheyWereSavedWith)
{
    // Names that make one file name, saved apart: each is listed as it was named.
    add ("User/Cuts 1.qvpreset", "<QVTornadiskPreset name=\"Cuts: 1\"/>");
    // The "(2)" suffixes in the file names are not used; the name attribute inside each file is.
    add ("User/Cuts 1 (2).qvpreset", "<QVTornadiskPreset name=\"Cuts 1\"/>");
    add ("User/Cuts 1 (2) (2).qvpreset", "<QVTornadiskPreset name=\"Cuts 1 (2)\"/>");

    // As the program writes them, and with references, a '>' in a value and a comment first.
    add ("User/Written.qvpreset", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QVTornadiskPreset formatVersion=\"1\" "
                                   "name=\"Hook &amp; &quot;Cut&quot;\" category=\"User\">\r\n  <Parameters/>\r\n</QVTornadiskPreset>\r\n");
    // Single-quoted attributes and a '>' inside a value must not cut the name short.
    add ("User/Quoted.qvpreset", "<!-- mine --><QVTornadiskPreset name='a > b'><Parameters/></QVTornadiskPreset>");

    // No name inside, no preset, no document, or not a file to read: the file's name, and nothing
    // is waited for (a FIFO would hold the listing up).
    add ("User/Plain.qvpreset");
    // A different root element, unterminated XML, a name made from a DOCTYPE entity and an empty
    // file all fall back to the file name.
    add ("User/Other.qvpreset", "<OtherRoot name=\"Not this\"/>");
    add ("User/Broken.qvpreset", "<QVTornadiskPreset name=\"Not this");
    add ("User/Typed.qvpreset", "<!DOCTYPE x [<!ENTITY e \"Not this\">]><QVTornadiskPreset name=\"&e;\"/>");
    add ("User/Empty.qvpreset", "");
    // Opening a FIFO for reading would block until a writer appears, so the listing must name this
    // entry "Pipe" without reading it.
    ASSERT_EQ (::mkfifo (root.getChildFile ("User/Pipe.qvpreset").getFullPathName().toRawUTF8(), 0600), 0);

    // What the head does not show plainly is read as a load reads it: a start tag past the
    // bytes read first, UTF-16.
    add ("User/Late.qvpreset", "<!--" + juce::String::repeatedString ("x", 5000) + "--><QVTornadiskPreset name=\"Far\"/>");
    {
        // Written as UTF-16 with a byte-order mark; the block closes the stream so the file is
        // complete before the listing runs.
        const auto wide = root.getChildFile ("User/Wide.qvpreset");
        juce::FileOutputStream out (wide);
        ASSERT_TRUE (out.openedOk());
        out.writeText ("<QVTornadiskPreset name=\"Wide one\"/>", true, true, nullptr);
    }

    // Names sort as bytes: "Cuts 1 (2)" precedes "Cuts: 1" because ' ' (0x20) is below ':' (0x3A),
    // and the lower-case "a > b" comes last.
    const std::vector<Listed> expected { { "User", "Broken", false }, { "User", "Cuts 1", false },
                                         { "User", "Cuts 1 (2)", false }, { "User", "Cuts: 1", false },
                                         { "User", "Empty", false }, { "User", "Far", false },
                                         { "User", "Hook & \"Cut\"", false }, { "User", "Other", false },
                                         { "User", "Pipe", false }, { "User", "Plain", false },
                                         { "User", "Typed", false }, { "User", "Wide one", false },
                                         { "User", "a > b", false } };
    EXPECT_EQ (userPart(), expected);
}

TEST_F (UserFolder, PresetsThatWouldReadAlikeAreToldApartByTheirFiles)
{
    // A copy of a preset, and a file without a name inside named as another preset is: each
    // entry still names the file it loads. Alike only within a category.
    const auto one = add ("User/Twin.qvpreset", "<QVTornadiskPreset name=\"Twin\"/>");
    const auto copy = add ("User/Twin copy.qvpreset", "<QVTornadiskPreset name=\"Twin\"/>");
    const auto plain = add ("User/Solo (2).qvpreset");
    const auto named = add ("User/Solo (2) (2).qvpreset", "<QVTornadiskPreset name=\"Solo (2)\"/>");
    add ("Other/Twin.qvpreset", "<QVTornadiskPreset name=\"Twin\"/>");

    // Keyed by the displayed text, so names that collided would merge entries and change the map's
    // size.
    std::map<juce::String, juce::File> files;
    for (const auto& e : listPresets (root))
        if (! e.factory)
            files[e.category + " / " + e.name] = e.file;

    const std::map<juce::String, juce::File> expected {
        { "Other / Twin", root.getChildFile ("Other/Twin.qvpreset") },
        { "User / Solo (2)  [User/Solo (2) (2).qvpreset]", named },
        { "User / Solo (2)  [User/Solo (2).qvpreset]", plain },
        { "User / Twin  [User/Twin copy.qvpreset]", copy },
        { "User / Twin  [User/Twin.qvpreset]", one },
    };
    EXPECT_EQ (files, expected);
}

TEST_F (UserFolder, SortedByCategoryThenNameAsBytes)
{
    // As bytes, 'A' (0x41) < 'Z' (0x5A) < 'a' (0x61) < 'b', which gives A, Zebra, apple, b; the
    // lower-case category "auto" is not the factory "Auto" and sorts last.
    add ("Zed/b.qvpreset");
    add ("Zed/A.qvpreset");
    add ("Zed/apple.qvpreset");
    add ("Zed/Zebra.qvpreset");
    add ("Aardvark/First.qvpreset");
    add ("auto/lower.qvpreset");

    // "Aardvark" sorts before "Auto" but user presets always follow the factory ones;
    // upper case sorts before lower case.
    const std::vector<Listed> expected { { "Aardvark", "First", false },
                                         { "Zed", "A", false },
                                         { "Zed", "Zebra", false },
                                         { "Zed", "apple", false },
                                         { "Zed", "b", false },
                                         { "auto", "lower", false } };
    EXPECT_EQ (userPart(), expected);
}

TEST_F (UserFolder, LinkLoopsEndAndLinkedFoldersAreWalkedOnce)
{
    add ("Battle/Cut.qvpreset");
    // "again" leads back to the root and "self" to Battle, "Mirror" is a second path to Battle,
    // and "Dangling" resolves nowhere; Cut must still appear exactly once.
    link ("Battle/again", "..");
    link ("Battle/self", ".");
    link ("Mirror", "Battle");
    link ("Dangling", "nowhere");

    const auto user = userPart();
    ASSERT_EQ (user.size(), 1u);
    EXPECT_EQ (user[0].name, "Cut");
}

TEST_F (UserFolder, LinksThatLeadOutOfTheFolderAreSkipped)
{
    const auto outside = juce::File::createTempFile ("elsewhere");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("Stranger.qvpreset").replaceWithText ("<QVTornadiskPreset/>"));

    add ("Battle/Cut.qvpreset");
    // Following this link would walk the whole file system, which the timing check below is meant
    // to catch.
    link ("Everything", "/");
    link ("Elsewhere", outside.getFullPathName());
    // A linked file outside the folder is skipped, as is the linked outside folder.
    link ("Stranger.qvpreset", outside.getChildFile ("Stranger.qvpreset").getFullPathName());
    link ("Battle/Inside", root.getChildFile ("Battle").getFullPathName());
    // A link to a preset inside the folder is listed under its link name, "Twin", in category
    // "User"; "Battle/Inside" reaches Battle again and adds nothing.
    link ("Twin.qvpreset", "Battle/Cut.qvpreset");

    const auto started = std::chrono::steady_clock::now();
    const auto user = userPart();
    // Elapsed time is the only sign that the walk did not leave the folder.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2)) << "the walk left the folder";
    outside.deleteRecursively();

    ASSERT_EQ (user.size(), 2u);
    EXPECT_EQ (user[0].category, "Battle");
    EXPECT_EQ (user[0].name, "Cut");
    EXPECT_EQ (user[1].category, "User");
    EXPECT_EQ (user[1].name, "Twin");
}

TEST_F (UserFolder, TheWalkStopsSixteenFoldersDown)
{
    juce::String path;
    // Level n's file sits n folders below the root, from L1/At1 down to eighteen folders deep.
    for (int level = 1; level <= 18; ++level)
    {
        path << "L" << level << "/";
        add (path + "At" + juce::String (level) + ".qvpreset");
    }

    const auto user = userPart();
    // Only At1 to At16 are listed, so files in folders deeper than sixteen are not reached.
    ASSERT_EQ (user.size(), 16u);
    for (const auto& entry : user)
        EXPECT_LE (entry.name.substring (2).getIntValue(), 16) << entry.name;
}

TEST (Presets, FiftyEightParametersAreStored)
{
    // The ranges count 4 + 4 + 6 + 9 + 1 + 19 + 15 = 58 indices, matching the total checked below.
    const auto expected = [] (int i)
    {
        return (i >= 15 && i <= 18) || (i >= 36 && i <= 39)  // per-deck drive, crush, echo, verb
            || (i >= 48 && i <= 53)                          // fx.
            || (i >= 54 && i <= 62) || i == 98               // auto.
            || (i >= 63 && i <= 82 && i != 77)               // gen. without the start offset
            || (i >= 83 && i <= 97);                         // slicer.
    };

    int stored = 0;
    // Indices 0 to 98 are compared one by one against the ranges, so any stray or missing index
    // fails with its number printed.
    for (int i = 0; i < 99; ++i)
    {
        EXPECT_EQ (isPresetParameter (i), expected (i)) << i;
        stored += isPresetParameter (i) ? 1 : 0;
    }
    EXPECT_EQ (stored, 58);

    // Boundary spot checks: 77 is excluded inside the gen. range, while -1 and 99 fall outside all
    // indices.
    EXPECT_FALSE (isPresetParameter (77));
    EXPECT_TRUE (isPresetParameter (76));
    EXPECT_TRUE (isPresetParameter (17));
    EXPECT_FALSE (isPresetParameter (13));
    EXPECT_FALSE (isPresetParameter (-1));
    EXPECT_FALSE (isPresetParameter (99));
}
} // namespace qv
