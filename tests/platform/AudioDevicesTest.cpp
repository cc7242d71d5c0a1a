// The program's audio device types on a real ALSA configuration, which the tests write and
// rewrite between scans (PCMs of type null: no sound card needed), and the driver's threads told
// apart by their kernel ids.

#include "platform/AudioDevices.h"
#include "support/AlsaConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using namespace std::chrono_literals;

/** Polls the condition every millisecond until it holds or ten seconds have passed. */
template <typename Condition>
bool eventually (Condition&& condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

TEST (AudioDevices, AScanOfAlsaListsTheOutputsItsConfigurationHoldsNow)
{
    test::AlsaConfiguration alsa;
    alsa.define ({ { "tornadisk_desk", "Desk interface" } });
    auto type = makeRescanningAlsaType();
    std::unique_ptr<juce::AudioIODeviceType> framework (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    ASSERT_NE (framework, nullptr);
    EXPECT_EQ (type->getTypeName(), framework->getTypeName()) << "saved settings name the type";
    type->scanForDevices();
    framework->scanForDevices();
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ("Desk interface"));

    struct Step { std::initializer_list<std::pair<const char*, const char*>> pcms; juce::StringArray listed; };
    const Step steps[] = {
        { { { "tornadisk_desk", "Desk interface" }, { "tornadisk_usb", "USB interface" } }, { "Desk interface", "USB interface" } },
        { { { "tornadisk_usb", "USB interface" } }, { "USB interface" } },  // unplugged
        { {}, {} },
    };
    for (const auto& step : steps)
    {
        alsa.define (step.pcms);
        type->scanForDevices();
        EXPECT_EQ (type->getDeviceNames (false), step.listed);
        EXPECT_EQ (type->getDeviceNames (true), step.listed) << "a null PCM also records";
    }

    framework->scanForDevices();
    EXPECT_EQ (framework->getDeviceNames (false), juce::StringArray ("Desk interface"))
        << "the framework's own type keeps its first list, which is why the program has its own";
}

/** Counts the blocks a device hands over. */
struct BlockCounter : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override  { ++blocks; }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    std::atomic<int> blocks { 0 };
};

TEST (AudioDevices, AnAlsaOutputThatAppearsAfterTheStartIsOfferedAndOpens)
{
    juce::ScopedJuceInitialiser_GUI juce;
    test::AlsaConfiguration alsa;
    // JACK is asked for a server of this process's own, which does not run.
    ::setenv ("JACK_DEFAULT_SERVER", ("tornadisk-none-" + std::to_string (::getpid())).c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    SystemAudioDeviceManager devices;
    EXPECT_EQ (devices.initialise (0, 2, nullptr, true), juce::String());
    juce::StringArray typeNames;
    for (auto* type : devices.getAvailableDeviceTypes())
        typeNames.add (type->getTypeName());
    EXPECT_EQ (typeNames, juce::StringArray ("ALSA", "JACK"));
    EXPECT_EQ (devices.getCurrentAudioDevice(), nullptr) << "nothing to open yet";

    alsa.define ({ { "tornadisk_usb", "USB interface" } });  // plugged in
    auto* alsaType = devices.getAvailableDeviceTypes()[0];
    alsaType->scanForDevices();
    ASSERT_EQ (alsaType->getDeviceNames (false), juce::StringArray ("USB interface"));

    BlockCounter counter;
    devices.addAudioCallback (&counter);
    devices.setCurrentAudioDeviceType ("ALSA", true);
    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = "USB interface";
    EXPECT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (eventually ([&] { return counter.blocks.load() > 10; })) << "the device runs";
    EXPECT_EQ (alsaType->getIndexOfDevice (devices.getCurrentAudioDevice(), false), 0);

    alsaType->scanForDevices();
    EXPECT_EQ (alsaType->getIndexOfDevice (devices.getCurrentAudioDevice(), false), 0)
        << "a device opened before a scan is found in the new list";
    devices.removeAudioCallback (&counter);
    devices.closeAudioDevice();
}

TEST (AudioDevices, AThreadHasEndedOnceItIsGoneFromTheProcess)
{
    EXPECT_TRUE (threadHasEnded (0));
    EXPECT_FALSE (threadHasEnded (callingThreadId()));

    std::atomic<int> id { 0 };
    std::atomic<bool> release { false };
    std::thread other ([&] {
        id = callingThreadId();
        while (! release)
            std::this_thread::sleep_for (1ms);
    });
    ASSERT_TRUE (eventually ([&] { return id.load() != 0; }));
    EXPECT_NE (id.load(), callingThreadId());
    EXPECT_FALSE (threadHasEnded (id));

    release = true;
    other.join();
    EXPECT_TRUE (eventually ([&] { return threadHasEnded (id); })) << "a moment after it returned";
}
} // namespace
} // namespace qv::platform
