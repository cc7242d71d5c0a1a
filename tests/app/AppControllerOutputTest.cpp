// The audio output's state is always said: an output that stops answering is reported until it
// answers again, and one whose driver failed without a word is reported and closed; one lost before it first answered (its server went away while the start opened
// it) is reported and the next output of the first start's order stands in; an output picked
// that does not start is never saved as the choice. Over a device type of the test's own, whose
// devices hand over blocks only when the test says so, on a clock the test moves.

#include "app/ControllerFixture.h"
#include "platform/Clock.h"

#include <functional>
#include <map>
#include <utility>

namespace qv
{
namespace
{
/** How a scripted output behaves when started. */
enum class Script
{
    plays,             // plays, and answers each block the test hands over
    closesInItsStart,  // its server goes away while it starts: closed, at 0 Hz, yet it says it plays
    neverAnswers,      // says it plays, but no block ever comes (its server hangs)
    neverStarts        // opens, but its start does nothing
};

class ScriptedDevice;

/** What the scripted type and its devices share with the test. */
struct ScriptedOutputs
{
    juce::StringArray names;
    std::map<juce::String, Script> scripts;                // plays when absent
    ScriptedDevice* started = nullptr;                     // the device started last, while it lives
    std::function<void (ScriptedDevice&)> onRateAsked;     // called before a device says its rate
};

class ScriptedDevice final : public juce::AudioIODevice
{
public:
    ScriptedDevice (const juce::String& name, ScriptedOutputs& shared)
        : juce::AudioIODevice (name, "Scripted"), outputs (shared) {}

    ~ScriptedDevice() override
    {
        close();
        if (outputs.started == this)
            outputs.started = nullptr;
    }

    juce::StringArray getOutputChannelNames() override        { return { "left", "right" }; }
    juce::StringArray getInputChannelNames() override         { return {}; }
    juce::Array<double> getAvailableSampleRates() override    { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override       { return { 256 }; }
    int getDefaultBufferSize() override                       { return 256; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override  { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == callback || script() == Script::neverStarts)
            return;
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);
        if (auto* old = std::exchange (callback, newCallback))
            old->audioDeviceStopped();
        outputs.started = this;
        if (script() == Script::closesInItsStart)
            opened = false;
    }

    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override                 { return callback != nullptr; }
    juce::String getLastError() override      { return {}; }
    int getCurrentBufferSizeSamples() override  { return 256; }

    double getCurrentSampleRate() override
    {
        if (outputs.onRateAsked)
            outputs.onRateAsked (*this);
        return opened ? 48000.0 : 0.0;
    }

    int getCurrentBitDepth() override  { return 32; }
    juce::BigInteger getActiveOutputChannels() const override  { return juce::BigInteger (3); }
    juce::BigInteger getActiveInputChannels() const override   { return {}; }
    int getOutputLatencyInSamples() override  { return 0; }
    int getInputLatencyInSamples() override   { return 0; }

    /** One block handed over, as the device's thread does; none from an output that never
        answers. */
    void block()
    {
        if (callback == nullptr || script() == Script::neverAnswers)
            return;
        float left[256] {}, right[256] {};
        float* channels[] { left, right };
        callback->audioDeviceIOCallbackWithContext (nullptr, 0, channels, 2, 256, {});
    }

    /** Its server goes away: stopped and closed, as JACK's shutdown leaves a device. */
    void serverGone()  { close(); }

    /** Its driver fails without a word, as ALSA's does: it no longer plays, and tells nobody. */
    void failWithoutAWord()  { callback = nullptr; }

private:
    Script script() const
    {
        const auto found = outputs.scripts.find (getName());
        return found != outputs.scripts.end() ? found->second : Script::plays;
    }

    ScriptedOutputs& outputs;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
};

struct ScriptedDeviceType final : juce::AudioIODeviceType
{
    explicit ScriptedDeviceType (ScriptedOutputs& shared) : juce::AudioIODeviceType ("Scripted"), outputs (shared) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool inputs) const override  { return inputs ? juce::StringArray() : outputs.names; }
    int getDefaultDeviceIndex (bool) const override  { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool inputs) const override
    {
        return device == nullptr || inputs ? -1 : outputs.names.indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override  { return true; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        return outputs.names.contains (output) ? new ScriptedDevice (output, outputs) : nullptr;
    }

    ScriptedOutputs& outputs;
};

class AppControllerOutputTest : public test::ControllerFixture
{
protected:
    /** A controller the test drives, over the scripted outputs only, its devices started. */
    AppController& startController (bool persistent = false)
    {
        controller = std::make_unique<AppController>();
        controller->stopTimer();
        controller->persistent = persistent;
        controller->deviceManager.addAudioDeviceType (std::make_unique<ScriptedDeviceType> (outputs));
        controller->startDevices();
        return *controller;
    }

