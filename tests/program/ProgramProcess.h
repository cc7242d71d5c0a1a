#pragma once

// The built "orvek Tornadisk" as a black box: started with an argument list (no shell) in a
// chosen working folder and environment, its standard output and error caught in files, bounded
// in time. Also an Xvfb server of its own for the runs that need a display.

#include "support/ChildProgram.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace qv::test
{
inline const juce::File mainProgram { TORNADISK_MAIN_PROGRAM };

class RunningProgram
{
public:
    RunningProgram (const juce::File& program, const juce::StringArray& arguments, const juce::File& workingFolder,
                    const EnvironmentChanges& changes = {})
        : RunningProgram (commandTexts (program.getFullPathName(), arguments), workingFolder, changes)
    {
    }

    /** A command given as the bytes of its arguments (the program's path first), for arguments
        no text can hold: bytes that are not UTF-8. */
    RunningProgram (std::vector<std::string> texts, const juce::File& workingFolder, const EnvironmentChanges& changes = {})
    {
        auto variables = environmentWith (changes);
        const auto envp = nullTerminated (variables);
        const auto argv = nullTerminated (texts);

        const auto folder = workingFolder.getFullPathName().toStdString();
        const auto out = (temp / "stdout").getFullPathName().toStdString();
        const auto err = (temp / "stderr").getFullPathName().toStdString();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());
        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~RunningProgram()  { kill(); }

    RunningProgram (const RunningProgram&) = delete;
    RunningProgram& operator= (const RunningProgram&) = delete;

    bool started() const noexcept  { return pid > 0 || exitCode >= 0; }
    bool running()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) != pid)
            return true;
        record (status);
        return false;
    }

    /** Waits up to timeoutMs for the end; the exit code, or -1 when it had to be killed. */
    int wait (int timeoutMs)
    {
        for (int waited = 0; running() && waited < timeoutMs; waited += 5)
            juce::Thread::sleep (5);
        if (running())
            kill();
        return exitCode;
    }

    void kill()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

    juce::String out() const  { return (temp / "stdout").loadFileAsString(); }
    juce::String err() const  { return (temp / "stderr").loadFileAsString(); }

    pid_t processId() const noexcept  { return pid; }

private:
    void record (int status)
    {
        exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        pid = -1;
    }

    TempFolder temp;
    pid_t pid = -1;
    int exitCode = -1;
};

/** A stereo 48 kHz 16-bit WAV of the given length, sample i of both channels from sample (i). */
template <typename Sample>
bool writeTestWav (const juce::File& file, double seconds, Sample&& sample)
{
    const int frames = (int) (48000.0 * seconds);
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        audio.setSample (0, i, sample (i));
        audio.setSample (1, i, sample (i));
    }
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

/** One finished run of the main program. */
struct ProgramRun
{
    int exitCode = -1;
    juce::String out, err;
};

inline ProgramRun runProgram (RunningProgram& program, int timeoutMs)
{
    ProgramRun run;
    run.exitCode = program.wait (timeoutMs);
    run.out = program.out();
    run.err = program.err();
    return run;
}

/** A run of a command given as bytes (see RunningProgram): the main program behind prlimit, or
    with arguments that are not UTF-8. */
inline ProgramRun runCommand (std::vector<std::string> command, const juce::File& workingFolder,
                              const EnvironmentChanges& changes = {}, int timeoutMs = 60000)
{
    RunningProgram program (std::move (command), workingFolder, changes);
    return runProgram (program, timeoutMs);
}

inline ProgramRun runMainProgram (const juce::StringArray& arguments, const juce::File& workingFolder,
                                  const EnvironmentChanges& changes = {}, int timeoutMs = 60000)
{
    RunningProgram program (mainProgram, arguments, workingFolder, changes);
    ProgramRun run;
    run.exitCode = program.wait (timeoutMs);
    run.out = program.out();
    run.err = program.err();
    return run;
}

/** An Xvfb server on a free display number of its own (1920 × 1080, 24 bits, no window manager). */
class XvfbServer
{
public:
    /** screen: its width, height and depth, as Xvfb's -screen takes them. */
    explicit XvfbServer (const char* screen = "1920x1080x24")
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;

        auto texts = commandTexts ("/usr/bin/Xvfb", { "-displayfd", juce::String (fds[1]), "-screen", "0", screen,
                                                      "-nolisten", "tcp", "-noreset" });
        const auto argv = nullTerminated (texts);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char c = 0;
        while (pid > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (fds[0]);
        if (! number.empty())
            name = ":" + number;
    }

    ~XvfbServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    XvfbServer (const XvfbServer&) = delete;
    XvfbServer& operator= (const XvfbServer&) = delete;

    /** ":<n>", empty when the server did not start. */
    const std::string& display() const noexcept  { return name; }

private:
    pid_t pid = -1;
    std::string name;
};
} // namespace qv::test
