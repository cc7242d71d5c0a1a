#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <string>

namespace qv::platform
{

/** The start of the name of every temporary file the programs write: a hidden name of their
    own, followed by temporaryNameDigits lowercase hex digits drawn at random for each write, a
    "-" and temporaryWriterDigits more that record its writer (the machine, as the running system
    and its process numbers: a hash of the kernel's boot id and the process-number namespace; the
    process; and when that process started, so that a number the system gave again to another
    process is never taken for the writer), so the name is as long whatever the target's name is.
    Nothing else is ever given such a name. */
inline constexpr const char* temporaryNamePrefix = ".orvek-tmp-";
inline constexpr size_t temporaryNameDigits = 16;
inline constexpr size_t temporaryWriterDigits = 40;

/** True when name is one the programs give their temporary files: temporaryNamePrefix, its
    random digits and the record of its writer, or (as earlier versions named them, with no
    record) the random digits alone. Pure. */
bool isTemporaryFileName (const juce::String& name);

/** How old a temporary file of ours that no lock holds, and whose writer cannot be seen from
    here, must be before a write into its folder removes it as a killed writer's leftover: its
    last modification at least this long before the file system's own time now (the time it gives
    a file made now, so a file server whose clock differs from this machine's misleads nothing).
    A writer of another machine that reaches the folder through another mount (a network share)
    holds a lock this machine does not see, and a file system may keep no locks at all (ENOLCK):
    a writer at work changes its file far more often than this, and no save of the programs runs
    this long without writing, so a file left this long is no running write's. A file dated in
    the future is never taken for an old one. */
inline constexpr juce::int64 leftoverAgeMs = 60 * 60 * 1000;

/** What a write does when its target's name is a symbolic link. */
enum class TargetLink
{
    /** A user's file kept as a link (settings, a project, a preset, an export the user named, as
        dotfile managers keep them): the chain of links is followed (at most maxLinksFollowed
        links) to the regular file it leads to, which is replaced by a write in its own folder;
        the links stay. A link that leads to nothing, to something other than a regular file, or
        through too many links is refused (ENOLINK). */
    writtenThrough,
    /** Files that must never lead elsewhere (the installer's own, files written as root, what a
        command line names for an image or a log): a link is never followed and the write is
        refused (ELOOP); the installer removes a link in its way itself, as it does any entry that
        is not a file. Leftovers in the folder are cleared as by any other write. */
    refused
};

/** The most links followed from a target's name (as the kernel's own limit). */
inline constexpr int maxLinksFollowed = 40;

/** The mode that asks for what any new file gets: 0666 less the process's umask (a document
    the user saves), where a given mode (0644, 0600) is set whatever the umask. */
inline constexpr int newFileMode = -1;

/** The mode a write gives the file it puts in place. A mode given as it is (0644, 0600,
    newFileMode) is a new file's: a file that is replaced keeps its own mode, and its owner and
    group where the process may give them (root may; an ordinary user gives at least a group it
    belongs to and otherwise goes on as the owner, without a set-user or set-group bit of an owner
    or group it could not give), also when it is reached through a link. `exactly` sets the mode
    whatever was there and makes the writer the owner (the installer's program files take the
    modes of its payload). While it is written, the temporary file is open to its writer alone. */
struct FileMode
{
    FileMode (int newFile) noexcept : mode (newFile) {}

    static FileMode exactly (int mode) noexcept
    {
        FileMode exact (mode);
        exact.replacedKeepsItsOwn = false;
        return exact;
    }

    int mode = newFileMode;
    bool replacedKeepsItsOwn = true;
};

/** How a write ended: error is 0 when the file is in place, else the errno of the step that
    failed (EISDIR, ELOOP or EINVAL when a folder, a link the write may not follow or another kind
    of file stands where the file would go; ENOLINK for a link that leads to no regular file;
    ESTALE when its temporary file was removed from under it; ECANCELED when it was abandoned).
    linkedFolder is the folder a write through a link went to, where it is not the folder of the
    name written (none otherwise): a failure there is that folder's. True when it is in place. */
struct WriteResult
{
    WriteResult (int failure = 0, const juce::File& folder = {}) : error (failure), linkedFolder (folder) {}

    int error = 0;
    juce::File linkedFolder;

