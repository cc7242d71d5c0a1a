#include "ui/views/TornadiskApplication.h"

#include "app/Log.h"
#include "engine/SourceLoader.h"
#include "platform/UnfinishedWorkers.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv
{
namespace
{
/** The program's end after its owners are gone: a decoder stuck inside a library keeps its
    thread, and the process ends (here: a stand-in for ending it) only once the log is closed. */
TEST (SessionEnd, AStuckDecodeEndsTheProcessAfterTheLogIsClosed)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    test::TempFolder temp;
    const auto log = temp / "session.log";
    logger() = std::make_unique<juce::FileLogger> (log, "test log", 0);

    auto release = std::make_shared<juce::WaitableEvent> (true);
    auto decoding = std::make_shared<std::atomic<bool>> (false);
    {
        SourceLoader loader ("orvek loader", [release, decoding] (const juce::String&, juce::AudioBuffer<float>&, double&,
                                                                      SourceLoader::Result&, const platform::ShouldStop&)
        {
            decoding->store (true);
            release->wait (-1);
            return false;
        });
        loader.request ((temp / "stuck.wav").getFullPathName(), 0);
        ASSERT_TRUE (test::pumpUntil ([&] { return decoding->load(); }));
    }

    std::vector<int> ends;
    endSession (3, 50, [&] (int code)
    {
        EXPECT_EQ (logger(), nullptr) << "the log is closed before the process ends";
        ends.push_back (code);
    });

    EXPECT_EQ (ends, std::vector<int> { 3 }) << "the exit code the program was given";
    const auto text = log.loadFileAsString();
    const auto warning = text.indexOf ("WARNING  Still running at the end: orvek decode; ");
    EXPECT_GE (warning, 0) << text;
    EXPECT_GT (text.indexOf ("Session ended"), warning) << text;

    // Once nothing is left running, the session ends the ordinary way, through the framework.
    release->signal();
    logger() = std::make_unique<juce::FileLogger> (log, "test log", 0);
    endSession (0, 5000, [&] (int code) { ends.push_back (code); });
    EXPECT_EQ (ends.size(), 1u);
    EXPECT_TRUE (platform::unfinishedWorkers().isEmpty());
    EXPECT_EQ (logger(), nullptr);
}
} // namespace
} // namespace qv
