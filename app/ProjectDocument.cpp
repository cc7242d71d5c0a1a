/*
 * Saves and loads a project. One writeDocument template walks a ProjectDocument element by element
 * into either a ValueTree builder or an XML text writer, so the in-memory tree and the file text
 * share one layout. Reading goes the other way: readProjectFile checks and parses the file,
 * readProject converts early layouts, then fills a fresh document section by section, reading
 * every value from its text with saturation and clamping so odd values land in range instead of
 * failing. writeProject builds the text, runs it through the reader's own checks and parse, and
 * writes only what would open again.
 */
#include "app/ProjectDocument.h"

#include "art/Version.h"
#include "app/XmlTextWriter.h"
#include "art/Brand.h"
#include "engine/ParameterStore.h"

#include "patterns/PatternDocument.h"
#include "patterns/PatternMath.h"
#include "platform/Files.h"
#include "platform/SafeDocument.h"


#include <algorithm>
#include <limits>

namespace qv
{

namespace
{
namespace ids
{
// Element and attribute names of the file; earlySession, earlyParameters, tempo and version belong
// to the early layout that convertEarlySession rewrites into project, parameters and Session bpm.
const juce::Identifier project { "QVTornadiskProject" };
const juce::Identifier earlySession { "QVTornadiskSession" };
const juce::Identifier formatVersion { "formatVersion" };
const juce::Identifier appVersion { "appVersion" };
const juce::Identifier product { "product" };
const juce::Identifier savedAt { "savedAt" };
const juce::Identifier version { "version" };
const juce::Identifier tempo { "tempo" };

const juce::Identifier sources { "Sources" };
const juce::Identifier source { "Source" };
const juce::Identifier deck { "deck" };
const juce::Identifier path { "path" };
const juce::Identifier relative { "relative" };
const juce::Identifier name { "name" };
const juce::Identifier hash { "hash" };

const juce::Identifier session { "Session" };
const juce::Identifier mode { "mode" };
const juce::Identifier dualDeck { "dualDeck" };
const juce::Identifier deckBMode { "deckBMode" };
const juce::Identifier bpm { "bpm" };
const juce::Identifier gridOffset { "gridOffset" };
const juce::Identifier bpmUserSet { "bpmUserSet" };
const juce::Identifier seed { "seed" };
const juce::Identifier seedLocked { "seedLocked" };
const juce::Identifier randomDimensions { "randomDimensions" };
const juce::Identifier autoSeed { "autoSeed" };

const juce::Identifier parameters { "Parameters" };
const juce::Identifier earlyParameters { "Params" };
const juce::Identifier generator { "Generator" };
const juce::Identifier pattern { "Pattern" };
const juce::Identifier slices { "Slices" };
const juce::Identifier midiMappings { "MidiMappings" };

const juce::Identifier render { "Render" };
const juce::Identifier sampleRate { "sampleRate" };
const juce::Identifier channels { "channels" };
const juce::Identifier loops { "loops" };
const juce::Identifier tail { "tail" };
const juce::Identifier normalise { "normalise" };
const juce::Identifier autoBars { "autoBars" };
const juce::Identifier autoStem { "autoStem" };
const juce::Identifier format { "format" };
const juce::Identifier bitDepth { "bitDepth" };
const juce::Identifier mp3Kbps { "mp3Kbps" };
const juce::Identifier dither { "dither" };
const juce::Identifier folder { "folder" };
} // namespace ids

//==============================================================================
// Reading values from their text. A tree parsed from XML holds text; a tree built in memory may
// hold numbers, which read through their text the same way.

bool isBlank (juce::juce_wchar c) noexcept
{
    // Only these six ASCII blanks are skipped; text led by any other space character has no digits
    // where the reader looks, so it reads 0.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/** Leading blanks, an optional sign, then the decimal digits up to the first other character;
    no digits read 0, and values beyond 64 bits saturate. */
std::int64_t textToInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (isBlank (*p))
        ++p;

    bool negative = false;
    // One sign at most: "--5" reads 0, because the second '-' is no digit and ends the number at
    // once.
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    // Accumulated as a negative number, whose range holds the lowest value too.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = static_cast<std::int64_t> (*p - '0');
        // value stays at or below zero, and this test is true exactly when value * 10 - digit
        // would pass below lowest. Once saturated, the test stays true, so the value stays at
        // lowest. For digit 9 the bound is -922337203685477579 (truncated toward zero), so
        // -922337203685477580 followed by 9 saturates.
        value = value < (lowest + digit) / 10 ? lowest : value * 10 - digit;
    }

