#pragma once

#include "platform/TemporaryFiles.h"

#include <juce_core/juce_core.h>

#include <string>

namespace qv::platform
{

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

/** The mode that asks for what any new file gets: 0666 less the process's umask, or what the
    folder's default ACL grants where it has one (a document, the settings, a preset the user
    saves), where a given mode (0644, 0600) is set whatever the umask. */
inline constexpr int newFileMode = -1;

/** The mode bits of newFileMode for a file made now in the open folder: what the folder's default
    ACL grants, where it has one (the umask does not apply there); else 0666 less the umask (0600
    when it cannot be read: never more open than asked). Any thread. */
int newFileBitsIn (int folderFd);

/** The mode a write gives the file it puts in place. A mode given as it is (0644, 0600,
    newFileMode) is a new file's: a file that is replaced keeps its own mode, its access control
    list (and none where it had none, whatever a folder's default one would give) and its user.*
    extended attributes where the file system keeps them, and its owner and group where the
    process may give them (root may; an ordinary user gives at least a group it belongs to and
    otherwise goes on as the owner, without a set-user or set-group bit of an owner or group it
    could not give), also when it is reached through a link. `exactly` sets the mode
    whatever was there and makes the writer the owner (the installer's program files take the
    modes of its payload). The temporary file is made open to its writer alone (0600) and given
    its mode only at the commit, just before it takes the target's name. */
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

} // namespace qv::platform
