/*
 * Tests the project file format end to end: documents are built, written, read back, converted
 * from early session trees and checked against fixed texts, with gtest cases grouped by concern.
 * Writing goes through writeProject, projectToText and projectToValueTree; reading goes through
 * readProjectFile for bytes on disk, readProject for a parsed tree, and the value helpers for
 * sources and parameters. Most cases write into a TempFolder that deletes itself, then compare
 * text, values or the folder's listing. Reader limits on bytes, elements, attributes and nesting
 * are probed at the exact bound and one past it. Crash safety is checked by killing save processes
 * at random moments, and the last cases cover parameters moving between a ParameterStore and a
 * tree, and the autosave rule.
 */
#include "app/ProjectDocument.h"

#include "ProjectFixtures.h"
#include "support/CasesInChildren.h"
#include "support/ChildProgram.h"
#include "support/TempHome.h"

#include "engine/ParamTable.h"
#include "engine/ParameterStore.h"
#include "engine/SlicerModel.h"
#include "patterns/PatternDocument.h"
#include "platform/Files.h"
#include "platform/SafeDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <sys/resource.h>

namespace
{
using qv::ProjectDocument;

// A uniquely named folder for one test: createTempFile supplies a path that does not exist yet,
// the constructor makes it a directory, and the destructor deletes it with everything inside, so
// each test starts empty and leaves nothing behind.
struct TempFolder
{
    TempFolder() : root (juce::File::createTempFile ("tornadisk-project")) { root.createDirectory(); }
    ~TempFolder() { root.deleteRecursively(); }
    juce::File root;
};

// Replaces the value of the first savedAt attribute with "*", so two saves of the same document
// compare equal though they were written at different moments; later occurrences are left as they
// are.
juce::String maskSavedAt (const juce::String& text)
{
    const auto start = text.indexOf ("savedAt=\"");
    if (start < 0)
        return text;

    // The closing quote is searched for from just past savedAt=" (nine characters). For <P
    // savedAt="abc" x="1"/>, start is 3, the value begins at 12, end is 15, and the result is <P
    // savedAt="*" x="1"/>.
    const auto end = text.indexOf (start + 9, "\"");
    return text.substring (0, start + 9) + "*" + text.substring (end);
}

/** A document as the controller builds one for a small session: every parameter at its default
    in table order, a short pattern, two slices, two mappings. */
ProjectDocument goldenDocument (const juce::File& root)
{
    ProjectDocument d;
    // Paths lie under the temporary root, so savedText can mask them as $ROOT and the golden text
    // is the same on every machine; the second hash has all 64 bits set, so the widest value must
    // be written in full.
    d.sources[0] = { root.getChildFile ("Music/beat.wav").getFullPathName(), {}, "beat", 0x00ab12cdULL };
    d.sources[1] = { root.getChildFile ("Music/Samples/fresh.flac").getFullPathName(), {}, "fresh", 0xffffffffffffffffULL };
    d.mode = 1;
    d.dualDeck = true;
    d.deckBMode = 1;
    d.bpm = 92.25;
    d.gridOffset = 0.1;
    d.bpmUserSet = true;
    d.seed = 0x00c0ffee;
    d.seedLocked = true;
    d.randomDimensions = 0x7FFF;
    d.autoSeed = 0xdeadbeef;

    // Every parameter is set in table order: a ValueTree keeps its properties in the order they
    // were set, and the golden text lists them in that order.
    for (int i = 0; i < qv::paramCount; ++i)
        d.parameters.setProperty (qv::paramTable()[i].idText, (double) qv::paramTable()[i].defaultValue, nullptr);

    d.pattern.family = 3;
    d.pattern.seed = 0x00c0ffee;
    d.pattern.lengthBeats = 4.0;
    d.pattern.events.push_back ({});
    d.pattern.events.back().duration = 0.5;
    d.pattern.events.back().to = 0.25;

    // The slices come from a real SlicerModel, so the stored tree has the shape the slicer writes
    // rather than one built by hand.
    qv::SlicerModel slicer;
    slicer.duration = 10.0;
    slicer.applyLayout ({ { 2.5, 5.0 }, { {}, { -3.0f, 2.0f, true, 1 }, {} } });
    d.slices = slicer.toValueTree();

    qv::MidiMapping m;
    m.channel = 1;
    m.number = 7;
    m.target = qv::MidiTarget::parameter (qv::ParamId::DeckAPitch);
    d.midiMappings.push_back (m);

    d.render.sampleRate = 44100.0;
    d.render.channels = 1;
    d.render.loops = 2;
    d.render.tailSeconds = 0.5;
    d.render.normalise = true;
    d.render.autoBars = 16;
    d.render.autoStem = true;
    d.render.exportFormat.format = qv::ExportFileType::Flac;
    d.render.exportFormat.bits = 16;
    d.render.exportFormat.kbps = 192;
    d.render.exportFormat.dither = false;
    d.folder = root.getChildFile ("Exports").getFullPathName();
    return d;
}

/** text has the shape: a '0' in shape stands for any digit, every other character for itself. */
bool matchesShape (const juce::String& text, const juce::String& shape)
{
    if (text.length() != shape.length())
        return false;

    for (int i = 0; i < text.length(); ++i)
        if (shape[i] == '0' ? ! juce::CharacterFunctions::isDigit (text[i]) : text[i] != shape[i])
            return false;

    return true;
}

juce::File goldenFile (const char* name)
{
    return juce::File (TORNADISK_SOURCE_DIR).getChildFile ("tests/app/data").getChildFile (name);
}

/** The saved text with the savedAt value and the temporary folder masked. */
juce::String savedText (const juce::File& file, const juce::File& root)
{
    return maskSavedAt (file.loadFileAsString()).replace (root.getFullPathName(), "$ROOT");
}

TEST (ProjectDocument, SavedProjectEqualsTheGoldenFile)
{
    TempFolder temp;
    const auto target = temp.root.getChildFile ("Projects/set.tornadisk");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());

    juce::String error;
    ASSERT_TRUE (qv::writeProject (target, goldenDocument (temp.root), error)) << error;

    const auto text = target.loadFileAsString();
    // The text between the first savedAt=" and the next quote must be a timestamp with
    // milliseconds, ending in Z or in a signed hours:minutes offset; any of the three shapes
    // passes.
    const auto savedAt = text.fromFirstOccurrenceOf ("savedAt=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    EXPECT_TRUE (matchesShape (savedAt, "0000-00-00T00:00:00.000Z") || matchesShape (savedAt, "0000-00-00T00:00:00.000+00:00")
                 || matchesShape (savedAt, "0000-00-00T00:00:00.000-00:00"))
        << savedAt;

    const auto golden = goldenFile ("golden.tornadisk");
    // With TORNADISK_WRITE_GOLDEN set to 1 the golden file is rewritten from this save before the
    // comparison, which then passes by construction; otherwise the file in the source tree is the
    // reference.
    if (juce::SystemStats::getEnvironmentVariable ("TORNADISK_WRITE_GOLDEN", {}) == "1")
        golden.replaceWithText (savedText (target, temp.root), false, false, nullptr);

    EXPECT_EQ (savedText (target, temp.root), golden.loadFileAsString());

    // A new document without audio: "Sources" empty.
    const auto empty = temp.root.getChildFile ("empty.tornadisk");
    // A default-constructed document: its saved text must still hold an empty Sources element even
    // though no deck has audio.
    ASSERT_TRUE (qv::writeProject (empty, {}, error)) << error;
    const auto emptyGolden = goldenFile ("empty.tornadisk");
    if (juce::SystemStats::getEnvironmentVariable ("TORNADISK_WRITE_GOLDEN", {}) == "1")
        emptyGolden.replaceWithText (savedText (empty, temp.root), false, false, nullptr);

    EXPECT_EQ (savedText (empty, temp.root), emptyGolden.loadFileAsString());
    EXPECT_TRUE (empty.loadFileAsString().contains ("<Sources/>"));
}