    if (negative)
        return value;

    // lowest has no positive counterpart, so "9223372036854775808" and anything larger read the
    // maximum, while "-9223372036854775808" returned lowest exactly above.
    return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

std::int64_t readInteger (const juce::ValueTree& tree, const juce::Identifier& id, std::int64_t whenMissing)
{
    const auto* value = tree.getPropertyPointer (id);
    // Only a missing property gives whenMissing; a present but empty or non-numeric one reads 0.
    return value != nullptr ? textToInteger (value->toString()) : whenMissing;
}

/** A 32-bit integer: the 64-bit reading saturated, then clamped to lo..hi. */
std::int32_t readInt (const juce::ValueTree& tree, const juce::Identifier& id, std::int64_t whenMissing,
                      std::int32_t lo, std::int32_t hi)
{
    // Example: loops read with range 1..64 turn "100" into 64 and "abc" (read 0) into 1.
    const auto x = readInteger (tree, id, whenMissing);
    return static_cast<std::int32_t> (x < lo ? lo : (x > hi ? hi : x));
}

} // namespace

// True for any leading integer other than zero ("2", "-1") or for "true" or "yes" in any case with
// blanks trimmed. "0.5" reads false, because only the integer part before the dot is read.
bool readBool (const juce::ValueTree& tree, const juce::Identifier& id, bool whenMissing)
{
    const auto* value = tree.getPropertyPointer (id);
    if (value == nullptr)
        return whenMissing;

    const auto text = value->toString();
    const auto trimmed = text.trim();
    return textToInteger (text) != 0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
}

namespace
{

double readDouble (const juce::ValueTree& tree, const juce::Identifier& id, double fallback)
{
    return varToDouble (tree.getProperty (id), fallback);
}

/** Every hexadecimal digit in order, each shifting the value left by 4 bits; other characters
    are skipped. */
std::uint64_t textToHex (const juce::String& text) noexcept
{
    std::uint64_t value = 0;

    // Non-hex characters are skipped rather than ending the read: "0x1F" reads 0x1F, since 'x' is
    // passed over. Past 16 digits the earliest shift off the top, so only the last 16 count.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (*p);
        if (digit >= 0)
            value = (value << 4) | static_cast<std::uint64_t> (digit);
    }

