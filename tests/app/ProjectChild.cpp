// Started by the project tests and killed by them with SIGKILL at random moments.
//   save <file>: saves two different large projects (full slices and mappings, four-bar
//   patterns) to file in turn, for ever, and says "written" once the first is on disk.
//   session <wav>: runs a persistent controller without an audio device (in the HOME the test
//   gives), loads the WAV on deck A, changes the tempo, the seed, a parameter, a mapping and a
//   slice, lets the autosave write them, says "saved" and keeps running until it is killed.
//   autosave: runs a persistent controller with a source on deck A whose session switches
//   between two large sessions, autosaving each, for ever; says "written" after the first.
//   clean: starts a persistent controller and ends normally.
//   restore <n>: starts a persistent controller, answers Restore to its first n restore offers
//   (a further session cannot be handed to a new instance here), says "answered" and keeps
//   running until it is killed.

#include "ProjectFixtures.h"

#include "app/AppController.h"
#include "app/Log.h"
#include "platform/Clock.h"
#include "support/MessagePump.h"

#include <cstdlib>
#include <iostream>

namespace
{
/** The system's clock moved forward on demand, so the autosave's 30 s pass at once. */
struct JumpingClock final : qv::platform::ClockSource
{
    explicit JumpingClock (const qv::platform::ClockSource& real) : system (real) {}

    std::int64_t ticks() const noexcept override
    {
        return system.ticks() + (std::int64_t) (jumpMs.load() * 1.0e-3 * (double) system.ticksPerSecond());
    }
    std::int64_t ticksPerSecond() const noexcept override  { return system.ticksPerSecond(); }
    double milliseconds() const noexcept override           { return system.milliseconds() + jumpMs.load(); }

    const qv::platform::ClockSource& system;
    std::atomic<double> jumpMs { 0.0 };
};

std::int64_t autosavedSeed()
{
    qv::ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    return qv::readProjectFile (qv::AppController::autosaveFile(), d, error, warnings) ? (std::int64_t) d.seed : -1;
}

int runSession (const juce::File& wav)
{
    juce::ScopedJuceInitialiser_GUI juce;
    JumpingClock clock (qv::platform::clock());
    qv::platform::ScopedClockOverride useClock (clock);
    qv::startLogging();

    auto controller = std::make_unique<qv::AppController>();
    auto& c = *controller;
    c.startDevices();

    c.loadFile (wav, 0);
    if (! qv::test::pumpUntil ([&] { return c.deckSlot (0).source != nullptr && ! c.deckSlot (0).analysing; }, 30000.0))
        return 3;

    c.setTempo (111.5);
    c.seed = 0x4242;
    c.notifyChanged();
    c.parameters().set (qv::ParamId::GenSwing, 0.25f);
    qv::MidiMapping mapping;
    mapping.channel = 3;
    mapping.number = 64;
    mapping.target = qv::MidiTarget::parameter (qv::ParamId::MixCrossfader);
    c.midiRouter.setMappings ({ mapping });
    c.notifyChanged();
    qv::SliceLayout layout { { 0.3, 0.6 }, { {}, { -4.0f, 0.0f, false, 0 }, {} } };
    c.slicerModel.setLayout (layout, true);
    c.notifyChanged();

    clock.jumpMs = 31000.0;
    if (! qv::test::pumpUntil ([] { return autosavedSeed() == 0x4242; }, 30000.0))
        return 4;

    std::cout << "saved" << std::endl;
    qv::test::pumpFor (600000.0);
    return 0;
}
} // namespace

int runAutosaves()
{
    juce::ScopedJuceInitialiser_GUI juce;
    JumpingClock clock (qv::platform::clock());
    qv::platform::ScopedClockOverride useClock (clock);

    auto controller = std::make_unique<qv::AppController>();
    auto& c = *controller;
    c.stopTimer();
    auto& slot = c.deckSlot (0);
    slot.state = qv::DeckLoadState::Loaded;
    slot.path = "/music/beat.wav";
    slot.source = qv::SourceAudio::build (juce::AudioBuffer<float> (2, 4800), 48000.0, "beat", slot.path).source;
    c.midiRouter.setMappings (qv::test::manyMappings (128, 0));
    c.pattern = qv::test::fourBarPattern (1);
    double duration = 600.0;
    c.slicerModel.duration = duration;
    c.slicerModel.applyLayout (qv::restoredSliceLayout (qv::test::fullSlices (0), duration));

    for (int count = 0;; ++count)
    {
        c.seed = count % 2 == 0 ? 0xaaaa : 0xbbbb;
        c.bpm = count % 2 == 0 ? 100.0 : 120.0;
        c.notifyChanged();
        clock.jumpMs = clock.jumpMs.load() + 30000.0;
        c.timerCallback();

        if (count == 0)
            std::cout << "written" << std::endl;
    }
}

int main (int argc, char** argv)
{
    const juce::String command = argc > 1 ? argv[1] : "";

    if (command == "save" && argc > 2)
    {
        const juce::File file (juce::String::fromUTF8 (argv[2]));
        const qv::ProjectDocument documents[] = { qv::test::largeDocument (0, false), qv::test::largeDocument (1, false) };

        for (int i = 0, count = 0;; i ^= 1, ++count)
        {
            juce::String error;
            if (! qv::writeProject (file, documents[i], error))
            {
                std::cerr << error << std::endl;
                return 1;
            }

            if (count == 0)
                std::cout << "written" << std::endl;
        }
    }

    if (command == "session" && argc > 2)
        return runSession (juce::File (juce::String::fromUTF8 (argv[2])));

    if (command == "autosave")
        return runAutosaves();

    if (command == "clean")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto controller = std::make_unique<qv::AppController>();
        controller->startDevices();
        controller.reset();
        std::cout << "ended" << std::endl;
        return 0;
    }

    if (command == "restore" && argc > 2)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto controller = std::make_unique<qv::AppController>();
        controller->startDevices();
        for (int answered = std::atoi (argv[2]); answered > 0; --answered)
            controller->restoreOfferedSession();
        std::cout << "answered" << std::endl;
        qv::test::pumpFor (600000.0);
        return 0;
    }

    std::cerr << "usage: tornadisk_child_Project save <file> | session <wav> | autosave | clean | restore <n>" << std::endl;
    return 2;
}