TEST (ProjectDocument, RoundTripKeepsEveryValue)
{
    TempFolder temp;
    const auto target = temp.root.getChildFile ("large.tornadisk");
    // largeDocument(1) puts deck A's audio at an absolute path outside the temporary folder, so
    // the relative path written for it must climb out with "../".
    const auto original = qv::test::largeDocument (1);

    juce::String error;
    ASSERT_TRUE (qv::writeProject (target, original, error)) << error;

    ProjectDocument read;
    juce::StringArray warnings;
    ASSERT_TRUE (qv::readProjectFile (target, read, error, warnings)) << error;
    EXPECT_TRUE (warnings.isEmpty());

    EXPECT_EQ (qv::test::documentText (read, target), qv::test::documentText (original, target));
    EXPECT_EQ (read.pattern, original.pattern);
    EXPECT_EQ (read.sources[0].hash, original.sources[0].hash);
    EXPECT_EQ (read.sources[0].relative, juce::File ("/music/beats/break 1.wav").getRelativePathFrom (temp.root));
    EXPECT_TRUE (read.sources[0].relative.startsWith ("../"));
    EXPECT_EQ (read.bpm, original.bpm);
    EXPECT_EQ (read.seed, original.seed);
    EXPECT_EQ (read.randomDimensions, original.randomDimensions);
    EXPECT_EQ (read.render.loops, original.render.loops);
    EXPECT_EQ (read.folder, original.folder);
    EXPECT_EQ (read.formatVersion, 1);
    EXPECT_EQ (read.appVersion, "1.0.0");

    // Parameters compare as numbers: the text of a double is the framework's own.
    ASSERT_EQ (read.parameters.getNumProperties(), qv::paramCount);
    // Each name must come back in table order; the values are compared after narrowing both sides
    // to float, the width the parameter store keeps.
    for (int i = 0; i < qv::paramCount; ++i)
    {
        const auto name = read.parameters.getPropertyName (i);
        EXPECT_EQ (name.toString(), qv::paramTable()[i].idText);
        EXPECT_EQ ((float) qv::varToDouble (read.parameters[name], -1.0), (float) (double) original.parameters[name]) << name.toString();
    }

    EXPECT_TRUE (read.slices.isEquivalentTo (original.slices));
    EXPECT_EQ (read.midiMappings, original.midiMappings);
}

TEST (ProjectDocument, CopiesOwnTheirTrees)
{
    auto original = qv::test::largeDocument (0);
    // A juce::ValueTree is a reference-counted handle, so a member-wise copy would share its
    // trees; changing the copy's parameters and slices, or clearing an assigned document's
    // parameters, must leave the original untouched.
    auto copy = original;
    copy.parameters.setProperty ("deckA.pitch", 5.0, nullptr);
    copy.slices.setProperty ("duration", "1", nullptr);

    EXPECT_NE ((double) original.parameters["deckA.pitch"], 5.0);
    // largeDocument(0) stores a slice duration of 600, which the copy's change to "1" must not
    // reach.
    EXPECT_EQ (original.slices["duration"].toString(), "600");

    ProjectDocument assigned;
    assigned = original;
    assigned.parameters.removeAllProperties (nullptr);
    EXPECT_EQ (original.parameters.getNumProperties(), qv::paramCount);
}

//==============================================================================
// Reading values.

ProjectDocument readWith (const char* element, const char* attribute, const char* text)
{
    // Builds the smallest tree the reader accepts, a root with formatVersion 1 and one child
    // element; with text null the child carries no attribute, so the reader's default shows. The
    // EXPECT flags a refused tree without stopping the caller's own check.
    juce::ValueTree root ("QVTornadiskProject");
    root.setProperty ("formatVersion", 1, nullptr);
    juce::ValueTree child (element);
    if (text != nullptr)
        child.setProperty (attribute, juce::String::fromUTF8 (text), nullptr);
    root.appendChild (child, nullptr);

    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    EXPECT_TRUE (qv::readProject (root, d, error, warnings)) << error;
    return d;
}

using Field = std::function<double (const ProjectDocument&)>;

// Maps each attribute name to a getter returning the read field as a double, so one row type can
// check integers, flags and doubles alike; the map is built once, and at() throws
// std::out_of_range for a row whose attribute has no getter here.
const std::map<std::string, Field>& fields()
{
    static const std::map<std::string, Field> f {
        { "mode", [] (const ProjectDocument& d) { return (double) d.mode; } },
        { "dualDeck", [] (const ProjectDocument& d) { return (double) d.dualDeck; } },
        { "deckBMode", [] (const ProjectDocument& d) { return (double) d.deckBMode; } },
        { "bpm", [] (const ProjectDocument& d) { return d.bpm; } },
        { "gridOffset", [] (const ProjectDocument& d) { return d.gridOffset; } },
        { "bpmUserSet", [] (const ProjectDocument& d) { return (double) d.bpmUserSet; } },
        { "seed", [] (const ProjectDocument& d) { return (double) d.seed; } },
        { "seedLocked", [] (const ProjectDocument& d) { return (double) d.seedLocked; } },
        { "randomDimensions", [] (const ProjectDocument& d) { return (double) d.randomDimensions; } },
        { "autoSeed", [] (const ProjectDocument& d) { return (double) d.autoSeed; } },
        { "sampleRate", [] (const ProjectDocument& d) { return d.render.sampleRate; } },
        { "channels", [] (const ProjectDocument& d) { return (double) d.render.channels; } },
        { "loops", [] (const ProjectDocument& d) { return (double) d.render.loops; } },
        { "tail", [] (const ProjectDocument& d) { return d.render.tailSeconds; } },
        { "normalise", [] (const ProjectDocument& d) { return (double) d.render.normalise; } },
        { "autoBars", [] (const ProjectDocument& d) { return (double) d.render.autoBars; } },
        { "autoStem", [] (const ProjectDocument& d) { return (double) d.render.autoStem; } },
        { "format", [] (const ProjectDocument& d) { return (double) d.render.exportFormat.format; } },
        { "bitDepth", [] (const ProjectDocument& d) { return (double) d.render.exportFormat.bits; } },
        { "mp3Kbps", [] (const ProjectDocument& d) { return (double) d.render.exportFormat.kbps; } },
        { "dither", [] (const ProjectDocument& d) { return (double) d.render.exportFormat.dither; } },
    };
    return f;
}

struct ValueRow
{
    const char* element;
    const char* attribute;
    const char* text; // nullptr: the attribute is missing
    double expected;
};

// Parameterised over ValueRow, so each row runs as its own test and a failure names the element,
// the attribute and the text given.
class ProjectValues : public ::testing::TestWithParam<ValueRow> {};

TEST_P (ProjectValues, ReadsWithDefaultsAndClamps)
{
    const auto& row = GetParam();
    const auto d = readWith (row.element, row.attribute, row.text);
    EXPECT_EQ (fields().at (row.attribute) (d), row.expected)
        << row.element << "." << row.attribute << " = " << (row.text != nullptr ? row.text : "(missing)");
}

// Session rows: mode clamps to 0..3 and deckBMode to 0..1, reading leading digits ("  2abc" gives
// 2); dualDeck is true for 1, " TRUE ", Yes and -5, false for no; bpm falls back to 90 when
// missing, empty, non-numeric or infinite and clamps to 40..240; gridOffset stops at 0; seeds read
// as hexadecimal, skipping other characters and keeping the low 32 bits ("123456789" gives
// 0x23456789), with zero or no digits giving 1; randomDimensions reads decimal and clamps to
// 65535.
INSTANTIATE_TEST_SUITE_P (Session, ProjectValues, ::testing::Values (
    ValueRow { "Session", "mode", nullptr, 0 },
    ValueRow { "Session", "mode", "2", 2 },
    ValueRow { "Session", "mode", "7", 3 },
    ValueRow { "Session", "mode", "-1", 0 },
    ValueRow { "Session", "mode", "  2abc", 2 },
    ValueRow { "Session", "mode", "99999999999999999999999", 3 },
    ValueRow { "Session", "dualDeck", "1", 1 },
    ValueRow { "Session", "dualDeck", " TRUE ", 1 },
    ValueRow { "Session", "dualDeck", "Yes", 1 },
    ValueRow { "Session", "dualDeck", "no", 0 },
    ValueRow { "Session", "dualDeck", "-5", 1 },
    ValueRow { "Session", "deckBMode", "5", 1 },
    ValueRow { "Session", "deckBMode", "-99999999999999999999999", 0 },
    ValueRow { "Session", "bpm", nullptr, 90 },
    ValueRow { "Session", "bpm", "abc", 90 },
    ValueRow { "Session", "bpm", "inf", 90 },
    ValueRow { "Session", "bpm", "", 90 },
    ValueRow { "Session", "bpm", "500", 240 },
    ValueRow { "Session", "bpm", "10", 40 },
    ValueRow { "Session", "bpm", "123.456", 123.456 },
    ValueRow { "Session", "gridOffset", "-0.5", 0 },
    ValueRow { "Session", "gridOffset", "0.75", 0.75 },
    ValueRow { "Session", "bpmUserSet", nullptr, 0 },
    ValueRow { "Session", "seed", nullptr, (double) 0x5eed1234 },
    ValueRow { "Session", "seed", "0", 1 },
    ValueRow { "Session", "seed", "xyz", 1 },
    ValueRow { "Session", "seed", "123456789", (double) 0x23456789 },
    ValueRow { "Session", "seed", "DE-AD be ef", (double) 0xdeadbeef },
    ValueRow { "Session", "randomDimensions", nullptr, 65535 },
    ValueRow { "Session", "randomDimensions", "131071", 65535 },
    ValueRow { "Session", "randomDimensions", "21845", 21845 },
    ValueRow { "Session", "randomDimensions", "99999999999999999999999", 65535 },
    ValueRow { "Session", "autoSeed", nullptr, (double) 0xc0ffee11 },
    ValueRow { "Session", "autoSeed", "", 1 },
    ValueRow { "Session", "autoSeed", "100000002", 2 }));

