#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace qv::platform
{

/** The start of the name of every temporary file the programs write: a hidden name of their
    own, followed by temporaryNameDigits lowercase hex digits drawn at random for each write, so
    the name is as long whatever the target's name is. Nothing else is ever given such a name. */
inline constexpr const char* temporaryNamePrefix = ".orvek-tmp-";
inline constexpr size_t temporaryNameDigits = 16;

/** True when name is one the programs give their temporary files (temporaryNamePrefix and its
    digits, nothing more). Pure. */
bool isTemporaryFileName (const juce::String& name);

/** How old a temporary file of ours that no lock holds must be before a write into its folder
    removes it as a killed writer's leftover: its last modification at least this long ago. A
    writer of another machine that reaches the folder through another mount (a network share)
    holds a lock this machine does not see, and a file system may keep no locks at all (ENOLCK):
    a writer at work changes its file far more often than this, and no save of the programs runs
    this long without writing, so a file left this long is no running write's. An hour also
    leaves room for the clocks of two machines sharing a folder to disagree. */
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
    /** The installer's own files (its program folder, its registrations, files it writes as
        root): a link is never followed and the write is refused (ELOOP); the installer removes a
        link in its way itself, as it does any entry that is not a file. Its folders are its own
        and it runs one at a time, so a write there also removes a leftover that nobody holds
        at once, whatever its age (as removeReplacementLeftovers does): a killed run's temporary
        file goes with the next run. */
    refused
};

/** The most links followed from a target's name (as the kernel's own limit). */
inline constexpr int maxLinksFollowed = 40;

/** The mode that asks for what any new file gets: 0666 less the process's umask (a document
    the user saves), where a given mode (0644, 0600) is set whatever the umask. */
inline constexpr int newFileMode = -1;

/** How a write ended: error is 0 when the file is in place, else the errno of the step that
    failed (EISDIR, ELOOP or EINVAL when a folder, a link the write may not follow or another kind
    of file stands where the file would go; ENOLINK for a link that leads to no regular file;
    ESTALE when its temporary file was removed from under it; ECANCELED when it was abandoned).
    True when it is in place. */
struct WriteResult
{
    int error = 0;

    operator bool() const noexcept { return error == 0; }
};

/** Why a write failed, for a message that follows the path: "the disk is full", "the name or the
    path is longer than the file system allows", "a folder is in its place" ... The one text of a
    system error for every program: what it adds (advice, its own wording around it) goes around
    this text. Pure. */
juce::String writeErrorText (int error);

/** True when two stat results are of one file: the same device and inode. The one comparison
    of file identity. Pure. */
bool isSameFile (const struct stat& a, const struct stat& b) noexcept;

/** A new file written under a temporary name in its target's folder and put in place by one
    rename, so readers of the target see the old or the new contents, never a part; every writer
    of the programs writes this way. The temporary file is made in the target's folder (so the
    rename stays within one file system) with a name of temporaryNamePrefix and random digits:
    hidden, with no extension the programs open, and as long whatever the target's name is, so a
    target of the longest name a folder holds is written too.

    A temporary file left behind is a killed writer's when four things hold: its name is ours, it
    is a regular file of the running user, nobody holds its lock, and it was last changed at
    least leftoverAgeMs ago. The writer takes an advisory lock (an open file description lock) on
    the file right after making it and keeps it for as long as this object lives; the system
    drops it when the writer's process ends, so a writer of another instance that is still at
    work keeps its file. The age keeps the file of a writer whose lock this machine cannot see (a
    program of another machine writing through another mount of the folder) or where the file
    system refuses locks (then leftovers are told by their age alone); the installer's writes
    (TargetLink::refused) need no age where locks are kept. Every new writer removes
    the stale temporary files in the folder before it makes its own; nothing else there is ever
    removed (a user's "report.png.new" is the user's). A target that is a folder, FIFO, device or
    socket is refused before anything is written; a link is written through or refused as link
    says. Any thread; one object on one thread. */
