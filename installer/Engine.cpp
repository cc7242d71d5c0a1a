#include "installer/Engine.h"

#include "art/Version.h"
#include "installer/SafePaths.h"
#include "platform/FileAssociation.h"
#include "platform/Files.h"
#include "platform/Launcher.h"
#include "platform/SafeDocument.h"
#include "platform/ShellLink.h"
#include "platform/SystemFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup
{
namespace
{
constexpr const char* testKeyBase = "HKEY_CURRENT_USER\\Software\\orvek\\SetupTest\\orvek Tornadisk\\";
constexpr const char* manifestRoot = "orvekInstall";
constexpr const char* partlyUninstalledAttribute = "partlyUninstalled";

/** A system folder joined with a relative path, or the empty file when the folder has no name. */
juce::File below (platform::SystemFolder which, const juce::String& relative)
{
    const auto base = platform::systemFolder (which);
    return base == juce::File() ? juce::File() : base.getChildFile (relative);
}

/** Attribute read as a boolean: true when its first non-blank character is 1, t, T, y or Y. */
bool readFlag (const juce::XmlElement& xml, const char* name, bool defaultValue)
{
    if (! xml.hasAttribute (name))
        return defaultValue;
    const auto text = xml.getStringAttribute (name).trimStart();
    return text.isNotEmpty() && juce::String ("1tTyY").containsChar (text[0]);
}

/** The key path without its trailing backslash, as a key name. */
juce::String keyOf (const juce::String& path)
{
    return path.trimCharactersAtEnd ("\\");
}

/** The folders an installation without the record is taken to have made: those inside the
    program folder that hold its listed files, and the program folder with the folder above it
    only when it is the default folder, whose names are the installer's. */
juce::Array<juce::File> foldersWithoutRecord (const juce::File& programFolder, const juce::StringArray& files,
                                              const juce::File& defaultFolder)
{
    auto folders = programFolder == defaultFolder ? ownProgramFolders (programFolder, defaultFolder) : juce::Array<juce::File>();

    std::set<juce::String> seen;
    for (const auto& path : files)
    {
        const auto file = childWithoutLinks (programFolder, path);
        if (file == juce::File())
            continue;
        for (auto folder = file.getParentDirectory(); folder.isAChildOf (programFolder); folder = folder.getParentDirectory())
            if (seen.insert (folder.getFullPathName()).second)
                folders.add (folder);
    }
    return folders;
}

/** Writes one shortcut; the error text when it cannot be written, else empty. */
juce::String makeLink (const juce::File& folder, const juce::String& name, const juce::File& target,
                       platform::LinkTarget kind, const juce::String& description)
{
    const auto link = folder.getChildFile (name + ".desktop");
    if (platform::createShellLink (link, target, kind, description))
        return {};
    return "Could not write the shortcut " + link.getFullPathName()
         + (link.isSymbolicLink() ? ": a symbolic link is in the way." : ".");
}

/** The error text of a shortcut (or folder of them) that could not be removed, else empty. */
juce::String unlessRemoved (bool removed, const juce::File& link)
{
    return removed ? juce::String() : "Could not remove the shortcut " + link.getFullPathName() + ".";
}

/** Removes a file or link at path, never what a link leads to: true when nothing is left there. */
bool unlinkEntry (const juce::File& file)
{
    return ::unlink (file.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;
}

/** The names of the entries the installer makes in the menu folder: the only ones it removes
    there. */
juce::StringArray menuEntryNames()
{
    return { juce::String (names::program) + ".desktop", "User Manual.desktop", "Repair or Uninstall.desktop" };
}

/** Removes from the menu folder the entries the installer makes that are not wanted (each a file
    or link, never what a link leads to; a folder of such a name is not the installer's and
    stays), and, when none is wanted, the menu folder once it is empty of all but what killed
    writes left there: a file of the user's there stays, and so does the folder. The error text of
    the first entry that stays, or of the emptied folder when the system refuses to remove it
    (permission, a read-only file system), else empty. */
juce::String removeMenuEntries (const juce::File& menu, const juce::StringArray& wanted)
{
    struct stat info {};
    if (::lstat (menu.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    if (! S_ISDIR (info.st_mode))
        return wanted.isEmpty() ? unlessRemoved (unlinkEntry (menu), menu) : juce::String();

    FirstError error;
    for (const auto& name : menuEntryNames())
    {
        const auto entry = platform::childFile (menu, name);
        struct stat entryInfo {};
        if (! wanted.contains (name) && ::lstat (entry.getFullPathName().toRawUTF8(), &entryInfo) == 0 && ! S_ISDIR (entryInfo.st_mode))
            error.add (unlessRemoved (unlinkEntry (entry), entry));
    }

    // Kept while anything else is in it; otherwise it is part of what is left while it stays.
    if (wanted.isEmpty() && ! removeEmptyFolders ({ menu }).isEmpty())
        error.add ("Could not remove " + menu.getFullPathName() + ".");
    return error.text;
}
} // namespace

// Locations ------------------------------------------------------------------------------

InstallOptions Engine::defaultOptions() const
{
    InstallOptions options;
    options.dir = testRoot != juce::File()
                    ? testRoot.getChildFile ("Program Files").getChildFile (names::maker).getChildFile (names::productFolder)
                    : below (platform::SystemFolder::programFiles, juce::String (names::maker) + "/" + names::productFolder);
    return options;
}

juce::File Engine::appDataFolder() const
{
    const auto relative = juce::String (names::maker) + "/" + names::productFolder;
    return testRoot != juce::File() ? testRoot.getChildFile ("AppData").getChildFile (relative)
                                    : below (platform::SystemFolder::applicationData, relative);
}

juce::File Engine::localAppDataFolder() const
{
    const auto relative = juce::String (names::maker) + "/" + names::productFolder;
    return testRoot != juce::File() ? testRoot.getChildFile ("LocalAppData").getChildFile (relative)
                                    : below (platform::SystemFolder::localApplicationData, relative);
}

juce::File Engine::startMenuFolder() const
{
    return testRoot != juce::File() ? testRoot.getChildFile ("Start Menu").getChildFile (names::startMenuFolder)
                                    : below (platform::SystemFolder::startMenu, names::startMenuFolder);
}

juce::File Engine::desktopFolder() const
{
    return testRoot != juce::File() ? testRoot.getChildFile ("Desktop")
                                    : platform::systemFolder (platform::SystemFolder::desktop);
}

juce::File Engine::sharedDataFolder() const
{
    return testRoot != juce::File() ? testRoot.getChildFile ("Share")
                                    : platform::systemFolder (platform::SystemFolder::sharedData);
}

juce::String Engine::productKey() const
{
    return testRoot != juce::File() ? juce::String (testKeyBase) + "Product\\"
                                    : juce::String ("HKEY_LOCAL_MACHINE\\Software\\orvek\\orvek Tornadisk\\");
}

juce::String Engine::uninstallKey() const
{
    return testRoot != juce::File() ? juce::String (testKeyBase) + "Uninstall\\"
                                    : juce::String ("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\orvek Tornadisk\\");
}

juce::String Engine::classesRoot() const
{
    return testRoot != juce::File() ? juce::String (testKeyBase) + "Classes\\"
                                    : juce::String ("HKEY_LOCAL_MACHINE\\Software\\Classes\\");
}

platform::KeyStore Engine::keyStore() const
{
    return testRoot != juce::File() ? platform::KeyStore::underTestRoot (testRoot) : platform::KeyStore::system();
}

juce::File Engine::runningInstaller() const
{
    return installerFile != juce::File() ? installerFile
                                         : juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

std::unique_ptr<platform::Payload> Engine::openPayload() const
{
    return payloadZip != juce::File() ? platform::Payload::openZip (payloadZip)
                                      : platform::Payload::openAppended (runningInstaller());
}

// The installation record ----------------------------------------------------------------

std::unique_ptr<juce::XmlElement> readManifest (const juce::File& programFolder)
{
    // Only a regular file of at most 1 MiB, not a link, its text checked and parsed from memory:
    // a FIFO in its place, a DOCTYPE naming other files or deep nesting reads as unreadable.
    const auto manifest = childWithoutLinks (programFolder, names::manifest);
    auto xml = manifest == juce::File() ? nullptr
                                        : platform::readXmlDocument (manifest, platform::documentBytesLimit).xml;

    // Another document in its place, or one that lists no file, is no list of this installation's
    // files: taken as one, an uninstall would remove nothing and a move take nothing along. Only
    // an uninstall that could not remove everything leaves a list that may be empty.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (manifestRoot))
        return nullptr;
    if (manifestFiles (*xml).isEmpty() && ! readFlag (*xml, partlyUninstalledAttribute, false))
        return nullptr;
    return xml;
}

juce::StringArray manifestFiles (const juce::XmlElement& manifest)
{
    juce::StringArray files;
    for (auto* child : manifest.getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("File"))
            files.add (child->getStringAttribute ("path"));
    return files;
}

InstallState Engine::readState() const
{
    InstallState state;
    const auto keys = keyStore();

    // Only an absolute path can name the program folder; anything else reads as not installed.
    const auto dir = keys.getValue (productKey() + "InstallDir");
    if (! dir.startsWithChar ('/'))
        return state;

    state.installed = true;
    state.version = keys.getValue (productKey() + "Version");
    state.options.dir = juce::File (dir);

    const auto xml = readManifest (state.options.dir);
    if (xml == nullptr)
    {
        state.manifestUnreadable = true;

        // An uninstall stopped once the manifest went has recorded the folders left to remove.
        // Its record vouches that nothing of the installation's is left: a folder that holds the
        // manifest or a file of the installer's name is not one it left.
        const auto stopped = workUnderWay ({});
        const auto names = ownNames ({});
        if (stopped.kind == WorkRecord::Kind::uninstall && stopped.from == state.options.dir
            && std::none_of (names.begin(), names.end(), [&state] (const juce::String& name)
                             {
                                 struct stat info {};
                                 return ::lstat ((state.options.dir.getFullPathName() + "/" + name).toRawUTF8(), &info) == 0;
                             }))
        {
            state.uninstallStopped = true;
            state.createdFolders = stopped.oldFolders;
            return state;
        }

        state.createdFolders = foldersWithoutRecord (state.options.dir, {}, defaultOptions().dir);
        return state;
    }

    if (xml->hasAttribute ("version"))
        state.version = xml->getStringAttribute ("version");

    state.options.startMenu = readFlag (*xml, "startMenu", true);
    state.options.desktop = readFlag (*xml, "desktop", false);
    state.options.fileType = readFlag (*xml, "fileType", true);
    state.partlyUninstalled = readFlag (*xml, partlyUninstalledAttribute, false);

    state.files = manifestFiles (*xml);

    const auto* record = xml->getChildByName ("Folders");
    if (record == nullptr)
    {
        state.createdFolders = foldersWithoutRecord (state.options.dir, state.files, defaultOptions().dir);
        return state;
    }

    juce::StringArray recorded;
    for (auto* child : record->getChildIterator())
        if (child->getTagName() == "Folder")
            recorded.add (child->getStringAttribute ("path"));
    state.createdFolders = ownRecordedFolders (state.options.dir, recorded);

    return state;
}

void Engine::clearKeyStoreLeftovers() const
{
    const auto keys = keyStore();
    for (const auto* hive : { "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER" })
        if (const auto file = keys.hiveFile (hive); file != juce::File())
            platform::removeReplacementLeftovers (file.getParentDirectory());
}

bool Engine::writeManifest (const InstallOptions& options, const juce::StringArray& files,
                            const juce::Array<juce::File>& createdFolders, bool partlyUninstalled,
                            const juce::String& version) const
{
    juce::XmlElement root (manifestRoot);
    root.setAttribute ("product", names::product);
    root.setAttribute ("version", version.isNotEmpty() ? version : programVersion());
    root.setAttribute ("appDir", options.dir.getFullPathName());
    root.setAttribute ("startMenu", options.startMenu ? "1" : "0");
    root.setAttribute ("desktop", options.desktop ? "1" : "0");
    root.setAttribute ("fileType", options.fileType ? "1" : "0");
    if (partlyUninstalled)
        root.setAttribute (partlyUninstalledAttribute, "1");

    for (const auto& path : files)
    {
        auto* file = root.createNewChildElement ("File");
        file->setAttribute ("root", "app");
        file->setAttribute ("path", path);
    }

    // The record of the folders this installation made: present even when it made none, so
    // that its absence tells an installation of an earlier version.
    auto* record = root.createNewChildElement ("Folders");
    for (const auto& folder : createdFolders)
        record->createNewChildElement ("Folder")->setAttribute ("path", folder.getFullPathName());

    return platform::replaceFileAtomically (options.dir.getChildFile (names::manifest), root.toString(), 0644,
                                            platform::TargetLink::refused);
}

// Registration ---------------------------------------------------------------------------

std::vector<platform::KeyStore::Entry> Engine::registrationEntries (const juce::File& programFolder, juce::int64 totalBytes,
                                                                    const juce::String& version) const
{
    const auto folder = programFolder.getFullPathName();
    const auto setup = programFolder.getChildFile (names::setupCopy).getFullPathName();
    const auto p = productKey();
    const auto u = uninstallKey();

    return {
        { p + "InstallDir", folder },
        { p + "Version", version },
        { u + "DisplayName", juce::String (names::product) },
        { u + "DisplayVersion", version },
        { u + "Publisher", juce::String (names::publisher) },
        { u + "InstallLocation", folder },
        { u + "DisplayIcon", programFolder.getChildFile (names::program).getFullPathName() },
        { u + "UninstallString", platform::commandLineArgument (setup) + " --uninstall" },
        { u + "ModifyPath", platform::commandLineArgument (setup) },
        { u + "URLInfoAbout", juce::String (names::productPage) },
        { u + "HelpLink", juce::String (names::supportLink) },
        { u + "NoModify", (juce::uint32) 0 },
        { u + "NoRepair", (juce::uint32) 1 },
        { u + "EstimatedSize", (juce::uint32) juce::jlimit<juce::int64> (0, 0xffffffffLL, totalBytes / 1024) },
    };
}

bool Engine::removeRegistration() const
{
    // In one change, as they are written, and with the record of the work that removes them: a
    // run killed here leaves all or none.
    return endWork ({ { keyOf (productKey()), keyOf (uninstallKey()) }, {}, {} });
}

bool Engine::refreshFileTypeProjection() const
{
    const auto share = sharedDataFolder();
    if (share == juce::File())
        return true;

    platform::FileTypeProjection projection;
    projection.classesRoot = classesRoot();
    projection.extension = names::extension;
    projection.progId = names::progId;
    projection.mimeType = names::mimeType;
    projection.packageName = names::mimePackage;
    projection.sharedData = share;
    projection.updateDatabases = testRoot == juce::File();
    return platform::projectFileType (keyStore(), projection);
}

bool Engine::registerFileType (const juce::File& programFolder) const
{
    const auto classes = classesRoot();
    const auto program = programFolder.getChildFile (names::program).getFullPathName();

    const bool written = keyStore().setValues ({
        { classes + names::extension + "\\", juce::String (names::progId) },
        { classes + names::progId + "\\", juce::String ("orvek Tornadisk project") },
        { classes + names::progId + "\\DefaultIcon\\", platform::commandLineArgument (program) + ",0" },
        { classes + names::progId + "\\shell\\open\\command\\", platform::commandLineArgument (program) + " " + platform::commandLineArgument ("%1") },
    });

    return refreshFileTypeProjection() && written;
}

bool Engine::unregisterFileType() const
{
    auto keys = keyStore();
    const auto classes = classesRoot();

    bool removed = true;
    if (keys.getValue (classes + names::extension + "\\") == names::progId)
        removed = keys.deleteKey (classes + names::extension);
    removed = keys.deleteKey (classes + names::progId) && removed;

    return refreshFileTypeProjection() && removed;
}

// Shortcuts ------------------------------------------------------------------------------

juce::String Engine::createShortcuts (const InstallOptions& options, InstallOptions* now) const
{
    // The end state of removing every shortcut and making the wanted ones again, without
    // rewriting links that are already right.
    const auto program = options.dir.getChildFile (names::program);
    FirstError error;
    if (now != nullptr)
        *now = options;

    const auto menu = startMenuFolder();
    if (menu != juce::File())
    {
        juce::StringArray wanted;
        if (options.startMenu)
        {
            menu.createDirectory();
            if (program.existsAsFile())
            {
                error.add (makeLink (menu, names::program, program, platform::LinkTarget::program, names::product));
                wanted.add (juce::String (names::program) + ".desktop");
            }

            // With several manuals, the last one listed wins.
            const auto manuals = options.dir.getChildFile ("Manual").findChildFiles (juce::File::findFiles, false, "*.pdf");
            if (! manuals.isEmpty())
            {
                error.add (makeLink (menu, "User Manual", manuals.getLast(), platform::LinkTarget::document, "orvek Tornadisk user manual"));
                wanted.add ("User Manual.desktop");
            }

            error.add (makeLink (menu, "Repair or Uninstall", options.dir.getChildFile (names::setupCopy), platform::LinkTarget::program,
                                 "Repair, reset, move or uninstall orvek Tornadisk"));
            wanted.add ("Repair or Uninstall.desktop");
        }

        // Only the installer's own entries go; whatever else is in the menu folder stays.
        error.add (removeMenuEntries (menu, wanted));
    }

    const auto desktop = desktopFolder();
    if (desktop == juce::File())
        return error.text;

    const auto desktopLink = desktop.getChildFile (juce::String (names::program) + ".desktop");
    if (options.desktop && program.existsAsFile())
    {
        // The desktop is the user's own: what an elevated run makes there belongs to the user.
        const bool existed = desktop.isDirectory();
        desktop.createDirectory();
        const auto linkError = makeLink (desktop, names::program, program, platform::LinkTarget::program, names::product);
        error.add (linkError);
        if (now != nullptr && linkError.isNotEmpty())
            now->desktop = false;
        if (testRoot == juce::File())
        {
            if (! existed)
                platform::handToInvokingUser (desktop);
            if (linkError.isEmpty())
                platform::handToInvokingUser (desktopLink);
        }
    }
    else
    {
        error.add (unlessRemoved (desktopLink.deleteFile(), desktopLink));
    }
    return error.text;
}

juce::String Engine::makeShortcuts (const InstallOptions& options, const juce::StringArray& files, const juce::Array<juce::File>& folders,
                                    const juce::String& version, const juce::String& withoutDesktop) const
{
    InstallOptions now;
    const auto error = createShortcuts (options, &now);
    if (now.desktop == options.desktop)
        return error;

    // The manifest still asks for it when it cannot be written again: the next repair tries it.
    const auto manifest = options.dir.getChildFile (names::manifest);
    return error + (writeManifest (now, files, folders, false, version)
                        ? withoutDesktop
                        : " Could not write " + manifest.getFullPathName() + ".");
}

juce::String Engine::removeShortcuts() const
{
    FirstError error;
    if (const auto menu = startMenuFolder(); menu != juce::File())
        error.add (removeMenuEntries (menu, {}));

    if (const auto desktop = desktopFolder(); desktop != juce::File())
    {
        // Only the link itself: a folder of the user's by that name is never emptied.
        const auto link = desktop.getChildFile (juce::String (names::program) + ".desktop");
        error.add (unlessRemoved (link.deleteFile(), link));
    }
    return error.text;
}

// One run at a time ----------------------------------------------------------------------

const juce::String alreadyRunningMessage ("orvek Tornadisk Setup is already running");

RunLock::RunLock (const Engine& engine)
{
    const auto keys = engine.keyStore();
    const auto hive = engine.productKey().upToFirstOccurrenceOf ("\\", false, false);
    int notMade = 0;
    const auto folder = keys.privateFolder (hive, &notMade);
    if (folder == juce::File())
    {
        const auto named = keys.hiveFile (hive).getParentDirectory().getFullPathName();
        why = "Could not lock the record of orvek Tornadisk: "
            + (notMade != 0 ? "could not make its folder " + named + ": " + platform::writeErrorText (notMade) + "."
                            : "its folder " + named + " is not a private folder of this user.");
        return;
    }

    // What failed is said as it is: this folder is the installer's, not one the user chose.
    const auto file = folder.getChildFile ("setup.lock");
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        why = "Could not lock the record of orvek Tornadisk: could not open " + file.getFullPathName() + ": "
            + platform::writeErrorText (errno) + ".";
        return;
    }

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (fd);
        fd = -1;
        why = "Could not lock the record of orvek Tornadisk: " + file.getFullPathName() + " is not a file of this user.";
        return;
    }

    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int error = errno;
        if (error == EINTR)
            continue;
        ::close (fd);
        fd = -1;
        why = error == EWOULDBLOCK ? alreadyRunningMessage
                                   : "Could not lock the record of orvek Tornadisk (" + file.getFullPathName() + "): "
                                         + platform::writeErrorText (error) + ".";
        return;
    }
}

RunLock::~RunLock()
{
    if (fd >= 0)
        ::close (fd); // closing releases the lock
}

// The framework's log lines ---------------------------------------------------------------

EngineLogCapture::EngineLogCapture (Engine& e) : engine (e), previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

EngineLogCapture::~EngineLogCapture()
{
    juce::Logger::setCurrentLogger (previous);
}

void EngineLogCapture::logMessage (const juce::String& message)
{
    engine.log.add (message);
}

// Free helpers ---------------------------------------------------------------------------

bool sameInstallation (const InstallState& a, const InstallState& b)
{
    const auto sameOptions = [] (const InstallOptions& x, const InstallOptions& y)
    {
        return x.dir == y.dir && x.startMenu == y.startMenu && x.desktop == y.desktop && x.fileType == y.fileType;
    };
    return a.installed == b.installed && a.version == b.version && sameOptions (a.options, b.options) && a.files == b.files
        && a.createdFolders == b.createdFolders && a.manifestUnreadable == b.manifestUnreadable
        && a.partlyUninstalled == b.partlyUninstalled && a.uninstallStopped == b.uninstallStopped;
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto split = [] (const juce::String& text)
    {
        juce::StringArray parts;
        if (text.isNotEmpty())
            parts.addTokens (text, ".", "");
        return parts;
    };

    const auto partsA = split (a);
    const auto partsB = split (b);

    for (int i = 0; i < std::max (partsA.size(), partsB.size()); ++i)
    {
        const long va = i < partsA.size() ? std::atol (partsA[i].toRawUTF8()) : 0;
        const long vb = i < partsB.size() ? std::atol (partsB[i].toRawUTF8()) : 0;
        if (va != vb)
            return va < vb ? -1 : 1;
    }
    return 0;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

bool runProgram (const juce::File& program, const juce::StringArray& parameters, bool elevated)
{
    if (! elevated)
        return platform::launchProgram (program.getFullPathName(), parameters).started;

    juce::StringArray arguments { program.getFullPathName() };
    arguments.addArray (parameters);

    platform::LaunchOptions options;
    options.waitForExit = true;
    const auto result = platform::launchProgram ("pkexec", arguments, options);
    return result.started && result.exitCode != 126 && result.exitCode != 127;
}

} // namespace qv::setup
