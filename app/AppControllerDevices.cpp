// The audio device, its callback and the session lock file.

#include "app/AppController.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <algorithm>
#include <charconv>

namespace qv
{
int lowLatencyDeviceType (const juce::StringArray& typeNames)
{
    for (int i = 0; i < typeNames.size(); ++i)
        if (typeNames[i].contains ("Low Latency"))
            return i;
    return -1;
}

std::vector<AudioOutputChoice> firstStartOutputs (const std::vector<OfferedOutputs>& types)
{
    // The low-latency type first; on Linux that is JACK, offered only while a server runs.
    juce::StringArray typeNames;
    for (const auto& type : types)
        typeNames.add (type.typeName);
    auto preferred = lowLatencyDeviceType (typeNames);
    if (preferred < 0)
        preferred = typeNames.indexOf ("JACK");

    std::vector<AudioOutputChoice> order;
    const auto addType = [&order] (const OfferedOutputs& type)
    {
        const auto& outputs = type.outputs;
        if (juce::isPositiveAndBelow (type.defaultIndex, outputs.size()))
            order.push_back ({ type.typeName, outputs[type.defaultIndex] });
        for (int i = 0; i < outputs.size(); ++i)
            if (i != type.defaultIndex)
                order.push_back ({ type.typeName, outputs[i] });
    };
    if (preferred >= 0)
        addType (types[(size_t) preferred]);
    for (size_t i = 0; i < types.size(); ++i)
        if ((int) i != preferred)
            addType (types[i]);
    return order;
}

int firstStartBufferSize (const juce::Array<int>& offered, int current)
{
    for (const auto size : offered)
        if (size >= 128 && size <= 256)
            return size;
    return current;
}

juce::String audioDeviceLogLine (const juce::String& typeName, const juce::String& deviceName,
                                 double sampleRate, int bufferSize)
{
    char rate[32] {};
    const auto end = std::to_chars (rate, rate + sizeof (rate) - 1, sampleRate).ptr;  // shortest form
    return "Audio device: " + typeName + " / " + deviceName + " @ " + juce::String (rate, (size_t) (end - rate))
         + " Hz, " + juce::String (bufferSize) + " samples";
}

namespace
{
/** "JACK / system" from a device's type and name, either left out when empty; the fallback when
    both are. */
juce::String deviceLabel (const juce::String& typeName, const juce::String& deviceName, const char* fallback)
{
    juce::StringArray parts;
    parts.add (typeName);
    parts.add (deviceName);
    parts.removeEmptyStrings();
    return parts.isEmpty() ? juce::String (fallback) : parts.joinIntoString (" / ");
}

/** The framework's error up to its first line break (its first line says what went wrong; the
    rest is advice for another system). */
juce::String firstErrorLine (const juce::String& error)
{
    return error.upToFirstOccurrenceOf ("\n", false, false).trim();
}
} // namespace

juce::String savedDeviceFailure (const juce::XmlElement& state, const juce::String& error)
{
    auto name = state.getStringAttribute ("audioDeviceName");
    if (name.isEmpty())
        name = state.getStringAttribute ("audioOutputDeviceName");

    const auto failure = deviceLabel (state.getStringAttribute ("deviceType"), name, "The saved audio device") + " could not be opened";
    const auto firstLine = firstErrorLine (error);
    return firstLine.isEmpty() ? failure : failure + ": " + firstLine;
}

juce::String stoppedDeviceText (const juce::String& typeName, const juce::String& deviceName)
{
    return deviceLabel (typeName, deviceName, "The audio device") + " stopped";
}

bool outputStoppedAnswering (bool running, double msSinceLastCallback) noexcept
{
    return running && msSinceLastCallback >= outputSilenceLimitMs;
}

juce::String silentDeviceText (const juce::String& typeName, const juce::String& deviceName)
{
    return deviceLabel (typeName, deviceName, "The audio device") + " stopped answering";
}

juce::String pickedOutputFailure (const juce::String& typeName, const juce::String& deviceName,
                                  const juce::String& error)
{
    const auto label = deviceLabel (typeName, deviceName, "The audio device");
    const auto firstLine = firstErrorLine (error);
    return firstLine.isEmpty() ? label + " did not start" : label + " could not be opened: " + firstLine;
}

juce::String noAudioOutputText (const juce::String& reason)
{
    return "No audio output: " + reason + "\nOpen AUDIO to choose a device.";
}

juce::String sessionLockText (juce::Time time)
{
    return time.toISO8601 (true);
}

juce::String sessionOfferNote (int number, int count, const std::optional<juce::String>& deckA, juce::Time lastSaved,
                               bool opensInNewWindow)
{
    const auto played = ! deckA.has_value()   ? juce::String ("a file that cannot be read")
                      : deckA->isEmpty()      ? juce::String ("no audio on deck A")
                                              : *deckA + " on deck A";
    return "Session " + juce::String (number) + " of " + juce::String (count) + ": " + played + ", last saved "
         + lastSaved.toString (true, true, false, true) + "."
         + (opensInNewWindow ? "\nRestore opens it in a window of its own." : "");
}

//==============================================================================
void AppController::DeviceCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                                      int numOutputs, int numSamples,
                                                                      const juce::AudioIODeviceCallbackContext&)
{
    blocks.fetch_add (1, std::memory_order_relaxed);
    host->process (outputs, numOutputs, numSamples);
}

