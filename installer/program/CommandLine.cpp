#include "installer/program/CommandLine.h"

#include "platform/Files.h"
#include "platform/PrivateTemp.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::setup
{

const juce::String adminRightsMessage { "Administrator rights are needed to install orvek Tornadisk." };
const juce::String unfinishedLogMessage { "orvek Tornadisk Setup did not finish, or could not write this log." };

namespace
{
bool hasArgument (const juce::StringArray& arguments, const char* name)
{
    return arguments.contains (name);
}

/** The folder prefix of a temporary copy inside the private temporary folder. */
constexpr const char* copyFolderPrefix = "setup-";

juce::File atExitFile;

void removeCopyAtExit()
{
    if (atExitFile == juce::File())
        return;

    ::unlink (atExitFile.getFullPathName().toRawUTF8());

    // Only a folder this installer made for its copy, and only when nothing else is in it.
    const auto folder = atExitFile.getParentDirectory();
    if (folder.getFileName().startsWith (copyFolderPrefix))
        ::rmdir (folder.getFullPathName().toRawUTF8());
}
} // namespace

juce::String optionValue (const juce::StringArray& arguments, const juce::String& option)
{
    const int index = arguments.indexOf (option);
    return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1] : juce::String();
}

juce::File optionFile (const juce::StringArray& arguments, const juce::String& option)
{
    const auto value = optionValue (arguments, option);
    return value.isEmpty() ? juce::File() : pathAsTheSystemReadsIt (juce::File::getCurrentWorkingDirectory(), value);
}

juce::File pathAsTheSystemReadsIt (const juce::File& base, const juce::String& path)
{
    juce::StringArray steps;
    steps.addTokens (path, "/", {});
    int lastUp = -1;
    for (int i = 0; i < steps.size(); ++i)
        if (steps[i] == "..")
            lastUp = i;
    if (lastUp < 0)
        return platform::fileAtPath (base, path);

    // Up to the last "..", each step is taken where the one before really leads (realpath), as
    // long as it exists; below a missing step, and after the last "..", steps are names.
    auto current = path.startsWithChar ('/') ? juce::File ("/") : base;
    bool real = true;
    for (int i = 0; i <= lastUp; ++i)
    {
        const auto& step = steps[i];
        if (step.isEmpty() || step == ".")
            continue;

        if (real)
        {
            const auto next = step == ".." ? current.getFullPathName() + "/.." : platform::childFile (current, step).getFullPathName();
            char resolved[PATH_MAX];
            if (::realpath (next.toRawUTF8(), resolved) != nullptr)
            {
                current = juce::File (juce::String::fromUTF8 (resolved));
                continue;
            }
            real = false;
        }
        current = step == ".." ? current.getParentDirectory() : platform::childFile (current, step);
    }

    steps.removeRange (0, lastUp + 1);
    return platform::fileAtPath (current, steps.joinIntoString ("/"));
}

juce::String joinArguments (const juce::StringArray& arguments, const juce::String& extra)
{
    juce::String line;
    for (const auto& argument : arguments)
        line << (argument.containsChar (' ') ? quoted (argument) : argument) << ' ';
    line << extra;
    return line.trim();
}

juce::File testRootFrom (const juce::StringArray& arguments)
{
    const auto value = optionValue (arguments, "--test-root");
    return value.startsWithChar ('/') ? juce::File (value) : juce::File();
}

namespace
{
/** "OK" or "ERROR " + error, then the lines, each line ended by CR LF. */
juce::String silentLogText (const juce::String& error, const juce::StringArray& lines)
{
    juce::String text = error.isEmpty() ? juce::String ("OK\n") : "ERROR " + error + "\n";
    text << lines.joinIntoString ("\n") << "\n";
    return text.replace ("\n", "\r\n");
}
} // namespace

platform::WriteResult writeSilentLog (const juce::File& file, const juce::String& error, const juce::StringArray& lines)
{
    return platform::replaceFileAtomically (file, silentLogText (error, lines), 0644, platform::TargetLink::refused);
}

void sayNotWritten (const juce::String& what, const juce::File& file, int error)
{
    const auto line = "Could not write the " + what + " " + file.getFullPathName() + ": " + platform::writeErrorText (error) + ".\n";
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}

