#pragma once

#include <cstddef>
#include <vector>

namespace qv
{
/** A list of listeners called in the order they registered, as JUCE 8's juce::ListenerList
    does (JUCE 7's calls the newest first). A listener may remove itself or any other during a
    call, also from a nested call: a removed listener that has not had its turn is skipped.
    One thread only. */
template <typename Listener>
class ListenerList
{
public:
    ListenerList() = default;
    ListenerList (const ListenerList&) = delete;
    ListenerList& operator= (const ListenerList&) = delete;

    /** Adds a listener at the end; one already in the list is not added twice. */
    void add (Listener* listener)
    {
        if (listener != nullptr && ! contains (listener))
            items.push_back (listener);
    }

    void remove (Listener* listener)
    {
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            if (items[i] != listener)
                continue;

            items.erase (items.begin() + (std::ptrdiff_t) i);
            for (auto* pass = activePass; pass != nullptr; pass = pass->outer)
                if (i < pass->next)
                    --pass->next;
            return;
        }
    }

    bool contains (const Listener* listener) const noexcept
    {
        for (auto* l : items)
            if (l == listener)
                return true;
        return false;
    }

    int size() const noexcept  { return (int) items.size(); }
    bool isEmpty() const noexcept  { return items.empty(); }

    /** Calls callback (listener) on every listener, oldest first. */
    template <typename Callback>
    void call (Callback&& callback)
    {
        Pass pass { 0, activePass };
        activePass = &pass;
        while (pass.next < items.size())
            callback (*items[pass.next++]);
        activePass = pass.outer;
    }

private:
    struct Pass
    {
        std::size_t next;
        Pass* outer;
    };

    std::vector<Listener*> items;
    Pass* activePass = nullptr;
};
} // namespace qv