    return value;
}

std::uint64_t readHex (const juce::ValueTree& tree, const juce::Identifier& id, const char* whenMissing)
{
    const auto* value = tree.getPropertyPointer (id);
    // A missing property parses the default text through the same path, so defaults are written as
    // hex text too.
    return textToHex (value != nullptr ? value->toString() : juce::String (whenMissing));
}

/** A seed: the low 32 bits, 0 becoming 1. */
std::uint32_t readSeed (const juce::ValueTree& tree, const juce::Identifier& id, const char* whenMissing)
{
    // Only the low 32 bits of the parsed value are kept; text with no hex digits, or all zeros,
    // gives 1.
    const auto seed = static_cast<std::uint32_t> (readHex (tree, id, whenMissing));
    return seed == 0 ? 1u : seed;
}

juce::String hexText (std::uint64_t value)
{
    // Cast so the 64-bit overload of toHexString is used; readHex parses these digits back.
    return juce::String::toHexString (static_cast<juce::int64> (value));
}

//==============================================================================

template <typename Writer>
void writeSource (Writer& w, const juce::String& deck, const ProjectSource& source)
{
    w.begin (ids::source);
    w.text (ids::deck, deck);
    w.text (ids::path, source.path);
    w.text (ids::relative, source.relative);
    w.text (ids::name, source.name);
    w.text (ids::hash, hexText (source.hash));
    w.end();
}

/** The whole file, element by element, into a ValueTreeWriter or an XmlTextWriter. */
template <typename Writer>
void writeDocument (Writer& w, const ProjectDocument& d, const juce::File& projectFile)
{
    w.begin (ids::project);
    w.integer (ids::formatVersion, 1);
    w.text (ids::appVersion, programVersion());
    w.text (ids::product, brand::productName);
    w.text (ids::savedAt, juce::Time::getCurrentTime().toISO8601 (true));

    w.begin (ids::sources);
    const char* const deckNames[] = { "A", "B" };

    for (int deck = 0; deck < 2; ++deck)
    {
        // A copy, so the relative path worked out below is written without changing the caller's
        // document.
        auto s = d.sources[(size_t) deck];
        // An unset deck writes no Source element; on reading, that deck keeps the default of a
        // fresh document.
        if (! s.isSet())
            continue;

        // Only a full path gives a relative one: a juce::File of anything else would be resolved
        // against the working folder (or, starting with "~", the home folder).
        if (projectFile != juce::File() && s.path.startsWithChar ('/'))
            s.relative = juce::File (s.path).getRelativePathFrom (projectFile.getParentDirectory());

        // The reader puts a Source with deck "B" on deck B and any other deck text on deck A.
        writeSource (w, deckNames[deck], s);
    }

    w.end();

    w.begin (ids::session);
    w.integer (ids::mode, d.mode);
    w.flag (ids::dualDeck, d.dualDeck);
    w.integer (ids::deckBMode, d.deckBMode);
    w.number (ids::bpm, d.bpm);
    w.number (ids::gridOffset, d.gridOffset);
    w.flag (ids::bpmUserSet, d.bpmUserSet);
    w.text (ids::seed, hexText (d.seed));
    w.flag (ids::seedLocked, d.seedLocked);
    w.integer64 (ids::randomDimensions, static_cast<juce::int64> (d.randomDimensions));
    w.text (ids::autoSeed, hexText (d.autoSeed));
    w.end();

    // The parameters as they stand; a tree of another type gives its properties only.
    if (d.parameters.hasType (ids::parameters))
    {
        // A tree already of type Parameters is written whole; otherwise only its properties go
        // under a new Parameters element, since that is the name readProject looks for.
        w.tree (d.parameters);
    }
    else
    {
        w.begin (ids::parameters);
        w.properties (d.parameters);
        w.end();
    }

    w.begin (ids::generator);
    w.integer (ids::version, d.generatorVersion);
    // The pattern goes inside Generator, where readProject looks for the Pattern child.
    writePattern (d.pattern, w);
    w.end();

    // An invalid slices tree writes nothing; reading then gives an invalid tree again, so the
    // absence survives a round trip.
    if (d.slices.isValid())
        w.tree (d.slices);

    w.tree (mappingsToValueTree (d.midiMappings));

    const auto& r = d.render;
    w.begin (ids::render);
    w.number (ids::sampleRate, r.sampleRate);
    w.integer (ids::channels, r.channels);
    w.integer (ids::loops, r.loops);
    w.number (ids::tail, r.tailSeconds);
    w.flag (ids::normalise, r.normalise);
    w.integer (ids::autoBars, r.autoBars);
    w.flag (ids::autoStem, r.autoStem);
    // Written as an integer; readRender clamps it to 0..3 before casting it back.
    w.integer (ids::format, static_cast<int> (r.exportFormat.format));
    w.integer (ids::bitDepth, r.exportFormat.bits);
    w.integer (ids::mp3Kbps, r.exportFormat.kbps);
    w.flag (ids::dither, r.exportFormat.dither);
    w.text (ids::folder, d.folder);
    w.end();

    w.end();
}

void readSession (const juce::ValueTree& s, ProjectDocument& d)
{
    // When the Session element is missing, s is an invalid tree, so every read falls back to its
    // default: mode 0, bpm 90 and the two default seeds.
    d.mode = readInt (s, ids::mode, 0, 0, 3);
    d.dualDeck = readBool (s, ids::dualDeck, false);
    d.deckBMode = readInt (s, ids::deckBMode, 0, 0, 1);
    // bpm is clamped to 40..240 and gridOffset is kept non-negative, whatever the file holds.
    d.bpm = clampNumber (readDouble (s, ids::bpm, 90.0), 40.0, 240.0);
    d.gridOffset = std::max (0.0, readDouble (s, ids::gridOffset, 0.0));
    d.bpmUserSet = readBool (s, ids::bpmUserSet, false);
    d.seed = readSeed (s, ids::seed, "5eed1234");
    d.seedLocked = readBool (s, ids::seedLocked, false);
    // Only the low 16 bits are kept: 0x1FFFF and -1 both read 0xFFFF, and 0xFFFF is also the value
    // when the property is missing.
    d.randomDimensions = static_cast<std::uint32_t> (readInteger (s, ids::randomDimensions, 0xFFFF) & 0xFFFF);
    d.autoSeed = readSeed (s, ids::autoSeed, "c0ffee11");
}

void readRender (const juce::ValueTree& t, ProjectDocument& d)
{
    auto& r = d.render;
    r.sampleRate = readDouble (t, ids::sampleRate, 0.0);
    // Anything but exactly 1 means stereo: "0", "6" or a missing value all give 2 channels.
    r.channels = readInteger (t, ids::channels, 2) == 1 ? 1 : 2;
    // loops stay within 1..64 and autoBars within 1..256; tail seconds are clamped to 0..4.
    r.loops = readInt (t, ids::loops, 1, 1, 64);
    r.tailSeconds = clampNumber (readDouble (t, ids::tail, 0.25), 0.0, 4.0);
    r.normalise = readBool (t, ids::normalise, false);
    r.autoBars = readInt (t, ids::autoBars, 8, 1, 256);
    r.autoStem = readBool (t, ids::autoStem, false);
    r.exportFormat.format = static_cast<ExportFileType> (readInt (t, ids::format, 0, 0, 3));
    r.exportFormat.bits = validExportBits (readInteger (t, ids::bitDepth, 24));
    r.exportFormat.kbps = validExportKbps (readInteger (t, ids::mp3Kbps, 320));
    r.exportFormat.dither = readBool (t, ids::dither, true);
    // A missing folder reads as an empty string.
    d.folder = t.getProperty (ids::folder).toString();
}

} // namespace

