#pragma once

#include "installer/Engine.h"
#include "platform/Files.h"
#include "platform/Launcher.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace qv::setup
{

/** The value of an option: the argument right after its first occurrence, empty when the
    option is missing or last. Options are whole arguments compared exactly. */
juce::String optionValue (const juce::StringArray& arguments, const juce::String& option);

/** The file an option's value names, as pathAsTheSystemReadsIt reads it below the working
    folder; a leading "~" is part of the name (a shell expands it before the program sees it).
    None when the option is missing. */
juce::File optionFile (const juce::StringArray& arguments, const juce::String& option);

/** The file path names as the system resolves it: an absolute path from "/", a relative one
    below base, and a ".." step going up from where the steps before it really lead (through a
    link, to the link's target's parent), not from the name written before it. The existing part
    up to the last ".." is resolved (realpath); below a step that does not exist, and after the
    last "..", steps are names. Without "..", the path as written (platform::fileAtPath). */
juce::File pathAsTheSystemReadsIt (const juce::File& base, const juce::String& path);

/** Every argument followed by one blank, one that holds a blank in double quote characters
    (nothing inside escaped), then extra, the whole trimmed. Only for showing a command line:
    relaunches pass argument lists. */
juce::String joinArguments (const juce::StringArray& arguments, const juce::String& extra);

/** The value of "--test-root" when it is an absolute path, else the empty file. */
juce::File testRootFrom (const juce::StringArray& arguments);

/** The text a silent run logs when it cannot get administrator rights. */
extern const juce::String adminRightsMessage;

/** The text a silent run's log holds while the run has not finished: what stays when the run
    is stopped, or cannot write its log at its end. */
extern const juce::String unfinishedLogMessage;

/** Replaces file's contents with "OK" or "ERROR " + error, then the lines, each line ended by
    CR LF, through the programs' one atomic write (platform/Files.h). How the write ended. */
platform::WriteResult writeSilentLog (const juce::File& file, const juce::String& error, const juce::StringArray& lines);

/** Says on standard error that a file could not be written, and why:
    "Could not write the <what> <path>: <reason>." */
void sayNotWritten (const juce::String& what, const juce::File& file, int error);

/** Leaves no earlier run's result standing in a log that could not be written (a full disk): a
    regular file at its name (never followed through a link) is emptied, which frees its space,
    and given the text of a run that did not finish when that fits whole. True when an earlier
    result still stands (the file could not be emptied). */
bool earlierLogStands (const juce::File& file);

/** writeSilentLog, saying on standard error when the log could not be written; true when it was. */
bool writeSilentLogOrSay (const juce::File& file, const juce::String& error, const juce::StringArray& lines);

/** Performs the operation named by "--silent" on the message thread and returns the exit code:
    1 when the operation failed or its log could not be written, else 0.

    The "--log" file first reads as unfinished (unfinishedLogMessage), so that a run stopped
    part-way, or one that cannot write its log at its end (a full disk), never leaves an earlier
    "OK" standing; a log that cannot be written even so (a folder, FIFO or link in its place, a
    missing folder, a full disk) is said on standard error and nothing is done, with no earlier
    result left in it (earlierLogStands), or else the words that it still stands. The operation runs under the
    installation's RunLock, with the installation read once the lock is held; a run that finds it
    held is refused with alreadyRunningMessage. At the end the log gets the result, with the
    framework logger's lines of the operation (such as the key store's warnings). */
int runSilent (Engine& engine, const juce::StringArray& arguments);

/**
    What start-up needs of the system, so that tests can replace each part: whether the process
    has administrator rights, how a program is started, the running executable, and where the
    temporary copy of the installer goes.
*/
struct SystemAccess
{
    std::function<bool()> isElevated;
    std::function<platform::LaunchResult (const juce::String&, const juce::StringArray&, const platform::LaunchOptions&)> launch;
    juce::File executable;
    juce::File temporaryBase;  // the base of the private temporary folder; empty: $TMPDIR or /tmp

    /** The real system: euid 0, platform::launchProgram, the current executable. */
    static SystemAccess real();
};

/** What a relaunch came to. */
struct RelaunchOutcome
{
    bool started = false;  // false: go on in this process (or, for elevation, give up)
    int exitCode = 0;      // the relaunched process's exit code when it started
};

/**
    Starts the installer again with administrator rights through pkexec and waits for it:
    "pkexec /usr/bin/env [DISPLAY=…] [XAUTHORITY=…] <absolute setup path> <arguments>", as pkexec
    clears the environment. pkexec's own 126 (declined) and 127 (not authorised), a missing pkexec
    and a failed start count as not started. Message thread.
*/
RelaunchOutcome relaunchElevated (const SystemAccess& system, const juce::StringArray& arguments);

/**
    Copies the running executable into a fresh folder made with mode 0700 inside the user's
    private temporary folder, runs the copy with the arguments and "--from-temp", waits for it
    and removes the folder. Not started when the folder, the copy or the start failed.
    Message thread.
*/
RelaunchOutcome relaunchFromTemporaryCopy (const SystemAccess& system, const juce::StringArray& arguments);

/** True when the running executable lies directly in the installed program folder. */
bool runsFromInstalledFolder (const SystemAccess& system, const InstallState& state);

/** Where the exit of a "--from-temp" run removes the running copy: the file, and its folder
    when it is empty then. */
void removeAtExit (const juce::File& executable);

} // namespace qv::setup
