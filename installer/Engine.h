#pragma once

#include "art/Brand.h"
#include "platform/KeyStore.h"
#include "platform/Payload.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace qv::setup
{

/** The fixed names of an installation. */
namespace names
{
    inline constexpr const char* product = brand::productName;
    inline constexpr const char* program = brand::productName;            // the main program's executable
    inline constexpr const char* setupCopy = "orvek Tornadisk Setup";     // the installer's copy of itself
    inline constexpr const char* manifest = "install.xml";
    inline constexpr const char* maker = "orvek";
    inline constexpr const char* productFolder = "Tornadisk";
    inline constexpr const char* startMenuFolder = "orvek Tornadisk";
    inline constexpr const char* progId = "orvek.Tornadisk.Project";
    inline constexpr const char* extension = ".tornadisk";
    inline constexpr const char* mimeType = "application/x-orvek-tornadisk";
    inline constexpr const char* mimePackage = "orvek-tornadisk";
    inline constexpr const char* publisher = "orvek.";
    inline constexpr const char* productPage = brand::productPage;
    inline constexpr const char* supportLink = brand::supportLink;
} // namespace names

/** The text install, move and uninstall return while the main program runs. */
extern const juce::String runningMessage;

/** The text an operation is refused with while another run of the installer holds the
    installation's record (RunLock). */
extern const juce::String alreadyRunningMessage;

/** The choices of an installation. */
struct InstallOptions
{
    juce::File dir;          // the program folder
    bool startMenu = true;   // the menu folder with its shortcuts
    bool desktop = false;    // the desktop shortcut
    bool fileType = true;    // the ".tornadisk" project file type
};

/** What is installed. */
struct InstallState
{
    bool installed = false;
    juce::String version;
    InstallOptions options;
    juce::StringArray files;  // paths relative to the program folder, forward slashes, manifest order

    /** The folders the installation made, which uninstall and move remove again when they are
        empty: the program folder and the folders above it that did not exist before (the
        program folder and the one above it whenever the program folder is the default one,
        whose names are the installer's), and the folders inside it that did not exist before. */
    juce::Array<juce::File> createdFolders;

    /** Installed, but "install.xml" could not be read (missing, damaged, too large, not a
        regular file, or not a list of an installation's files): which files are installed is
        not known. */
    bool manifestUnreadable = false;

    /** An uninstall could not remove everything: files lists what it left, and the installation
        stays registered until an uninstall removes the rest (or a repair makes it whole). */
    bool partlyUninstalled = false;
};

/** Progress of an operation: the fraction done (0..1) and the item worked on. May be empty. */
using ProgressCallback = std::function<void (float, const juce::String&)>;

/**
    The installer's engine: where things go, the install manifest, the registration in the
    key store, the file type, the shortcuts and the install operations.

    Every location and key has a test variant: with a testRoot, folders lie below it, the key
    store is "<testRoot>/KeyStore" with the keys below a per-user test key, and no desktop
    database is refreshed.

    Not copied; one operation at a time, on the thread that calls it.
*/
class Engine
{
public:
    Engine() = default;
    explicit Engine (juce::File root) : testRoot (std::move (root)) {}

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    juce::StringArray log;
    juce::File testRoot;

    /** The running installer's own executable, copied into the program folder and carrying the
        payload; the current executable unless set. */
    juce::File installerFile;

    /** When set, the payload is this zip file instead of the archive appended to installerFile. */
    juce::File payloadZip;

    // Locations. A folder that cannot be named is the empty file.
    InstallOptions defaultOptions() const;
    juce::File appDataFolder() const;
    juce::File localAppDataFolder() const;
    juce::File startMenuFolder() const;
    juce::File desktopFolder() const;
    juce::File sharedDataFolder() const;   // where the file type's MIME package and desktop entry go

    // Key paths ("...\" names the key's default value).
    juce::String productKey() const;
    juce::String uninstallKey() const;
    juce::String classesRoot() const;

    platform::KeyStore keyStore() const;

    /** The payload: payloadZip when set, else the archive appended to the installer; nullptr
        when there is none. */
    std::unique_ptr<platform::Payload> openPayload() const;

    /** The current installation. An "install.xml" that is missing, not a regular file of at
        most 1 MiB (a link, a FIFO), whose text the checks of platform/SafeDocument.h refuse, or
        that does not list the files of an installation (another root element, no File element
        where an uninstall did not leave it so), reads as unreadable: installed, with the initial
        options, no file list and manifestUnreadable set.

        The made folders come from the manifest's record, of which only the program folder,
        folders above it (never "/") each recorded with every folder between it and the program
        folder, and folders inside it reached without a symbolic link are taken. A manifest
        without the record (written by an earlier version, or damaged) is read conservatively:
        the folders inside the program folder that hold listed files were made by it, and the
        program folder and the folder above it only when the program folder is the default one
        (a folder of the installer's own name); a folder the user chose may have been the user's
        and is never removed. */
    InstallState readState() const;

    /** Writes "install.xml" into the options' folder, with the files and the record of the
        folders the installation made; true on success. With partlyUninstalled, the files are
        what an uninstall could not remove (possibly none). */
    bool writeManifest (const InstallOptions& options, const juce::StringArray& files,
                        const juce::Array<juce::File>& createdFolders, bool partlyUninstalled = false) const;

    /** Writes the product key and the uninstall entry in one change; false when the key store
        cannot be written. */
    bool writeRegistration (const juce::File& programFolder, juce::int64 totalBytes) const;

    /** Deletes the product key and the uninstall entry; false when either stays. */
    bool removeRegistration() const;

    /** Writes the file type's class keys and projects them for the desktop; false when the keys
        or their projection cannot be written. */
    bool registerFileType (const juce::File& programFolder) const;

    /** Deletes the file type's class keys (the extension's only while it names our ProgID) and
        projects the change; false when a key or a projected file stays. */
    bool unregisterFileType() const;

    /** Makes the shortcuts the options ask for and removes the installer's others (never
        another file in the menu folder). Every shortcut is tried;
        the error text of the first that could not be written or removed (a symbolic link at a
        shortcut's name is never written through, and says so), empty on success. */
    juce::String createShortcuts (const InstallOptions& options) const;

    /** Removes the installer's entries in the menu folder (the folder too once nothing else is
        in it: a user's files there stay) and the desktop shortcut; the error text of the first
        that stays, empty on success. */
    juce::String removeShortcuts() const;

    // The operations; each returns an error text, empty on success. An operation refused before
    // it changed anything logs nothing; every other ends its log with one line: what it did, or,
    // when it failed, "<operation> failed (<what was done>): <the error>".
    //
    // A program folder whose path holds a control character (which no shortcut can name), that
    // is, holds or lies inside a folder the installer manages (the menu folder, the desktop, the
    // key store), or that holds a file bearing an installed name that is not the installation's
    // there (listed in its manifest), is refused before anything is made. An install or move that fails before its manifest is
    // written takes back the files and folders it made, and its log line says what is left.
    // Move and uninstall refuse an installation whose manifest cannot be read (and whose folder
    // holds more than the manifest) with a text that asks for a repair, which writes the
    // manifest again. A move to a folder that is the program folder (through a link, say) does
    // nothing and logs so; a move removes an old file only once its copy is a separate file with
    // the same contents.
    //
    // A move is recorded in the product key before its first copy (where from, where to, the
    // folders it makes and those of the installation it moves), and moves the registration in
    // one change once every copy and the new manifest are in place, before anything old goes.
    // Install, move and uninstall first end a move that was stopped part-way: one stopped before
    // the registration moved is taken back (its copies and folders go), one stopped after it is
    // finished (the old files that have their copies go, and the file type and the shortcuts are
    // made for the new folder). An uninstall that cannot remove everything keeps the registration
    // and a manifest of what is left, so that it can be run again; it clears the key store of
    // what writes killed part-way left there, also when nothing is installed.
    juce::String install (const InstallOptions& options, const InstallState& previous, const ProgressCallback& progress);
    juce::String move (const InstallState& state, const juce::File& newFolder, const ProgressCallback& progress);
    juce::String reset (bool settings, bool updateReminders);
    juce::String uninstall (const InstallState& state, bool removeUserData, const ProgressCallback& progress);

    /** True when the main program in folder exists and cannot be opened for writing. */
    bool isRunning (const juce::File& folder) const;

private:
    juce::File runningInstaller() const;
    bool refreshFileTypeProjection() const;

    /** The folders an install into programFolder is about to make, kept in the product key
        before the first is made, so that an install killed part-way leaves them known to the
        next install into the same folder, which takes the ones that fit that folder. */
    juce::Array<juce::File> foldersBeingMade (const juce::File& programFolder) const;
    void recordFoldersBeingMade (const juce::Array<juce::File>& folders) const;
    void forgetFoldersBeingMade() const;

    /** A move under way, as recorded in the product key before its first copy. */
    struct MoveRecord
    {
        juce::File from, to;
        juce::Array<juce::File> foldersMade;  // the folders the move makes for the new folder
        juce::Array<juce::File> oldFolders;   // the folders the moved installation had made
    };

    std::optional<MoveRecord> moveUnderWay() const;
    bool recordMove (const MoveRecord& record) const;
    void forgetMove() const;

    /** Ends a move stopped part-way, as the record and the registration tell (taken back before
        the registration moved, finished after); the error text, empty when it ended or there
        was none. state is the current installation's. */
    juce::String endStoppedMove (const InstallState& state);

    /** The end of a move whose registration names the new folder: removes the old files that
        have their copies, the old folders that are empty then, makes the file type and the
        shortcuts for the new folder and forgets the record. The first error, else empty. */
    juce::String finishMove (const MoveRecord& record, const InstallOptions& options, const juce::StringArray& files);

    /** Clears the key store's folders of the temporary files its writes killed part-way left. */
    void clearKeyStoreLeftovers() const;
};

/**
    One run's hold on the installation's record: an exclusive lock on "setup.lock" in the key
    store's private folder of the hive that holds the product key (opened without following a
    link, and only a regular file of the running user), taken when made and kept while it lives;
    the system drops it when the process ends, killed or not. Every operation runs under one and
    reads the installation only once it holds it, so two runs never work from what the other is
    changing. A run that finds it held is refused at once with alreadyRunningMessage.

    The lock belongs to the process that runs the operation: a run that only starts another (the
    elevated start, the temporary copy) never takes it, so it cannot lock that one out.
*/
class RunLock
{
public:
    explicit RunLock (const Engine& engine);
    ~RunLock();

    RunLock (const RunLock&) = delete;
    RunLock& operator= (const RunLock&) = delete;

    bool held() const noexcept { return fd >= 0; }

    /** Why the lock is not held (alreadyRunningMessage, or why it could not be made); empty
        while it is. */
    const juce::String& refusal() const noexcept { return why; }

private:
    int fd = -1;
    juce::String why;
};

/**
    While it lives, every line written to the framework's logger (the key store's warnings among
    them) is added to the engine's log, in order with the operation's own lines, instead of going
    to the standard error output; the logger set before is set again when it ends.

    Made and ended on the thread that runs the engine's operations, while no other thread writes
    to the framework's logger.
*/
class EngineLogCapture : private juce::Logger
{
public:
    explicit EngineLogCapture (Engine& engine);
    ~EngineLogCapture() override;

    EngineLogCapture (const EngineLogCapture&) = delete;
    EngineLogCapture& operator= (const EngineLogCapture&) = delete;

private:
    void logMessage (const juce::String& message) override;

    Engine& engine;
    juce::Logger* previous = nullptr;
};

/** The first error text of several steps that all run: an operation goes on past a step that
    failed and reports the first failure at its end. */
struct FirstError
{
    juce::String text;

    void add (const juce::String& error)
    {
        if (text.isEmpty())
            text = error;
    }
};

/** -1, 0 or 1: the versions compared part by part (parts split at ".", each read like atol). */
int compareVersions (const juce::String& a, const juce::String& b);

/** The text between two double quote characters, nothing escaped. */
juce::String quoted (const juce::String& text);

/** Starts a program with an argument list and does not wait for it; elevated, it is started
    through pkexec, which is waited for: false when it could not start or the user refused
    the authentication (pkexec's 126 and 127). */
bool runProgram (const juce::File& program, const juce::StringArray& parameters, bool elevated);

/** The closing log line of an operation that failed: "<operation> failed (<done>): <error>". */
juce::String failedLine (const juce::String& operation, const juce::String& done, const juce::String& error);

/** Of folder and its parents below stop (stop excluded), those that do not exist, innermost
    first: what creating folder will make. */
juce::Array<juce::File> missingFolders (const juce::File& folder, const juce::File& stop);

/** Of the program folder and the folders above it, those an installation there counts as its
    own: the ones that do not exist yet, and, when the program folder is the default one, whose
    names are the installer's, the program folder and the folder above it (never the system's
    folder above those). */
juce::Array<juce::File> ownProgramFolders (const juce::File& programFolder, const juce::File& defaultFolder);

/** Of the folders a record names, those an installation in programFolder can have made: the
    program folder; a folder above it (never "/") when every folder between the two is named
    too, as an installation makes the folders above its own from the top down; and a folder
    inside it reached without a symbolic link. */
juce::Array<juce::File> ownRecordedFolders (const juce::File& programFolder, const juce::StringArray& paths);

/** Why a file or folder could not be written, given the error number of the call that failed,
    as the end of a sentence that names it ("Could not write <file>" + this): ". Is the disk
    full?" for a full disk or quota; a name or path too long, a file too large, a read-only file
    system and a refused permission each said as such; any other error by the system's text;
    0 (nothing the system refused) as a plain ".". Any thread. */
juce::String whyNotWritten (int error);

/** Copies a regular file (not a link) to target through the programs' one atomic write
    (platform/Files.h), to become a file of the given mode: 0 when it is in place, else the errno
    of what failed (EINVAL when source is no regular file, EIO when it could not be read whole).
    Any thread. */
int copyFileAtomically (const juce::File& source, const juce::File& target, int mode);

/** Removes each of the folders that is empty once what writes killed part-way left in it is
    cleared (platform::removeReplacementLeftovers), the deepest first; a folder that holds
    anything else stays, and a link is never followed. Returns the folders the system refused to
    remove for another reason than what they hold (permission, a mount, a read-only file system).
    Any thread. */
juce::Array<juce::File> removeEmptyFolders (juce::Array<juce::File> folders);

/** The manifest ("install.xml") of the installation in programFolder, read through the one safe
    reading path: a regular file (no link on the way) within the size limit, whose root is the
    manifest's and which lists the installation's files (or is the list an uninstall that could
    not remove everything left, which may be empty); null for anything else. Any thread. */
std::unique_ptr<juce::XmlElement> readManifest (const juce::File& programFolder);

/** The paths a manifest lists, in its order. */
juce::StringArray manifestFiles (const juce::XmlElement& manifest);

} // namespace qv::setup