void AppController::DeviceCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    starts.fetch_add (1, std::memory_order_relaxed);
    host->prepareForDevice (device->getCurrentSampleRate());
}

void AppController::DeviceCallback::audioDeviceError (const juce::String& message)
{
    auto expected = (int) errorFree;
    if (! errorState.compare_exchange_strong (expected, errorWriting, std::memory_order_acquire))
        return;  // an earlier message still waits

    // The text's own UTF-8 bytes, cut before a character that would not fit whole.
    const auto* bytes = message.toRawUTF8();
    auto length = std::min (message.getNumBytesAsUTF8(), errorTextBytes);
    if (length < message.getNumBytesAsUTF8())
        while (length > 0 && (static_cast<unsigned char> (bytes[length]) & 0xc0) == 0x80)
            --length;
    std::copy (bytes, bytes + length, errorText);
    errorLength = length;
    errorState.store (errorFull, std::memory_order_release);
}

std::optional<juce::String> AppController::DeviceCallback::takeError()
{
    if (errorState.load (std::memory_order_acquire) != errorFull)
        return std::nullopt;

    auto message = juce::String::fromUTF8 (errorText, (int) errorLength);
    errorState.store (errorFree, std::memory_order_release);
    return message;
}

namespace
{
/** Scans a device type's lists again; true when either changed. */
bool rescanDeviceType (juce::AudioIODeviceType& type)
{
    const auto outputs = type.getDeviceNames (false);
    const auto inputs = type.getDeviceNames (true);
    type.scanForDevices();
    return type.getDeviceNames (false) != outputs || type.getDeviceNames (true) != inputs;
}

/** Applies a setup as if the user had chosen it, so that the device manager records it whole
    (its rate and buffer size too) as its explicit state. JUCE 7 records the choice only when the
    setup differs from the running one; an unchanged setup is recorded by starting the device
    again from that same state. */
void applyAsChosen (juce::AudioDeviceManager& devices, const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    if (setup != devices.getAudioDeviceSetup())
    {
        devices.setAudioDeviceSetup (setup, true);
        return;
    }

    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", devices.getCurrentAudioDeviceType());
    state.setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    state.setAttribute ("audioInputDeviceName", setup.inputDeviceName);
    state.setAttribute ("audioDeviceRate", setup.sampleRate);
    state.setAttribute ("audioDeviceBufferSize", setup.bufferSize);
    devices.initialise (0, 2, &state, true);
}
} // namespace

