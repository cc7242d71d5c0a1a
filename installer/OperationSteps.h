#pragma once

// The steps the installer's operations share (install, move and the end of a stopped move,
// uninstall): looking at, copying and removing entries of the program folder without following
// a link, and the texts they give.

#include "installer/Engine.h"

#include <optional>
#include <sys/stat.h>

namespace qv::setup
{

extern const juce::String registrationMessage;
extern const juce::String fileTypeMessage;

/** The mode of an installed file. */
mode_t installedMode (bool executable) noexcept;

/** What is at file's name, the entry itself (a link is not followed); none when nothing is. */
std::optional<struct stat> lstatOf (const juce::File& file);

bool isRegularFile (const juce::File& file);

/** True when both names lead to one file (device and inode, links not followed). */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Deletes a file or link, or an empty folder, at path; never what a link points at. True when
    nothing is left at the path. */
bool removeEntry (const juce::File& file);

/** The error text of a file that could not be removed, else empty. */
juce::String unlessRemoved (bool removed, const juce::File& file);

/** Makes way at file's name for a file of the installer's: a link, FIFO or other entry that is
    neither a file nor a folder is removed itself, never followed. A folder stays. */
void makeWayFor (const juce::File& file);

enum class CopyResult { copied, readFailed, writeFailed, replaceFailed };

/** How a copy ended, with the error number of the call that failed (0 when none said). */
struct CopyOutcome
{
    CopyResult result = CopyResult::copied;
    int error = 0;
};

/** Copies exactly size bytes from in onto target through the programs' one atomic write, to
    become a file of the given mode; the temporary file goes on any failure. What is neither a
    file nor a folder at target's name makes way first (makeWayFor). */
CopyOutcome copyOnto (juce::InputStream& in, juce::int64 size, const juce::File& target, mode_t mode);

/** Copies a regular file (not a link) onto target, as a file of the given mode, or else keeping
    its execute bit as 0755 or 0644. */
CopyOutcome copyRegularFile (const juce::File& source, const juce::File& target, std::optional<mode_t> mode = {});

/** Makes folder with the folders above it that are missing: 0, or the error number of the first
    that could not be made. */
int makeFolders (const juce::File& folder);

/** What taking back the files an operation made left: "<n> <what> taken back", or how many of
    them were, and which are left where. */
juce::String takenBack (int made, const juce::StringArray& left, const juce::String& what, const juce::File& folder);

/** The paths the manifest in folder lists when it is an installation's (an "orvekInstall"
    document the checks of platform/SafeDocument.h take, read without following a link), with the
    manifest's own name; else none. */
juce::StringArray filesListedIn (const juce::File& folder);

/** Tells progress, when there is one, the fraction done and the item worked on. */
void report (const ProgressCallback& progress, float fraction, const juce::String& item);

/** Clears the program folder, and the folder of each listed file in it, of the temporary files
    writes killed part-way left there (platform::removeReplacementLeftovers): an uninstall or a
    move leaves nothing of the installation's behind, not even in a folder of the user's, which
    stays. */
void removeLeftoversOfKilledWrites (const juce::File& dir, const juce::StringArray& files);

/** Makes the file type (when the installation has it) and the shortcuts for the installation
    state tells, so that each names its program folder: a move's last step, done again by a move
    that finds the installation where it is asked to go. A desktop shortcut that cannot be made is
    left out of the installation from then on once its manifest is written without it, and its
    error then ends with withoutDesktop (Engine::makeShortcuts; while the manifest cannot be
    written, the installation keeps asking for it). The error of each that failed, in turn (EveryError), else
    empty. The thread that runs the operation. */
juce::String makeEntries (const Engine& engine, const InstallState& state, const juce::String& withoutDesktop);

/** Keeps of the folders those that exist as folders (not links), each once. */
juce::Array<juce::File> existingFolders (const juce::Array<juce::File>& folders);

} // namespace qv::setup
