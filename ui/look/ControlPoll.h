#pragma once

#include "app/FrameTicks.h"
#include "app/ListenerList.h"

namespace qv
{
/** The one poll of every parameter-bound control and action button, which follow values that
    change without telling them (the store, the learn host) by looking at them on each poll.
    The main window's display frames poll them all; while no frames do (no main window, no
    display), the poll's own timer does, every 41 ms (see FrameTicks). One for all, held through
    juce::SharedResourcePointer; its timer runs while it has clients. Message thread only. */
class ControlPoll : public FrameTicks
{
public:
    static constexpr int pollIntervalMs = 41;

    class Client
    {
    public:
        virtual ~Client() = default;

        /** Picks up what changed since the last poll. */
        virtual void poll() = 0;
    };

    ControlPoll() : FrameTicks (pollIntervalMs) {}
    ~ControlPoll() override;

    /** A client is polled from the next poll on until it is removed; one already added is not
        added twice. A client may remove itself or another during a poll. */
    void add (Client* client);
    void remove (Client* client);
    bool contains (const Client* client) const noexcept  { return clients.contains (client); }

    /** Polls every client, in the order they were added. */
    void pollAll();

private:
    void tick() override  { pollAll(); }

    ListenerList<Client> clients;
};
} // namespace qv