//==============================================================================
void AppController::startSession()
{
    if (sessionLock.isHeld())
        return;

    const auto folder = appDataFolder();
    folder.createDirectory();
    auto start = qv::startSession (folder, sessionLockText (juce::Time::getCurrentTime()));
    for (const auto& warning : start.warnings)
        writeLog (LogLevel::warning, warning);

    previousSessionUnclean = start.uncleanEndFound;
    crashedSessions = std::move (start.crashed);
    sessionOffersFound = (int) crashedSessions.size();
    sessionLock = std::move (start.lock);
    sessionAutosave = start.autosave;
    if (start.slot != 0)
        return;

    // Without a lock of its own, a crash of this session could not be told from one at work, and
    // any autosave name may be another session's: it autosaves nowhere.
    writeLog (LogLevel::warning, "This session has no lock file: a crash of it will not be noticed at the next start, and it is not autosaved");
}

void AppController::takeHandedSession (int slot, int descriptor)
{
    juce::StringArray warnings;
    auto handed = qv::takeHandedSession (appDataFolder(), slot, descriptor, warnings);
    for (const auto& warning : warnings)
        writeLog (LogLevel::warning, warning);
    if (handed.has_value())
        crashedSessions.insert (crashedSessions.begin(), std::move (*handed));
}

bool AppController::outputPlays()
{
    // A JACK device whose server went away while it started can say it plays with no client
    // behind it: closed, at 0 Hz.
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying() && device->getCurrentSampleRate() > 0.0;
}

juce::String AppController::startOutput (const AudioOutputChoice& choice)
{
    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", choice.typeName);
    state.setAttribute ("audioOutputDeviceName", choice.outputName);
    state.setAttribute ("audioInputDeviceName", "");
    const auto error = deviceManager.initialise (0, 2, &state, false);
    if (error.isEmpty() && outputPlays())
        return {};

    if (deviceManager.getCurrentAudioDevice() != nullptr)
        deviceManager.closeAudioDevice();  // open but silent: the next one is tried from nothing
    return pickedOutputFailure (choice.typeName, choice.outputName, error);
}

juce::String AppController::chooseFirstDevice()
{
    // Every type's list, scanned once: JACK's lists a server's ports only when one runs and
    // answers, and never starts one (platform/AudioDevices.h).
    std::vector<OfferedOutputs> offered;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        offered.push_back ({ type->getTypeName(), type->getDeviceNames (false), type->getDefaultDeviceIndex (false) });

    juce::String firstFailure;
    for (const auto& choice : firstStartOutputs (offered))
    {
        if (std::find (startOutputsTried.begin(), startOutputsTried.end(), choice) != startOutputsTried.end())
            continue;  // tried by this start already

        startOutputsTried.push_back (choice);
        auto failure = startOutput (choice);
        if (failure.isEmpty())
        {
            // A buffer the engine likes, when the device offers one; kept as it was when the
            // device will not play with it.
            const auto started = deviceManager.getAudioDeviceSetup();
            auto setup = started;
            setup.bufferSize = firstStartBufferSize (deviceManager.getCurrentAudioDevice()->getAvailableBufferSizes(),
                                                     setup.bufferSize);
            applyAsChosen (deviceManager, setup);
            if (! outputPlays())
                applyAsChosen (deviceManager, started);
            if (outputPlays())
                return {};
            failure = pickedOutputFailure (choice.typeName, choice.outputName, {});
        }
        writeLog (LogLevel::warning, "Audio output not started: " + failure);
        if (firstFailure.isEmpty())
            firstFailure = failure;
    }
    return firstFailure.isNotEmpty() ? firstFailure : juce::String ("no output device was found");
}

