#include "ui/views/TornadiskApplication.h"

#include "app/Log.h"
#include "app/Sessions.h"
#include "art/Logo.h"
#include "art/RecordArt.h"
#include "engine/SourceLoader.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/GraphicalDisplay.h"
#include "platform/KnownFolders.h"
#include "platform/Launcher.h"
#include "platform/ProgramStart.h"
#include "platform/TreeCopy.h"
#include "platform/UnfinishedWorkers.h"
#include "platform/WindowOwner.h"
#include "ui/look/Palette.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace qv
{
juce::File settingsMoveRecord (const juce::File& newFolder)
{
    return newFolder.getSiblingFile ("." + newFolder.getFileName() + "-settings-move");
}

namespace
{
/** Why nothing could be moved to folder where copyTreeWhole or copyTreeInto found something at
    its place; empty for a folder (another start's move). */
juce::String standingInTheWay (const juce::File& folder)
{
    struct stat info {};
    const auto path = folder.getFullPathName().toStdString();
    if (::lstat (path.c_str(), &info) != 0)
        return {};
    if (S_ISLNK (info.st_mode) && ::stat (path.c_str(), &info) != 0)
        return "a link that leads nowhere stands at its place";
    return S_ISDIR (info.st_mode) ? juce::String() : "something other than a folder stands at its place";
}
} // namespace

SettingsMigration migrateSettingsFolder (const juce::File& oldFolder, const juce::File& newFolder, const platform::ShouldStop& shouldStop)
{
    SettingsMigration migration;

    // What a start killed while it copied left beside the new folder goes, whether or not the
    // move runs now (another start may have made the new folder since).
    platform::clearCopyLeftovers (newFolder.getParentDirectory());

    // A failed move is done again while its record stands, into whatever the sessions since made;
    // with nothing left to move, the record goes.
    const auto record = settingsMoveRecord (newFolder);
    const bool unfinished = record.existsAsFile();
    if (! oldFolder.isDirectory())
    {
        if (unfinished)
            record.deleteFile();
        return migration;
    }
    if (newFolder.exists() && ! unfinished)
        return migration;

    // The old folder's logs and autosaves stay with it, and so do its sessions' lock files: a
    // lock means something only beside its session's autosave, and one moved in would take the
    // place of a running instance's lock, or be taken for a crashed session of the new folder.
    platform::TreeCopyRules rules;
    rules.topName = [] (const std::string& name) -> std::string
    {
        if (name == "Logs" || name == "Autosave" || sessionSlotOfLockName (platform::pathText (name)) != 0)
            return {};
        return name == "QVTornadisk.settings" ? "Tornadisk.settings" : name;
    };
    rules.shouldStop = shouldStop;
    const auto notCopied = [] (const juce::String& original, const juce::String& copy, const juce::String& why)
    {
        return "Settings migration: " + original + " was not copied to " + copy + ": " + why;
    };
    rules.leftOut = [&migration, &notCopied] (const platform::LeftOutOfCopy& left)
    {
        migration.warnings.add (notCopied (left.original, left.copy, left.reason));
    };

    const auto copied = unfinished ? platform::copyTreeInto (oldFolder, newFolder, rules)
                                   : platform::copyTreeWhole (oldFolder, newFolder, rules);
    migration.stopped = copied.end == platform::TreeCopyEnd::stopped;
    const auto why = copied.end == platform::TreeCopyEnd::failed         ? copied.reason
                   : copied.end == platform::TreeCopyEnd::targetExists ? standingInTheWay (newFolder)
                                                                         : juce::String();
    if (why.isNotEmpty())
        migration.failures.add (notCopied (oldFolder.getFullPathName(), newFolder.getFullPathName(), why));

    // The record goes only once the move is done, and is made before anything (the log) can make
    // the new folder after a move that failed.
    if (unfinished && copied.end == platform::TreeCopyEnd::copied && ::unlink (record.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
        migration.failures.add ("Settings migration: " + record.getFullPathName() + " could not be removed: "
                                + platform::writeErrorText (errno) + "; every start moves " + oldFolder.getFullPathName()
                                + " again until it is");
    if (! unfinished && why.isNotEmpty())
        if (const auto written = platform::replaceFileAtomically (record, juce::String(), platform::newFileMode, platform::TargetLink::refused); ! written)
            migration.failures.add ("Settings migration: " + record.getFullPathName() + " could not be written: "
                                    + platform::writeErrorText (written) + "; without it, no later start moves "
                                    + oldFolder.getFullPathName() + " again");
    return migration;
}

SettingsMigration migrateSettingsFolder (const platform::ShouldStop& shouldStop)
{
    return migrateSettingsFolder (platform::userConfigFolder().getChildFile ("orvek").getChildFile ("QVTornadisk"),
                                  AppController::appDataFolder(), shouldStop);
}

bool writePngFile (const juce::File& file, const juce::Image& image)
{
    if (image.isNull())
        return false;

    juce::MemoryOutputStream png;
    return juce::PNGImageFormat().writeImageToStream (image, png)
        && platform::replaceFileAtomically (file, png.getData(), png.getDataSize(), platform::newFileMode, platform::TargetLink::refused);
}

juce::String unwrittenFileReason (const juce::File& file, int error)
{
    // What stands in the write's way is its reason first; else what the write failed with.
    const auto refusal = platform::writeRefusal (file, platform::TargetLink::refused);
    return "could not be written: " + platform::writeErrorText (refusal != 0 ? refusal : error) + ".";
}

int imageCommandSize (const juce::String& text, int lo, int hi)
{
    const auto value = leadingDecimal (text);
    return value > 0 ? (int) juce::jlimit<juce::int64> (lo, hi, value) : 1024;
}

std::optional<int> runImageCommand (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    const auto commandAt = [&arguments] (const char* name)
    {
        const auto index = arguments.indexOf (name);
        return index >= 0 && index + 1 < arguments.size() ? index : -1;
    };

    // Writes one image; a failure is said on the standard error, as the snapshot runner does.
    const auto write = [] (const char* failed, const juce::File& file, const juce::Image& image)
    {
        errno = 0;
        if (writePngFile (file, image))
            return true;

        const auto error = errno;
        const auto text = file.getFullPathName() + " " + unwrittenFileReason (file, error);
        std::fprintf (stderr, "%s %s\n", failed, text.toRawUTF8());
        std::fflush (stderr);
        return false;
    };

    if (const auto i = commandAt ("--make-icon"); i >= 0)
    {
        const auto file = platform::fileAtPath (workingFolder, arguments[i + 1].unquoted());
        const auto size = imageCommandSize (arguments[i + 2], 16, 4096);
        return write ("Icon failed:", file, renderLogoImage (size)) ? 0 : 1;
    }

    if (const auto i = commandAt ("--make-record"); i >= 0)
    {
        const auto file = platform::fileAtPath (workingFolder, arguments[i + 1].unquoted());
        const auto size = imageCommandSize (arguments[i + 2], 64, 4096);
        const RecordLook look { 0, 0 };
        if (! write ("Record failed:", file, renderRecordImage (size, 1.0f, 0, look, {})))
            return 1;
        const auto sheen = platform::childFile (file.getParentDirectory(), file.getFileNameWithoutExtension() + "-sheen.png");
        return write ("Record failed:", sheen, renderSheenImage (size, look)) ? 0 : 1;
    }

    return std::nullopt;
}

std::optional<juce::File> fileToOpen (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    for (const auto& argument : arguments)
    {
        const auto text = argument.unquoted();
        if (text.isEmpty())
            continue;

        const auto file = platform::fileAtPath (workingFolder, text);
        if (! file.existsAsFile())
            continue;

        if (isProjectFileName (file.getFullPathName()) || SourceLoader::canLoad (file.getFullPathName()))
            return file;
    }
    return std::nullopt;
}

int sessionToRestore (const juce::StringArray& arguments)
{
    const auto index = arguments.indexOf (restoreSessionArgument);
    return index >= 0 && index + 1 < arguments.size() ? sessionSlotOfText (arguments[index + 1]) : 0;
}

juce::String openSessionInNewInstance (int slot, const platform::HeldLockFile& lock)
{
    platform::LaunchOptions options;
    options.handedDescriptor = lock.descriptor();
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto launched = platform::launchProgram (program.getFullPathName(), { restoreSessionArgument, juce::String (slot) }, options);
    return launched.started ? juce::String() : launched.error;
}

void endSession (int exitCode, int waitMs, const std::function<void (int)>& endProcess)
{
    const bool joined = platform::joinUnfinishedWorkers (waitMs);

    if (! joined)
        writeLog (LogLevel::warning, "Still running at the end: " + platform::unfinishedWorkers().joinIntoString (", ")
                                         + "; the program ends without waiting for it");

    writeLog (LogLevel::info, "Session ended");
    logger().reset();

    if (! joined)
        endProcess (exitCode);
}

void endProcessNow (int exitCode)
{
    std::fflush (nullptr);
    std::_Exit (exitCode);
}

juce::Point<int> initialWindowSize (int userWidth, int userHeight) noexcept
{
    return { std::max (minimumWindowWidth, std::min (1600, userWidth - 40)),
             std::max (minimumWindowHeight, std::min (980, userHeight - 40)) };
}

//==============================================================================
MainWindow::MainWindow (std::unique_ptr<MainComponent> content)
    : juce::DocumentWindow (brand::productName, Palette::window, juce::DocumentWindow::allButtons, false)
{
    // Put on the desktop once set up: with a native title bar, JUCE makes a new window for each
    // change of the title bar or the resizing.
    setUsingNativeTitleBar (true);
    setContentOwned (content.release(), true);
    setResizable (true, true);
    applyWindowLimits (*this);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (1640, 1020);
    const auto size = initialWindowSize (area.getWidth(), area.getHeight());
    centreWithSize (size.x, size.y);
    // The keys belong to the main component from the start: a window that wants the focus
    // itself would keep it until the first click.
    setWantsKeyboardFocus (false);

    addToDesktop();
    setVisible (true);
}

MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

//==============================================================================
void applyStoredInterfaceScale (AppController& controller)
{
    auto& desktop = juce::Desktop::getInstance();
    const auto wanted = controller.uiScale();
    auto scale = wanted;
    if (const auto* display = desktop.getDisplays().getPrimaryDisplay())
    {
        const auto screen = screenAtFullSize (*display);
        scale = fittingInterfaceScale (wanted, screen);
        if (! juce::approximatelyEqual (scale, wanted))
        {
            const auto text = interfaceSizeFallbackText (wanted, scale, screen);
            writeLog (LogLevel::warning, text);
            controller.setStatus (StatusKind::Info, text);
        }
    }
    desktop.setGlobalScaleFactor (scale);
}

//==============================================================================
TornadiskApplication::~TornadiskApplication()
{
    snapshotRunner.reset();
    mainWindow.reset();
    controller.reset();
}

void TornadiskApplication::initialise (const juce::String&)
{
    // A file-size limit makes a write fail (and be reported), never end the program part-way.
    platform::ignoreFileSizeLimitSignal();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    const auto decoded = platform::programArguments();
    if (! decoded.ok())
    {
        setApplicationReturnValue (1);
        const auto headless = decoded.arguments.contains ("--snapshot") || decoded.arguments.contains ("--export")
                           || decoded.arguments.contains ("--make-icon") || decoded.arguments.contains ("--make-record");
        platform::sayArgumentsRefused (decoded, getApplicationName(), ! headless, [] { quit(); });
        return;
    }

    const auto& arguments = decoded.arguments;
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();

    if (const auto exitCode = runImageCommand (arguments, workingFolder))
    {
        setApplicationReturnValue (*exitCode);
        quit();
        return;
    }

    if (arguments.contains ("--snapshot") || arguments.contains ("--export"))
    {
        snapshotRunner = std::make_unique<SnapshotRunner> (arguments, [this] (int exitCode)
        {
            setApplicationReturnValue (exitCode);
            quit();
        });
        return;
    }

    // Without a display the window could never show: say so instead of running unseen.
    if (! platform::graphicalDisplayOrSay (getApplicationName()))
    {
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // Asked to end by the system (a logout, kill, a closed terminal): the same quit as Ctrl+C in
    // the terminal, on the message thread. Further signals while it shuts down change nothing, as
    // a logout sends SIGHUP right after SIGTERM.
    quitSignals = std::make_unique<platform::QuitSignals> ([] { quit(); });

    // The move runs before the log, which lives in the new folder: a log started first would
    // make that folder, and the move would never run. A quit asked while it copies ends the
    // program at once, without a window or a log: the next start copies anew.
    const auto migration = migrateSettingsFolder ([] { return platform::QuitSignals::quitAsked(); });
    if (migration.stopped)
    {
        quit();
        return;
    }
    // A move that failed as a whole is said on the standard error too (where writeLog writes
    // before the log is started): the log may lie on the disk that failed it.
    for (const auto& failure : migration.failures)
        writeLog (LogLevel::warning, failure);
    startLogging();
    for (const auto* lines : { &migration.warnings, &migration.failures })
        for (const auto& line : *lines)
            writeLog (LogLevel::warning, line);

    controller = std::make_unique<AppController>();
    controller->openSessionInNewInstance = openSessionInNewInstance;
    applyStoredInterfaceScale (*controller);
    controller->startDevices();

    // Started by another instance's Restore: the session it handed over is this one's to restore.
    const int handedSlot = sessionToRestore (arguments);
    if (handedSlot != 0)
        controller->takeHandedSession (handedSlot, platform::handedDescriptorNumber);

    mainWindow = std::make_unique<MainWindow> (std::make_unique<MainComponent> (*controller, controller.get(), true));

    if (handedSlot != 0)
        return;
    if (const auto file = fileToOpen (arguments, workingFolder))
    {
        if (isProjectFileName (file->getFullPathName()))
            controller->openProject (*file);
        else
            controller->loadFile (*file, 0);
    }
}

void TornadiskApplication::shutdown()
{
    // Every window goes before what it shows and uses: the windows the framework holds modal
    // (the AUDIO and MIDI windows, message boxes, call-out boxes, menus) before the main window
    // that owns them, the main window before the controller.
    platform::closeModalWindows();
    mainWindow.reset();
    controller.reset();
    snapshotRunner.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    endSession (getApplicationReturnValue(), unfinishedWorkerWaitMs, [] (int exitCode) { endProcessNow (exitCode); });
}
} // namespace qv
