// The program's audio device types on a real ALSA configuration, which the tests write and
// rewrite between scans (PCMs of type null: no sound card needed), and the driver's threads told
// apart by their kernel ids.

#include "platform/AudioDevices.h"
#include "support/AlsaConfiguration.h"
#include "support/DummyJackServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <utility>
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
    // The deadline is fixed once, and the condition is checked before any sleep, so one that
    // already holds returns at once.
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
    // The framework's own ALSA type, kept beside the program's to compare how each sees a changed
    // configuration.
    std::unique_ptr<juce::AudioIODeviceType> framework (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    ASSERT_NE (framework, nullptr);
    EXPECT_EQ (type->getTypeName(), framework->getTypeName()) << "saved settings name the type";
    type->scanForDevices();
    // Scanned once here, while only the desk PCM is defined; its list is checked again at the end.
    framework->scanForDevices();
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ("Desk interface"));

    // The PCMs written before a scan, and the output names that scan must list, in that order.
    struct Step { std::initializer_list<std::pair<const char*, const char*>> pcms; juce::StringArray listed; };
    // Each define replaces what the one before wrote, which the unplugged step relies on; the
    // empty last step shows a scan of no PCMs lists nothing rather than keeping the previous list.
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

    // Rescanned after the configuration was emptied, yet it still lists "Desk interface".
    framework->scanForDevices();
    EXPECT_EQ (framework->getDeviceNames (false), juce::StringArray ("Desk interface"))
        << "the framework's own type keeps its first list, which is why the program has its own";
}

TEST (AudioDevices, AnAlsaOutputThatAppearsAfterTheStartIsOfferedAndOpens)
{
    juce::ScopedJuceInitialiser_GUI juce;
    test::AlsaConfiguration alsa;
    // JACK is asked for a server of this process's own, which does not run.
    ::setenv ("JACK_DEFAULT_SERVER", ("tornadisk-none-" + std::to_string (::getpid())).c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    // Declared before the manager, so it is destroyed after it.
    test::BlockCounter counter;  // outlives the manager, which may still call it when a check gives up
    SystemAudioDeviceManager devices;
    // No inputs, two outputs, no saved state; an empty string means success even though no ALSA
    // output exists yet.
    EXPECT_EQ (devices.initialise (0, 2, nullptr, true), juce::String());
    juce::StringArray typeNames;
    for (auto* type : devices.getAvailableDeviceTypes())
        typeNames.add (type->getTypeName());
    // Exactly these two types, in this order, so index 0 below is the ALSA type.
    EXPECT_EQ (typeNames, juce::StringArray ("ALSA", "JACK"));
    EXPECT_EQ (devices.getCurrentAudioDevice(), nullptr) << "nothing to open yet";

    // Written after initialise, so the ALSA type lists it only after the scan that follows.
    alsa.define ({ { "tornadisk_usb", "USB interface" } });  // plugged in
    auto* alsaType = devices.getAvailableDeviceTypes()[0];
    alsaType->scanForDevices();
    ASSERT_EQ (alsaType->getDeviceNames (false), juce::StringArray ("USB interface"));

    // Added before the device opens, so the counter gets blocks from its start.
    devices.addAudioCallback (&counter);
    devices.setCurrentAudioDeviceType ("ALSA", true);
    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = "USB interface";
    EXPECT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
    // More than ten blocks shows the device keeps calling back, not just that it opened.
    EXPECT_TRUE (eventually ([&] { return counter.blocks.load() > 10; })) << "the device runs";
    EXPECT_EQ (alsaType->getIndexOfDevice (devices.getCurrentAudioDevice(), false), 0);

    // The list is rebuilt while the device stays open.
    alsaType->scanForDevices();
    EXPECT_EQ (alsaType->getIndexOfDevice (devices.getCurrentAudioDevice(), false), 0)
        << "a device opened before a scan is found in the new list";
    // The callback goes before the device is closed.
    devices.removeAudioCallback (&counter);
    devices.closeAudioDevice();
}

TEST (AudioDevices, AnAlsaPcmsPluginTypesAreItsOwnAndThoseOfThePcmsItLeadsInto)
{
    test::AlsaConfiguration alsa;
    // A plug into a rate into a JACK PCM, an inline slave, an asym with different playback and
    // capture PCMs, two plug PCMs that lead into each other, and a PCM whose slave comes from an
    // argument with a default.
    alsa.defineText ("pcm.tornadisk_chain { type plug slave.pcm \"tornadisk_rate\" }\n"
                     "pcm.tornadisk_rate { type rate slave { pcm \"tornadisk_jack\" rate 48000 } }\n"
                     + test::AlsaConfiguration::jackPcm ("tornadisk_jack", nullptr)
                     + "pcm.tornadisk_inline { type plug slave.pcm { type pulse } hint { show on description \"pcm x\" } }\n"
                       "pcm.tornadisk_asym { type asym playback.pcm \"tornadisk_null\" capture.pcm \"tornadisk_jack\" }\n"
                       "pcm.tornadisk_null { type null }\n"
                       "pcm.tornadisk_loop { type plug slave.pcm \"tornadisk_pool\" }\n"
                       "pcm.tornadisk_pool { type plug slave.pcm \"tornadisk_loop\" }\n"
                       "pcm.tornadisk_args { @args [ SLAVE ] @args.SLAVE { type string default \"tornadisk_jack\" }"
                       " type plug slave.pcm $SLAVE }\n");

    // Types come in the order the PCMs are reached, the asym's playback before its capture; both
    // PCMs of the circle are plug, yet plug is listed once; an argument after the colon replaces
    // the default slave; an unknown or empty name gives no types.
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "tornadisk_chain", { "plug", "rate", "jack" } },
        { "tornadisk_inline", { "plug", "pulse" } },
        { "tornadisk_asym", { "asym", "null", "jack" } },
        { "tornadisk_loop", { "plug" } },  // a circle ends
        { "tornadisk_args", { "plug", "jack" } },
        { "tornadisk_args:tornadisk_null", { "plug", "null" } },
        { "tornadisk_missing", {} },
        { "", {} },
    };
    for (const auto& [pcm, types] : cases)
        EXPECT_EQ (alsaPcmTypes (pcm), types) << pcm;
}