//==============================================================================

ProjectDocument::ProjectDocument (const ProjectDocument& other)
{
    *this = other;
}

// The copy constructor also goes through here. The trees are deep-copied with createCopy, because
// assigning a juce::ValueTree shares one object, and edits to the copy's parameters or slices
// would otherwise show in the original.
ProjectDocument& ProjectDocument::operator= (const ProjectDocument& other)
{
    if (this == &other)
        return *this;

    sources = other.sources;
    mode = other.mode;
    dualDeck = other.dualDeck;
    deckBMode = other.deckBMode;
    bpm = other.bpm;
    gridOffset = other.gridOffset;
    bpmUserSet = other.bpmUserSet;
    seed = other.seed;
    seedLocked = other.seedLocked;
    randomDimensions = other.randomDimensions;
    autoSeed = other.autoSeed;
    autoPlayOnLoad = other.autoPlayOnLoad;
    parameters = other.parameters.createCopy();
    pattern = other.pattern;
    generatorVersion = other.generatorVersion;
    slices = other.slices.createCopy();
    midiMappings = other.midiMappings;
    render = other.render;
    folder = other.folder;
    formatVersion = other.formatVersion;
    appVersion = other.appVersion;
    return *this;
}

// Tries the full path first, then the relative path from the project's folder with backslashes
// turned to '/'. Each candidate counts only if it exists as a file; when neither does, the result
// is an empty File.
juce::File ProjectSource::resolve (const juce::File& projectFile) const
{
    if (path.startsWithChar ('/'))
    {
        const auto f = platform::fileAtPath ({}, path);
        if (f.existsAsFile())
            return f;
    }

    if (relative.isNotEmpty() && projectFile != juce::File())
    {
        const auto f = platform::fileAtPath (projectFile.getParentDirectory(), relative.replaceCharacter ('\\', '/'));
        if (f.existsAsFile())
            return f;
    }

    return {};
}

