#pragma once

// A JACK server with its dummy driver, for tests that open a real audio device without a sound
// card: 48 kHz unless asked otherwise, 256-frame periods, under a name of its own (JACK_DEFAULT_SERVER points at it)
// so it meets no other server on the machine. Started without a shell, its output kept in a file
// of its own, so that a server that does not come up is reported in jackd's own words.

#include "support/TempFolder.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv::test
{
/** Polls the condition every 5 ms until it holds or the limit has passed. */
template <typename Condition>
bool waitFor (Condition&& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** The full path of a program found on PATH, or an empty string. */
inline std::string findProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    juce::StringArray dirs;
    dirs.addTokens (path != nullptr ? path : "/usr/bin:/bin", ":", "");
    for (const auto& dir : dirs)
    {
        const auto candidate = juce::File::isAbsolutePath (dir) ? juce::File (dir).getChildFile (name) : juce::File();
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName().toStdString();
    }
    return {};
}

class DummyJackServer
{
public:
    /** A name of this process's own, where no server runs: clients pointed at it find no JACK. */
    static std::string defaultName()  { return "tornadisk-test-" + std::to_string (getpid()); }

    /** The name the started servers take: one per build folder, so the JACK suites (which take
        turns) reuse one slot of JACK's server registry, which holds eight, and a run that was
        killed leaves no slot behind that the next run does not take back. */
    static std::string sharedName()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                .getParentDirectory().getFullPathName();
        return "tornadisk-jack-" + juce::String::toHexString (folder.hashCode64()).toStdString();
    }

    /** Points JACK clients of this process at the named server (no audio reservation). */
    static void useServer (const std::string& serverName)
    {
        ::setenv ("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }

    /** Starts the server and points this process's JACK clients at it. */
    DummyJackServer (const std::string& jackd, const std::string& serverName = sharedName(), int sampleRate = 48000)
    {
        useServer (serverName);
        std::vector<std::string> args { jackd, "--no-realtime", "--name", serverName, "-d", "dummy",
                                        "-r", std::to_string (sampleRate), "-p", "256" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        const auto output = outputFile().getFullPathName();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn (&pid, jackd.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~DummyJackServer()  { stop(); }

    DummyJackServer (const DummyJackServer&) = delete;
    DummyJackServer& operator= (const DummyJackServer&) = delete;

    bool started() const noexcept  { return pid > 0; }

    /** Keeps the JACK client library of this process from printing a failed connection: the
        wait below fails every few milliseconds until the server is up, and the lines would bury
        a test's own report. */
    static void quietJackClients()
    {
        void* library = ::dlopen ("libjack.so.0", RTLD_LAZY | RTLD_GLOBAL);
        if (library == nullptr)
            return;
        using Printer = void (*) (const char*);
        using SetPrinter = void (*) (Printer);
        for (const auto* name : { "jack_set_error_function", "jack_set_info_function" })
            if (auto set = reinterpret_cast<SetPrinter> (::dlsym (library, name)))
                set ([] (const char*) {});
    }

    /** Waits until JUCE's JACK device type lists the server's "system" device, or the server's
        process has ended: empty when it is up, else "the JACK server did not come up: " with
        jackd's last lines of output (and its exit, when it has ended). */
    std::string waitUntilUp (std::chrono::milliseconds limit)
    {
        quietJackClients();
        std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        if (type == nullptr)
            return "the JACK server did not come up: this JUCE has no JACK device type";
        const bool up = waitFor ([&] {
            type->scanForDevices();
            return type->getDeviceNames (false).contains ("system") || ended();
        }, limit) && ! ended();
        if (up)
            return {};

        auto why = "the JACK server did not come up: " + lastOutput();
        if (exitStatus.has_value())
            why += " (jackd ended with status " + std::to_string (*exitStatus) + ")";
        return why;
    }

    /** Starts a server into `server` (as the constructor does) and waits up to ten seconds until
        its clients reach it: empty when it is up, else what went wrong (waitUntilUp). */
    static std::string startUp (std::unique_ptr<DummyJackServer>& server, const std::string& jackd,
                                const std::string& serverName = sharedName(), int sampleRate = 48000)
    {
        server = std::make_unique<DummyJackServer> (jackd, serverName, sampleRate);
        if (! server->started())
            return "could not start " + jackd;
        return server->waitUntilUp (std::chrono::seconds (10));
    }

    /** jackd's last lines of output so far (at most `lines`, joined by " | "), or "(no output)". */
    std::string lastOutput (int lines = 4) const
    {
        juce::StringArray text;
        text.addLines (outputFile().loadFileAsString());
        text.trim();
        text.removeEmptyStrings();
        text.removeRange (0, text.size() - lines);
        return text.isEmpty() ? std::string ("(no output)") : text.joinIntoString (" | ").toStdString();
    }

    /** Stops the server's process where it is (SIGSTOP), as a hung server: it neither answers
        its clients nor ends. */
    void freeze()  { if (pid > 0) ::kill (pid, SIGSTOP); }

    /** Lets a frozen server go on (SIGCONT). */
    void thaw()  { if (pid > 0) ::kill (pid, SIGCONT); }

    /** Asks the server to end, and kills it when it has not after five seconds. */
    void stop()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);
        ::kill (pid, SIGCONT);  // a frozen one too
        for (int i = 0; i < 500; ++i)
        {
            if (ended())
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ::kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }

private:
    /** Whether the server's process has ended (it is then reaped, and its status kept). */
    bool ended()
    {
        if (pid <= 0)
            return true;
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) != pid)
            return false;
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        pid = -1;
        return true;
    }

    juce::File outputFile() const  { return folder / "jackd.log"; }

    TempFolder folder;  // jackd's output
    pid_t pid = -1;
    std::optional<int> exitStatus;  // how the process ended, once it has
};
/** Why a device that should play hands nothing over, for a wait that gave up: what the device
    saw of its ports and the server's last lines. */
inline std::string silentDeviceReport (juce::AudioIODevice& device, const DummyJackServer& server)
{
    return std::to_string (device.getActiveOutputChannels().countNumberOfSetBits()) + " output ports seen connected, "
         + (device.isOpen() ? "open, " : "closed, ") + (device.isPlaying() ? "started, " : "not started, ")
         + std::to_string (device.getXRunCount()) + " xruns; jackd said: " + server.lastOutput (8);
}

/** Counts the blocks a device hands over. */
struct BlockCounter : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override  { ++blocks; }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    std::atomic<int> blocks { 0 };
};

} // namespace qv::test