void AppController::startDevices()
{
    // Only the interactive program's controller keeps the session marker and moves a damaged
    // settings file aside.
    if (persistent)
    {
        startSession();
        keepDamagedSettingsAside();
    }
    if (previousSessionUnclean)
        writeLog (LogLevel::warning, "The previous session did not shut down cleanly");

    juce::String error;
    startOutputsTried.clear();
    const auto saved = storedXml ("audioDevice");
    startAdoptsChoice = saved == nullptr;
    if (saved != nullptr)
    {
        // The saved choice stays the user's, whatever plays this time.
        chosenDevice = boundedDeviceSetup (*saved);
        const auto restoreError = deviceManager.initialise (0, 2, chosenDevice.get(), false, {}, nullptr);
        if (restoreError.isNotEmpty() || ! outputPlays())
        {
            // The saved device is named with the reason; the outputs are then tried as at a
            // first start, and the first that plays stands in for it.
            const auto failure = savedDeviceFailure (*saved, restoreError);
            writeLog (LogLevel::warning, "Audio output not started: " + failure);
            if (deviceManager.getCurrentAudioDevice() != nullptr)
                deviceManager.closeAudioDevice();
            if (chooseFirstDevice().isNotEmpty())
                error = failure;
        }
        startOutputsTried.push_back ({ chosenDevice->getStringAttribute ("deviceType"),
                                       chosenDevice->getStringAttribute ("audioOutputDeviceName") });
    }
    else
    {
        error = chooseFirstDevice();
        if (error.isEmpty())
            adoptDeviceChoice();  // saved at shutdown, restored at the next start
    }
    sawDeviceState();

    if (error.isNotEmpty())
    {
        writeLog (LogLevel::error, "Audio device initialisation failed: " + error);
        reportNoAudioOutput (error);
    }

    // The callback hears of every stop from here on. An output that stopped before (its server
    // went away while it was started) is lost as one that stops later, and the next is tried.
    deviceManager.addAudioCallback (deviceCallback.get());
    startOnTrial = error.isEmpty();
    if (startOnTrial && ! outputPlays())
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        loseOutput (stoppedDeviceText (device->getTypeName(), device->getName()));
        deviceManager.closeAudioDevice();
        fallToNextStartOutput();
    }
    else
    {
        logRunningDevice();
    }
    initialiseMidi();
}

void AppController::fallToNextStartOutput()
{
    outputSilent = false;  // the lost device is closed
    const auto failure = chooseFirstDevice();
    if (startAdoptsChoice)
    {
        if (failure.isEmpty())
            adoptDeviceChoice();
        else
            chosenDevice = nullptr;  // nothing played: no choice
    }
    sawDeviceState();
    if (failure.isNotEmpty())
    {
        startOnTrial = false;  // the loss stays in view, and the lists are scanned as for any loss
        return;
    }
    endOutputLoss();
    logRunningDevice();
}

void AppController::logRunningDevice()
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        writeLog (LogLevel::info, audioDeviceLogLine (device->getTypeName(), device->getName(),
                                                      device->getCurrentSampleRate(),
                                                      device->getCurrentBufferSizeSamples()));
}

//==============================================================================
void AppController::rescanAudioDevices()
{
    if (! settleStoppedDevice())
        return;

    bool changed = false;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        changed = rescanDeviceType (*type) || changed;
    if (changed)
        deviceManager.sendChangeMessage();
}