juce::ValueTree sourceToValueTree (const juce::String& deck, const ProjectSource& source)
{
    ValueTreeWriter w;
    writeSource (w, deck, source);
    return w.result();
}

// The deck attribute is not read here; readProject uses it to choose the slot. A missing hash
// reads 0.
ProjectSource sourceFromValueTree (const juce::ValueTree& tree)
{
    ProjectSource s;
    s.path = tree.getProperty (ids::path).toString();
    s.relative = tree.getProperty (ids::relative).toString();
    s.name = tree.getProperty (ids::name).toString();
    s.hash = readHex (tree, ids::hash, "0");
    return s;
}

juce::ValueTree projectToValueTree (const ProjectDocument& document, const juce::File& projectFile)
{
    ValueTreeWriter w;
    writeDocument (w, document, projectFile);
    return w.result();
}

// Example: 100 pattern events, 50 slices and 10 mappings give 16384 + 32000 + 4800 + 1280 = 54464
// bytes.
std::string projectToText (const ProjectDocument& document, const juce::File& projectFile)
{
    // Roughly what each part takes, so the text is written into one block.
    const auto expected = 16384 + 320 * document.pattern.events.size()
                        + 96 * (size_t) std::max (0, document.slices.getNumChildren())
                        + 128 * document.midiMappings.size();
    XmlTextWriter text (expected);
    writeDocument (text, document, projectFile);
    return text.takeText();
}

// Empty when the text would open again, otherwise the reason. The size limit comes first, then the
// reader's parse, then a full readProject into a throwaway document; its warnings are dropped, so
// only a failure refuses.
juce::String projectTextRefusal (const std::string& text)
{
    if (auto tooLarge = platform::tooLargeToReadBack ("it", (juce::int64) text.size(), maximumProjectFileBytes, "a project file");
        tooLarge.isNotEmpty())
        return tooLarge;

    // The reader's own checks and parser, on the text as the reader decodes it.
    const auto xml = platform::parseXmlText (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr)
        return "its text would be refused when the project is opened";

    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    if (! readProject (juce::ValueTree::fromXml (*xml), d, error, warnings))
        return "it would not open again: " + error;

    return {};
}

bool writeProject (const juce::File& file, const ProjectDocument& document, juce::String& error)
{
    // Built with the target file, so relative source paths are worked out from the folder the
    // project is saved in.
    const auto text = projectToText (document, file);

    // What the reader refuses is never written: saved over itself, the project would be lost.
    if (const auto refusal = projectTextRefusal (text); refusal.isNotEmpty())
    {
        error = refusal + "; " + file.getFullPathName() + " is left as it was";
        return false;
    }

    // On a failed write, the error names the file and the reason given by writeErrorText.
    if (const auto written = platform::replaceFileAtomically (file, text.data(), text.size(), platform::newFileMode); ! written)
    {
        error = "Could not write " + file.getFullPathName() + ": " + platform::writeErrorText (written);
        return false;
    }
    return true;
}

