#pragma once

// Runs the cases of a test in child processes forked from the test, each with a time limit, so
// that a case that crashes or hangs its process is caught and named instead of taking the test
// run with it.

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qv::test
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = false;
#endif
#else
inline constexpr bool underSanitizer = false;
#endif

/** How long one case may take in its child before it counts as hung. */
inline int caseTimeLimitMs()
{
    return underSanitizer ? 30000 : 10000;
}

/** The codes a case reports are 0 to 199; these two are the runner's own. */
inline constexpr int caseCrashed = 254;   // ended by a signal, an exception or an early exit
inline constexpr int caseTimedOut = 255;  // no end within the time limit

/** "crashed", "timed out", or the code as a number. */
inline std::string caseEndName (int code)
{
    return code == caseCrashed ? "crashed" : code == caseTimedOut ? "timed out" : std::to_string (code);
}

/** Gives this process at most extraBytes of address space beyond what it already has, so that
    a case that would take gigabytes fails at once instead of crowding the machine. Not under a
    sanitizer, whose shadow memory needs the whole address space. */
inline void limitAddressSpace (std::uint64_t extraBytes)
{
    if (underSanitizer)
        return;

    unsigned long pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }

    const auto limit = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + (rlim_t) extraBytes;
    const rlimit r { limit, limit };
    ::setrlimit (RLIMIT_AS, &r);
}

/** Options of runCasesInChildren. */
struct ChildRunOptions
{
    int timeLimitMs = caseTimeLimitMs();
    std::uint64_t extraAddressSpace = 0;  // bytes a child may add to its address space; 0: no limit
};

/** Runs cases 0 to count - 1 in child processes, two at a time, each child taking one share of
    the cases in turn and reporting each case's code through a pipe as it ends. A child that dies,
    throws or stalls for the time limit gives its current case caseCrashed or caseTimedOut, and a
    fresh child takes the rest of its share. Returns each case's code. */
inline std::vector<int> runCasesInChildren (size_t count, const std::function<int (size_t)>& runCase,
                                            const ChildRunOptions& options = {})
{
    std::vector<int> codes (count, caseCrashed);

    struct Worker
    {
        size_t next = 0, end = 0;
        pid_t pid = -1;
        int fd = -1;
        double lastReportMs = 0.0;
    };

    const auto spawn = [&] (Worker& w)
    {
        w.pid = -1;
        if (w.next >= w.end)
            return;

        int fds[2];
        if (::pipe (fds) != 0)
            return;

        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close (fds[0]);
            if (options.extraAddressSpace > 0)
                limitAddressSpace (options.extraAddressSpace);

            for (auto i = w.next; i < w.end; ++i)
            {
                int code = caseCrashed;
                try
                {
                    code = runCase (i);
                }
                catch (...)
                {
                    ::_exit (1);  // the case threw (out of memory, say): ends the share like a crash
                }

                const auto byte = (char) (code >= 0 && code < 200 ? code : caseCrashed);
                if (::write (fds[1], &byte, 1) != 1)
                    ::_exit (1);
            }

            ::_exit (0);
        }

        ::close (fds[1]);
        w.pid = pid;
        w.fd = fds[0];
        w.lastReportMs = juce::Time::getMillisecondCounterHiRes();
    };

    const auto finish = [&codes] (Worker& w, int code, bool killFirst)
    {
        if (killFirst)
            ::kill (w.pid, SIGKILL);

        ::close (w.fd);
        ::waitpid (w.pid, nullptr, 0);
        if (w.next < w.end)
            codes[w.next++] = code;
    };

    Worker workers[2];
    workers[0].end = workers[1].next = count / 2;
    workers[1].end = count;
    for (auto& w : workers)
        spawn (w);

    for (;;)
    {
        bool any = false;
        for (auto& w : workers)
        {
            if (w.pid <= 0)
                continue;

            any = true;
            pollfd p { w.fd, POLLIN, 0 };
            if (::poll (&p, 1, 1) > 0)
            {
                unsigned char reported[256];
                const auto got = ::read (w.fd, reported, sizeof (reported));
                if (got > 0)
                {
                    for (ssize_t k = 0; k < got && w.next < w.end; ++k)
                        codes[w.next++] = reported[k];

                    w.lastReportMs = juce::Time::getMillisecondCounterHiRes();
                    continue;
                }

                finish (w, caseCrashed, false); // the pipe closed: finished, or died on its next case
                spawn (w);
            }
            else if (juce::Time::getMillisecondCounterHiRes() - w.lastReportMs > options.timeLimitMs)
            {
                finish (w, caseTimedOut, true);
                spawn (w);
            }
        }

        if (! any)
            return codes;
    }
}

/** Runs one case in a child process; its code, caseCrashed or caseTimedOut. */
inline int runCaseInChild (const std::function<int()>& runCase, const ChildRunOptions& options = {})
{
    return runCasesInChildren (1, [&runCase] (size_t) { return runCase(); }, options)[0];
}
} // namespace qv::test