    operator bool() const noexcept { return error == 0; }
};

/** Why a write failed, for a message that follows the path: "the disk is full", "the name or the
    path is longer than the file system allows", "a folder is in its place" ... The one text of a
    system error for every program: what it adds (advice, its own wording around it) goes around
    this text. Pure. */
juce::String writeErrorText (int error);

/** The same for a write's result: a failure in the folder a link leads to names that folder,
    "the folder is not writable (it is a link into /home/me/dotfiles)", since the path the
    message names is the link's. Pure. */
juce::String writeErrorText (const WriteResult& result);

/** True when two stat results are of one file: the same device and inode. The one comparison
    of file identity. Pure. */
bool isSameFile (const struct stat& a, const struct stat& b) noexcept;

/** A new file written under a temporary name in its target's folder and put in place by one
    rename, so readers of the target see the old or the new contents, never a part; every writer
    of the programs writes this way. The temporary file is made in the target's folder (so the
    rename stays within one file system) with a name of temporaryNamePrefix, random digits and
    the record of its writer: hidden, with no extension the programs open, and as long whatever
    the target's name is, so a target of the longest name a folder holds is written too. The
    folder and names are used as the bytes they are, so a link into a folder whose name is not
    UTF-8 (an old Latin-1 "M\xfcsik") is written through like any other.

    A temporary file left behind is a killed writer's when it is ours (by its name, a regular file
    of the running user), nobody holds its lock, and either its writer is provably gone (its name
    records this machine and a process that no longer runs, or whose number now belongs to a
    process started at another time) or, for a writer this machine cannot see (another machine's, one of an
    earlier version), it was last changed leftoverAgeMs or more before the file system's time now.
    The writer takes an advisory lock (an open file description lock) on the file right after
    making it and keeps it for as long as this object lives; the system drops it when the
    writer's process ends, so a writer of another instance that is still at work keeps its file,
    and so does one of this machine whose process still runs where the file system refuses
    locks. Every new writer removes the stale temporary files in the folder right after it made
    its own (whose time is the file system's time now); nothing else there is ever removed (a
    user's "report.png.new" is the user's). A target that is a folder, FIFO, device or socket is
    refused before anything is written; a link is written through or refused as link says. Any
    thread; one object on one thread. */
class FileReplacement
{
public:
    /** Makes the temporary file beside target (beside the file it leads to, when target is a link
        written through), to become that file with the given mode. */
    FileReplacement (const juce::File& target, FileMode mode, TargetLink link = TargetLink::writtenThrough);

    /** Removes the temporary file unless it was put in place. */
    ~FileReplacement();

    FileReplacement (const FileReplacement&) = delete;
    FileReplacement& operator= (const FileReplacement&) = delete;

    /** 0 while the temporary file is ready to be written (or once it is in place), else the errno
        of what failed. */
    int error() const noexcept { return failure; }

    /** error() with the folder a write through a link went to, for writeErrorText. */
    WriteResult result() const { return { failure, failure != 0 ? linkedFolder : juce::File() }; }

    /** The temporary file, for writers that open it by its path while this object lives: they
        write into it as it is (never delete it, nor make a new file at its name; abandon gives
        the write up). In a folder whose name is not UTF-8 it is reached through the descriptor
        this object holds on the folder ("/proc/self/fd/<n>/<name>"). */
    const juce::File& temporaryFile() const noexcept { return temporary; }

    /** The file the write replaces: target, or the regular file a link at target leads to (target
        itself when that file's path is not UTF-8). */
    const juce::File& replacedFile() const noexcept { return target; }

    /** Gives the write up: the temporary file goes now, and write and commit fail from here on
        (ECANCELED). For writers that learn part-way that what they wrote is not to be kept. */
    void abandon();

    /** Writes bytes at the object's own descriptor's position, which moves past them. */
    WriteResult write (const void* data, size_t size);

    /** Moves the descriptor's position to a byte of the file (for writers that go back to fill in
        a header). */
    WriteResult seek (juce::int64 position);

    /** Gives the temporary file its mode (FileMode), flushes it to disk and renames it over the
        target, then flushes the folder. On failure the target is untouched and the temporary
        file goes; a temporary file another program removed or replaced meanwhile fails with
        ESTALE. */
    WriteResult commit();

private:
    juce::File target, temporary, linkedFolder;
    std::string targetName, temporaryName;
    FileMode mode;
    int newFileBits = 0644;
    int folderFd = -1, fd = -1;
    int failure = 0;
    bool committed = false;

