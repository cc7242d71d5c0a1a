#pragma once

#include "app/MidiMapping.h"
#include "app/RenderSettings.h"
#include "patterns/ScratchPattern.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv
{
class ParameterStore;

/** The generator version this program writes and regenerates patterns with. */
inline constexpr std::int32_t patternGeneratorVersion = 2;

/** The extension of project files (the autosave uses it too). */
inline constexpr const char* projectFileExtension = ".tornadisk";

/** The extension of the project files of earlier versions, which are opened too. */
inline constexpr const char* earlyProjectFileExtension = ".qvtornadisk";

/** Where one deck's audio came from. */
struct ProjectSource
{
    juce::String path;       // full path when saved; empty without a source
    juce::String relative;   // the path from the project file's folder, filled in when written
    juce::String name;       // the source's name (file name without folder and extension)
    std::uint64_t hash = 0;  // the source's content fingerprint; 0 when unknown

    /** Names a file at all (an absolute or a relative path). */
    bool isSet() const noexcept { return path.isNotEmpty() || relative.isNotEmpty(); }

    /** The audio file to load for this source: the stored absolute path when it is a file, else
        the relative path taken from projectFile's folder ("\" read as a separator, a leading "~"
        as part of a name) when that is a file, else the empty file. Message thread. */
    juce::File resolve (const juce::File& projectFile) const;
};

/** A whole session as it travels between the controller and a project file. A plain value:
    a copy holds copies of the trees, never the same ones. */
struct ProjectDocument
{
    ProjectDocument() = default;
    ProjectDocument (const ProjectDocument& other);
    ProjectDocument (ProjectDocument&&) noexcept = default;
    ProjectDocument& operator= (const ProjectDocument& other);
    ProjectDocument& operator= (ProjectDocument&&) noexcept = default;
    ~ProjectDocument() = default;

    std::array<ProjectSource, 2> sources;          // deck A, deck B
    std::int32_t mode = 2;                          // AUTO
    bool dualDeck = false;
    std::int32_t deckBMode = 0;                     // 0 mirrors deck A, 1 plays its own source
    double bpm = 90.0;
    double gridOffset = 0.0;
    bool bpmUserSet = false;
    std::uint32_t seed = 0x5EED1234;
    bool seedLocked = false;
    std::uint32_t randomDimensions = 0x7FFF;
    std::uint32_t autoSeed = 0xC0FFEE11;
    bool autoPlayOnLoad = true;                     // never written to a file nor restored
    juce::ValueTree parameters { "Parameters" };   // id text -> double value
    ScratchPattern pattern;
    std::int32_t generatorVersion = patternGeneratorVersion;
    juce::ValueTree slices;                         // a "Slices" tree, or invalid
    std::vector<MidiMapping> midiMappings;
    RenderSettings render;
    juce::String folder;                            // the export folder's full path
    std::int32_t formatVersion = 1;                 // of the file the document was read from
    juce::String appVersion;                        // of the file the document was read from
};

/** The root "QVTornadiskProject" of the file to be written at projectFile (which gives the
    sources their relative paths; the empty file leaves them as they are). Message thread. */
juce::ValueTree projectToValueTree (const ProjectDocument& document, const juce::File& projectFile);

/** The UTF-8 text writeProject puts in the file: exactly what juce::XmlElement writes, in its
    default text format, for projectToValueTree's tree, made without building the tree. */
std::string projectToText (const ProjectDocument& document, const juce::File& projectFile);

/** One "Source" element for deck "A" or "B". */
juce::ValueTree sourceToValueTree (const juce::String& deck, const ProjectSource& source);

/** Reads a "Source" element; missing values are empty, a missing hash 0. */
ProjectSource sourceFromValueTree (const juce::ValueTree& tree);

/** Writes the document to file through the program's one atomic write (platform::FileReplacement:
    a hidden temporary file of its own beside it that, once written and synced, replaces it in
    one rename), with the mode any new file gets (a project replaced keeps its own); a failure
    leaves an existing file as it was and
    no temporary file. A text readProjectFile would refuse (projectTextRefusal) is never written.
    On false, error holds the reason ("Could not write <path>: the disk is full"). Message thread. */
bool writeProject (const juce::File& file, const ProjectDocument& document, juce::String& error);

/** Fills document from a tree parsed from a project file (early formats are converted first).
    On false, error holds the reason and document is unchanged; notices for the user are appended
    to warnings. Unreadable values take their defaults or are clamped, never an error. */
bool readProject (juce::ValueTree tree, ProjectDocument& document, juce::String& error,
                  juce::StringArray& warnings);

/** Turns a tree of the early format (or a project without a format version) into a current
    project tree and adds the conversion notice; a version of 1 or more only sets formatVersion. */
juce::ValueTree convertEarlySession (juce::ValueTree tree, int version, juce::StringArray& warnings);

/** The largest project file read. The largest project the program writes (a pattern of as many
    events as the generator gives, every slice and a mapping for every MIDI source the program
    tells apart) is about 5.7 MB, of about 21,500 elements; the largest generated pattern found
    makes it 3.5 MB. The checks before the parser take at most platform::mostXmlElements. */
inline constexpr juce::int64 maximumProjectFileBytes = 8 << 20;

/** Why readProjectFile would refuse a file holding this UTF-8 text: larger than
    maximumProjectFileBytes, refused by the checks before the parser, not XML, or not a project.
    Empty when the text reads back. Any thread. */
juce::String projectTextRefusal (const std::string& text);

/** Reads a project file: missing, not XML, or not a project give false with the user's error text.
    Only a regular file of at most maximumProjectFileBytes is read, and its text is checked before
    it is parsed on its own (platform/SafeDocument.h): a document type is refused and never makes
    the parser open other files, and more elements or attributes than the program writes are
    refused before the parser builds any. The file is never changed. Message thread. */
bool readProjectFile (const juce::File& file, ProjectDocument& document, juce::String& error,
                      juce::StringArray& warnings);

/** The file a save to the file a user named writes: file itself when its name ends in
    ".tornadisk" (in any case); the same name with ".tornadisk" in place of the early
    ".qvtornadisk"; else file's name, without the full stops it may end with, and ".tornadisk"
    added ("Live set 1.5" writes "Live set 1.5.tornadisk", never "Live set 1.tornadisk"). A name
    starting with "~" stays a name in file's folder. */
juce::File projectSaveTarget (const juce::File& file);

/** A "Parameters" tree of the store: one double-valued property per parameter, named by its id
    text, in table order. */
juce::ValueTree parametersToValueTree (const ParameterStore& store);

/** Sets each parameter the tree names by its id text, in the tree's order, through the store's
    own range and steps; a value that is not a number reads 0, and values are kept within the
    float range before narrowing. Other names are ignored; parameters not named keep their values. */
void applyParameters (const juce::ValueTree& parameters, ParameterStore& store);

/** A stored flag, in a project or a preset: a non-zero integer ("1"), "true" or "yes" (any case,
    blanks around) reads true, any other text false; whenMissing when the tree does not hold it. */
bool readBool (const juce::ValueTree& tree, const juce::Identifier& id, bool whenMissing);

/** At most one autosave per this many milliseconds. */
inline constexpr double autosaveIntervalMs = 30000.0;

/** The autosave rule of the controller's timer: a persistent controller, a change counted since
    the last autosave, at least autosaveIntervalMs since it, and a source on deck A. */
bool autosaveDue (bool persistent, std::int64_t changeCounter, std::int64_t lastAutosavedCounter,
                  double nowMs, double lastAutosaveMs, bool deckAHasSource) noexcept;

} // namespace qv
