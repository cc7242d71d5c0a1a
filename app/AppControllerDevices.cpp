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
} // namespace

juce::String savedDeviceFailure (const juce::XmlElement& state)
{
    auto name = state.getStringAttribute ("audioDeviceName");
    if (name.isEmpty())
        name = state.getStringAttribute ("audioOutputDeviceName");

    return deviceLabel (state.getStringAttribute ("deviceType"), name, "The saved audio device") + " could not be opened";
}

juce::String stoppedDeviceText (const juce::String& typeName, const juce::String& deviceName)
{
    return deviceLabel (typeName, deviceName, "The audio device") + " stopped";
}

juce::String noAudioOutputText (const juce::String& reason)
{
    return "No audio output: " + reason + "\nOpen AUDIO to choose a device.";
}

juce::String sessionLockText (juce::Time time)
{
    return time.toISO8601 (true);
}

//==============================================================================
void AppController::DeviceCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                                      int numOutputs, int numSamples,
                                                                      const juce::AudioIODeviceCallbackContext&)
{
    host->process (outputs, numOutputs, numSamples);
}

void AppController::DeviceCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    host->prepareForDevice (device->getCurrentSampleRate());
}

void AppController::DeviceCallback::audioDeviceStopped()
{
    // The stop is kept before the callback time falls to 0 (both with release): whoever sees the
    // engine without its device also finds the stop to report, and whoever takes the stop sees
    // the device as its driver left it.
    stopped.store (true, std::memory_order_release);
    host->deviceStopped();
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

/** Applies a setup as if the user had chosen it, so that the device manager keeps it as its
    explicit state. JUCE 7 records the choice only when the setup differs from the running one;
    an unchanged setup is recorded by starting the device again from that same state. */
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
void AppController::writeSessionLock()
{
    const auto lock = sessionLockFile();
    previousSessionUnclean = lock.existsAsFile();

    // Through the atomic write, so nobody ever sees half a lock. A failure is ignored: the next
    // start then cannot tell that this session crashed.
    lock.getParentDirectory().createDirectory();
    platform::replaceFileAtomically (lock, sessionLockText (juce::Time::getCurrentTime()), 0644);
}

void AppController::chooseFirstDevice()
{
    deviceManager.initialise (0, 2, nullptr, true);

    auto& types = deviceManager.getAvailableDeviceTypes();
    juce::StringArray typeNames;
    for (auto* type : types)
        typeNames.add (type->getTypeName());
    if (const auto chosen = lowLatencyDeviceType (typeNames); chosen >= 0)
        deviceManager.setCurrentAudioDeviceType (typeNames[chosen], true);

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.bufferSize = firstStartBufferSize (device->getAvailableBufferSizes(), setup.bufferSize);
        applyAsChosen (deviceManager, setup);  // saved at shutdown, restored at the next start
    }
}

void AppController::startDevices()
{
    // Only the interactive program's controller keeps the session marker and moves a damaged
    // settings file aside.
    if (persistent)
    {
        writeSessionLock();
        keepDamagedSettingsAside();
    }
    if (previousSessionUnclean)
        writeLog (LogLevel::warning, "The previous session did not shut down cleanly");

    juce::String error;
    if (auto saved = storedXml ("audioDevice"))
    {
        error = deviceManager.initialise (0, 2, boundedDeviceSetup (*saved).get(), true, {}, nullptr);

        // The framework may give up on the saved device and every fallback without a word: the
        // user still hears nothing, and is told so.
        auto* device = deviceManager.getCurrentAudioDevice();
        if (error.isEmpty() && (device == nullptr || ! device->isPlaying()))
            error = savedDeviceFailure (*saved);
    }
    else
    {
        chooseFirstDevice();
    }

    if (error.isNotEmpty())
    {
        writeLog (LogLevel::error, "Audio device initialisation failed: " + error);
        reportNoAudioOutput (error);
    }

    deviceManager.addAudioCallback (deviceCallback.get());

    if (auto* device = deviceManager.getCurrentAudioDevice())
        writeLog (LogLevel::info, audioDeviceLogLine (device->getTypeName(), device->getName(),
                                                      device->getCurrentSampleRate(),
                                                      device->getCurrentBufferSizeSamples()));

    initialiseMidi();
}

//==============================================================================
void AppController::rescanAudioDevices()
{
    bool changed = false;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        changed = rescanDeviceType (*type) || changed;
    if (changed)
        deviceManager.sendChangeMessage();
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
    if (! audioOutputLost && ! stopped && ! error.has_value())
        return;  // nothing new: the running device is left alone

    auto* device = deviceManager.getCurrentAudioDevice();
    const bool playing = device != nullptr && device->isPlaying();

    if (audioOutputLost)
    {
        // A stopped device is closed once its own thread is done with it (JACK's shutdown marks
        // it closed last), so that choosing the same device again opens it anew.
        if (device != nullptr && ! playing && ! device->isOpen())
            deviceManager.closeAudioDevice();
        if (! playing)
        {
            rescanLostDeviceType();
            return;
        }

        // A device runs again (chosen in the audio settings): it is named as at the start, and
        // the status the loss replaced comes back unless another has replaced it since.
        audioOutputLost = false;
        writeLog (LogLevel::info, audioDeviceLogLine (device->getTypeName(), device->getName(),
                                                      device->getCurrentSampleRate(),
                                                      device->getCurrentBufferSizeSamples()));
        if (statusKind == StatusKind::Error && statusText == lossStatusText)
            setStatus (statusBeforeLoss, statusTextBeforeLoss);
        return;
    }

    // A device that the device manager still holds but that no longer plays stopped without
    // the program asking: a device change in the audio settings has its new device running by
    // now, and choosing none leaves no device.
    if (device == nullptr || playing)
        return;

    const auto reason = error.has_value() ? *error : stoppedDeviceText (device->getTypeName(), device->getName());
    if (! error.has_value())
        writeLog (LogLevel::error, "Audio output lost: " + reason);
    reportNoAudioOutput (reason);
}
} // namespace qv