    bool holdsItsName() const;
    void removeTemporary();
    int giveItsMode();
};

/** Replaces file with size bytes of data through a FileReplacement. A target that already holds
    exactly these bytes (with this mode, when it is set exactly) and belongs to the running user is
    left as it is, after the folder's stale temporary files are cleared. A link at file is
    written through or refused as link says (FileReplacement). On failure the target is
    untouched, and errno is the result's error. Any thread; one writer per file at a time. */
WriteResult replaceFileAtomically (const juce::File& file, const void* data, size_t size, FileMode mode,
                                   TargetLink link = TargetLink::writtenThrough);

/** The same with text, written as UTF-8. */
WriteResult replaceFileAtomically (const juce::File& file, const juce::String& text, FileMode mode,
                                   TargetLink link = TargetLink::writtenThrough);

/** Why replaceFileAtomically would refuse to write at file before writing anything (its error),
    or 0 when it may: nothing is there yet, a regular file, or (written through) a link that leads
    to one. */
int writeRefusal (const juce::File& file, TargetLink link = TargetLink::writtenThrough);

/** True when the folder a write of file goes to (the folder of the file a link there leads to)
    holds a temporary file of ours that the write would clear first: one a killed writer left.
    Any thread. */
bool hasReplacementLeftover (const juce::File& file);

/** Removes from folder what a write into it would clear first: the temporary files that writes
    killed before they were done left (FileReplacement), for a program's start in its own
    folders. Nothing else is removed, and a folder that is a link is not looked into. Any
    thread. */
void clearReplacementLeftovers (const juce::File& folder);

/** Removes from folder the temporary files that writes killed before they were done left (ours
    by name, regular files of the running user, held by nobody), for those that remove the folder
    without writing into it: as the folder is about to go, they go whatever their age (where the
    file system keeps no locks, only those whose writer is provably gone or that are
    leftoverAgeMs old). Nothing else is removed, and a folder that is a link is not looked into.
    Any thread. */
void removeReplacementLeftovers (const juce::File& folder);

} // namespace qv::platform

namespace qv::platform
{

/** The most bytes one file name may take (a name in a folder, not the whole path). */
inline constexpr size_t longestFileNameBytes = 255;

/** The longest start of text whose UTF-8 form takes at most maxBytes, cut between characters.
    Any thread. */
juce::String utf8Prefix (const juce::String& text, size_t maxBytes);

/** A file name made of text a user typed: the characters juce::File::createLegalFileName takes
    out are taken out, then the name is cut between characters to at most longestFileNameBytes
    less roomBytes, the bytes the caller still adds (an extension, a suffix that keeps names
    apart). Unlike createLegalFileName, which cuts at 128 characters whatever their size, this
    keeps names of up to 255 bytes, and never makes one longer. Any thread. */
juce::String legalFileName (const juce::String& text, size_t roomBytes);

/** The file called name in folder, the name taken whole as one name: "~mix" is a file of that
    name, never the home folder, and no "." or ".." step is taken. Every name a folder can hold
    is made so, never through juce::File::getChildFile, which reads a leading "~" as a home
    folder. None (juce::File()) for what no folder can hold as a name: empty, ".", ".." or a name
    holding '/'; and when folder is none. Any thread. */
juce::File childFile (const juce::File& folder, const juce::String& name);

/** The first of base + extension, base + "2" + extension, base + "3" + extension ... (with "_"
    before the number when base ends in a digit: "take_5EED1234_2.wav") at which nothing is in
    folder yet, each made by childFile. None when base and extension make no name. Any thread. */
juce::File nonexistentChildFile (const juce::File& folder, const juce::String& base, const juce::String& extension);

/** The file a path handed to the program names (an argument, a path stored in a document): an
    absolute path as it is, a relative one below base, with "." and ".." taken as steps. A
    leading "~" is part of a name like any other character: a shell expands it before a program
    sees the path. An empty path is base itself. Any thread. */
juce::File fileAtPath (const juce::File& base, const juce::String& path);

} // namespace qv::platform

namespace qv::platform
{

/** Deletes a folder with everything below it, or a single file or link, never following a
    symbolic link: a link inside is removed itself, not what it points at. True when nothing
    is left at the path. Any thread. */
bool removeTree (const juce::File& path);

} // namespace qv::platform

namespace qv::platform
{

/** The file's last modification time in milliseconds since 1970 (the file itself, not what a
    link points at), or 0 when it cannot be read. Millisecond precision, unlike juce::File on
    Linux, which keeps whole seconds. */
juce::int64 modificationTimeMs (const juce::File& file);

/** Sets the last modification time in milliseconds (the access time stays); never through a
    link. */
bool setModificationTimeMs (const juce::File& file, juce::int64 milliseconds);

} // namespace qv::platform
