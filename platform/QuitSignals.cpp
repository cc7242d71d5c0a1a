#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace qv::platform
{
namespace
{
constexpr int quitSignals[] = { SIGTERM, SIGHUP };

// What the handler reads: the pipe's write end, -1 while no object is installed.
std::atomic<int> signalPipe { -1 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

struct sigaction previousActions[std::size (quitSignals)];

void handleQuitSignal (int)
{
    // Only async-signal-safe work: one write, errno as it was. A full pipe already holds a request.
    const int savedErrno = errno;
    const int fd = signalPipe.load (std::memory_order_relaxed);
    if (fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> quit)
    : onQuit (std::move (quit))
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = fds[0];
    writeEnd = fds[1];
    signalPipe.store (writeEnd);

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
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (readEnd);
    ::close (writeEnd);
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