// Render rows: missing values take defaults (sample rate 0, two channels, one loop, a 0.25 s tail,
// 8 bars, 24 bits, 320 kbps, dither on); read values clamp, channels other than 1 becoming 2,
// loops to 1..64, tail to 0..4, bars to 1..256, format to 0..3, kbps to 96..320; a bit depth other
// than 16, 24 or 32 becomes 24, and an empty dither reads as off.
INSTANTIATE_TEST_SUITE_P (Render, ProjectValues, ::testing::Values (
    ValueRow { "Render", "sampleRate", nullptr, 0 },
    ValueRow { "Render", "sampleRate", "96000", 96000 },
    ValueRow { "Render", "channels", nullptr, 2 },
    ValueRow { "Render", "channels", "1", 1 },
    ValueRow { "Render", "channels", "3", 2 },
    ValueRow { "Render", "channels", "0", 2 },
    ValueRow { "Render", "loops", nullptr, 1 },
    ValueRow { "Render", "loops", "0", 1 },
    ValueRow { "Render", "loops", "100", 64 },
    ValueRow { "Render", "loops", "99999999999999999999", 64 },
    ValueRow { "Render", "tail", nullptr, 0.25 },
    ValueRow { "Render", "tail", "-1", 0 },
    ValueRow { "Render", "tail", "9", 4 },
    ValueRow { "Render", "normalise", "1", 1 },
    ValueRow { "Render", "autoBars", nullptr, 8 },
    ValueRow { "Render", "autoBars", "0", 1 },
    ValueRow { "Render", "autoBars", "1000", 256 },
    ValueRow { "Render", "autoStem", "true", 1 },
    ValueRow { "Render", "format", nullptr, 0 },
    ValueRow { "Render", "format", "9", 3 },
    ValueRow { "Render", "format", "-9", 0 },
    ValueRow { "Render", "bitDepth", nullptr, 24 },
    ValueRow { "Render", "bitDepth", "16", 16 },
    ValueRow { "Render", "bitDepth", "32", 32 },
    ValueRow { "Render", "bitDepth", "20", 24 },
    ValueRow { "Render", "bitDepth", "x", 24 },
    ValueRow { "Render", "mp3Kbps", nullptr, 320 },
    ValueRow { "Render", "mp3Kbps", "128", 128 },
    ValueRow { "Render", "mp3Kbps", "64", 96 },
    ValueRow { "Render", "mp3Kbps", "999", 320 },
    ValueRow { "Render", "mp3Kbps", "-99999999999999999999", 96 },
    ValueRow { "Render", "dither", nullptr, 1 },
    ValueRow { "Render", "dither", "", 0 },
    ValueRow { "Render", "dither", "0", 0 }));

// Only Render.loops is present, so every other field shows what reading leaves from a newly
// constructed document: values never stored keep their defaults, a missing Slices element leaves
// slices invalid, and parameters is an empty tree of type Parameters rather than an invalid one.
TEST (ProjectDocument, ReadingKeepsNewDocumentValuesThatAreNotStored)
{
    const auto d = readWith ("Render", "loops", "3");
    EXPECT_EQ (d.render.source, qv::RenderSource::Pattern);
    EXPECT_EQ (d.render.normaliseDb, -0.3f);
    EXPECT_EQ (d.render.exportFormat.tempoBpm, 0.0);
    EXPECT_EQ (d.render.exportFormat.lengthBeats, 0.0);
    EXPECT_EQ (d.generatorVersion, 2);
    EXPECT_FALSE (d.slices.isValid());
    EXPECT_TRUE (d.parameters.hasType ("Parameters"));
    EXPECT_EQ (d.parameters.getNumProperties(), 0);
    EXPECT_FALSE (d.sources[0].isSet());
    EXPECT_FALSE (d.sources[1].isSet());
}

TEST (ProjectDocument, SourcesGoByTheirDeckText)
{
    // A source is placed by its deck attribute whatever the element's name, so the Other element
    // fills deck B. The entry without a deck lands on deck A and replaces /first.wav whole, so its
    // missing hash leaves deck A with 0, and "0x00ff" reads as 255.
    const auto root = juce::ValueTree::fromXml (R"(<QVTornadiskProject formatVersion="1">
        <Sources>
          <Source deck="A" path="/first.wav" hash="ABC"/>
          <Source deck="b" path="/lower-b.wav"/>
          <Other deck="B" path="/deck-b.wav" relative="x/deck-b.wav" name="deck-b" hash="0x00ff"/>
          <Source path="/no-deck.wav"/>
        </Sources></QVTornadiskProject>)");

    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    ASSERT_TRUE (qv::readProject (root, d, error, warnings));
    EXPECT_EQ (d.sources[0].path, "/no-deck.wav");
    EXPECT_EQ (d.sources[0].hash, 0u);
    EXPECT_EQ (d.sources[1].path, "/deck-b.wav");
    EXPECT_EQ (d.sources[1].relative, "x/deck-b.wav");
    EXPECT_EQ (d.sources[1].name, "deck-b");
    EXPECT_EQ (d.sources[1].hash, 0xffu);

    // Written hashes are lower-case hexadecimal without leading zeros.
    EXPECT_EQ (qv::sourceToValueTree ("A", { "/a.wav", {}, "a", 0x0000ABCDEF012345ULL })["hash"].toString(), "abcdef012345");
    // Zero is written as "0", not as an empty text; the all-ones hash of the next check
    // round-trips, so all 64 bits survive writing and reading.
    EXPECT_EQ (qv::sourceToValueTree ("A", { "/a.wav", {}, "a", 0 })["hash"].toString(), "0");
    EXPECT_EQ (qv::sourceFromValueTree (qv::sourceToValueTree ("B", { "/a.wav", {}, "a", ~0ULL })).hash, ~0ULL);
}

//==============================================================================
// Format versions and early projects.

struct Outcome
{
    // Everything readProject reports for one text, kept together so a case can check success,
    // error, warnings and document at once.
    bool ok = false;
    juce::String error;
    juce::StringArray warnings;
    ProjectDocument document;
};

// Parses xml and reads it into a fresh document; text that does not parse gives an invalid tree,
// which readProject refuses as the last check of FormatVersions shows.
Outcome read (const char* xml)
{
    Outcome o;
    o.ok = qv::readProject (juce::ValueTree::fromXml (xml), o.document, o.error, o.warnings);
    return o;
}

// The one warning each conversion from an early session adds; the tests compare against it word
// for word.
const juce::String conversionNotice = "Converted from an early QVTornadisk project format (the program before it was renamed orvek Tornadisk).";

