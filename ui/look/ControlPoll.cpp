#include "ui/look/ControlPoll.h"

#include "app/FrameTicks.h"
#include "platform/Clock.h"

namespace qv
{
ControlPoll::~ControlPoll()
{
    stopTimer();
}

void ControlPoll::add (Client* client)
{
    clients.add (client);
    if (! isTimerRunning())
        startTimer (ownTickInterval (pollIntervalMs, lastFrameMs, platform::millisecondCounterHiRes()));
}

void ControlPoll::remove (Client* client)
{
    clients.remove (client);
    if (clients.isEmpty())
        stopTimer();
}

void ControlPoll::pollAll()
{
    clients.call ([] (Client& c) { c.poll(); });
}

void ControlPoll::frame()
{
    lastFrameMs = platform::millisecondCounterHiRes();
    pollAll();
    if (isTimerRunning() && getTimerInterval() != frameWatchIntervalMs)
        startTimer (frameWatchIntervalMs);
}

void ControlPoll::timerCallback()
{
    pollAll();
    const auto interval = ownTickInterval (pollIntervalMs, lastFrameMs, platform::millisecondCounterHiRes());
    if (isTimerRunning() && interval != getTimerInterval())
        startTimer (interval);
}
} // namespace qv