// A version of 1 or more is only copied and stamped with that formatVersion. Older trees are
// rebuilt as a project element: tempo and version are dropped from the properties, each Params
// child becomes a Parameters element carrying its properties only, other children are copied, and
// a Session is added when none exists.
juce::ValueTree convertEarlySession (juce::ValueTree tree, int version, juce::StringArray& warnings)
{
    if (version >= 1)
    {
        auto kept = tree.createCopy();
        kept.setProperty (ids::formatVersion, version, nullptr);
        return kept;
    }

    juce::ValueTree r (ids::project);
    r.copyPropertiesFrom (tree, nullptr);
    r.removeProperty (ids::tempo, nullptr);
    r.removeProperty (ids::version, nullptr);

    for (const auto& child : tree)
    {
        if (child.hasType (ids::earlyParameters))
        {
            juce::ValueTree p (ids::parameters);
            p.copyPropertiesFrom (child, nullptr);
            r.appendChild (p, nullptr);
        }
        else
        {
            r.appendChild (child.createCopy(), nullptr);
        }
    }

    auto s = r.getChildWithName (ids::session);
    if (! s.isValid())
    {
        s = juce::ValueTree (ids::session);
        r.appendChild (s, nullptr);
    }

    if (tree.hasProperty (ids::tempo))
    {
        // The tempo becomes the session bpm, stored as text like other values, and is marked as
        // set by the user; readSession later clamps it to 40..240.
        s.setProperty (ids::bpm, doubleToText (varToDouble (tree.getProperty (ids::tempo), 0.0)), nullptr);
        s.setProperty (ids::bpmUserSet, true, nullptr);
    }

    warnings.add ("Converted from an early QVTornadisk project format (the program before it was renamed orvek Tornadisk).");
    r.setProperty (ids::formatVersion, 1, nullptr);
    return r;
}