TEST (ProjectDocument, FormatVersions)
{
    // A newer formatVersion is still read as far as it goes, with a warning that names the app
    // version found in the file; the document keeps the file's version 2.
    const auto newer = read (R"(<QVTornadiskProject formatVersion="2" appVersion="3.1.4"><Session mode="1"/></QVTornadiskProject>)");
    ASSERT_TRUE (newer.ok);
    EXPECT_EQ (newer.warnings, juce::StringArray ("This project was saved by a newer orvek Tornadisk (3.1.4). Some settings may not be restored."));
    EXPECT_EQ (newer.document.formatVersion, 2);
    EXPECT_EQ (newer.document.mode, 1);

    const auto current = read (R"(<QVTornadiskProject formatVersion="1"/>)");
    ASSERT_TRUE (current.ok);
    EXPECT_TRUE (current.warnings.isEmpty());

    // A project root without formatVersion is converted: tempo becomes bpm and marks it as set by
    // the user, and the conversion notice is the only warning.
    const auto versionless = read (R"(<QVTornadiskProject tempo="128" version="0"><Session mode="1"/></QVTornadiskProject>)");
    ASSERT_TRUE (versionless.ok);
    EXPECT_EQ (versionless.warnings, juce::StringArray (conversionNotice));
    EXPECT_EQ (versionless.document.formatVersion, 1);
    EXPECT_EQ (versionless.document.bpm, 128.0);
    EXPECT_TRUE (versionless.document.bpmUserSet);
    EXPECT_EQ (versionless.document.mode, 1);

    // A root of another type is refused, and so is an early session root claiming version 1, since
    // conversion then only adds formatVersion and the root keeps a type the reader does not take.
    for (const auto* foreign : { R"(<SomethingElse formatVersion="1"/>)", R"(<QVTornadiskSession version="1"/>)" })
    {
        const auto refused = read (foreign);
        EXPECT_FALSE (refused.ok) << foreign;
        EXPECT_EQ (refused.error, "This is not an orvek Tornadisk project.");
    }

    // A refused read must leave the caller's document as it was: the bpm set before the call
    // survives.
    ProjectDocument untouched;
    untouched.bpm = 111.0;
    juce::String error;
    juce::StringArray warnings;
    EXPECT_FALSE (qv::readProject ({}, untouched, error, warnings));
    EXPECT_EQ (untouched.bpm, 111.0);
}

TEST (ProjectDocument, EarlySessionsAreConverted)
{
    const auto tree = juce::ValueTree::fromXml (R"(<QVTornadiskSession version="0" tempo="128" owner="me" kept="yes">
        <Sources><Source deck="A" path="/beat.wav"/></Sources>
        <Params deckA.pitch="0.5" master.gain="-3"><Junk/></Params>
        <Extra a="1"><Inner/></Extra>
      </QVTornadiskSession>)");

    juce::StringArray warnings;
    // Converting with version 0: the root is renamed, version and tempo are dropped while the
    // other attributes keep their order, Params becomes Parameters without its children, unknown
    // children stay in place, and a Session child carrying bpm and bpmUserSet is appended last.
    const auto converted = qv::convertEarlySession (tree, 0, warnings);
    EXPECT_EQ (converted.toXmlString(), juce::ValueTree::fromXml (R"(<QVTornadiskProject owner="me" kept="yes" formatVersion="1">
        <Sources><Source deck="A" path="/beat.wav"/></Sources>
        <Parameters deckA.pitch="0.5" master.gain="-3"/>
        <Extra a="1"><Inner/></Extra>
        <Session bpm="128" bpmUserSet="1"/>
      </QVTornadiskProject>)").toXmlString());
    EXPECT_EQ (warnings, juce::StringArray (conversionNotice));

    // An existing "Session" keeps its place and attributes; the tempo replaces its bpm.
    const auto withSession = read (R"(<QVTornadiskSession tempo="100"><Session mode="3" bpm="80" bpmUserSet="0"/><Generator/></QVTornadiskSession>)");
    ASSERT_TRUE (withSession.ok);
    EXPECT_EQ (withSession.document.mode, 3);
    EXPECT_EQ (withSession.document.bpm, 100.0);
    EXPECT_TRUE (withSession.document.bpmUserSet);

    // Without tempo, no bpm: the reading takes its defaults.
    const auto noTempo = read (R"(<QVTornadiskSession/>)");
    ASSERT_TRUE (noTempo.ok);
    EXPECT_EQ (noTempo.document.bpm, 90.0);
    EXPECT_FALSE (noTempo.document.bpmUserSet);
    EXPECT_EQ (noTempo.document.mode, 0);
    EXPECT_EQ (noTempo.warnings.size(), 1);

    // A tempo that is not a number gives bpm 0, which the reading raises to 40.
    EXPECT_EQ (read (R"(<QVTornadiskSession tempo="fast"/>)").document.bpm, 40.0);

    // A version of 1 or more converts nothing but the format version.
    juce::StringArray none;
    // With version 3 the tree keeps its type and attributes, tempo stays as the text "1",
    // formatVersion is set to the number given, and no warning is added.
    const auto kept = qv::convertEarlySession (juce::ValueTree::fromXml (R"(<QVTornadiskSession version="3" tempo="1"/>)"), 3, none);
    EXPECT_TRUE (kept.hasType ("QVTornadiskSession"));
    EXPECT_EQ ((int) kept["formatVersion"], 3);
    EXPECT_EQ (kept["tempo"].toString(), "1");
    EXPECT_TRUE (none.isEmpty());
}

//==============================================================================
// Where the audio is found.

TEST (ProjectDocument, RelativePathsAndResolve)
{
    TempFolder temp;
    const auto music = temp.root.getChildFile ("Music/beat.wav");
    ASSERT_TRUE (music.create());
    const auto project = temp.root.getChildFile ("Projects/set.tornadisk");

    qv::ProjectDocument d;
    d.sources[0].path = music.getFullPathName();
    // The project lies in Projects/ and the audio in Music/ beside it, so the relative path
    // written climbs one level: ../Music/beat.wav.
    const auto written = qv::projectToValueTree (d, project);
    EXPECT_EQ (written.getChildWithName ("Sources").getChild (0)["relative"].toString(), "../Music/beat.wav");

    // The absolute path wins while it exists, even when the relative one exists too.
    const auto moved = temp.root.getChildFile ("Moved");
    // A second copy sits at the relative location seen from a project in Moved/Projects, so both
    // paths exist and resolve must pick the absolute one.
    ASSERT_TRUE (moved.getChildFile ("Music/beat.wav").create());
    const qv::ProjectSource stored { music.getFullPathName(), "../Music/beat.wav", "beat", 0 };
    const auto movedProject = moved.getChildFile ("Projects/set.tornadisk");
    EXPECT_EQ (stored.resolve (movedProject), music);

    // Once the absolute path is gone, the relative one finds the moved copy; "\" reads as "/".
    ASSERT_TRUE (music.deleteFile());
    EXPECT_EQ (stored.resolve (movedProject), moved.getChildFile ("Music/beat.wav"));
    const qv::ProjectSource backslashes { music.getFullPathName(), "..\\Music\\beat.wav", "beat", 0 };
    EXPECT_EQ (backslashes.resolve (movedProject), moved.getChildFile ("Music/beat.wav"));

    // Neither found, a folder, no project file, or a path that is not absolute: the empty file.
    EXPECT_EQ (stored.resolve (project), juce::File());
    EXPECT_EQ (stored.resolve (juce::File()), juce::File());
    // The absolute path names a folder, which resolve does not return as a source.
    EXPECT_EQ ((qv::ProjectSource { moved.getFullPathName(), {}, {}, 0 }).resolve (project), juce::File());

    // The working directory is moved to a folder holding beat.wav, so a match would show a bare
    // name resolved against it; the previous directory is restored for the tests that follow.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (moved.getChildFile ("Music").setAsCurrentWorkingDirectory());
    EXPECT_EQ ((qv::ProjectSource { "beat.wav", {}, {}, 0 }).resolve (juce::File()), juce::File());
    previous.setAsCurrentWorkingDirectory();
}

TEST (ProjectDocument, ASourceNamedWithALeadingTildeIsFoundBesideTheProject)
{
    // A source beside its project, both moved to another folder together.
    TempFolder temp;
    const auto folder = temp.root.getChildFile ("Set");
    // Built with the platform's childFile, and compared below with the literal text "/~loop.wav",
    // so the tilde is part of the name and not a home folder.
    const auto source = qv::platform::childFile (folder, "~loop.wav");
    ASSERT_TRUE (source.create());
    const auto project = folder.getChildFile ("set.tornadisk");

    qv::ProjectDocument d;
    d.sources[0].path = source.getFullPathName();
    const auto stored = qv::sourceFromValueTree (qv::projectToValueTree (d, project).getChildWithName ("Sources").getChild (0));
    // Beside its project the relative path is the bare name, tilde included.
    EXPECT_EQ (stored.relative, "~loop.wav");
    EXPECT_EQ (stored.resolve (project), source);

    const auto moved = temp.root.getChildFile ("Moved");
    ASSERT_TRUE (folder.moveFileTo (moved));
    EXPECT_EQ (stored.resolve (moved.getChildFile ("set.tornadisk")).getFullPathName(), moved.getFullPathName() + "/~loop.wav");

    // A stored path that starts with "~" is no absolute path, and never the home folder.
    const qv::test::TempHome home;
    ASSERT_TRUE (home.folder().getChildFile ("loop.wav").create());
    EXPECT_EQ ((qv::ProjectSource { "~/loop.wav", {}, {}, 0 }).resolve (project), juce::File());
    EXPECT_EQ ((qv::ProjectSource { {}, "~/loop.wav", {}, 0 }).resolve (moved.getChildFile ("set.tornadisk")), juce::File());
}

//==============================================================================
// Opening text safely.

TEST (ProjectDocument, DocumentTypesNeverOpenOtherFiles)
{
    TempFolder temp;
    const juce::String secret = "TOP-SECRET-TEXT";
    // The sibling file defines an entity whose text the crafted project would pull into a source
    // path if a parser followed its external reference.
    temp.root.getChildFile ("secret.dtd").replaceWithText ("<!ENTITY leak \"" + secret + "\">");

    const auto crafted = temp.root.getChildFile ("crafted.tornadisk");
    crafted.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE QVTornadiskProject [<!ENTITY % ext SYSTEM \"secret.dtd\"> %ext;]>\n"
                             "<QVTornadiskProject formatVersion=\"1\"><Sources><Source deck=\"A\" path=\"/x/&leak;.wav\"/></Sources>"
                             "<Session bpm=\"120\"/></QVTornadiskProject>");

    // The fixture is live: given the file, the framework's parser reads the sibling.
    const auto followed = juce::parseXML (crafted);
    ASSERT_NE (followed, nullptr);
    ASSERT_TRUE (followed->toString().contains (secret));

    // No project needs a document type: one is refused before anything is parsed.
    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    // The whole file is refused with the generic damaged-or-not-a-project error.
    EXPECT_FALSE (qv::readProjectFile (crafted, d, error, warnings));
    EXPECT_EQ (error, "This project file is damaged or not an orvek Tornadisk project.");
}

TEST (ProjectDocument, TextsThatTookTheParserMinutesAreRefusedAtOnce)
{
    // Half a million distinct attribute names, each on its own empty element.
    std::string names ("<QVTornadiskProject formatVersion=\"1\"><Parameters>");
    for (int i = 0; i < 500000; ++i)
        names += "<p n" + std::to_string (i) + "=\"\"/>";
    names += "</Parameters></QVTornadiskProject>";

    const std::pair<const char*, std::string> cases[] = {
        // The parser copies a value once per reference.
        { "a value of millions of references",
          "<QVTornadiskProject formatVersion=\"1\"><Sources><Source deck=\"A\" path=\""
              + juce::String::repeatedString ("&amp;", 1600000).toStdString() + "\"/></Sources></QVTornadiskProject>" },
        // Each new name moves the parser's sorted pool of names.
        { "hundreds of thousands of names", names },
    };

    TempFolder temp;
    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE (what);
        const auto file = temp.root.getChildFile ("slow.tornadisk");
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        // Both texts are within the byte limit, so a refusal comes from what the text holds, not
        // from its size.
        ASSERT_LE (file.getSize(), qv::maximumProjectFileBytes);

        // Each case runs in a child process so a parse that takes minutes cannot stall the run;
        // the child returns 0 only when the read is refused with the damaged-file error, and the
        // case's end must be named "0".
        const auto end = qv::test::runCaseInChild ([&file]
        {
            ProjectDocument d;
            juce::String error;
            juce::StringArray warnings;
            return ! qv::readProjectFile (file, d, error, warnings) && error == "This project file is damaged or not an orvek Tornadisk project." ? 0 : 1;
        });
        EXPECT_EQ (qv::test::caseEndName (end), "0");
    }
}

