#pragma once

#include "app/AppController.h"
#include "art/Version.h"
#include "art/Brand.h"
#include "platform/QuitSignals.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/views/MainComponent.h"
#include "ui/views/MainWindowLimits.h"
#include "ui/views/SnapshotRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace qv
{
/** What the move of the earlier product's settings folder did, for the start that ran it: whether
    a quit stopped it (nothing was moved, and the next start moves anew), and the lines the log
    is to hold once it is started (the log lives in the new folder, so the move runs first). */
struct SettingsMigration
{
    bool stopped = false;
    juce::StringArray warnings;  // every file, link or folder it left out or left as the new
                                 // folder has it, and why
    juce::StringArray failures;  // why the move failed as a whole, and a record of it that could
                                 // not be written: also for the standard error, as the log may
                                 // lie on the disk that failed it
};

/** Moves the earlier product's settings folder (orvek/QVTornadisk in the user's settings folder)
    to the application data folder: once, when only the old one exists, and again at every start
    while the record of a failed move stands. Message thread. */
SettingsMigration migrateSettingsFolder (const platform::ShouldStop& shouldStop);

/** The same between two given folders, as cp -a copies, made whole in one step
    (platform::copyTreeWhole): nothing when newFolder exists (and no record of a failed move
    stands) or oldFolder is no folder; otherwise every entry but "Logs", "Autosave" and the
    sessions' lock files (sessionSlotOfLockName: without their autosaves they mean nothing, and
    none ever takes the place of a running instance's lock) at the top, "QVTornadisk.settings"
    becoming "Tornadisk.settings", each file and folder with its original's mode, ACLs, user
    attributes and group (where it may not be given, granting its group no more than the
    original grants others), so what another user could not read stays unreadable to him; a
    link is copied as a link. The copy is made in a private temporary folder beside newFolder
    and renamed into place only when it is whole, never over a folder another start put there
    meanwhile; a temporary folder a killed start left is cleared first. What it leaves out is in
    the warnings; a shouldStop that answers true stops it, with nothing moved. oldFolder is never
    changed.

    A move that fails as a whole (a disk that is full or fails, a link at newFolder that leads
    nowhere) puts nothing in place and says why in the failures, and leaves a record beside
    newFolder (settingsMoveRecord) before anything else can make newFolder. While the record
    stands and oldFolder is a folder, every start moves again even though newFolder exists: the
    same whole copy, merged into newFolder only once it is whole (platform::copyTreeInto), so the
    old settings replace what the sessions since made at their names (written through a link the
    user keeps there, which stays a link) and everything else those made stays, and no folder is
    left open to more than it was; a link the user keeps into a place the move cannot write
    (another file system, a read-only or shared folder) is left as it is and said in the
    warnings, and the move ends all the same. The record goes once the move is done, or when
    oldFolder is gone. A start killed while it moves again leaves the record, and the next start
    moves again, whatever modes the folders have. */
SettingsMigration migrateSettingsFolder (const juce::File& oldFolder, const juce::File& newFolder,
                                         const platform::ShouldStop& shouldStop = {});

/** The record that the move to newFolder failed and is still to be done: an empty hidden file
    beside it, named after it (".Tornadisk-settings-move"), which names no folder. Pure. */
juce::File settingsMoveRecord (const juce::File& newFolder);

/** Writes image as PNG to file through a new file beside it renamed over the target
    (platform::replaceFileAtomically), so a failed write keeps what was there; only a regular
    file is replaced or a new one made, never a folder, link, FIFO or device. A new image gets
    what any new file gets (0666 less the umask, or the folder's default ACL); a replaced one
    keeps its own mode. False for a null image, a target that may not be replaced, a failing PNG
    writer or a failing write or rename. Any thread. */
bool writePngFile (const juce::File& file, const juce::Image& image);

/** Why writePngFile failed at file, as the end of a sentence that begins with its path: "could
    not be written: " + the programs' text of why (platform::writeErrorText) + ".": of what stands
    in the way (a folder, a link, a FIFO, device or socket), else of error (errno right after the
    failure). Any thread. */
juce::String unwrittenFileReason (const juce::File& file, int error);

/** The pixel size of an image command: the text's leading decimal number (read like C atol)
    clamped to lo..hi when above 0, else 1024. Pure. */
int imageCommandSize (const juce::String& text, int lo, int hi);

/** "--make-icon FILE [SIZE]" or "--make-record FILE [SIZE]" (the icon wins), files relative to
    workingFolder: writes the images and returns the exit code; nothing when neither command is
    given with a file. A failure prints "Icon failed: " or "Record failed: ", the file's full path
    and unwrittenFileReason on the standard error. Message thread. */
std::optional<int> runImageCommand (const juce::StringArray& arguments, const juce::File& workingFolder);

/** The file an interactive start opens: the first argument (relative to workingFolder) that is
    an existing file and a project or a loadable audio file; nothing when none is. */
std::optional<juce::File> fileToOpen (const juce::StringArray& arguments, const juce::File& workingFolder);

/** The arguments that start an instance to restore a crashed session another instance's Restore
    hands over: restoreSessionArgument, then the session's slot; its lock's hold arrives as the
    launcher's handed descriptor. */
inline constexpr const char* restoreSessionArgument = "--restore-session";

/** The slot restoreSessionArgument names among the arguments (sessionSlotOfText), 0 when it is
    not given or names none. Pure. */
int sessionToRestore (const juce::StringArray& arguments);

/** Starts this program's own executable with restoreSessionArgument and slot, handing it the
    hold of the session's lock, so that it restores that session in a window of its own (as
    AppController::openSessionInNewInstance asks). Empty once the program runs, else why not.
    Message thread. */
juce::String openSessionInNewInstance (int slot, const platform::HeldLockFile& lock);

/** The last step of the program's shutdown, once everything is saved: joins the threads whose
    owners could not stop them (platform::keepUnfinishedWorker), waiting up to waitMs for them.
    Then "Session ended" is logged and the log closed. When one is still running, a WARNING names
    it first, and endProcess is called with exitCode at the very end, so that the framework's
    shutdown never frees what that thread may still use. Message thread. */
void endSession (int exitCode, int waitMs, const std::function<void (int exitCode)>& endProcess);

/** Ends the process at once with exitCode, after flushing the standard streams, without running
    the framework's shutdown, static destructors or exit handlers. */
[[noreturn]] void endProcessNow (int exitCode);

/** Sets the interface scale the controller's settings hold, unless the main window's minimum
    would not fit the screen it opens on (the primary display) at it: then the largest size that
    fits (fittingInterfaceScale), said in the status and the log. The stored size stays, for a
    larger screen. Message thread, before the main window is made. */
void applyStoredInterfaceScale (AppController& controller);

/** The main window's first size for the display's user area of w × h. Pure. */
juce::Point<int> initialWindowSize (int userWidth, int userHeight) noexcept;

/** The main program's top-level window; it owns the main component. Message thread. */
class MainWindow : public juce::DocumentWindow
{
public:
    explicit MainWindow (std::unique_ptr<MainComponent> content);
    ~MainWindow() override;

    void closeButtonPressed() override;

private:
    MainWindowLimits limits { *this };
};

/** The application object of "orvek Tornadisk": an image command, the headless runner, or the
    interactive program with its window. Message thread. */
class TornadiskApplication : public juce::JUCEApplication
{
public:
    TornadiskApplication() = default;
    ~TornadiskApplication() override;

    const juce::String getApplicationName() override     { return brand::productName; }
    const juce::String getApplicationVersion() override  { return programVersion(); }
    bool moreThanOneInstanceAllowed() override            { return true; }

    void initialise (const juce::String& commandLine) override;
    /** Saves and closes everything, each window before what it shows and uses (the windows held
        modal, then the main window, then the controller), then ends through endSession. */
    void shutdown() override;

    /** How long the shutdown waits for threads still running after their owners have gone. */
    static constexpr int unfinishedWorkerWaitMs = 500;

private:
    std::unique_ptr<platform::QuitSignals> quitSignals;  // the last to go: signals during the shutdown change nothing
    QvLookAndFeel lookAndFeel;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<SnapshotRunner> snapshotRunner;
};
} // namespace qv
