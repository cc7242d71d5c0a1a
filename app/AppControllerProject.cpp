// The controller's projects: the session as a document, saving it, and the autosave.

#include "app/AppController.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace qv
{

namespace
{
/** What a project keeps of a deck: the file it is loading, which is to take the place of what
    it plays, else the file it plays; nothing when it has neither. */
ProjectSource sourceOf (const DeckSlot& slot)
{
    if (slot.loading.isNotEmpty())
        return { slot.loading, {}, sourceNameForPath (slot.loading), 0 };

    if (slot.source != nullptr)
        return { slot.path, {}, slot.source->name, slot.source->contentHash };

    return {};
}
} // namespace

ProjectDocument AppController::buildProjectDocument() const
{
    ProjectDocument d;
    d.sources[0] = sourceOf (decks[0]);

    // A mirroring deck B plays deck A's source: it is never saved as a source of its own.
    if (deckBMode == 1)
        d.sources[1] = sourceOf (decks[1]);

    d.mode = static_cast<std::int32_t> (mode);
    d.dualDeck = dualDeck;
    d.deckBMode = deckBMode;
    d.bpm = bpm;
    d.gridOffset = gridOffset;
    d.bpmUserSet = bpmUserSet;
    d.seed = seed;
    d.seedLocked = seedLocked;
    d.randomDimensions = randomDimensions;
    d.autoSeed = autoSeed;
    d.autoPlayOnLoad = autoPlayOnLoad;
    d.parameters = parametersToValueTree (store);
    d.pattern = pattern;
    // An opened project's layout waits for deck A's analysis: until then it is the session's.
    d.slices = pendingSlices.isValid() ? pendingSlices.createCopy() : slicerModel.toValueTree();
    d.midiMappings = midiRouter.copyMappings();
    d.render = renderSettings;
    d.folder = exportFolder.getFullPathName();
    return d;
}

bool AppController::saveProject (const juce::File& file)
{
    const auto target = projectSaveTarget (file);
    juce::String error;

    if (! writeProject (target, buildProjectDocument(), error))
    {
        writeLog (LogLevel::error, "Project save failed: " + error);
        setStatus (StatusKind::Error, "Could not save the project: " + error);
        return false;
    }

    projectFile = target;
    writeLog (LogLevel::info, "Project saved: " + target.getFullPathName());
    setStatus (StatusKind::Info, "Project saved: " + target.getFileName());
    notifyChanged();
    return true;
}

ProjectSaveResult AppController::saveNamedProject (const juce::File& named)
{
    const auto target = projectSaveTarget (named);
    if (target != named && target.exists())
        return ProjectSaveResult::wouldReplace;

    return saveProject (target) ? ProjectSaveResult::saved : ProjectSaveResult::failed;
}

bool AppController::readProjectOrSay (const juce::File& file, ProjectDocument& document, juce::StringArray& warnings)
{
    juce::String error;
    if (readProjectFile (file, document, error, warnings))
        return true;

    writeLog (LogLevel::error, "Project open failed: " + error);
    setStatus (StatusKind::Error, error);
    return false;
}

bool AppController::openProject (const juce::File& file)
{
    ProjectDocument d;
    juce::StringArray warnings;
    if (! readProjectOrSay (file, d, warnings))
        return false;

    projectFile = file;

    mode = static_cast<AppMode> (d.mode);
    dualDeck = d.dualDeck;
    deckBMode = d.deckBMode;
    bpm = d.bpm;
    gridOffset = d.gridOffset;
    bpmUserSet = d.bpmUserSet;
    seed = d.seed;
    seedLocked = d.seedLocked;
    randomDimensions = d.randomDimensions;
    autoSeed = d.autoSeed;

    applyParameters (d.parameters, store);

    // A project without mappings keeps the current ones.
    if (! d.midiMappings.empty())
    {
        midiRouter.setMappings (d.midiMappings);
        saveMidiSettings();
    }

    renderSettings = d.render;
    renderSettings.source = RenderSource::Pattern;

    if (d.folder.isNotEmpty())
    {
        // Stored text that is not a full path would be taken from the working folder (or, starting
        // with "~", from a home folder): the exports would go where nobody chose.
        if (d.folder.startsWithChar ('/'))
            exportFolder = platform::fileAtPath ({}, d.folder);
        else
            writeLog (LogLevel::warning, "Project export folder is not a full path, kept " + exportFolder.getFullPathName()
                                             + ": " + d.folder);
    }

    saveRenderSettings();

    if (d.generatorVersion != patternGeneratorVersion)
        writeLog (LogLevel::warning, "Project generated with pattern generator v" + juce::String (d.generatorVersion)
                                         + "; the pattern is regenerated with v" + juce::String (patternGeneratorVersion));

    const auto a = d.sources[0].resolve (file);
    pendingSlices = d.slices;

    if (a.existsAsFile())
    {
        projectOpening[0] = true;
        if (! loadFile (a, 0))
            endProjectOpening (0);  // refused, as a failed decode ends it
    }
    else
    {
        // Without deck A's audio from this project, its layout has no source to wait for.
        pendingSlices = {};

        if (d.sources[0].isSet())
        {
            const auto stored = d.sources[0].path.isNotEmpty() ? d.sources[0].path : d.sources[0].relative;
            writeLog (LogLevel::warning, "Project source not found: " + stored);
            setStatus (StatusKind::Error, "Source not found: " + stored + "  -  use LOAD AUDIO to locate it");
        }
    }

    if (deckBMode == 1)
    {
        const auto b = d.sources[1].resolve (file);
        if (b.existsAsFile())
        {
            projectOpening[1] = true;
            if (! loadFile (b, 1))
                endProjectOpening (1);
        }
    }

    // Deck B's mode is the document's whatever becomes of deck A's load: the engine and the views
    // follow it now, not only once a decoded deck A syncs them.
    syncDeckSources();
    listeners.call ([] (Listener& l) { l.deckSourceChanged (1); });

    undoManager.clearUndoHistory();
    notifyChanged();

    writeLog (LogLevel::info, "Project opened: " + file.getFullPathName());
    for (const auto& w : warnings)
        writeLog (LogLevel::warning, "Project " + file.getFileName() + ": " + w);

    if (! warnings.isEmpty() && statusKind != StatusKind::Error)
        setStatus (StatusKind::Info, warnings.joinIntoString ("  "));

    return true;
}

juce::File AppController::autosaveFile()
{
    return sessionAutosaveIn (appDataFolder(), 1);
}

namespace
{
/** The crashed session the offer is about: the first not asked about yet. */
template <typename Sessions>
auto firstUnasked (Sessions& sessions)
{
    return std::find_if (sessions.begin(), sessions.end(), [] (const CrashedSession& s) { return ! s.asked; });
}
} // namespace

std::optional<juce::File> AppController::offeredSession() const
{
    const auto offered = firstUnasked (crashedSessions);
    return offered != crashedSessions.end() ? std::optional<juce::File> (offered->autosave) : std::nullopt;
}

juce::String AppController::offeredSessionNote() const
{
    const auto offered = firstUnasked (crashedSessions);
    if (offered == crashedSessions.end() || offered->handed || sessionOffersFound < 2)
        return {};

    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    std::optional<juce::String> deckA;
    if (readProjectFile (offered->autosave, d, error, warnings))
    {
        const auto& source = d.sources[0];
        const auto stored = source.path.isNotEmpty() ? source.path : source.relative;
        deckA = stored.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
        if (deckA->isEmpty())
            deckA = source.name;
    }
    return sessionOfferNote (offered->number, sessionOffersFound, deckA, offered->autosave.getLastModificationTime(),
                             sessionRestoredHere);
}

bool AppController::offeredSessionWasHanded() const
{
    const auto offered = firstUnasked (crashedSessions);
    return offered != crashedSessions.end() && offered->handed;
}

SessionRestore AppController::restoreOfferedSession()
{
    const auto offered = firstUnasked (crashedSessions);
    if (offered == crashedSessions.end())
        return SessionRestore::failed;

    // Asked about whatever comes of it: one that cannot be read or handed over stays, held, for the next start.
    offered->asked = true;
    const auto crashed = offered->autosave;
    if (! sessionRestoredHere)
    {
        if (! openProject (crashed))
            return SessionRestore::failed;

        // This session is the restored one now, and goes on in its slot: its lock file and
        // autosave are this session's own from here on, and the lock this session started with goes.
        removeSessionLock();
        sessionLock = std::move (offered->lock);
        sessionAutosave = crashed;
        sessionRestoredHere = true;
        crashedSessions.erase (offered);
        return SessionRestore::here;
    }

    // The session restored before stays this window's: this one opens in an instance of its own,
    // once it is known to read.
    ProjectDocument d;
    juce::StringArray warnings;
    if (! readProjectOrSay (crashed, d, warnings))
        return SessionRestore::failed;

    const auto failure = openSessionInNewInstance != nullptr ? openSessionInNewInstance (offered->slot, offered->lock)
                                                             : juce::String ("no other instance can be started");
    if (failure.isNotEmpty())
    {
        writeLog (LogLevel::warning, "The session " + crashed.getFullPathName() + " could not be restored in a window of its own: "
                                         + failure + "; it is offered again at the next start");
        setStatus (StatusKind::Error, "Could not open the session in a new window: " + failure);
        return SessionRestore::failed;
    }

    // The new instance holds the lock now, as long as it runs.
    offered->lock.letGo();
    crashedSessions.erase (offered);
    return SessionRestore::inNewInstance;
}

void AppController::discardOfferedSession()
{
    const auto offered = firstUnasked (crashedSessions);
    if (offered == crashedSessions.end())
        return;

    if (! offered->autosave.deleteFile())
    {
        offered->asked = true;
        writeLog (LogLevel::warning, "The session offered for restoring " + offered->autosave.getFullPathName()
                                         + " could not be removed; it is offered again at the next start");
        return;
    }
    offered->lock.removeAndLetGo();
    crashedSessions.erase (offered);
}

void AppController::autosaveIfDue()
{
    const double now = platform::millisecondCounterHiRes();

    if (! autosaveDue (persistent, changeCounter, lastAutosavedCounter, now, lastAutosaveMs, decks[0].source != nullptr))
        return;

    lastAutosaveMs = now;
    lastAutosavedCounter = changeCounter;

    const auto file = sessionAutosave;
    if (file == juce::File())
        return;
    file.getParentDirectory().createDirectory();

    juce::String error;
    if (! writeProject (file, buildProjectDocument(), error))
        writeLog (LogLevel::warning, "Autosave failed: " + error);
}

} // namespace qv
