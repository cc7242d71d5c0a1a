#pragma once

#include "platform/Worker.h"

#include <functional>

namespace qv::platform
{
/** How long the program may take to end after the system asked it to quit before it is ended at
    once: its own quit saves and closes everything well within this. */
inline constexpr int quitSignalEndMs = 10000;

/** The system's requests to end the program: SIGTERM (a logout, kill, a service manager) and
    SIGHUP (its terminal closed), turned into a call of onQuit on the message thread.

    The signal handler only writes one byte into a pipe (async-signal-safe); the message loop
    watches the pipe's other end and, when bytes have arrived, empties it and calls onQuit once
    for however many signals came. Signals that arrive before the message loop runs wait in the
    pipe.

    A Windows session's end does not wait for a program that does not answer, and neither does
    this one: the handler also tells a watchdog thread of its own, which ends the process at once
    (std::_Exit with 128 + the signal's number, after a line on the standard error) when it has not
    ended within endWithinMs of the first signal, whatever holds its message thread (a driver
    that does not answer, say). The watchdog stops with this object, so a quit that ends in time
    ends as the program's own.

    Message thread; one object at a time, made once the message manager exists. */
class QuitSignals
{
public:
    /** Installs the handlers and starts the watchdog; the previous handlers are kept for the
        destructor. */
    explicit QuitSignals (std::function<void()> onQuit, int endWithinMs = quitSignalEndMs);

    /** Puts the previous handlers back, stops the watchdog and closes the pipes. */
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

    /** Whether a quit signal has come since the handlers of the object that lives now were put in
        place: for work that runs on the message thread before its loop does (the settings
        folder's move at the start), which asks it between its steps and stops, so that the quit
        comes as promptly as at any other time. Set by the handler itself (a lock-free atomic).
        Any thread. */
    static bool quitAsked() noexcept;

    /** Whether the handlers are in place (false when the pipes could not be made). */
    bool isInstalled() const noexcept  { return readEnd >= 0; }

private:
    void drain();

    std::function<void()> onQuit;
    int readEnd = -1;
    int writeEnd = -1;
    int watchdogEnds[2] { -1, -1 };  // the signals' pipe to the watchdog
    int stopEnds[2] { -1, -1 };      // this object's pipe to the watchdog: its end
    Worker watchdog;
};
} // namespace qv::platform