    /** The controller's periodic work after the given time. */
    void tickAfter (double ms)
    {
        clock.advanceMilliseconds (ms);
        controller->timerCallback();
    }

    /** How often the log holds the text. */
    int timesLogged (const juce::String& text) const
    {
        const auto log = logText();
        return (log.length() - log.replace (text, "").length()) / text.length();
    }

    platform::ManualClock clock;
    platform::ScopedClockOverride useClock { clock };
    ScriptedOutputs outputs;
    std::unique_ptr<AppController> controller;
};

TEST (AppControllerRules, AnOutputThatShouldPlayStopsAnsweringAfterAFewSilentSeconds)
{
    struct Case { bool running; double silentMs; bool stopped; };
    const Case cases[] = {
        { true, 0.0, false },
        { true, outputSilenceLimitMs - 0.1, false },
        { true, outputSilenceLimitMs, true },
        { true, 600000.0, true },
        { false, outputSilenceLimitMs, false },  // nothing should play: nothing to wait for
        { false, 600000.0, false },
    };
    for (const auto& k : cases)
        EXPECT_EQ (outputStoppedAnswering (k.running, k.silentMs), k.stopped) << k.running << " " << k.silentMs;

    EXPECT_GE (outputSilenceLimitMs, 1000.0) << "a loaded machine's late block is no loss";
    EXPECT_LE (outputSilenceLimitMs, 5000.0) << "a few seconds";
    EXPECT_EQ (silentDeviceText ("JACK", "system"), "JACK / system stopped answering");
    EXPECT_EQ (silentDeviceText ({}, {}), "The audio device stopped answering");
}

TEST_F (AppControllerOutputTest, AnOutputThatStopsAnsweringIsSaidAndPlaysOnOnceItAnswersAgain)
{
    outputs.names = { "out" };
    auto& c = startController();
    auto* device = outputs.started;
    ASSERT_NE (device, nullptr);
    device->block();
    tickAfter (0.0);
    EXPECT_TRUE (c.audioOutputRuns());
    const juce::String ready ("Ready - loop120.wav");
    c.setStatus (StatusKind::Ready, ready);

    // The server hangs: no block comes. A few seconds are waited out.
    tickAfter (outputSilenceLimitMs - 1.0);
    EXPECT_EQ (c.statusText, ready);
    EXPECT_FALSE (c.audioOutputRuns()) << "PLAY is dark without blocks";
    tickAfter (1.0);
    const auto reason = juce::String ("Scripted / out stopped answering");
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, noAudioOutputText (reason));
    EXPECT_EQ (timesLogged ("ERROR    Audio output lost: " + reason + "\r\n"), 1) << logText();
    EXPECT_FALSE (c.audioOutputRuns());

    // Kept open to answer again; said once.
    tickAfter (60000.0);
    EXPECT_EQ (c.deviceManager.getCurrentAudioDevice(), device);
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (timesLogged ("Audio output lost"), 1);
    c.setLoadStatus (StatusKind::Ready, "Ready - beat.wav");
    EXPECT_EQ (c.statusText, noAudioOutputText (reason)) << "the loss stays in view";

    // It answers: it plays on, the status from before returns, and nothing more is said.
    const auto logAtLoss = logText();
    device->block();
    tickAfter (16.0);
    EXPECT_TRUE (c.audioOutputRuns());
    EXPECT_EQ (c.statusKind, StatusKind::Ready);
    EXPECT_EQ (c.statusText, "Ready - beat.wav");
    EXPECT_EQ (logText(), logAtLoss);