TEST (ProjectDocument, ProjectsUpToTheLimitAreReadAndLargerOnesRefusedUnread)
{
    TempFolder temp;
    const auto text = juce::String (qv::projectToText (qv::test::largeDocument (0, false), temp.root.getChildFile ("a.tornadisk")));
    const auto padded = [&text] (juce::int64 size)
    {
        // The comment markers take seven bytes, "<!--" and "-->", and each x one byte, so the
        // result is exactly size bytes; a 300,000-byte text padded to a limit L gets L minus
        // 300,007 x's.
        const auto padding = (int) (size - (juce::int64) text.getNumBytesAsUTF8() - 7);
        return text + "<!--" + juce::String::repeatedString ("x", padding) + "-->";
    };

    const auto atTheLimit = temp.root.getChildFile ("limit.tornadisk");
    ASSERT_TRUE (atTheLimit.replaceWithText (padded (qv::maximumProjectFileBytes)));
    // The limit is inclusive: a file of exactly maximumProjectFileBytes must be read, and one of a
    // byte more refused.
    ASSERT_EQ (atTheLimit.getSize(), qv::maximumProjectFileBytes);
    const auto over = temp.root.getChildFile ("over.tornadisk");
    ASSERT_TRUE (over.replaceWithText (padded (qv::maximumProjectFileBytes + 1)));

    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    EXPECT_TRUE (qv::readProjectFile (atTheLimit, d, error, warnings)) << error;
    // The seed shows the document was really read, not only accepted.
    EXPECT_EQ (d.seed, qv::test::largeDocument (0, false).seed);
    EXPECT_FALSE (qv::readProjectFile (over, d, error, warnings));
    EXPECT_EQ (error, "This project file is damaged or not an orvek Tornadisk project.");
}

/** The elements in and below e, itself included, and their attributes. */
std::pair<int, int> elementsAndAttributes (const juce::XmlElement& e)
{
    // Counting starts with e itself, one element and its own attributes, and each child's totals
    // are added; for <a x="1"><b/><c y="" z=""/></a> the result is {3, 3}.
    std::pair<int, int> count { 1, e.getNumAttributes() };
    for (const auto* child : e.getChildIterator())
    {
        const auto [elements, attributes] = elementsAndAttributes (*child);
        count.first += elements;
        count.second += attributes;
    }
    return count;
}

/** The largest project the program writes: the generated pattern with the most events found,
    every slice, a mapping for every MIDI source the program tells apart (17 channel choices
    times 128 controllers and 128 notes, and 17 pitch bends). */
ProjectDocument largestProject()
{
    auto largest = qv::test::largeDocument (0);
    largest.midiMappings = qv::test::manyMappings (4369, 0);
    return largest;
}

TEST (ProjectDocument, TheLargestProjectsTakeAtMostHalfOfWhatTheReaderTakes)
{
    // The largest project found, and one whose pattern has as many events as the generator's caps
    // allow: each is written and reads back, within half the elements and attributes the reader
    // takes; the largest found within half its bytes too, the bound within them.
    auto atTheBound = largestProject();
    atTheBound.pattern = qv::test::patternAtTheBound();
    ASSERT_EQ (atTheBound.pattern.events.size(), qv::mostPatternEvents());

    // The largest project found must fit in half the byte limit, the one at the generator's bound
    // only in the whole limit; both must stay within half the element and attribute limits.
    const struct
    {
        const char* what;
        ProjectDocument document;
        juce::int64 bytes;
    } cases[] = {
        { "the largest project found", largestProject(), qv::maximumProjectFileBytes / 2 },
        { "a project at the generator's bound", atTheBound, qv::maximumProjectFileBytes },
    };

    TempFolder temp;
    for (const auto& [what, document, bytes] : cases)
    {
        SCOPED_TRACE (what);
        const auto file = temp.root.getChildFile ("large.tornadisk");
        juce::String error;
        ASSERT_TRUE (qv::writeProject (file, document, error)) << error;
        const auto [elements, attributes] = elementsAndAttributes (*juce::parseXML (file));
        // Printed so the margins against the limits show in the test output.
        std::printf ("%s: %zu events, %d elements, %d attributes, %d bytes\n", what, document.pattern.events.size(),
                     elements, attributes, (int) file.getSize());
        EXPECT_LE (elements, qv::platform::mostXmlElements / 2);
        EXPECT_LE (attributes, qv::platform::mostXmlAttributes / 2);
        EXPECT_LE (file.getSize(), bytes);

        ProjectDocument read;
        juce::StringArray warnings;
        ASSERT_TRUE (qv::readProjectFile (file, read, error, warnings)) << error;
        EXPECT_EQ (read.pattern, document.pattern);
        EXPECT_EQ (read.midiMappings, document.midiMappings);
    }
}

