#include "platform/Launcher.h"

#include "platform/SystemFolders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv::platform
{
namespace
{
constexpr const char* defaultPath = "/usr/local/bin:/usr/bin:/bin";

/** The argument vector and environment of a child, kept alive until the spawn returns. */
struct ChildStrings
{
    std::vector<std::string> storage;
    std::vector<char*> pointers;

    void add (std::string text) { storage.push_back (std::move (text)); }

    char** finish()
    {
        pointers.clear();
        for (auto& s : storage)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers.data();
    }
};

juce::String describeErrno (int code)
{
    return juce::String (std::strerror (code));
}

int exitCodeOf (int status) noexcept
{
    if (WIFEXITED (status))   return WEXITSTATUS (status);
    if (WIFSIGNALED (status)) return 128 + WTERMSIG (status);
    return -1;
}

int waitFor (pid_t pid) noexcept
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return exitCodeOf (status);
}

/** Waits for the children nobody else waits for, so they never linger as zombies while the
    starting program keeps running. One thread of its own ("orvek reaper"), started when there is
    a child to wait for and ending when none is left; the program's end stops and joins it. */
class Reaper
{
public:
    static Reaper& instance()
    {
        static Reaper reaper;
        return reaper;
    }

    void add (pid_t pid)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        children.push_back (pid);

        if (running)
        {
            wake.notify_all();
            return;
        }

        // The previous thread has said it ends and touches nothing after that: joined at once.
        if (thread.joinable())
            thread.join();

        try
        {
            thread = std::thread ([this]
            {
                pthread_setname_np (pthread_self(), threadName);
                run();
            });
            running = true;
        }
        catch (const std::system_error&)
        {
            // No thread to be had now: the child is reaped along with the next one.
        }
    }

    ~Reaper()
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            stopping = true;
        }
        wake.notify_all();

        if (thread.joinable())
            thread.join();
    }

private:
    Reaper() = default;

    void run()
    {
        std::unique_lock<std::mutex> guard (mutex);

        while (! stopping)
        {
            children.erase (std::remove_if (children.begin(), children.end(),
                                            [] (pid_t pid) { return ::waitpid (pid, nullptr, WNOHANG) != 0; }),
                            children.end());

            if (children.empty())
                break;

            wake.wait_for (guard, std::chrono::milliseconds (pollMs));
        }

        running = false;
    }

    static constexpr int pollMs = 100;

    // At most 15 bytes: the system refuses a longer thread name whole.
    static constexpr const char* threadName = "orvek reaper";

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<pid_t> children;
    bool running = false, stopping = false;
    std::thread thread;
};

void reapInBackground (pid_t pid)
{
    Reaper::instance().add (pid);
}

/** The account a program is started under when it runs as another user. */
struct RunAs
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name, home;
};

bool lookUpAccount (uid_t uid, RunAs& account, juce::String& error)
{
    const auto entry = accountOf (uid);
    if (! entry.has_value())
    {
        error = "There is no user with the id " + juce::String ((juce::int64) uid) + ".";
        return false;
    }

    account.uid = uid;
    account.gid = entry->gid;
    account.name = entry->name.toStdString();
    account.home = entry->home.getFullPathName().toStdString();

    int count = 64;
    account.groups.resize ((size_t) count);
    if (::getgrouplist (account.name.c_str(), account.gid, account.groups.data(), &count) < 0)
    {
        account.groups.resize ((size_t) count);
        if (::getgrouplist (account.name.c_str(), account.gid, account.groups.data(), &count) < 0)
            count = 0;
    }
    account.groups.resize ((size_t) std::max (count, 0));
    return true;
}

/** The environment with HOME, USER and LOGNAME replaced by the account's. */
void buildEnvironment (ChildStrings& env, const RunAs* account)
{
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const std::string entry (*e);
        if (account != nullptr
            && (entry.rfind ("HOME=", 0) == 0 || entry.rfind ("USER=", 0) == 0 || entry.rfind ("LOGNAME=", 0) == 0))
            continue;
        env.add (entry);
    }

    if (account != nullptr)
    {
        env.add ("HOME=" + account->home);
        env.add ("USER=" + account->name);
        env.add ("LOGNAME=" + account->name);
    }
}

/** posix_spawn cannot change the user, so this road forks; the child calls only
    async-signal-safe functions and reports a failed exec through a close-on-exec pipe. */