class FileReplacement
{
public:
    /** Makes the temporary file beside target (beside the file it leads to, when target is a link
        written through), to become that file with the given mode (or newFileMode). */
    FileReplacement (const juce::File& target, int mode, TargetLink link = TargetLink::writtenThrough);

    /** Removes the temporary file unless it was put in place. */
    ~FileReplacement();

    FileReplacement (const FileReplacement&) = delete;
    FileReplacement& operator= (const FileReplacement&) = delete;

    /** 0 while the temporary file is ready to be written (or once it is in place), else the errno
        of what failed. */
    int error() const noexcept { return failure; }

    /** The temporary file, for writers that open it by its path: they write into it as it is
        (never delete it, nor make a new file at its name; abandon gives the write up). */
    const juce::File& temporaryFile() const noexcept { return temporary; }

    /** The file the write replaces: target, or the regular file a link at target leads to. */
    const juce::File& replacedFile() const noexcept { return target; }

    /** Gives the write up: the temporary file goes now, and write and commit fail from here on
        (ECANCELED). For writers that learn part-way that what they wrote is not to be kept. */
    void abandon();

    /** Appends bytes through the object's own descriptor. */
    WriteResult write (const void* data, size_t size);

    /** Flushes the temporary file to disk and renames it over the target, then flushes the
        folder. On failure the target is untouched and the temporary file goes; a temporary file
        another program removed or replaced meanwhile fails with ESTALE. */
    WriteResult commit();

private:
    juce::File target, temporary;
    int mode = 0;
    int folderFd = -1, fd = -1;
    int failure = 0;
    bool committed = false;

    bool holdsItsName() const;
    void removeTemporary();
};

/** Replaces file with size bytes of data through a FileReplacement. A target that already holds
    exactly these bytes with this mode (any mode for newFileMode) and belongs to the running user
    is left as it is, after the folder's stale temporary files are cleared. A link at file is
    written through or refused as link says (FileReplacement). On failure the target is
    untouched, and errno is the result's error. Any thread; one writer per file at a time. */
WriteResult replaceFileAtomically (const juce::File& file, const void* data, size_t size, int mode,
                                   TargetLink link = TargetLink::writtenThrough);

/** The same with text, written as UTF-8. */
WriteResult replaceFileAtomically (const juce::File& file, const juce::String& text, int mode,
                                   TargetLink link = TargetLink::writtenThrough);

/** Why replaceFileAtomically would refuse to write at file before writing anything (its error),
    or 0 when it may: nothing is there yet, a regular file, or (written through) a link that leads
    to one. */
int writeRefusal (const juce::File& file, TargetLink link = TargetLink::writtenThrough);

/** True when replaceFileAtomically may write at file (writeRefusal is 0). */
bool isReplaceableFile (const juce::File& file, TargetLink link = TargetLink::writtenThrough);

/** True when the folder of file holds a temporary file of ours that no writer holds: what a
    write killed before it was done left (or, where locks are not kept, one older than
    leftoverAgeMs). A write into the folder removes it once it is leftoverAgeMs old, a removal of
    the folder at once. Any thread. */
bool hasReplacementLeftover (const juce::File& file);

/** Removes from folder the temporary files that writes killed before they were done left (ours
    by name, regular files of the running user, held by nobody), for those that remove the folder
    without writing into it: as the folder is about to go, they go whatever their age (where the
    file system keeps no locks, only those older than leftoverAgeMs). Nothing else is removed,
    and a folder that is a link is not looked into. Any thread. */
void removeReplacementLeftovers (const juce::File& folder);

/** While it lives, the locks writers take on their temporary files are refused with ENOLCK, as on
    a file system that keeps none (test use only; not thread-safe to make or end). */
class ScopedLocksRefused
{
public:
    ScopedLocksRefused() noexcept;
    ~ScopedLocksRefused();
    ScopedLocksRefused (const ScopedLocksRefused&) = delete;
    ScopedLocksRefused& operator= (const ScopedLocksRefused&) = delete;
};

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