    // Silent again: said again, as a new loss.
    tickAfter (outputSilenceLimitMs + 1.0);
    EXPECT_EQ (c.statusText, noAudioOutputText (reason));
    EXPECT_EQ (timesLogged ("Audio output lost"), 2);
}

TEST_F (AppControllerOutputTest, AnOutputWhoseDriverFailsWithoutAWordIsSaidToHaveStoppedAnsweringAndIsClosed)
{
    outputs.names = { "out" };
    auto& c = startController();
    auto* device = outputs.started;
    ASSERT_NE (device, nullptr);
    device->block();
    tickAfter (0.0);

    device->failWithoutAWord();
    tickAfter (outputSilenceLimitMs - 1.0);
    EXPECT_EQ (c.statusKind, StatusKind::Empty);
    tickAfter (1.0);
    EXPECT_EQ (c.statusText, noAudioOutputText ("Scripted / out stopped answering"));
    EXPECT_EQ (timesLogged ("ERROR    Audio output lost: Scripted / out stopped answering\r\n"), 1) << logText();
    tickAfter (16.0);
    EXPECT_EQ (c.deviceManager.getCurrentAudioDevice(), nullptr) << "closed, so that choosing it again opens it anew";
    EXPECT_EQ (c.statusText, noAudioOutputText ("Scripted / out stopped answering"));
}

TEST_F (AppControllerOutputTest, AnOutputLostBeforeItFirstAnswersIsSaidAndTheNextOutputStandsIn)
{
    // The ways a server that goes away while the first start opens its output leaves it.
    enum class Loss { inItsStart, asTheCallbackIsAttached, beforeItAnswers, neverAnswers };
    struct Case
    {
        Loss loss;
        const char* logged;  // what the log says of the first output
        const char* reason;  // what the status says when no other output plays
        bool named;          // the start named it as the device, since it played then
    };
    const Case cases[] = {
        { Loss::inItsStart, "WARNING  Audio output not started: Scripted / first did not start", "Scripted / first did not start", false },
        { Loss::asTheCallbackIsAttached, "ERROR    Audio output lost: Scripted / first stopped", "Scripted / first stopped", false },
        { Loss::beforeItAnswers, "ERROR    Audio output lost: Scripted / first stopped", "Scripted / first stopped", true },
        { Loss::neverAnswers, "ERROR    Audio output lost: Scripted / first stopped answering", "Scripted / first stopped answering", true },
    };
    for (const auto& k : cases)
    {
        for (const bool nextOutput : { true, false })
        {
            const auto what = juce::String (k.reason) + (nextOutput ? ", with a next output" : ", alone");
            ASSERT_TRUE (logPath().replaceWithText (""));
            outputs = {};
            outputs.names = nextOutput ? juce::StringArray ("first", "second") : juce::StringArray ("first");
            if (k.loss == Loss::inItsStart)
                outputs.scripts["first"] = Script::closesInItsStart;
            if (k.loss == Loss::neverAnswers)
                outputs.scripts["first"] = Script::neverAnswers;
            if (k.loss == Loss::asTheCallbackIsAttached)
                outputs.onRateAsked = [this] (ScriptedDevice& device)
                {
                    // The controller's callback is told of the start as it is attached.
                    if (device.getName() == "first" && controller->deviceCallback->startCount() > 0)
                        device.serverGone();
                };

            auto& c = startController();
            const auto statusAtStart = c.statusText;
            if (k.loss == Loss::beforeItAnswers)
                outputs.started->serverGone();
            tickAfter (0.0);
            if (k.loss == Loss::neverAnswers)
            {
                outputs.started->block();
                tickAfter (outputSilenceLimitMs + 1.0);
            }
            if (outputs.started != nullptr)
                outputs.started->block();
            tickAfter (16.0);

            const auto log = logText();
            EXPECT_EQ (timesLogged (juce::String (k.logged) + "\r\n"), 1) << what << "\n" << log;
            EXPECT_EQ (log.contains ("INFO     Audio device: Scripted / first @ 48000 Hz"), k.named) << what << "\n" << log;
            if (nextOutput)
            {
                ASSERT_NE (c.deviceManager.getCurrentAudioDevice(), nullptr) << what;
                EXPECT_EQ (c.deviceManager.getCurrentAudioDevice()->getName(), "second") << what;
                EXPECT_TRUE (c.audioOutputRuns()) << what;
                EXPECT_TRUE (log.contains ("INFO     Audio device: Scripted / second @ 48000 Hz, 256 samples\r\n")) << what << "\n" << log;
                EXPECT_EQ (c.statusKind, StatusKind::Empty) << what;
                EXPECT_EQ (c.statusText, statusAtStart) << what;
                ASSERT_NE (c.chosenDeviceState(), nullptr) << what;
                EXPECT_EQ (c.chosenDeviceState()->getStringAttribute ("audioOutputDeviceName"), "second") << what;
            }
            else
            {
                EXPECT_EQ (c.deviceManager.getCurrentAudioDevice(), nullptr) << what;
                EXPECT_EQ (c.statusKind, StatusKind::Error) << what;
                EXPECT_EQ (c.statusText, noAudioOutputText (k.reason)) << what;
                EXPECT_EQ (c.chosenDeviceState(), nullptr) << what << ": an output that never played is no choice";
            }

            // Once the output that stands in has answered, its loss is waited out as any other.
            tickAfter (outputSilenceLimitMs);
            EXPECT_EQ (c.deviceManager.getCurrentAudioDevice() != nullptr, nextOutput) << what;
            controller.reset();
        }
    }
}

TEST_F (AppControllerOutputTest, AnOutputPickedThatDoesNotStartIsNotSavedAsTheChoice)
{
    outputs.names = { "out", "mute" };
    outputs.scripts["mute"] = Script::neverStarts;
    auto& c = startController (true);
    ASSERT_NE (outputs.started, nullptr);

    const auto reason = juce::String ("Scripted / mute did not start");
    EXPECT_EQ (c.chooseAudioOutput ("mute"), reason);
    EXPECT_EQ (c.statusText, noAudioOutputText (reason));
    c.saveSettings();
    const auto saved = readSettings()->getValue ("audioDevice");
    EXPECT_TRUE (saved.contains ("audioOutputDeviceName=\"out\"")) << saved;
}
} // namespace
} // namespace qv
