#pragma once

#include <functional>

namespace qv::platform
{
/** The system's requests to end the program: SIGTERM (a logout, kill, a service manager) and
    SIGHUP (its terminal closed), turned into a call of onQuit on the message thread.

    The signal handler only writes one byte into a pipe (async-signal-safe); the message loop
    watches the pipe's other end and, when bytes have arrived, empties it and calls onQuit once
    for however many signals came. Signals that arrive before the message loop runs wait in the
    pipe. Message thread; one object at a time, made once the message manager exists. */
class QuitSignals
{
public:
    /** Installs the handlers; the previous ones are kept for the destructor. */
    explicit QuitSignals (std::function<void()> onQuit);

    /** Puts the previous handlers back and closes the pipe. */
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

    /** Whether the handlers are in place (false when the pipe could not be made). */
    bool isInstalled() const noexcept  { return readEnd >= 0; }

private:
    void drain();

    std::function<void()> onQuit;
    int readEnd = -1;
    int writeEnd = -1;
};
} // namespace qv::platform
