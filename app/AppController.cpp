// The controller's members, folders, settings file, construction and shutdown.

#include "app/AppController.h"

#include "platform/KnownFolders.h"

namespace qv
{
namespace
{
juce::File orvekTornadisk (const juce::File& base)
{
    return base.getChildFile ("orvek").getChildFile ("Tornadisk");
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tornadisk";
    options.filenameSuffix = ".settings";
    options.folderName = "orvek/Tornadisk";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
} // namespace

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
    return appDataFolder().getChildFile ("session.lock");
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
AppController::AppController()
{
    settings = std::make_unique<juce::PropertiesFile> (settingsFile(), settingsOptions());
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

    statusKind = StatusKind::Empty;
    statusText = "Drop an audio file (WAV, AIFF, FLAC, MP3) or press LOAD AUDIO";

    slicerModel.addChangeListener (this);
    startTimer (16);
}

AppController::~AppController()
{
    stopTimer();
    stopMidi();

    if (persistent)
        sessionLockFile().deleteFile();

    slicerModel.removeChangeListener (this);

    // No late loader result may reach a controller on its way out.
    loader.onLoaded = nullptr;
    loader.onAnalysed = nullptr;
    loader.onFailed = nullptr;

    saveSettings();

    deviceManager.removeAudioCallback (deviceCallback.get());
    deviceManager.closeAudioDevice();
}
} // namespace qv
