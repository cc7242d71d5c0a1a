// The audio device, its callback and the session lock file.

#include "app/AppController.h"

#include "app/Log.h"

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

juce::String savedDeviceFailure (const juce::XmlElement& state)
{
    auto name = state.getStringAttribute ("audioDeviceName");
    if (name.isEmpty())
        name = state.getStringAttribute ("audioOutputDeviceName");

    juce::StringArray parts;
    parts.add (state.getStringAttribute ("deviceType"));
    parts.add (name);
    parts.removeEmptyStrings();
    return (parts.isEmpty() ? juce::String ("The saved audio device") : parts.joinIntoString (" / ")) + " could not be opened";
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
    host->deviceStopped();
}

void AppController::DeviceCallback::audioDeviceError (const juce::String& message)
{
    juce::MessageManager::callAsync ([message] { writeLog (LogLevel::error, "Audio device error: " + message); });
}

namespace
{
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

    // Through a hidden file beside it, so nobody ever sees half a lock. A failure is ignored:
    // the next start then cannot tell that this session crashed.
    lock.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary (lock, juce::TemporaryFile::useHiddenFile);
    if (temporary.getFile().replaceWithText (sessionLockText (juce::Time::getCurrentTime()), false, false, nullptr))
        temporary.overwriteTargetFileWithTemporary();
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
        setStatus (StatusKind::Error, "No audio output: " + error + "\nOpen SETTINGS to choose a device.");
    }

    deviceManager.addAudioCallback (deviceCallback.get());

    if (auto* device = deviceManager.getCurrentAudioDevice())
        writeLog (LogLevel::info, audioDeviceLogLine (device->getTypeName(), device->getName(),
                                                      device->getCurrentSampleRate(),
                                                      device->getCurrentBufferSizeSamples()));

    initialiseMidi();
}
} // namespace qv