TEST (ProjectDocument, TheLargestProjectIsReadAndOneElementOrAttributeMoreIsRefusedLeavingTheFile)
{
    const auto largest = largestProject();
    TempFolder temp;
    const auto file = temp.root.getChildFile ("largest.tornadisk");
    juce::String error;
    ASSERT_TRUE (qv::writeProject (file, largest, error)) << error;
    const auto text = file.loadFileAsString();
    const auto [elements, attributes] = elementsAndAttributes (*juce::parseXML (text));
    // Strictly below half the limits, so there is room before anything is added.
    ASSERT_LT (elements, qv::platform::mostXmlElements / 2);
    ASSERT_LT (attributes, qv::platform::mostXmlAttributes / 2);
    const auto parametersTag = juce::String ("<Parameters ");
    ASSERT_TRUE (text.contains (parametersTag));

    // Adds count empty <S/> children to the slice layout, each one element and no attribute.
    const auto withSlices = [&text] (int count)
    {
        return text.replace ("</Slices>", juce::String::repeatedString ("<S/>", count) + "</Slices>");
    };
    // Adds attributes unknown0="0", unknown1="0" and so on to the Parameters element; the reader
    // keeps them as properties, so the count read grows with them.
    const auto withParameters = [&text, &parametersTag] (int count)
    {
        juce::String extra;
        for (int i = 0; i < count; ++i)
            extra << "unknown" << i << "=\"0\" ";
        return text.replace (parametersTag, parametersTag + extra);
    };
    // Repeats piece after start while start, the pieces and end still fit the byte limit, so the
    // text is as large as a file may be and is refused for its count, not its size.
    const auto eightMegabytes = [] (const std::string& start, const std::string& piece, const std::string& end)
    {
        std::string t = start;
        while (t.size() + piece.size() + end.size() <= (size_t) qv::maximumProjectFileBytes)
            t += piece;
        return juce::String (t + end);
    };

    // The number of elements that takes the file exactly to the reader's element limit; one more
    // <S/> is refused.
    const int moreSlices = qv::platform::mostXmlElements - elements;
    // The Parameters element already carries one attribute per parameter, so this many more reach
    // the per-element attribute limit exactly.
    const int moreAttributes = qv::platform::mostXmlAttributesOnAnElement - qv::paramCount;
    const struct
    {
        const char* what;
        juce::String text;
        bool read;
        int slices = 0;      // the slice layout's children read
        int parameters = 0;  // the parameters read
    } cases[] = {
        { "the largest project", text, true, 512, qv::paramCount },
        { "slices up to the elements the reader takes", withSlices (moreSlices), true, 512 + moreSlices, qv::paramCount },
        { "one element more", withSlices (moreSlices + 1), false },
        { "parameters up to the attributes the reader takes on an element", withParameters (moreAttributes), true, 512,
          qv::platform::mostXmlAttributesOnAnElement },
        { "one attribute more", withParameters (moreAttributes + 1), false },
        { "two million empty elements", eightMegabytes ("<QVTornadiskProject formatVersion=\"1\"><Slices>", "<S/>",
                                                        "</Slices></QVTornadiskProject>"), false },
        { "1.6 million attributes on the root", eightMegabytes ("<QVTornadiskProject formatVersion=\"1\"", " a=\"\"", "/>"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));
        ASSERT_LE (file.getSize(), qv::maximumProjectFileBytes);

        ProjectDocument read;
        juce::StringArray warnings;
        EXPECT_EQ (qv::readProjectFile (file, read, error, warnings), c.read) << error;
        if (c.read)
        {
            EXPECT_EQ (read.midiMappings, largest.midiMappings);
            EXPECT_EQ (read.pattern, largest.pattern);
            // The largest layout has 512 slice children, and each added <S/> is kept as one more.
            EXPECT_EQ (read.slices.getNumChildren(), c.slices);
            EXPECT_EQ (read.parameters.getNumProperties(), c.parameters);
        }
        else
        {
            EXPECT_EQ (error, "This project file is damaged or not an orvek Tornadisk project.");
        }
        // Reading never changes the file, and the folder still holds only it: neither a read nor a
        // refusal leaves another file behind.
        EXPECT_EQ (file.loadFileAsString(), c.text);
        EXPECT_EQ (temp.root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST (ProjectDocument, ReadingFilesThatAreNotProjects)
{
    TempFolder temp;
    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;

    // A missing file, a folder and the empty file all give "Project not found: " followed by the
    // full path, which is empty for the last.
    EXPECT_FALSE (qv::readProjectFile (temp.root.getChildFile ("none.tornadisk"), d, error, warnings));
    EXPECT_EQ (error, "Project not found: " + temp.root.getChildFile ("none.tornadisk").getFullPathName());
    EXPECT_FALSE (qv::readProjectFile (temp.root, d, error, warnings));
    EXPECT_EQ (error, "Project not found: " + temp.root.getFullPathName());
    EXPECT_FALSE (qv::readProjectFile ({}, d, error, warnings));
    EXPECT_EQ (error, "Project not found: ");

    const auto text = temp.root.getChildFile ("notes.tornadisk");
    text.replaceWithText ("just some words");
    // Text that is not XML gets the damaged-file error, while well-formed XML with another root
    // gets the not-a-project error.
    EXPECT_FALSE (qv::readProjectFile (text, d, error, warnings));
    EXPECT_EQ (error, "This project file is damaged or not an orvek Tornadisk project.");

    const auto other = temp.root.getChildFile ("other.tornadisk");
    other.replaceWithText ("<Preset name=\"x\"/>");
    EXPECT_FALSE (qv::readProjectFile (other, d, error, warnings));
    EXPECT_EQ (error, "This is not an orvek Tornadisk project.");
}

TEST (ProjectDocument, SaveTargets)
{
    const juce::File folder ("/home/user/Projects");
    // As the rows show: a .tornadisk ending in any case is kept as typed, a .qvtornadisk ending in
    // any case becomes lower-case .tornadisk, any other ending gets .tornadisk appended, trailing
    // dots are dropped before the extension is added, and a name of dots only keeps them all.
    const std::pair<const char*, const char*> rows[] = {
        { "set", "set.tornadisk" },
        { "set.tornadisk", "set.tornadisk" },
        { "set.TORNADISK", "set.TORNADISK" },
        { "set.Tornadisk", "set.Tornadisk" },
        { "my.set.qvtornadisk", "my.set.tornadisk" },
        { "my.set.QVTornadisk", "my.set.tornadisk" },
        // A dot in a typed name is part of the name: the extension is added, never put in its place.
        { "Live set 1.5", "Live set 1.5.tornadisk" },
        { "set.xml", "set.xml.tornadisk" },
        { "set.tornadisk.bak", "set.tornadisk.bak.tornadisk" },
        { "v2.tornadisk2", "v2.tornadisk2.tornadisk" },
        { ".tornadisk", ".tornadisk" },
        { "set.", "set.tornadisk" },
        { "set...", "set.tornadisk" },
        { "...", "....tornadisk" },
        { "~set", "~set.tornadisk" },
        { "~set.xml", "~set.xml.tornadisk" },
        { "~set.qvtornadisk", "~set.tornadisk" },
        { "~", "~.tornadisk" },
    };

    // Each result must stay in folder with only its name changed.
    for (const auto& [given, written] : rows)
        EXPECT_EQ (qv::projectSaveTarget (qv::platform::childFile (folder, given)).getFullPathName(),
                   folder.getFullPathName() + "/" + written) << given;
}

//==============================================================================
// Failed writes.

std::vector<juce::File> filesIn (const juce::File& folder)
{
    // Sorted, so two listings of the same folder compare equal whatever order the file system
    // returns them in.
    auto found = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
    found.sort();
    return { found.begin(), found.end() };
}

TEST (ProjectDocument, WriteUnderAFileIsRefused)
{
    TempFolder temp;
    const auto blocker = temp.root.getChildFile ("folder");
    ASSERT_TRUE (blocker.replaceWithText ("a file, not a folder"));
    const auto target = blocker.getChildFile ("set.tornadisk");

    juce::String error;
    // The target's parent is a regular file, so no folder can be made there: the write is refused
    // with that reason and the file in the way keeps its text.
    EXPECT_FALSE (qv::writeProject (target, {}, error));
    EXPECT_EQ (error, "Could not write " + target.getFullPathName() + ": a part of its path is a file, not a folder");
    EXPECT_EQ (blocker.loadFileAsString(), "a file, not a folder");
}

TEST (ProjectDocument, AnyNameTheFileSystemTakesIsSavedAgainAndALongerOneSaysSo)
{
    TempFolder temp;
    const juce::String extension (".tornadisk");
    // Lengths count the bytes of the whole name, the ten-byte extension included, up to 255, the
    // name limit of common file systems; each target is written new and then over itself, and only
    // the target may remain.
    for (const int bytes : { 242, 243, 250, 255 })
    {
        const auto target = temp.root.getChildFile (juce::String::repeatedString ("p", bytes - extension.length()) + extension);
        juce::String error;
        ASSERT_TRUE (qv::writeProject (target, {}, error)) << bytes << ": " << error;
        ASSERT_TRUE (qv::writeProject (target, qv::test::largeDocument (0), error)) << bytes << ": " << error;
        EXPECT_EQ (filesIn (temp.root), std::vector<juce::File> { target });
        ASSERT_TRUE (target.deleteFile());
    }

    // A 256-byte name is one past that limit: the write fails with the length reason and leaves no
    // file, temporary or otherwise.
    const auto tooLong = temp.root.getChildFile (juce::String::repeatedString ("p", 256 - extension.length()) + extension);
    juce::String error;
    EXPECT_FALSE (qv::writeProject (tooLong, {}, error));
    EXPECT_EQ (error, "Could not write " + tooLong.getFullPathName() + ": the name or the path is longer than the file system allows");
    EXPECT_TRUE (filesIn (temp.root).empty());
}

TEST (ProjectDocument, FullDiskLeavesTheEarlierFile)
{
    TempFolder temp;
    const auto target = temp.root.getChildFile ("set.tornadisk");
    juce::String error;
    ASSERT_TRUE (qv::writeProject (target, {}, error)) << error;
    const auto before = target.loadFileAsString();
    const auto entries = filesIn (temp.root);

    // A file-size limit below the large document's size stands in for a full disk.
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    // A process that exceeds RLIMIT_FSIZE receives SIGXFSZ, which ends it by default; ignoring the
    // signal turns the oversized write into an ordinary failing write.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so setting the saved limits back afterwards is allowed.
    limited.rlim_cur = 32 * 1024;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    // The limit and the handler are put back right after the write and before any check, so a
    // failing assertion cannot leave the rest of the run under them.
    const bool written = qv::writeProject (target, qv::test::largeDocument (0), error);

    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (error, "Could not write " + target.getFullPathName() + ": the file is larger than the disk or the system lets it be");
    // The earlier file keeps its text and the folder lists the same entries, so no temporary file
    // remains.
    EXPECT_EQ (target.loadFileAsString(), before);
    EXPECT_EQ (filesIn (temp.root), entries);
}

TEST (ProjectDocument, TheWriterNeverWritesWhatTheReaderRefuses)
{
    TempFolder temp;
    const auto target = temp.root.getChildFile ("set.tornadisk");

    // An export folder of one letter repeated: each one adds a byte, so the length that fills the
    // reader's limit exactly is known.
    const auto withFolder = [] (size_t length)
    {
        auto d = qv::test::largeDocument (0, false);
        d.folder = juce::String::repeatedString ("x", (int) length);
        return d;
    };
    // base is the size of the text with an empty folder; since each x adds one byte, a folder of
    // fitting x's gives a text of exactly maximumProjectFileBytes, and with a base of 100,000
    // bytes fitting is the limit minus 100,000.
    const auto base = (juce::int64) qv::projectToText (withFolder (0), target).size();
    const auto fitting = (size_t) (qv::maximumProjectFileBytes - base);
    const auto withMappings = [] (size_t count)
    {
        auto d = qv::test::largeDocument (0, false);
        d.midiMappings = qv::test::manyMappings ((int) count, 0);
        return d;
    };

    // Nested deeper than the reader takes: a layout tree no slicer makes, but one value of the
    // document the writer takes as it is.
    auto deep = qv::test::largeDocument (1, false);
    auto nest = deep.slices;
    // deepestXmlNesting levels of Nest are added below the slices tree, which already sits under
    // the root, so the text nests deeper than the reader takes.
    for (int level = 0; level < qv::platform::deepestXmlNesting; ++level)
    {
        juce::ValueTree inner ("Nest");
        nest.appendChild (inner, nullptr);
        nest = inner;
    }

    struct Case
    {
        const char* what;
        ProjectDocument document;
        const char* reason;  // empty when the document is written
    };
    // 4369 mappings, one for every MIDI source as in largestProject, fit; as many mappings as the
    // element limit cannot, since the rest of the document adds elements of its own.
    const Case cases[] = {
        { "a folder that fills the limit", withFolder (fitting), "" },
        { "one byte more", withFolder (fitting + 1), "it would take " },
        { "a tenth more than fits", withFolder (fitting + fitting / 10), "it would take " },
        { "nesting the reader refuses", deep, "its text would be refused when the project is opened" },
        { "a mapping for every MIDI source", withMappings (4369), "" },
        { "more mappings than the reader takes elements", withMappings ((size_t) qv::platform::mostXmlElements),
          "its text would be refused when the project is opened" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        // Each case starts from the file of a different document, so a refused write is seen to
        // leave that earlier text unchanged.
        ASSERT_TRUE (qv::writeProject (target, qv::test::largeDocument (2, false), error)) << error;
        const auto before = target.loadFileAsString();
        const auto entries = filesIn (temp.root);

        const bool written = qv::writeProject (target, c.document, error);
        // An empty reason means the write must succeed; otherwise the error must start with the
        // reason and end by naming the file left as it was.
        EXPECT_EQ (written, *c.reason == 0) << c.what << ": " << error;
        EXPECT_EQ (filesIn (temp.root), entries) << c.what << ": no temporary file is left";

        if (written)
        {
            // Only the folder that fills the limit is checked for size, showing the bound is
            // reached exactly, not just approached.
            if (c.document.folder.length() == (int) fitting)
                EXPECT_EQ (target.getSize(), qv::maximumProjectFileBytes) << c.what;
            ProjectDocument read;
            juce::StringArray warnings;
            ASSERT_TRUE (qv::readProjectFile (target, read, error, warnings)) << c.what << ": " << error;
            EXPECT_EQ (read.folder, c.document.folder) << c.what;
            EXPECT_EQ (read.midiMappings.size(), c.document.midiMappings.size()) << c.what;
        }
        else
        {
            EXPECT_TRUE (error.startsWith (c.reason)) << c.what << ": " << error;
            EXPECT_TRUE (error.endsWith ("; " + target.getFullPathName() + " is left as it was")) << c.what << ": " << error;
            EXPECT_EQ (target.loadFileAsString(), before) << c.what;
        }
    }

    // A text over the limit is refused with its size as descriptionOfSizeInBytes writes it and the
    // 8.0 MB limit; a text of another root type is refused with the reader's own error after "it
    // would not open again: ".
    const auto tooLarge = qv::projectToText (withFolder (fitting + 1), target);
    EXPECT_EQ (qv::projectTextRefusal (tooLarge),
               "it would take " + juce::File::descriptionOfSizeInBytes ((juce::int64) tooLarge.size())
                   + ", more than the 8.0 MB a project file may hold");
    EXPECT_EQ (qv::projectTextRefusal ("<Preset/>"), "it would not open again: This is not an orvek Tornadisk project.");
}

//==============================================================================
// Crash safety: a writer killed at any moment leaves one whole project or the other.

TEST (ProjectDocument, KilledWriterLeavesAWholeProject)
{
    TempFolder temp;
    const auto anyTarget = temp.root.getChildFile ("x.tornadisk");
    // The two texts a save child alternates between, savedAt masked; any file a kill leaves must
    // equal one of them byte for byte.
    const juce::String expected[] = { maskSavedAt (juce::String (qv::projectToText (qv::test::largeDocument (0, false), anyTarget))),
                                      maskSavedAt (juce::String (qv::projectToText (qv::test::largeDocument (1, false), anyTarget))) };

    // Ten writers at a time, each on a file of its own, each killed at its own random moment
    // within the next few saves: 100 kills in ten rounds.
    constexpr int writers = 10;
    // A fixed seed makes the kill moments the same on every run.
    std::mt19937 random (20);
    // Counts which of the two texts the killed writers left; both must appear, or no kill landed
    // after a save of the second document.
    int seen[2] = {};

    for (int round = 0; round < 10; ++round)
    {
        std::vector<std::unique_ptr<qv::test::ChildProgram>> children;

        for (int w = 0; w < writers; ++w)
        {
            const auto target = temp.root.getChildFile ("set" + juce::String (w) + ".tornadisk");
            // Each child runs the "save" command of the child program on a file of its own,
            // writing the two large documents in turn until it is killed.
            children.push_back (std::make_unique<qv::test::ChildProgram> ("Project", juce::StringArray { "save", target.getFullPathName() }));
            ASSERT_TRUE (children.back()->isRunning());
        }

        // The "written" line, which a child prints after its first save, is passed as the cue for
        // the kills.
        ASSERT_TRUE (qv::test::killAtRandomMoments (children, "written", random, 120));

        for (int w = 0; w < writers; ++w)
        {
            // Byte for byte one of the two saves (savedAt aside), and it reads as a project.
            const auto target = temp.root.getChildFile ("set" + juce::String (w) + ".tornadisk");
            const auto text = maskSavedAt (target.loadFileAsString());
            ASSERT_TRUE (text == expected[0] || text == expected[1]) << "round " << round << ", writer " << w;
            ++seen[text == expected[0] ? 0 : 1];

            // One writer per round, a different one each time, is also read in full, so the text
            // check is backed by a successful read with the expected seed.
            if (w == round)
            {
                ProjectDocument d;
                juce::String error;
                juce::StringArray warnings;
                ASSERT_TRUE (qv::readProjectFile (target, d, error, warnings)) << "round " << round << ": " << error;
                EXPECT_EQ (d.seed, qv::test::largeDocument (text == expected[0] ? 0 : 1, false).seed);
            }
        }

        // What a killed save left is hidden and opened by nothing: no project a dialog lists.
        for (const auto& entry : filesIn (temp.root))
            EXPECT_TRUE (entry.hasFileExtension (".tornadisk") ? ! entry.getFileName().startsWithChar ('.')
                                                              : qv::platform::isTemporaryFileName (entry.getFileName()))
                << "round " << round << ": " << entry.getFileName();
    }

    EXPECT_GT (seen[0], 0);
    EXPECT_GT (seen[1], 0);

    // The next save into the folder clears them all once they are old enough that no save of
    // another machine can still own them.
    for (const auto& entry : filesIn (temp.root))
        if (qv::platform::isTemporaryFileName (entry.getFileName()))
            ASSERT_TRUE (qv::platform::setModificationTimeMs (entry, juce::Time::currentTimeMillis() - qv::platform::leftoverAgeMs - 60000));
    // Leftovers are first backdated past leftoverAgeMs plus a minute, so this one save into the
    // folder must sweep them all, leaving exactly the ten project files.
    juce::String error;
    ASSERT_TRUE (qv::writeProject (temp.root.getChildFile ("set0.tornadisk"), qv::test::largeDocument (0, false), error)) << error;
    EXPECT_EQ (filesIn (temp.root).size(), (size_t) writers);
}

} // namespace

namespace
{
//==============================================================================
// Parameters between the store and a project.

TEST (ProjectParameters, StoreToTreeAndBack)
{
    qv::ParameterStore store;
    store.set (qv::ParamId::DeckAPitch, 3.5f);
    store.set (qv::ParamId::MixMaster, 0.25f);

    // The tree holds every parameter as a double in table order, defaults included; the pitch
    // check below shows a changed value really went through.
    const auto tree = qv::parametersToValueTree (store);
    ASSERT_EQ (tree.getNumProperties(), qv::paramCount);
    for (int i = 0; i < qv::paramCount; ++i)
    {
        const auto name = tree.getPropertyName (i);
        EXPECT_EQ (name.toString(), qv::paramTable()[i].idText);
        EXPECT_TRUE (tree[name].isDouble());
    }
    EXPECT_EQ ((double) tree["deckA.pitch"], (double) store.get (qv::ParamId::DeckAPitch));
    EXPECT_NE (store.get (qv::ParamId::DeckAPitch), qv::paramInfo (qv::ParamId::DeckAPitch).defaultValue);

    qv::ParameterStore other;
    // Applied to a fresh store, the tree must give back every parameter equal to the first
    // store's.
    qv::applyParameters (tree, other);
    for (int i = 0; i < qv::paramCount; ++i)
        EXPECT_EQ (other.get ((qv::ParamId) i), store.get ((qv::ParamId) i)) << qv::paramTable()[i].idText;
}

TEST (ProjectParameters, ValuesFromAFile)
{
    qv::ParameterStore store;
    store.set (qv::ParamId::DeckBLevel, 0.5f);
    const auto& pitch = qv::paramInfo (qv::ParamId::DeckAPitch);
    const auto& master = qv::paramInfo (qv::ParamId::MixMaster);

    const auto tree = juce::ValueTree::fromXml (R"(<Parameters deckA.pitch="1e39" mix.master="not a number"
        no.such.param="1" DECKA.PITCH="2" gen.swing="0.25x"/>)");
    // Out-of-range values clamp to the parameter's limits, a non-number is taken as 0 and
    // sanitised, trailing text after a number is ignored, unknown names and names in another case
    // are skipped, and parameters the tree does not name keep their values.
    qv::applyParameters (tree, store);

    EXPECT_EQ (store.get (qv::ParamId::DeckAPitch), pitch.maxValue);
    EXPECT_EQ (store.get (qv::ParamId::MixMaster), master.sanitise (0.0f));
    EXPECT_EQ (store.get (qv::ParamId::GenSwing), qv::paramInfo (qv::ParamId::GenSwing).sanitise (0.25f));
    EXPECT_EQ (store.get (qv::ParamId::DeckBLevel), 0.5f); // not named: kept

    // A value far below range clamps to the minimum.
    qv::applyParameters (juce::ValueTree::fromXml (R"(<Parameters deckA.pitch="-1e300"/>)"), store);
    EXPECT_EQ (store.get (qv::ParamId::DeckAPitch), pitch.minValue);
}

//==============================================================================

struct AutosaveRow
{
    bool persistent;
    std::int64_t changes, saved;
    double now, last;
    bool source;
    bool due;
};

TEST (ProjectAutosave, Rule)
{
    // As the rows show, a save is due only when the controller is persistent, deck A has a source,
    // changes is ahead of saved and at least 30,000 ms have passed since last: a gap of 29,999 ms
    // is not enough and 30,000 is.
    const AutosaveRow rows[] = {
        { true, 1, 0, 1000.0, 0.0, true, false },      // the counter has not run 30 s yet
        { true, 1, 0, 30000.0, 0.0, true, true },
        { true, 1, 0, 5.0e8, 0.0, true, true },        // the first change after the start
        { true, 1, 1, 5.0e8, 0.0, true, false },       // nothing changed since
        { false, 1, 0, 5.0e8, 0.0, true, false },      // not persistent
        { true, 1, 0, 5.0e8, 0.0, false, false },      // deck A empty
        { true, 3, 1, 5.0e8, 5.0e8 - 29999.0, true, false },
        { true, 3, 1, 5.0e8, 5.0e8 - 30000.0, true, true },
    };

    for (const auto& r : rows)
        EXPECT_EQ (qv::autosaveDue (r.persistent, r.changes, r.saved, r.now, r.last, r.source), r.due)
            << r.persistent << " " << r.changes << " " << r.saved << " " << r.now << " " << r.last << " " << r.source;
}
} // namespace
