#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
constexpr int quitSignals[] = { SIGTERM, SIGHUP };

// What the handler reads: the pipes' write ends, -1 while no object is installed.
std::atomic<int> signalPipe { -1 };
std::atomic<int> watchdogPipe { -1 };
std::atomic<bool> quitSignalled { false };
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
               "the signal handler may only touch lock-free atomics");

struct sigaction previousActions[std::size (quitSignals)];

void handleQuitSignal (int signal)
{
    // Only async-signal-safe work: a lock-free flag, one write to each pipe, errno as it was. A
    // full pipe already holds a request.
    const int savedErrno = errno;
    quitSignalled.store (true, std::memory_order_relaxed);
    const char byte = (char) signal;
    for (const auto* pipe : { &signalPipe, &watchdogPipe })
        if (const int fd = pipe->load (std::memory_order_relaxed); fd >= 0)
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    errno = savedErrno;
}

/** Waits until one of the descriptors can be read or timeoutMs have passed (-1: for good); the
    index of the first that can, or -1 on time-out. */
int waitToRead (const int* fds, int count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        pollfd polled[2] {};
        for (int i = 0; i < count; ++i)
            polled[i] = { fds[i], POLLIN, 0 };

        int wait = -1;
        if (timeoutMs >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
            wait = (int) std::max<long long> (0, left.count());
        }

        const int ready = ::poll (polled, (nfds_t) count, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0 ? -1 : 0;  // a failed poll reads as the first: the watchdog ends

        for (int i = 0; i < count; ++i)
            if (polled[i].revents != 0)
                return i;
    }
}

/** The watchdog: waits for a quit signal or its owner's end; after a signal, ends the process
    when its owner has not ended within endWithinMs. */
void watchQuit (int signals, int stop, int endWithinMs)
{
    const int both[] = { stop, signals };
    if (waitToRead (both, 2, -1) != 1)
        return;

    char signal = 0;
    if (::read (signals, &signal, 1) != 1)
        signal = SIGTERM;

    if (waitToRead (&stop, 1, endWithinMs) == 0)
        return;

    // Only what cannot wait on anything the stuck program may hold: one write, then the end.
    static constexpr char text[] = "The program did not end within its time after the system asked it to quit: it ends now.\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, sizeof (text) - 1);
    std::_Exit (128 + (unsigned char) signal);
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> quit, int endWithinMs)
    : onQuit (std::move (quit))
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (::pipe2 (watchdogEnds, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2 (stopEnds, O_CLOEXEC) != 0)
    {
        for (const int fd : { fds[0], fds[1], watchdogEnds[0], watchdogEnds[1] })
            if (fd >= 0)
                ::close (fd);
        watchdogEnds[0] = watchdogEnds[1] = -1;
        return;
    }

    readEnd = fds[0];
    writeEnd = fds[1];

    watchdog.start ("Quit watchdog", [signals = watchdogEnds[0], stop = stopEnds[0], endWithinMs] (const Worker::Handle&)
                    {
                        watchQuit (signals, stop, endWithinMs);
                    });
    quitSignalled.store (false);
    signalPipe.store (writeEnd);
    watchdogPipe.store (watchdogEnds[1]);

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { drain(); });

    struct sigaction action {};
    action.sa_handler = handleQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size (quitSignals); ++i)
        ::sigaction (quitSignals[i], &action, &previousActions[i]);
}

QuitSignals::~QuitSignals()
{
    if (! isInstalled())
        return;

    for (size_t i = 0; i < std::size (quitSignals); ++i)
        ::sigaction (quitSignals[i], &previousActions[i], nullptr);

    signalPipe.store (-1);
    watchdogPipe.store (-1);
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);

    // The watchdog's end: it returns at once, whether or not a signal came.
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write (stopEnds[1], &byte, 1);
    watchdog.shutdown (-1);

    for (const int fd : { readEnd, writeEnd, watchdogEnds[0], watchdogEnds[1], stopEnds[0], stopEnds[1] })
        ::close (fd);
}

bool QuitSignals::quitAsked() noexcept
{
    return quitSignalled.load (std::memory_order_relaxed);
}

void QuitSignals::drain()
{
    char bytes[64];
    bool requested = false;
    while (::read (readEnd, bytes, sizeof (bytes)) > 0)
        requested = true;

    if (requested && onQuit)
        onQuit();
}
} // namespace qv::platform
