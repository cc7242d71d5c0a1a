// The controller's members, folders, settings file, construction and shutdown.

#include "app/AppController.h"

#include "app/Log.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/SafeDocument.h"

#include <cstdio>
#include <vector>

namespace qv
{
namespace
{
juce::File orvekTornadisk (const juce::File& base)
{
    return base.getChildFile ("orvek").getChildFile ("Tornadisk");
}

bool settingsDocumentIsReadable (const platform::XmlDocumentRead& read)
{
    if (read.failure == platform::DocumentFailure::missing)
        return true;

    return read.xml != nullptr && isReadableSettingsElement (*read.xml);
}
} // namespace

bool settingsFileIsReadable (const juce::File& file)
{
    return settingsDocumentIsReadable (platform::readXmlDocument (file, platform::documentBytesLimit));
}

std::unique_ptr<SettingsFile> openSettingsFile (const juce::File& file, bool& damaged)
{
    // The file is read once: the values come from the very element its checked text gave.
    const auto read = platform::readXmlDocument (file, platform::documentBytesLimit);
    damaged = ! settingsDocumentIsReadable (read);
    return std::make_unique<SettingsFile> (damaged ? juce::File() : file, damaged ? nullptr : read.xml.get());
}

juce::File damagedSettingsFile (const juce::File& settings, juce::Time time)
{
    return platform::damagedDocumentName (settings, time);
}

juce::Point<int> parseRecordLook (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, ",", "");
    return { pieces.size() > 0 ? pieces[0].getIntValue() : 0, pieces.size() > 1 ? pieces[1].getIntValue() : 0 };
}

//==============================================================================
juce::File AppController::appDataFolder()
{
    return orvekTornadisk (platform::userConfigFolder());
}

juce::File AppController::documentsFolder()
{
    return orvekTornadisk (platform::userDocumentsFolder());
}

juce::File AppController::defaultDragCacheFolder()
{
    return orvekTornadisk (platform::userDataFolder()).getChildFile ("DragCache");
}

juce::File AppController::settingsFile()
{
    // The explicit file: the options' folder name alone would not follow the XDG folders.
    return appDataFolder().getChildFile ("Tornadisk.settings");
}

juce::File AppController::sessionLockFile()
{
    return sessionLockIn (appDataFolder(), 1);
}

GeneratorSettings AppController::initialGeneratorSettings()
{
    GeneratorSettings g;
    g.randomAmount = 0.0f;
    g.seed = 1;
    g.randomDimensions = 0xFFFF;
    g.autoStroke = false;
    g.sample = 0;
    g.bpm = 90.0;
    return g;
}

//==============================================================================
void AppController::openSettings()
{
    settings = openSettingsFile (settingsFile(), settingsDamaged);
    // What the user changed is not kept: the status says so (the log has it already).
    settings->onSaveFailed = [this] (const juce::String& text) { setStatus (StatusKind::Error, text); };
}

void AppController::keepDamagedSettingsAside()
{
    if (! settingsDamaged)
        return;

    const auto file = settingsFile();
    const auto kept = platform::keepDamagedDocumentAside (file);
    if (kept == juce::File())
    {
        writeLog (LogLevel::warning, "Settings file damaged and could not be moved aside: " + file.getFullPathName()
                                         + "; the default settings are used and not saved");
        return;
    }

    writeLog (LogLevel::warning, "Settings file damaged: kept as " + kept.getFullPathName() + "; starting with the default settings");
    openSettings();
}

std::unique_ptr<juce::XmlElement> AppController::storedXml (const char* key) const
{
    auto xml = settings->getXmlValue (key);
    if (xml == nullptr && settings->getValue (key).isNotEmpty())
        writeLog (LogLevel::warning, juce::String ("Settings value \"") + key + "\" could not be read; it is ignored");
    return xml;
}

void AppController::clearWriteLeftoversAtStart()
{
    // The user's folders (documents, exports) may be shares that do not answer: what killed
    // writes left there goes with the next write into them, which clears its folder first.
    const auto appData = appDataFolder();
    for (const auto& folder : { appData, appData.getChildFile ("Autosave"), presetsFolder, appData.getChildFile ("Logs"),
                                dragCacheFolder })
        platform::clearReplacementLeftovers (folder);
}

//==============================================================================
AppController::AppController()
    : FrameTicks (tickIntervalMs)
{
    openSettings();
    autoPlayOnLoad = settings->getBoolValue ("autoPlayOnLoad", true);
    recordLooks[0] = parseRecordLook (settings->getValue ("recordLookA", "0,0"));
    recordLooks[1] = parseRecordLook (settings->getValue ("recordLookB", "0,0"));

    deviceCallback = std::make_unique<DeviceCallback> (engine.host());

    loader.onFailed = [this] (const SourceLoader::Result& r) { handleLoadFailed (r); };
    loader.onLoaded = [this] (const SourceLoader::Result& r) { handleSourceDecoded (r); };
    loader.onAnalysed = [this] (const SourceLoader::Result& r) { handleSourceAnalysed (r); };

    loadRenderSettings();
    engine.onTakeFinished = [this] (std::shared_ptr<PerformanceTake> take) { handleTakeFinished (take); };
    pruneDragCacheAtStart();
    clearWriteLeftoversAtStart();

    statusKind = StatusKind::Empty;
    statusText = "Drop an audio file (WAV, AIFF, FLAC, MP3) or press LOAD AUDIO";

    slicerModel.addChangeListener (this);
    startTimer (tickIntervalMs);
}

AppController::~AppController()
{
    // The last saves are logged only: no status outlives the controller.
    settings->onSaveFailed = nullptr;
    stopTimer();
    stopMidi();

    slicerModel.removeChangeListener (this);

    // No late loader result may reach a controller on its way out.
    loader.onLoaded = nullptr;
    loader.onAnalysed = nullptr;
    loader.onFailed = nullptr;

    const auto saved = saveSettings();

    deviceManager.removeAudioCallback (deviceCallback.get());
    deviceManager.closeAudioDevice();

    // The lock goes last: a quit cut short before this point (the system's deadline ends the
    // process) leaves it, and so does a save that failed, so the next start offers the autosave.
    // Crashed sessions whose offer went unanswered are let go as they stand, for the next start.
    crashedSessions.clear();
    if (! sessionLock.isHeld())
        return;
    const auto lock = sessionLock.file();
    if (persistent && ! saved)
        writeLog (LogLevel::warning, "Session lock " + lock.getFullPathName()
                                         + " kept: the settings could not be saved; the next start treats this session as not shut down cleanly");
    else
        removeSessionLock();
    sessionLock.letGo();
}

void AppController::removeSessionLock()
{
    const auto lock = sessionLock.file();
    if (const int error = sessionLock.removeAndLetGo(); error != 0)
        writeLog (LogLevel::warning, "Session lock " + lock.getFullPathName() + " could not be removed: " + platform::writeErrorText (error)
                                         + "; the next start treats this session as not shut down cleanly");
}
} // namespace qv
