#pragma once

#include "art/Brand.h"
#include "platform/KeyStore.h"
#include "platform/Payload.h"

#include <juce_core/juce_core.h>

#include <set>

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

    /** An uninstall removed every file and the manifest, then was stopped before it was done:
        nothing of the installation's is left in the program folder, and createdFolders are the
        folders its record in the product key names, which it had still to remove. Read only
        while nothing is at the manifest's name, nor at any name of the installer's own files, in
        the program folder: the record vouches for nothing else. */
    bool uninstallStopped = false;
};

/** True when both describe one installation: installed or not, where, which version with which
    options, files and folders, and in which state. */
bool sameInstallation (const InstallState& a, const InstallState& b);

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
        folders the installation made, of the given version (this installer's when empty); true
        on success. With partlyUninstalled, the files are what an uninstall could not remove
        (possibly none). */
    bool writeManifest (const InstallOptions& options, const juce::StringArray& files,
                        const juce::Array<juce::File>& createdFolders, bool partlyUninstalled = false,
                        const juce::String& version = {}) const;

    /** The registration's values: the product key and the uninstall entry of an installation of
        the given version in programFolder, written in one change. */
    std::vector<platform::KeyStore::Entry> registrationEntries (const juce::File& programFolder, juce::int64 totalBytes,
                                                                const juce::String& version) const;

    /** Deletes the product key (with the record of work under way) and the uninstall entry in one
        change; false when either stays. */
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
        shortcut's name is never written through, and says so), empty on success. When now is
        given, it gets the options as the shortcuts now are: the desktop shortcut, which the user
        chooses to have, is left out when it was asked for and could not be written (the menu
        entries are the installation's own: one that cannot be written stays an error). */
    juce::String createShortcuts (const InstallOptions& options, InstallOptions* now = nullptr) const;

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
    // key store), that holds a folder where an installed file goes, or that holds a file bearing
    // an installed name that is not the installation's there (listed in its manifest, or written
    // by a run that was stopped, as its record tells: never judged by what the file holds), is
    // refused before anything is made. An install or move that fails before its registration
    // is written takes back the files and folders it made, and its log line says what is left.
    // Move and uninstall refuse an installation whose manifest cannot be read (and whose folder
    // holds more than the manifest) with a text that asks for a repair, which writes the
    // manifest again. A move to a folder that is the program folder (through a link, say) moves
    // nothing, but makes the file type and the shortcuts for it again (a move whose entry could not
    // be written, run again), and logs so or fails with each it could not make; a move
    // removes an old file only once its copy is a separate file with the same contents, and keeps
    // the installed version. An update that cannot remove a file or an emptied folder only the old
    // version had fails with it, and keeps it listed (a folder: recorded) for the next run. The
    // steps that follow the files (the registration, the file type, the shortcuts) all run, and
    // an install or a move that fails says each step that failed, in turn: a desktop shortcut it
    // leaves out is said with what else failed.
    //
    // Every change is recorded in the product key before it is made (a record that cannot be
    // written stops the work it was to record), and a record ends only once its work is done. A
    // record is honoured only for what this installer can have made: anything else it names is
    // kept, and named in the log. An install records the folders it makes, then the files it writes where
    // nothing was, and ends its record with the registration, in one change. A move records where
    // from, where to, the folders it makes, those of the installation it moves and the copies it
    // makes where nothing was, before its first copy, and moves the registration in one change
    // with its record, once every copy and the new manifest are in place, before anything old
    // goes. An uninstall records the folders left to remove before the manifest goes, and ends
    // with the registration and its record in one change. A run first ends what a stopped run
    // left: a move stopped before the registration moved is taken back (its recorded copies and
    // folders go), one stopped after it is finished (the old installation's files go once their
    // copies are whole, made again when changed or removed since, and the file type and the
    // shortcuts are made for the new folder); an install
    // stopped part-way is taken back (its recorded files and folders go), unless the run installs
    // into the same folder, which takes them over. What cannot be taken back or finished stays in
    // its record: install and move are then refused with what is left, and an uninstall goes on
    // but keeps the registration. An uninstall that cannot remove everything (a file, a folder,
    // a shortcut, the file type, what a stopped run left) keeps the registration and a manifest
    // of what is left, so that it can be run again; it clears the key store of what writes killed
    // part-way left there, also when nothing is installed.
    juce::String install (const InstallOptions& options, const InstallState& previous, const ProgressCallback& progress);
    juce::String move (const InstallState& state, const juce::File& newFolder, const ProgressCallback& progress);
    juce::String reset (bool settings, bool updateReminders);
    juce::String uninstall (const InstallState& state, bool removeUserData, const ProgressCallback& progress);

    /** True when the main program in folder exists and cannot be opened for writing. */
    bool isRunning (const juce::File& folder) const;

    /** Makes the shortcuts of an installation of the given version in options.dir, with its
        files and folders (createShortcuts); a desktop shortcut that cannot be written is left out
        of its manifest, written again, so that the next run need not fail for it. The error text,
        which ends with withoutDesktop (" orvek Tornadisk is installed without the desktop
        shortcut.") only once its manifest says so; empty on success. */
    juce::String makeShortcuts (const InstallOptions& options, const juce::StringArray& files, const juce::Array<juce::File>& folders,
                                const juce::String& version, const juce::String& withoutDesktop) const;

private:
    juce::File runningInstaller() const;
    bool refreshFileTypeProjection() const;

    /** Work under way: recorded in the product key before it changes anything, so that a run
        stopped at any point leaves it known to the next, which takes it back or finishes it. One
        record at a time: a run ends what a stopped run left before it records its own work. The
        stored record is only read through workUnderWay, which honours of it only what this
        installer can have made (see there), and written through recordWork; it ends only through
        endWork, in one change with what ends the work. */
    struct WorkRecord
    {
        enum class Kind { none, install, move, uninstall };
        Kind kind = Kind::none;

        juce::File from;                      // move: the program folder moved; uninstall: the one removed
        juce::File to;                        // install: the program folder; move: the new one
        juce::Array<juce::File> foldersMade;  // the folders the work makes for to
        juce::Array<juce::File> oldFolders;   // the folders the installation in from made, which go with it
        juce::StringArray files;              // what it writes in to where nothing was (a move's copies), relative to to
        bool registrationMoved = false;       // a move: written in the change that moves the registration

        /** As read: what the stored record named that this installer cannot have made, each a
            line for the log; none of it is part of the record any more. */
        juce::StringArray refused;

        bool isEmpty() const { return files.isEmpty() && foldersMade.isEmpty() && oldFolders.isEmpty(); }
    };

    /** The record of work under way, of which only what this installer can have made is
        honoured: a record whose program folders (to, and from of a move or an uninstall) are not
        folders install would accept (absolute, nameable by a shortcut, no folder the installer
        manages, neither the user's home folder nor one above it; a move's two folders apart) is
        honoured for nothing; of the others, the files that are the names of this installer's
        payload, its manifest and its own copy, or that the registered installation lists
        (listed), and the folders an installation in its folder can have made (ownRecordedFolders,
        never the home folder or one above it). What is not honoured is named in refused. A
        record of a kind none when there is none, or none is honoured. */
    WorkRecord workUnderWay (const juce::StringArray& listed) const;

    /** Writes the record, with the values given in the same change (a move's registration); an
        install's record that names nothing ends it (endWork). False when the key store cannot be written: the work it
        was to record must not be done. */
    bool recordWork (const WorkRecord& record, std::vector<platform::KeyStore::Entry> with = {}) const;

    /** Ends the record of work under way, in one change with what ends the work (the
        registration written or removed). With nothing registered and nothing else changed, the
        product key goes with it. False when the key store cannot be written: the record stays. */
    bool endWork (platform::KeyStore::Change with = {}) const;

    /** The names a record may give the files it writes (workUnderWay). A sorted set: a manifest
        or a record may list thousands of names, each looked up here. */
    std::set<juce::String> ownNames (const juce::StringArray& listed) const;

    /** Ends the record and logs its ending, when it holds nothing honoured but refused what it
        named (workUnderWay). False when the record could not be ended. */
    bool dropRefused (const WorkRecord& record);

    /** How taking back what a run made ended: how many of its files were found there, and which
        files and folders are left. */
    struct TakenBack
    {
        int found = 0;
        juce::StringArray left;
        juce::Array<juce::File> foldersLeft;
        bool recorded = true;  // false when the record of what is left could not be written
    };

    /** Ends what an install stopped part-way left, as its record tells: an install into the same
        folder (installingInto) takes it over; otherwise what the installation registered there
        lists is its own, and the rest is taken back. The folders it names that are not made, or
        that hold anything the install did not write, are no longer its own. What cannot be taken
        back stays in the record, and is the error text; empty when nothing is left. */
    juce::String endStoppedInstall (const InstallState& state, const juce::File& installingInto);

    /** Takes back the files an install's record names that are there (a file that was there
        before stays: it is not in the record) and the folders it names that hold nothing else,
        and keeps what is left in the record (ending it when nothing is). */
    TakenBack takeBackInstall (const WorkRecord& record);

    /** True when a move's record is one of a move of this installation: before the registration
        moved, from is the registered program folder, after it to is. */
    bool isMoveOf (const WorkRecord& record, const InstallState& state) const;

    /** Ends a move stopped part-way, as its record tells (taken back before the registration
        moved, finished after); a record that is not of this installation's move is dropped.
        uninstalling: the installation is about to go, so the old files go whether or not their
        copies are whole, and no file type or shortcut is made. What cannot be taken back or
        finished stays in the record, and is the error text; empty when nothing is left. */
    juce::String endStoppedMove (const InstallState& state, bool uninstalling);

    /** Takes back the copies a move recorded and the folders it made (the copies only: a file
        that was there stays), and ends the record, or keeps what is left in it. */
    TakenBack takeBackMove (const WorkRecord& record);

    /** The end of a move whose registration names the new folder: removes the old installation's
        files (those its manifest there lists that bear the installer's own names, or those the
        installation lists: ownNames) that have their copies, then its manifest once none
        is left, and the old folders that are empty then; makes the file type and the shortcuts
        for the new folder unless uninstalling; ends the record once nothing old is left. The
        error of each step that failed (EveryError): what is left first, then what was kept,
        then the file type and the shortcuts that could not be made; else empty. */
    juce::String finishMove (const WorkRecord& record, const InstallState& state, bool uninstalling);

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

/** The error texts of several steps that all run, each step that failed said in turn: an
    operation whose later step leaves something out (a desktop shortcut that cannot be made)
    says that too, not only its first failure. The same text is said once. */
struct EveryError
{
    juce::String text;

    void add (const juce::String& error)
    {
        if (error.isEmpty() || said.contains (error))
            return;
        said.add (error);
        text = said.joinIntoString (" ");
    }

private:
    juce::StringArray said;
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

/** A payload entry's name as the path it is installed at below the program folder (below "App/"),
    or empty for an entry that is not installed. */
juce::String installedPathOf (const juce::ZipFile::ZipEntry& entry);

} // namespace qv::setup