bool earlierLogStands (const juce::File& file)
{
    // Only a regular file at the log's name can hold an earlier run's result; a link there is
    // never followed (the log is never written through one).
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat info {};
    if (::lstat (path, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    const int fd = ::open (path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;

    // Emptied, it frees its space; then it says the run did not finish, or, when even that does
    // not fit whole, nothing.
    bool stands = ::ftruncate (fd, 0) != 0;
    if (! stands)
    {
        const auto text = silentLogText (unfinishedLogMessage, {});
        const auto* bytes = text.toRawUTF8();
        const auto size = std::strlen (bytes);
        if (::write (fd, bytes, size) != (ssize_t) size)
            stands = ::ftruncate (fd, 0) != 0;
    }
    ::close (fd);
    return stands;
}

bool writeSilentLogOrSay (const juce::File& file, const juce::String& error, const juce::StringArray& lines)
{
    const auto written = writeSilentLog (file, error, lines);
    if (! written)
        sayNotWritten ("log", file, written.error);
    return written;
}

int runSilent (Engine& engine, const juce::StringArray& arguments)
{
    const auto operation = optionValue (arguments, "--silent");
    const auto log = optionFile (arguments, "--log");

    // Until the run has written its result, its log says it did not finish. When it cannot be
    // written even so (a full disk), no earlier result is left standing in it, or, when one must,
    // that is said.
    if (log != juce::File() && ! writeSilentLogOrSay (log, unfinishedLogMessage, {}))
    {
        if (earlierLogStands (log))
        {
            const auto line = "The log " + log.getFullPathName() + " still holds the result of an earlier run, not of this one.\n";
            std::fputs (line.toRawUTF8(), stderr);
            std::fflush (stderr);
        }
        return 1;
    }

    const RunLock lock (engine);
    if (! lock.held())
    {
        // Said where the run reports: its log, or else standard error.
        if (log != juce::File())
            writeSilentLogOrSay (log, lock.refusal(), {});
        else
            std::fputs ((lock.refusal() + "\n").toRawUTF8(), stderr);
        return 1;
    }

    const auto state = engine.readState();
    auto options = state.installed ? state.options : engine.defaultOptions();
    if (const auto folder = optionFile (arguments, "--appdir"); folder != juce::File())
        options.dir = folder;
    if (hasArgument (arguments, "--desktop"))
        options.desktop = true;
    if (hasArgument (arguments, "--no-file-type"))
        options.fileType = false;

    // With a log file, what the framework's logger is told during the operation (the key
    // store's warnings) goes into it with the operation's lines; without one, to standard error.
    std::optional<EngineLogCapture> capture;
    if (log != juce::File())
        capture.emplace (engine);

    juce::String error;
    if (operation == "install" || operation == "repair")
        error = engine.install (options, state, {});
    else if (operation == "move")
        error = engine.move (state, options.dir, {});
    else if (operation == "reset")
        error = engine.reset (true, true);
    else if (operation == "uninstall")
        error = engine.uninstall (state, hasArgument (arguments, "--user-data"), {});
    else
        error = "unknown operation '" + operation + "'";

    capture.reset();
    if (log != juce::File() && ! writeSilentLogOrSay (log, error, engine.log))
        return 1;

    return error.isEmpty() ? 0 : 1;
}

SystemAccess SystemAccess::real()
{
    SystemAccess system;
    system.isElevated = [] { return ::geteuid() == 0; };
    system.launch = [] (const juce::String& program, const juce::StringArray& arguments, const platform::LaunchOptions& options)
    {
        return platform::launchProgram (program, arguments, options);
    };
    system.executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return system;
}

RelaunchOutcome relaunchElevated (const SystemAccess& system, const juce::StringArray& arguments)
{
    juce::StringArray command { "/usr/bin/env" };
    for (const char* name : { "DISPLAY", "XAUTHORITY" })
        if (const char* value = std::getenv (name); value != nullptr && *value != 0)
            command.add (juce::String (name) + "=" + juce::String::fromUTF8 (value));
    command.add (system.executable.getFullPathName());
    command.addArray (arguments);

    platform::LaunchOptions waited;
    waited.waitForExit = true;
    const auto result = system.launch ("pkexec", command, waited);

    if (! result.started || result.exitCode == 126 || result.exitCode == 127)
        return {};
    return { true, result.exitCode };
}

RelaunchOutcome relaunchFromTemporaryCopy (const SystemAccess& system, const juce::StringArray& arguments)
{
    const auto base = system.temporaryBase != juce::File() ? system.temporaryBase
                                                            : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto privateFolder = platform::privateTemporaryFolderIn (base);
    if (privateFolder == juce::File())
        return {};

    // mkdtemp makes the folder in one step with mode 0700 under a name nobody could foresee.
    auto pattern = privateFolder.getChildFile (juce::String (copyFolderPrefix) + "XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    const juce::File folder (juce::String::fromUTF8 (pattern.c_str()));
    const auto copy = folder.getChildFile (juce::String (names::setupCopy) + " (running)");

    RelaunchOutcome outcome;
    if (copyFileAtomically (system.executable, copy, 0700) == 0)
    {
        auto copyArguments = arguments;
        copyArguments.add ("--from-temp");

        platform::LaunchOptions waited;
        waited.waitForExit = true;
        const auto result = system.launch (copy.getFullPathName(), copyArguments, waited);
        if (result.started)
            outcome = { true, result.exitCode };
    }

    platform::removeTree (folder);
    return outcome;
}

bool runsFromInstalledFolder (const SystemAccess& system, const InstallState& state)
{
    return state.installed && system.executable.getParentDirectory() == state.options.dir;
}

void removeAtExit (const juce::File& executable)
{
    const bool first = atExitFile == juce::File();
    atExitFile = executable;
    if (first)
        std::atexit (removeCopyAtExit);
}

} // namespace qv::setup