bool readProject (juce::ValueTree tree, ProjectDocument& document, juce::String& error, juce::StringArray& warnings)
{
    // Saturates to the int range, so a huge version such as 99999999999 reads INT_MAX and takes
    // the newer-format warning.
    auto toInt = [] (std::int64_t x)
    {
        return static_cast<int> (clampNumber<std::int64_t> (x, std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max()));
    };

    // An early session is converted using its own version property before the type check below.
    if (tree.hasType (ids::earlySession))
        tree = convertEarlySession (tree, toInt (readInteger (tree, ids::version, 0)), warnings);

    if (! tree.isValid() || ! tree.hasType (ids::project))
    {
        error = "This is not an orvek Tornadisk project.";
        return false;
    }

    auto fv = toInt (readInteger (tree, ids::formatVersion, 0));

    // A project element with no formatVersion reads 0 and goes through the same conversion.
    if (fv < 1)
    {
        tree = convertEarlySession (tree, fv, warnings);
        fv = 1;
    }
    else if (fv > 1)
    {
        warnings.add ("This project was saved by a newer orvek Tornadisk (" + tree.getProperty (ids::appVersion).toString()
                      + "). Some settings may not be restored.");
    }

    // The document is filled in a local and moved into place only at the end, so every failing
    // return above leaves the caller's document untouched.
    ProjectDocument d;
    d.formatVersion = fv;
    d.appVersion = tree.getProperty (ids::appVersion).toString();

    // Each Source goes to deck B for deck "B" and to deck A otherwise, including a missing deck; a
    // later Source for the same deck replaces an earlier one.
    for (const auto& child : tree.getChildWithName (ids::sources))
        d.sources[child.getProperty (ids::deck).toString() == "B" ? 1 : 0] = sourceFromValueTree (child);

    readSession (tree.getChildWithName (ids::session), d);

    const auto parameters = tree.getChildWithName (ids::parameters);
    // Copied so the document shares no tree with the one passed in; a missing element gives an
    // empty Parameters tree.
    d.parameters = parameters.isValid() ? parameters.createCopy() : juce::ValueTree (ids::parameters);

    const auto generator = tree.getChildWithName (ids::generator);
    // A missing version falls back to the current patternGeneratorVersion; any other value keeps
    // its full 32-bit range.
    d.generatorVersion = readInt (generator, ids::version, patternGeneratorVersion,
                                  std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    d.pattern = patternFromValueTree (generator.getChildWithName (ids::pattern));

    // Missing slices stay an invalid tree, which writeDocument then skips on the next save.
    d.slices = tree.getChildWithName (ids::slices).createCopy();
    d.midiMappings = mappingsFromValueTree (tree.getChildWithName (ids::midiMappings));
    readRender (tree.getChildWithName (ids::render), d);

    document = std::move (d);
    return true;
}

bool readProjectFile (const juce::File& file, ProjectDocument& document, juce::String& error,
                      juce::StringArray& warnings)
{
    if (file == juce::File() || ! file.existsAsFile())
    {
        error = "Project not found: " + file.getFullPathName();
        return false;
    }

    // A FIFO or device fails here at once, a huge file before it is read; the text is parsed
    // from memory after its checks.
    const auto read = platform::readXmlDocument (file, maximumProjectFileBytes);
    // A file found above but reported missing by the read gets the same not-found message.
    if (read.failure == platform::DocumentFailure::missing)
    {
        error = "Project not found: " + file.getFullPathName();
        return false;
    }

    if (read.xml == nullptr)
    {
        error = "This project file is damaged or not an orvek Tornadisk project.";
        return false;
    }

    return readProject (juce::ValueTree::fromXml (*read.xml), document, error, warnings);
}

// Examples: "Live set 1.5" keeps its dot and gets the project extension appended, "song." loses
// its trailing dot before the extension, and a name of dots only is kept whole. A file with the
// early extension has that extension replaced.
juce::File projectSaveTarget (const juce::File& file)
{
    if (file.hasFileExtension (projectFileExtension))
        return file;

    // Never juce::File::withFileExtension or getSiblingFile, which would read a name starting with
    // "~" as a home folder.
    const auto folder = file.getParentDirectory();
    if (file.hasFileExtension (earlyProjectFileExtension))
        return platform::childFile (folder, file.getFileNameWithoutExtension() + projectFileExtension);

    // A dot in a typed name is part of the name ("Live set 1.5"): the extension is added, never
    // put in place of what follows the dot. A dot the name ends with is not kept twice.
    const auto name = file.getFileName();
    const auto stem = name.trimCharactersAtEnd (".");
    return platform::childFile (folder, (stem.isNotEmpty() ? stem : name) + projectFileExtension);
}

static_assert (paramCount <= platform::mostXmlAttributesOnAnElement,
               "every parameter is an attribute of one element, and the reader must take them all");

juce::ValueTree parametersToValueTree (const ParameterStore& store)
{
    // Made once: an Identifier made from text looks it up in the framework's string pool.
    static const auto names = []
    {
        std::vector<juce::Identifier> n;
        for (int i = 0; i < paramCount; ++i)
            n.emplace_back (paramTable()[i].idText);
        return n;
    }();

    juce::ValueTree tree (ids::parameters);

    // Every parameter in the table is written as a double, named by its id text, in table order.
    for (int i = 0; i < paramCount; ++i)
        tree.setProperty (names[(size_t) i], static_cast<double> (store.get (paramTable()[i].id)), nullptr);

    return tree;
}

// Properties with no matching parameter are ignored, and parameters the tree lacks keep their
// current values in the store.
void applyParameters (const juce::ValueTree& parameters, ParameterStore& store)
{
    for (int i = 0; i < parameters.getNumProperties(); ++i)
    {
        const auto name = parameters.getPropertyName (i);

        if (const auto* row = findParam (name.toString()))
            store.set (row->id, narrowToFloat (varToDouble (parameters[name], 0.0)));
    }
}

// All four conditions must hold: the project is persistent, the change counter differs from the
// one last autosaved, at least autosaveIntervalMs have passed, and deck A has a source. The
// counters are compared for inequality only, so any change of value counts.
bool autosaveDue (bool persistent, std::int64_t changeCounter, std::int64_t lastAutosavedCounter,
                  double nowMs, double lastAutosaveMs, bool deckAHasSource) noexcept
{
    return persistent && changeCounter != lastAutosavedCounter && nowMs - lastAutosaveMs >= autosaveIntervalMs
        && deckAHasSource;
}

} // namespace qv
