/*
 * Runs the shared poll's timer only while it has clients: adding the first client starts ticking,
 * and removing the last stops it.
 */
#include "ui/look/ControlPoll.h"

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
        startTicking();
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
} // namespace qv
