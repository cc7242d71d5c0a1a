#include "platform/UnfinishedWorkers.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace qv::platform
{
namespace
{
struct Worker
{
    std::thread thread;
    std::function<bool()> ended;
    juce::String name;
};

/** The list itself. Its destructor joins what is left, so a program that ends by returning
    from main never destroys a joinable thread. */
struct Workers
{
    std::mutex mutex;
    std::vector<Worker> list;

    ~Workers()
    {
        for (auto& w : list)
            w.thread.join();
    }

    static Workers& instance()
    {
        static Workers workers;
        return workers;
    }
};

constexpr int pollMs = 5;
} // namespace

void keepUnfinishedWorker (std::thread thread, std::function<bool()> ended, const juce::String& name)
{
    if (! thread.joinable())
        return;

    auto& workers = Workers::instance();
    const std::lock_guard<std::mutex> guard (workers.mutex);
    workers.list.push_back ({ std::move (thread), std::move (ended), name });
}

bool joinUnfinishedWorkers (int waitMs)
{
    auto& workers = Workers::instance();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (waitMs, 0));

    for (;;)
    {
        std::vector<Worker> done;
        bool left = false;
        {
            const std::lock_guard<std::mutex> guard (workers.mutex);

            for (auto it = workers.list.begin(); it != workers.list.end();)
            {
                if (! it->ended || it->ended())
                {
                    done.push_back (std::move (*it));
                    it = workers.list.erase (it);
                }
                else
                {
                    ++it;
                }
            }

            left = ! workers.list.empty();
        }

        // Outside the lock: a thread whose work is done returns at once, but may still be
        // handing over a thread of its own.
        for (auto& w : done)
            w.thread.join();

        if (! left)
            return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
    }
}

juce::StringArray unfinishedWorkers()
{
    auto& workers = Workers::instance();
    const std::lock_guard<std::mutex> guard (workers.mutex);

    juce::StringArray names;
    for (const auto& w : workers.list)
        names.add (w.name);

    return names;
}
} // namespace qv::platform