LaunchResult forkAs (const RunAs& account, const std::string& path, char** argv, char** envp, bool wait)
{
    LaunchResult result;
    int pipeFds[2];
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
    {
        result.error = "Could not start " + juce::String (path) + ": " + describeErrno (errno);
        return result;
    }

    const pid_t pid = ::fork();
    if (pid < 0)
    {
        const int code = errno;
        ::close (pipeFds[0]);
        ::close (pipeFds[1]);
        result.error = "Could not start " + juce::String (path) + ": " + describeErrno (code);
        return result;
    }

    if (pid == 0)
    {
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal (sig, SIG_DFL);

        int code = 0;
        if (::setgroups (account.groups.size(), account.groups.data()) != 0
            || ::setgid (account.gid) != 0
            || ::setuid (account.uid) != 0)
            code = errno;

        if (code == 0)
        {
            // Everything but standard input, output, error and the report pipe goes.
            if (pipeFds[1] > 3)
                ::syscall (SYS_close_range, 3u, (unsigned) pipeFds[1] - 1, 0u);
            ::syscall (SYS_close_range, (unsigned) pipeFds[1] + 1, ~0u, 0u);
            ::execve (path.c_str(), argv, envp);
            code = errno;
        }

        [[maybe_unused]] auto written = ::write (pipeFds[1], &code, sizeof (code));
        ::_exit (127);
    }

    ::close (pipeFds[1]);
    int code = 0;
    ssize_t got;
    while ((got = ::read (pipeFds[0], &code, sizeof (code))) < 0 && errno == EINTR) {}
    ::close (pipeFds[0]);

    if (got > 0)
    {
        waitFor (pid);
        result.error = "Could not start " + juce::String (path) + ": " + describeErrno (code);
        return result;
    }

    result.started = true;
    if (wait) result.exitCode = waitFor (pid);
    else      reapInBackground (pid);
    return result;
}

LaunchResult spawn (const std::string& path, char** argv, char** envp, bool wait, int handed)
{
    LaunchResult result;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    // Nothing the caller has open leaks into the program but what it hands over, which the
    // program finds at 3 without close-on-exec: dup2 gives a new descriptor none, and where the
    // handed one already is 3 (dup2 would leave it as it is) glibc clears its flag itself, as
    // POSIX asks of adddup2 with the same descriptor on both sides. Signals start as a fresh
    // process's.
    if (handed >= 0)
    {
        if (const int code = posix_spawn_file_actions_adddup2 (&actions, handed, handedDescriptorNumber); code != 0)
        {
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
            result.error = "Could not start " + juce::String (path) + ": " + describeErrno (code);
            return result;
        }
    }
    posix_spawn_file_actions_addclosefrom_np (&actions, handed >= 0 ? handedDescriptorNumber + 1 : 3);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // glibc reports a failed exec as the result of posix_spawn itself.
    const int code = ::posix_spawn (&pid, path.c_str(), &actions, &attributes, argv, envp);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (code != 0)
    {
        result.error = "Could not start " + juce::String (path) + ": " + describeErrno (code);
        return result;
    }

    result.started = true;
    if (wait) result.exitCode = waitFor (pid);
    else      reapInBackground (pid);
    return result;
}
} // namespace

juce::File findProgram (const juce::String& program)
{
    if (program.isEmpty())
        return {};

    if (program.containsChar ('/'))
        return juce::File::getCurrentWorkingDirectory().getChildFile (program);

    const char* pathVariable = std::getenv ("PATH");
    const juce::String searchPath (pathVariable != nullptr ? pathVariable : defaultPath);

    for (const auto& folder : juce::StringArray::fromTokens (searchPath, ":", ""))
    {
        // An empty or relative entry would search the working folder: never.
        if (! folder.startsWithChar ('/'))
            continue;

        const auto candidate = juce::File (folder).getChildFile (program);
        struct stat info {};
        if (::stat (candidate.getFullPathName().toRawUTF8(), &info) == 0
            && S_ISREG (info.st_mode) && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

LaunchResult launchProgram (const juce::String& program,
                            const juce::StringArray& arguments,
                            const LaunchOptions& options)
{
    const auto file = findProgram (program);
    if (file == juce::File())
    {
        LaunchResult result;
        result.error = "Could not find the program " + program + ".";
        return result;
    }

    const std::string path = file.getFullPathName().toStdString();

    ChildStrings argv;
    argv.add (program.toStdString());
    for (const auto& argument : arguments)
        argv.add (argument.toStdString());

    ChildStrings envp;

    if (options.handedDescriptor >= 0)
    {
        LaunchResult result;
        if (options.runAsUser.has_value())
            result.error = "Could not start " + program + ": a descriptor cannot be handed to a program run as another user.";
        else if (::fcntl (options.handedDescriptor, F_GETFD) < 0)
            result.error = "Could not start " + program + ": the descriptor " + juce::String (options.handedDescriptor)
                         + " to hand to it is not open.";
        if (result.error.isNotEmpty())
            return result;
    }

    if (options.runAsUser.has_value())
    {
        RunAs account;
        LaunchResult result;
        if (! lookUpAccount (*options.runAsUser, account, result.error))
            return result;

        buildEnvironment (envp, &account);
        return forkAs (account, path, argv.finish(), envp.finish(), options.waitForExit);
    }

    buildEnvironment (envp, nullptr);
    return spawn (path, argv.finish(), envp.finish(), options.waitForExit, options.handedDescriptor);
}

} // namespace qv::platform
