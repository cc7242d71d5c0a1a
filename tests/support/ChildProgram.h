#pragma once

// Runs a helper program built with the tests (tests/**/<Name>Child.cpp) as a separate process,
// with an argument list (no shell) and its standard output on a pipe, so a test can wait for the
// child to reach a point and then kill it.

#include <juce_core/juce_core.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qv::test
{
/** Environment changes for a child: a value replaces the variable, nothing removes it. */
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

/** This process's environment ("NAME=value" entries) with the changes made. */
inline std::vector<std::string> environmentWith (const EnvironmentChanges& changes)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool changed = false;
        for (const auto& [key, value] : changes)
            changed = changed || entry.rfind (key + "=", 0) == 0;
        if (! changed)
            variables.push_back (entry);
    }
    for (const auto& [key, value] : changes)
        if (value)
            variables.push_back (key + "=" + *value);
    return variables;
}

/** The texts as a null-terminated array for exec and posix_spawn; the texts must outlive it. */
inline std::vector<char*> nullTerminated (std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& t : texts)
        pointers.push_back (t.data());
    pointers.push_back (nullptr);
    return pointers;
}

/** A program's path followed by its arguments, as exec's argument texts. */
inline std::vector<std::string> commandTexts (const juce::String& program, const juce::StringArray& arguments)
{
    std::vector<std::string> texts { program.toStdString() };
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());
    return texts;
}

class ChildProgram
{
public:
    /** Starts TORNADISK_CHILD_DIR/tornadisk_child_<name> with the arguments, in this process's
        environment with the given variables replaced; isRunning() tells. */
    ChildProgram (const juce::String& name, const juce::StringArray& arguments,
                  const std::vector<std::pair<std::string, std::string>>& environment = {})
    {
        EnvironmentChanges changes;
        for (const auto& [key, value] : environment)
            changes.push_back ({ key, value });
        auto variables = environmentWith (changes);
        const auto envp = nullTerminated (variables);

        const auto program = juce::File (TORNADISK_CHILD_DIR).getChildFile ("tornadisk_child_" + name).getFullPathName();
        auto texts = commandTexts (program, arguments);
        const auto argv = nullTerminated (texts);

        int fds[2];
        if (::pipe (fds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_addclose (&actions, fds[1]);

        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);
        output = fds[0];
    }

    ~ChildProgram()
    {
        kill();
        if (output >= 0)
            ::close (output);
    }

    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

    bool isRunning() const noexcept { return pid > 0; }

    /** Waits up to timeoutMs for the next line the child writes; empty on timeout or its end. */
    juce::String readLine (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        std::string line;

        while (output >= 0)
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
                break;

            pollfd p { output, POLLIN, 0 };
            if (::poll (&p, 1, (int) (deadline - now)) <= 0)
                break;

            char c = 0;
            if (::read (output, &c, 1) != 1)
                break;

            if (c == '\n')
                return juce::String::fromUTF8 (line.c_str());

            line += c;
        }

        return {};
    }

    /** SIGKILL, then waits for the end. Returns false when there was no child. */
    bool kill()
    {
        if (pid <= 0)
            return false;

        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return true;
    }

    /** Sends the signal to the child; false when there is none. */
    bool signal (int number)
    {
        return pid > 0 && ::kill (pid, number) == 0;
    }

    /** Waits up to timeoutMs for the child to end on its own: its exit code (-1 when a signal
        ended it), or nothing while it still runs. */
    std::optional<int> waitFor (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (pid > 0)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return std::nullopt;
    }

    /** Waits for the child to end on its own; its exit code, or -1. */
    int wait()
    {
        if (pid <= 0)
            return -1;

        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

private:
    pid_t pid = -1;
    int output = -1;
};

/** Waits until every child has written the line, then kills each at its own random moment
    within maxDelayMs, the earliest first. False when a child did not say the line in time. */
template <typename Random>
bool killAtRandomMoments (std::vector<std::unique_ptr<ChildProgram>>& children, const juce::String& line,
                          Random& random, int maxDelayMs)
{
    std::uniform_int_distribution<int> delayMs (0, maxDelayMs);
    std::vector<std::pair<int, size_t>> killAt;
    for (size_t i = 0; i < children.size(); ++i)
        killAt.emplace_back (delayMs (random), i);

    for (auto& child : children)
        if (child->readLine (60000) != line)
            return false;

    std::sort (killAt.begin(), killAt.end());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [delay, i] : killAt)
    {
        std::this_thread::sleep_until (start + std::chrono::milliseconds (delay));
        children[i]->kill();
    }
    return true;
}
} // namespace qv::test
