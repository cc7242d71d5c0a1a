#pragma once

#include "platform/Worker.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <utility>

namespace qv::platform
{

/** What a copy left out: the original's path, the path its copy would have had once the copy is
    in place, and why, as the end of a sentence ("it could not be read: reading it is not
    permitted"). A path whose bytes are not UTF-8 is written as pathText writes it. */
struct LeftOutOfCopy
{
    juce::String original, copy, reason;
};

/** How a copy goes about its tree. */
struct TreeCopyRules
{
    /** The copy's name for an entry at the top of the tree (given as its name's bytes), or "" to
        leave it out without a word; none: every name as it is. */
    std::function<std::string (const std::string& name)> topName;

    /** Asked before every entry and between the blocks of a file's bytes while the copy is made:
        true stops the copy, which removes what it made. None: never. */
    ShouldStop shouldStop;

    /** Told of every file, link or folder the copy leaves out (a folder with what is in it), and
        why, as it leaves it out; copyTreeInto also tells an entry that meets one of another kind
        in the standing folder. */
    std::function<void (const LeftOutOfCopy&)> leftOut;
};

/** How a copy ended. */
enum class TreeCopyEnd
{
    copied,        // the copy is in place
    targetExists,  // something stood at the target, before or put there meanwhile (another start's
                   // copy; for copyTreeInto, anything but a folder): it stays as it is, and
                   // nothing of this copy is left
    stopped,       // shouldStop asked it to end: nothing is in place, and what it made is gone
    failed         // the copy could not be made or put in place (error): its temporary folder is
                   // gone, and nothing of it is at the target (copyTreeInto: what its merge had
                   // moved into the standing folder stays there)
};

struct TreeCopyResult
{
    TreeCopyResult (TreeCopyEnd ended = TreeCopyEnd::failed, int failure = 0, juce::String why = {})
        : end (ended), error (failure), reason (std::move (why)) {}

    TreeCopyEnd end = TreeCopyEnd::failed;
    int error = 0;        // failed: the errno of the step that failed
    juce::String reason;  // failed: why, as the end of a sentence ("it could not be read: ...",
                          // "<path> could not be written: the disk is full")
};

/** The most folder levels a copy goes below its top: a folder deeper is left out (each level
    holds two descriptors while it is copied). */
inline constexpr int deepestCopiedLevel = 100;

/** Copies the folder from (a link there is followed to its folder) and everything below it to
    the new folder to, as cp -a copies, made whole in one step. The copy is made in a folder of its
    own beside to, with a temporary name of the programs' own (TemporaryFiles.h: hidden, unique,
    recording its writer) and open to its maker alone (0700) from the start, and renamed to to only
    once it is whole, never over anything that stands there meanwhile (renameat2 with
    RENAME_NOREPLACE; on a file system that cannot rename so, only when nothing stood there just
    before). Folders are made 0700 and files 0600 (a folder's default ACL masked to them), filled,
    then given what their originals hold, each folder once everything in it is made
    (access::giveCopyItsAccess: owner and group where the process may give them, else a group
    granted no more than others; ACLs, the default one of a folder too; user.* attributes; then the
    mode), and their modification and access times. A link is copied as a link, never followed: its
    text as it is, its owner and group where they may be given, its times. Names are taken as the
    bytes they are. The copy is flushed to disk (syncfs) before it is renamed in.

    Only what the original cannot give is left out and told to rules.leftOut: what cannot be read,
    anything but a regular file, folder or link (a FIFO, socket or device), folders deeper than
    deepestCopiedLevel, an entry whose name another entry's copy took (rules.topName), and an entry
    whose ACL the copy's file system refuses to hold (EPERM, ENOTSUP). A copy that cannot be made
    (a folder, file or link that cannot be made, a write or close that fails, an ACL the disk
    fails to write, a flush that reports an error: a full disk, a quota, an I/O error) ends the
    whole copy as failed, with the path in to it failed at and why (writeErrorText): nothing is
    put in place. The user.* attributes stay what access::keepUserAttributes makes of them: as
    far as they can be written.

    Before it begins, the temporary folders that killed copies left beside to go
    (clearCopyLeftovers); a copy stopped by rules.shouldStop or that fails removes its own. from is
    never changed. Any thread. */
TreeCopyResult copyTreeWhole (const juce::File& from, const juce::File& to, const TreeCopyRules& rules = {});

/** The same copy of from, for a folder that may stand at to already: where nothing stands there,
    exactly copyTreeWhole. Where a folder stands there (or a link to one), the whole copy is made
    and flushed in its temporary folder beside to as copyTreeWhole makes it (a stop or a failure
    there changes nothing at to), then its entries are moved into that folder by rename, which
    rules.shouldStop no longer stops: a file or link replaces what stands at its name, a folder
    that stands at its name too is merged the same way, what is there and not in the copy stays,
    and an entry that meets one of the other kind (a folder where a file or link stands, or the
    reverse) is left as the standing folder has it and told to rules.leftOut. A link the user
    keeps at an entry's name stays a link, as the programs' writers keep it: a file of the copy is
    written through it to the file it leads to (replaceFileAtomically, TargetLink::writtenThrough:
    that file keeps its mode, owner, ACL and attributes), and a folder of the copy is merged into
    the folder it leads to; where it leads to nothing, or to no file the writers would write (a
    folder, a place not writable), it stays as it is and is told to rules.leftOut. So does a link
    to a folder in a place that refuses the merge (another file system, which no rename reaches,
    a read-only disk, a folder this user may not write: EXDEV, EROFS, EACCES, EPERM): what it
    leads to keeps its mode where nothing moved in before the refusal (what did stays there),
    and the merge goes on without it; a disk that fails there (full, a quota, an I/O error) fails the
    merge. Each folder merged into, to itself too, is open to its owner while entries move in,
    whatever its mode (a read-only folder an earlier merge moved in), and is then given what its
    original holds and its times, as the copy would have them, but never grants its group or
    others more than it did before (access::grantedToGroupAndOthers: with an ACL, what its owning
    group's entry granted, never the mask; a group it did not have, no more than it granted
    others), in every entry of its access and default ACLs too: a private folder stays private,
    what moved into it is never open to more than its original and that folder allowed, also
    while the merge goes on, and neither is what is made in it later. The whole is flushed
    (syncfs) and the temporary folder removed. A failure or a kill part-way leaves what was moved
    by then in place: doing the same again ends with the same folder. Anything but a folder at to
    is targetExists, with nothing copied. Any thread. */
TreeCopyResult copyTreeInto (const juce::File& from, const juce::File& to, const TreeCopyRules& rules = {});

} // namespace qv::platform
