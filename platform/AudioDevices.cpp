#include "platform/AudioDevices.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
class RescanningAlsaType final : public juce::AudioIODeviceType
{
public:
    RescanningAlsaType() : juce::AudioIODeviceType ("ALSA") {}

    void scanForDevices() override
    {
        // The old one goes first: its destructor hands ALSA's error handler back and frees the
        // configuration ALSA keeps, which the new one then reads again.
        framework.reset();
        framework.reset (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
        if (framework != nullptr)
            framework->scanForDevices();
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return framework != nullptr ? framework->getDeviceNames (wantInputNames) : juce::StringArray();
    }

    int getDefaultDeviceIndex (bool forInput) const override
    {
        return framework != nullptr ? framework->getDefaultDeviceIndex (forInput) : -1;
    }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return framework != nullptr ? framework->getIndexOfDevice (device, asInput) : -1;
    }

    bool hasSeparateInputsAndOutputs() const override  { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        return framework != nullptr ? framework->createDevice (outputDeviceName, inputDeviceName) : nullptr;
    }

private:
    std::unique_ptr<juce::AudioIODeviceType> framework;
};
} // namespace

std::unique_ptr<juce::AudioIODeviceType> makeRescanningAlsaType()
{
    return std::make_unique<RescanningAlsaType>();
}

void SystemAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    types.add (makeRescanningAlsaType().release());
    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.add (jack);
}

//==============================================================================
int callingThreadId() noexcept
{
    return static_cast<int> (::syscall (SYS_gettid));
}

bool threadHasEnded (int threadId) noexcept
{
    // Signal 0 only asks whether the thread is there; ESRCH once it has ended.
    return threadId == 0 || (::syscall (SYS_tgkill, ::getpid(), threadId, 0) != 0 && errno == ESRCH);
}
} // namespace qv::platform
