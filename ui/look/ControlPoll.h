#pragma once

#include "app/ListenerList.h"

#include <juce_events/juce_events.h>

namespace qv
{
/** The one poll of every parameter-bound control and action button, which follow values that
    change without telling them (the store, the learn host) by looking at them on each poll.
    The main window's display frames poll them all; while no frames do (no main window, no
    display), the poll's own timer does, every 41 ms. While frames come, the timer only looks
    every frameWatchIntervalMs whether they still do, so that between frames nothing wakes the
    message thread for the controls. One for all, held through juce::SharedResourcePointer; its
    timer runs while it has clients. Message thread only. */
class ControlPoll : public juce::Timer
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

    ~ControlPoll() override;

    /** A client is polled from the next poll on until it is removed; one already added is not
        added twice. A client may remove itself or another during a poll. */
    void add (Client* client);
    void remove (Client* client);
    bool contains (const Client* client) const noexcept  { return clients.contains (client); }

    /** Polls every client, in the order they were added. */
    void pollAll();

    /** One display frame: polls every client, and the timer rests while frames come. */
    void frame();

    /** The own timer's poll: every client, then the timer's interval by ownTickInterval. */
    void timerCallback() override;

private:
    ListenerList<Client> clients;
    double lastFrameMs = -1.0;
};
} // namespace qv
