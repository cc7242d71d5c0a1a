#pragma once

#include <juce_core/juce_core.h>

#include <ctime>
#include <optional>
#include <string>

namespace qv::platform
{

/** The start of the name of every temporary file the programs write (and of the temporary folder
    a copy is made in before it is renamed into place, TreeCopy.h): a hidden name of their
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

/** Removes from folder the temporary folders that copies killed before they were done left (a
    copy made whole in a temporary folder beside its target, then renamed into place: TreeCopy.h):
    ours by name, folders of the running user, whose writer is provably gone (the name records
    this machine and a process that no longer runs, or whose number now belongs to a process
    started at another time) or, for a writer this machine cannot see, whose folder was last
    changed leftoverAgeMs or more before the file system's time now. Each goes with everything
    below it, never through a link. A running copy's folder stays, and nothing else is looked at.
    A folder that is a link is not looked into. Any thread. */
void clearCopyLeftovers (const juce::File& folder);

} // namespace qv::platform

/** The temporary files' side of the atomic write (FileReplacement.cpp), for it alone. */
namespace qv::platform::temporaries
{

/** A small file of the proc file system, read whole; nothing when it cannot be read (errno then
    says why). */
std::optional<std::string> readProcFile (const std::string& path);

/** A fresh temporary name: the prefix, random digits and the record of this process. */
std::string newName();

/** Takes or tests the advisory lock a writer holds on its temporary file: an open file
    description lock, so it belongs to the descriptor (not the process, as a POSIX record lock
    does: a writer closing another descriptor of the file keeps it) and conflicts with the lock
    of any other descriptor, in this process or another, also over NFS. 0, or the errno: EAGAIN
    or EACCES while another holds it, others where the file system keeps no locks. */
int lockWhole (int fd, short type);

/** True for the error of a lock another holds. */
bool heldByAnother (int lockError);

/** True when the folder's entry name is the file open at fd (not a link, nor another file since). */
bool entryIs (int folderFd, const char* name, int fd);

/** Removes what a write into the open folder clears first (FileReplacement), judged by now, the
    file system's time the writer read from the file it just made. */
void removeLeftovers (int folderFd, const timespec& now);

/** The same in the folder at a path, for a write that finds its bytes already in place. */
void removeLeftoversIn (const std::string& folder);

/** Removes the temporary folders that killed copies left in the open folder (clearCopyLeftovers). */
void removeFolderLeftovers (int folderFd);

/** True when the open folder holds what a write into it would clear first. */
bool holdsLeftover (int folderFd);

} // namespace qv::platform::temporaries
