#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace qv::platform
{

/** How launchProgram starts a program. */
struct LaunchOptions
{
    /** Waits until the program ends and reports its exit code. */
    bool waitForExit = false;

    /** Runs the program as this user (only root may ask): the user's group and supplementary
        groups, with HOME, USER and LOGNAME set from the user's account. Used to start the main
        program as the user who invoked an elevated installer. */
    std::optional<uid_t> runAsUser;

    /** A descriptor of this process that the program receives as its descriptor 3 (whatever its
        number here, close-on-exec or not), -1 for none: the open file description itself, so a
        lock it holds stays held by both (the hold of a lock file handed to the program,
        LockFiles.h). Every other descriptor above standard error is still closed. Not with
        runAsUser, which is then a failure. */
    int handedDescriptor = -1;
};

/** The descriptor a started program receives LaunchOptions::handedDescriptor as. */
inline constexpr int handedDescriptorNumber = 3;

struct LaunchResult
{
    /** True once the program's own code runs: a file that could not be executed is a failure. */
    bool started = false;

    /** With waitForExit: the program's exit status, or 128 + the signal that ended it; else -1. */
    int exitCode = -1;

    /** Why the program could not be started (empty when it was). */
    juce::String error;
};

/**
    Starts a program with an argument list, never through a shell: each argument reaches the
    program as one argument, exactly as given.

    program is a path (it holds a "/") or a bare name looked up on PATH. The program inherits
    standard input and output and the environment, but no other open files (save the one handed
    to it as its descriptor 3, LaunchOptions::handedDescriptor), and starts with no blocked
    signals. A program that is not waited for is reaped in the background, by one thread
    ("orvek reaper") for all of them that ends when none is left.

    Any thread.
*/
LaunchResult launchProgram (const juce::String& program,
                            const juce::StringArray& arguments,
                            const LaunchOptions& options = {});

/** The executable file a bare name stands for on PATH (the default path when PATH is unset),
    or the given path itself when it holds a "/"; an empty file when none is found. Any thread. */
juce::File findProgram (const juce::String& program);

} // namespace qv::platform