juce::String AppController::chooseAudioOutput (const juce::String& outputName)
{
    takeAudioWindowChoice();  // what the window chose before this pick is not lost with it
    startOnTrial = false;     // what the user picks is never replaced by the start's next output
    const auto typeName = deviceManager.getCurrentAudioDeviceType();
    const auto failed = [&] (const juce::String& reason)
    {
        writeLog (LogLevel::error, "Audio output not started: " + reason);
        reportNoAudioOutput (reason);
        return reason;
    };

    // Opening a device opens a JACK client too: a driver's thread still at work on a dead device
    // is waited for first, as for a scan.
    if (! settleStoppedDevice())
        return failed (pickedOutputFailure (typeName, outputName, "the device before it is still being closed"));

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = outputName;
    if (auto* type = deviceManager.getCurrentDeviceTypeObject(); type != nullptr && ! type->hasSeparateInputsAndOutputs())
        setup.inputDeviceName = outputName;
    setup.useDefaultOutputChannels = true;

    const bool wasLost = audioOutputLost;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    if (outputName.isEmpty())
    {
        adoptDeviceChoice();  // none chosen: nothing runs, as asked
        return error;
    }

    if (error.isEmpty() && outputPlays())
    {
        adoptDeviceChoice();
        watchAudioDevice();  // a loss ends: the device is named and the status from before returns
        if (! wasLost)
            logRunningDevice();
        return {};
    }

    sawDeviceState();  // an output that does not play is no choice
    const auto reason = failed (pickedOutputFailure (typeName, outputName, error));
    return error.isNotEmpty() ? error : reason;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> AppController::chosenDeviceState()
{
    takeAudioWindowChoice();
    if (chosenDevice == nullptr)
        return nullptr;

    // The MIDI inputs the device manager restores with the device are those enabled now.
    auto state = std::make_unique<juce::XmlElement> (*chosenDevice);
    state->deleteAllChildElementsWithTagName ("MIDIINPUT");
    if (const auto current = deviceManager.createStateXml())
        for (auto* input : current->getChildWithTagNameIterator ("MIDIINPUT"))
            state->addChildElement (new juce::XmlElement (*input));
    return state;
}

void AppController::takeAudioWindowChoice()
{
    // The device manager records a setup of the window's once it runs, or none chosen.
    auto state = deviceManager.createStateXml();
    const bool unchanged = state == nullptr ? deviceStateSeen == nullptr
                                            : deviceStateSeen != nullptr && state->isEquivalentTo (deviceStateSeen.get(), false);
    if (unchanged)
        return;

    if (state != nullptr)
        chosenDevice = std::make_unique<juce::XmlElement> (*state);
    deviceStateSeen = std::move (state);
}

void AppController::sawDeviceState()
{
    deviceStateSeen = deviceManager.createStateXml();
}

void AppController::adoptDeviceChoice()
{
    sawDeviceState();
    chosenDevice = deviceStateSeen != nullptr ? std::make_unique<juce::XmlElement> (*deviceStateSeen) : nullptr;
}

bool AppController::audioOutputRuns() const noexcept
{
    return ! callbackIsStale (engine.host().lastCallbackTime(), highResolutionMilliseconds());
}

bool AppController::driverThreadDone()
{
    if (platform::threadHasEnded (driverThread) || driverThread == platform::callingThreadId())
    {
        driverThread = 0;
        return true;
    }

    // A driver whose thread lives on is trusted with a device that says it is closed, after a while.
    auto* device = deviceManager.getCurrentAudioDevice();
    return platform::millisecondCounterHiRes() - driverStopSeenMs >= driverThreadWaitMs
           && (device == nullptr || ! device->isOpen());
}

bool AppController::settleStoppedDevice()
{
    watchAudioDevice();  // a stop not taken yet, with the thread that made it
    constexpr int stepMs = 5;
    for (int waited = 0; waited < (int) driverThreadWaitMs && ! driverThreadDone(); waited += stepMs)
        juce::Thread::sleep (stepMs);
    if (! driverThreadDone())
        return false;
    watchAudioDevice();  // a dead device is closed now
    return true;
}

void AppController::rescanLostDeviceType()
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return;

    // The list from before the loss is stale: scanned once at once, then again while it lists
    // no output (a JACK server that went away lists none until it is back).
    const auto now = platform::millisecondCounterHiRes();
    const bool due = lastLostDeviceScan < 0.0
                     || (now - lastLostDeviceScan >= lostDeviceScanMs && type->getDeviceNames (false).isEmpty());
    if (! due)
        return;

    lastLostDeviceScan = now;
    if (rescanDeviceType (*type))
        deviceManager.sendChangeMessage();  // an open AUDIO window shows the new list
}

bool AppController::keepLossInView (StatusKind kind, const juce::String& text)
{
    if (! audioOutputLost || statusKind != StatusKind::Error || statusText != lossStatusText)
        return false;

    statusBeforeLoss = kind;
    statusTextBeforeLoss = text;
    return true;
}

void AppController::loseOutput (const juce::String& reason)
{
    writeLog (LogLevel::error, "Audio output lost: " + reason);
    reportNoAudioOutput (reason);
}

