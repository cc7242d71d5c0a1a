// The audio callback's news of a device that stopped or failed: kept without a lock or an
// allocation on the device's thread, taken once by the controller's periodic work, which logs it.

#include "app/ControllerFixture.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <string>
#include <thread>

namespace qv
{
namespace
{
class DeviceCallbackTest : public test::ControllerFixture
{
protected:
    std::unique_ptr<AppController> controller = quietController();
    AppController::DeviceCallback& callback = *controller->deviceCallback;
};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DEVICE_CALLBACK_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(DEVICE_CALLBACK_TEST_UNDER_TSAN)
// ThreadSanitizer's runtime counts through its allocation hook, which does not see these
// allocations: the counter's own check is left to the other builds.
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

/** One heap allocation, which no compiler leaves out. */
void allocateOnce()
{
    ::operator delete (::operator new (64));
}

TEST_F (DeviceCallbackTest, NewsIsKeptWithoutAllocationAndTakenOnce)
{
    // The program's other threads (the controller's device threads among them) allocate while
    // the callback runs: only what the callback's own thread allocates counts.
    std::atomic<int> step { 0 };
    std::thread elsewhere ([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        allocateOnce();
        step = 2;
    });

    const juce::String message ("ALSA: write failed"), second ("a second error while the first waits");
    {
        const test::ThreadAllocationCounter allocations;
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        callback.audioDeviceStopped();
        callback.audioDeviceError (message);
        callback.audioDeviceError (second);
        EXPECT_EQ (allocations.count(), 0);
    }
    elsewhere.join();
    if (! underThreadSanitizer)
    {
        const test::ThreadAllocationCounter allocations;
        allocateOnce();
        EXPECT_EQ (allocations.count(), 1) << "the callback's thread is counted";
    }

    EXPECT_TRUE (callback.takeStopped());
    EXPECT_FALSE (callback.takeStopped());
    EXPECT_EQ (callback.takeError(), std::optional<juce::String> (message)) << "the first one waits; the second is dropped";
    EXPECT_FALSE (callback.takeError().has_value());

    callback.audioDeviceError ("the next one");
    EXPECT_EQ (callback.takeError(), std::optional<juce::String> ("the next one"));
    EXPECT_EQ (controller->engine.host().lastCallbackTime(), 0.0) << "the pump runs the engine";
}

TEST_F (DeviceCallbackTest, LongMessagesAreCutBeforeACharacterThatDoesNotFit)
{
    const auto limit = (int) AppController::DeviceCallback::errorTextBytes;
    const auto ascii = [] (int n) { return juce::String (std::string ((size_t) n, 'e')); };
    const auto euro = juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac"));  // three bytes

    struct Case { juce::String message, kept; };
    const Case cases[] = {
        { {}, {} },
        { ascii (limit), ascii (limit) },                                  // the longest kept whole
        { ascii (limit + 1), ascii (limit) },
        { ascii (limit - 2) + euro, ascii (limit - 2) },                   // would straddle the end
        { ascii (limit - 3) + euro + "x", ascii (limit - 3) + euro },
        { euro + euro, euro + euro },
    };
    for (const auto& c : cases)
    {
        callback.audioDeviceError (c.message);
        const auto kept = callback.takeError();
        ASSERT_TRUE (kept.has_value());
        EXPECT_EQ (*kept, c.kept) << c.message.getNumBytesAsUTF8() << " bytes";
    }
}

TEST_F (DeviceCallbackTest, AnErrorIsLoggedByThePeriodicWorkAndLeavesARunningOutputAlone)
{
    // No device runs here: an error is logged on the message thread, and the status stays.
    const auto statusBefore = controller->statusText;
    callback.audioDeviceError ("buffer underrun");
    callback.audioDeviceStopped();
    EXPECT_FALSE (logText().contains ("buffer underrun"));
    controller->timerCallback();
    EXPECT_TRUE (logText().contains ("ERROR    Audio device error: buffer underrun\r\n")) << logText();
    EXPECT_EQ (controller->statusText, statusBefore) << "no device was running, so none was lost";

    controller->timerCallback();
    EXPECT_EQ (logText().indexOf ("buffer underrun"), logText().lastIndexOf ("buffer underrun")) << "logged once";
}
} // namespace
} // namespace qv
