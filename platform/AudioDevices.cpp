#include "platform/AudioDevices.h"

#include <cerrno>
#include <functional>
#include <utility>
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
    explicit RescanningAlsaType (std::function<juce::AudioIODevice*()> runningDevice)
        : juce::AudioIODeviceType ("ALSA"), running (std::move (runningDevice)) {}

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
        auto names = framework != nullptr ? framework->getDeviceNames (wantInputNames) : juce::StringArray();
        if (const auto kept = playingUnlisted (names, wantInputNames); kept.isNotEmpty())
            names.add (kept);
        return names;
    }

    int getDefaultDeviceIndex (bool forInput) const override
    {
        return framework != nullptr ? framework->getDefaultDeviceIndex (forInput) : -1;
    }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        const auto index = framework != nullptr ? framework->getIndexOfDevice (device, asInput) : -1;
        if (index >= 0 || device == nullptr || running == nullptr || device != running())
            return index;

        const auto listed = framework != nullptr ? framework->getDeviceNames (asInput) : juce::StringArray();
        return playingUnlisted (listed, asInput).isNotEmpty() ? listed.size() : -1;  // kept last
    }

    bool hasSeparateInputsAndOutputs() const override  { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        return framework != nullptr ? framework->createDevice (outputDeviceName, inputDeviceName) : nullptr;
    }

private:
    /** The name of the running ALSA device in that direction when it still plays but the list no
        longer holds it (its PCM was taken out of the configuration or its card's hint is gone
        while the open device goes on): empty otherwise. The device is named by its output, or by
        its input when it has no output. */
    juce::String playingUnlisted (const juce::StringArray& listed, bool input) const
    {
        auto* device = running != nullptr ? running() : nullptr;
        if (device == nullptr || device->getTypeName() != getTypeName() || ! device->isPlaying())
            return {};

        const bool hasOutput = ! device->getActiveOutputChannels().isZero();
        const bool named = input ? (! hasOutput && ! device->getActiveInputChannels().isZero()) : hasOutput;
        const auto name = device->getName();
        return named && name.isNotEmpty() && ! listed.contains (name) ? name : juce::String();
    }

    std::unique_ptr<juce::AudioIODeviceType> framework;
    std::function<juce::AudioIODevice*()> running;
};
} // namespace

std::unique_ptr<juce::AudioIODeviceType> makeRescanningAlsaType (std::function<juce::AudioIODevice*()> runningDevice)
{
    return std::make_unique<RescanningAlsaType> (std::move (runningDevice));
}

void SystemAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The manager's device is asked on the message thread only, while the manager lives: it
    // deletes its device before its types.
    types.add (makeRescanningAlsaType ([this] { return getCurrentAudioDevice(); }).release());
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