void AppController::endOutputLoss()
{
    audioOutputLost = false;
    outputSilent = false;
    if (statusKind == StatusKind::Error && statusText == lossStatusText)
        setStatus (statusBeforeLoss, statusTextBeforeLoss);
}

void AppController::watchOutputAnswers()
{
    const auto now = platform::millisecondCounterHiRes();
    const auto blocks = deviceCallback->blockCount();
    const auto starts = deviceCallback->startCount();
    const bool answered = blocks != blocksSeen;
    const bool restarted = starts != startsSeen;
    blocksSeen = blocks;
    startsSeen = starts;
    if (answered || restarted || answerSeenMs < 0.0)
        answerSeenMs = now;
    if (answered)
        startOnTrial = false;  // the start's output answers: a loss of it from now on is waited out

    if (outputSilent)
    {
        // It answers again: it plays on, and nothing more is said. A device that started or
        // no longer plays since is taken as any other that runs again or stops (closed).
        if (answered && ! restarted && outputPlays())
            endOutputLoss();
        else if (restarted || ! outputPlays())
            outputSilent = false;
        return;
    }

    // Any device the program holds while no loss is said should play: a driver that fails
    // without a word (ALSA's) leaves its device there, no longer playing.
    const bool running = ! audioOutputLost && deviceManager.getCurrentAudioDevice() != nullptr;
    if (! running)
        answerSeenMs = now;
    if (! outputStoppedAnswering (running, now - answerSeenMs))
        return;

    auto* device = deviceManager.getCurrentAudioDevice();
    outputSilent = true;
    loseOutput (silentDeviceText (device->getTypeName(), device->getName()));
}

void AppController::reportNoAudioOutput (const juce::String& reason)
{
    if (! audioOutputLost)
    {
        statusBeforeLoss = statusKind;
        statusTextBeforeLoss = statusText;
        audioOutputLost = true;
        lastLostDeviceScan = -1.0;
    }
    setStatus (StatusKind::Error, noAudioOutputText (reason));
    lossStatusText = statusText;
}

void AppController::watchAudioDevice()
{
    const auto error = deviceCallback->takeError();
    if (error.has_value())
        writeLog (LogLevel::error, "Audio device error: " + *error);
    const auto stopped = deviceCallback->takeStopped();
    if (stopped)
    {
        driverThread = deviceCallback->stoppingThread();
        driverStopSeenMs = platform::millisecondCounterHiRes();
    }
    watchOutputAnswers();
    if (! audioOutputLost && ! stopped && ! error.has_value())
        return;  // nothing new: the running device is left alone

    auto* device = deviceManager.getCurrentAudioDevice();
    const bool playing = ! outputSilent && outputPlays();

    if (audioOutputLost && playing)
    {
        // A device runs again (chosen in the audio settings): it is named as at the start, and
        // the status the loss replaced comes back unless another has replaced it since.
        endOutputLoss();
        logRunningDevice();
        return;
    }

    if (! audioOutputLost)
    {
        // A device that the device manager still holds but that no longer plays stopped without
        // the program asking: a device change in the audio settings has its new device running
        // by now, and choosing none leaves no device.
        if (device == nullptr || playing)
            return;

        const auto reason = error.has_value() ? *error : stoppedDeviceText (device->getTypeName(), device->getName());
        if (error.has_value())
            reportNoAudioOutput (reason);
        else
            loseOutput (reason);
    }

    // An output that stopped answering is kept open to answer again, unless the start's trial
    // has the next output stand in.
    if (outputSilent && ! startOnTrial)
        return;

    // Nothing runs. The dead device is closed once its driver is done with it, so that choosing
    // the same device again opens it anew; only then is anything scanned or tried.
    if (! driverThreadDone())
        return;
    if (device != nullptr)
    {
        deviceManager.closeAudioDevice();
        deviceManager.sendChangeMessage();  // an open AUDIO window shows none chosen
    }
    if (startOnTrial)
        fallToNextStartOutput();
    else
        rescanLostDeviceType();
}
} // namespace qv