TEST (AudioDevices, AnAlsaOutputThatDoesNotOpenSaysWhy)
{
    // Errors are negative, as ALSA returns them; the types are those of the PCM that failed to
    // open.
    struct Case { int error; juce::StringArray types; const char* text; };
    // The text depends on both: ECONNREFUSED names the sound server with pulse, the JACK server
    // with jack, and is the system's own text with hw; an error no rule covers, or no types, also
    // gives the system's text.
    const Case cases[] = {
        { -ECONNREFUSED, { "pulse" }, "no sound server answers" },
        { -ETIMEDOUT, { "plug", "pulse" }, "no sound server answers" },
        { -EINVAL, { "pulse" }, "Invalid argument" },
        { -ENOENT, { "jack" }, "no JACK server answers" },
        { -ECONNREFUSED, { "plug", "jack" }, "no JACK server answers" },
        { -ENOENT, { "plug", "hw" }, "the device is not available" },
        { -ENODEV, { "hw" }, "the device is not available" },
        { -EBUSY, { "hw" }, "the device is busy (another program is using it)" },
        { -ECONNREFUSED, { "hw" }, "Connection refused" },
        { -EIO, {}, "Input/output error" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (alsaOpenFailureText (c.error, c.types), c.text) << c.error << " " << c.types.joinIntoString (",");
}

TEST (AudioDevices, APulseAudioOutputWithoutAServerSaysThatNoSoundServerAnswers)
{
    // Without the plugin the pulse PCM could not be opened at all, so there would be nothing to
    // test.
    if (! test::AlsaConfiguration::pluginInstalled ("pulse"))
        GTEST_SKIP() << "ALSA's PulseAudio plugin is not installed (Debian package libasound2-plugins)";

    juce::ScopedJuceInitialiser_GUI juce;
    // The socket path inside the temporary folder is one nothing listens on.
    test::TempFolder temp;
    // A server address where none listens: the plugin neither finds one nor starts one.
    test::ScopedEnvironment server ("PULSE_SERVER", "unix:" + (temp / "no-server").getFullPathName());
    test::AlsaConfiguration alsa;
    alsa.defineText ("pcm.tornadisk_pulse { type pulse hint { show on description \"PulseAudio Sound Server\" } }\n"
                     + test::AlsaConfiguration::nullPcm ("tornadisk_null", "Null output"));

    auto type = makeRescanningAlsaType();
    type->scanForDevices();
    // Both are listed by their hint descriptions, in the order the configuration defines them.
    ASSERT_EQ (type->getDeviceNames (false), juce::StringArray ("PulseAudio Sound Server", "Null output"));

    std::unique_ptr<juce::AudioIODevice> pulse (type->createDevice ("PulseAudio Sound Server", {}));
    ASSERT_NE (pulse, nullptr);
    // The reason is known as soon as the device is made, before any open.
    EXPECT_EQ (pulse->getLastError(), "no sound server answers") << "not the framework's \"no channels\"";
    // Output channel mask 3 asks for channels 0 and 1; the open fails with the same text and
    // leaves the device closed.
    EXPECT_EQ (pulse->open ({}, 3, 48000.0, 256), "no sound server answers");
    EXPECT_FALSE (pulse->isOpen());

    // A null PCM from the same type opens, so the failure above belongs to the pulse PCM alone.
    std::unique_ptr<juce::AudioIODevice> null (type->createDevice ("Null output", {}));
    ASSERT_NE (null, nullptr);
    EXPECT_EQ (null->getLastError(), juce::String());
    EXPECT_EQ (null->open ({}, 3, 48000.0, 256), juce::String());
    EXPECT_TRUE (null->isOpen());
    null->close();
    EXPECT_EQ (type->createDevice ("Unlisted output", {}), nullptr) << "a name not listed makes no device";
}

TEST (AudioDevices, AThreadHasEndedOnceItIsGoneFromTheProcess)
{
    // Id 0 counts as a thread that has ended.
    EXPECT_TRUE (threadHasEnded (0));
    EXPECT_FALSE (threadHasEnded (callingThreadId()));

    // 0 until the other thread has stored its own id.
    std::atomic<int> id { 0 };
    std::atomic<bool> release { false };
    std::thread other ([&] {
        // The id of the new thread, which differs from the test thread's.
        id = callingThreadId();
        while (! release)
            std::this_thread::sleep_for (1ms);
    });
    ASSERT_TRUE (eventually ([&] { return id.load() != 0; }));
    EXPECT_NE (id.load(), callingThreadId());
    // Still running: it spins until release is set.
    EXPECT_FALSE (threadHasEnded (id));

    release = true;
    // After join the kernel may still list the thread for a moment, hence the wait below.
    other.join();
    EXPECT_TRUE (eventually ([&] { return threadHasEnded (id); })) << "a moment after it returned";
}
} // namespace
} // namespace qv::platform
