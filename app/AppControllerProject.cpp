// The controller's projects: the session as a document, saving it, and the autosave.

#include "app/AppController.h"

#include "app/Log.h"
#include "platform/Clock.h"

namespace qv
{

namespace
{
ProjectSource sourceOf (const DeckSlot& slot)
{
    return { slot.path, {}, slot.source->name, slot.source->contentHash };
}
} // namespace

ProjectDocument AppController::buildProjectDocument() const
{
    ProjectDocument d;

    if (decks[0].source != nullptr)
        d.sources[0] = sourceOf (decks[0]);

    // A mirroring deck B plays deck A's source: it is never saved as a source of its own.
    if (deckBMode == 1 && decks[1].source != nullptr)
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
    d.slices = slicerModel.toValueTree();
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

juce::File AppController::autosaveFile()
{
    return appDataFolder().getChildFile ("Autosave").getChildFile (juce::String ("autosave") + projectFileExtension);
}

void AppController::autosaveIfDue()
{
    const double now = platform::millisecondCounterHiRes();

    if (! autosaveDue (persistent, changeCounter, lastAutosavedCounter, now, lastAutosaveMs, decks[0].source != nullptr))
        return;

    lastAutosaveMs = now;
    lastAutosavedCounter = changeCounter;

    const auto file = autosaveFile();
    file.getParentDirectory().createDirectory();

    juce::String error;
    if (! writeProject (file, buildProjectDocument(), error))
        writeLog (LogLevel::warning, "Autosave failed: " + error);
}

} // namespace qv
