#include "platform/AudioDevices.h"

#include "platform/Worker.h"

#include <cerrno>
#include <functional>
#include <utility>
#include <csignal>
#include <dlfcn.h>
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

//==============================================================================
/** Whether a JACK server answers a client of this process, which never starts one. On the
    probe's own thread. */
bool jackServerAnswers()
{
    // The library the framework opens too, at run time: no JACK installed is no server.
    using Open = void* (*) (const char*, int, int*, ...);
    using Close = int (*) (void*);
    static void* const library = [] {
        auto* handle = ::dlopen ("libjack.so.0", RTLD_LAZY);
        return handle != nullptr ? handle : ::dlopen ("libjack.so", RTLD_LAZY);
    }();
    if (library == nullptr)
        return false;
    const auto open = reinterpret_cast<Open> (::dlsym (library, "jack_client_open"));
    const auto close = reinterpret_cast<Close> (::dlsym (library, "jack_client_close"));
    if (open == nullptr || close == nullptr)
        return false;

    constexpr int noStartServer = 0x01;  // JackNoStartServer: no jackd started on our behalf
    int status = 0;
    auto* client = open ("TornadiskProbe", noStartServer, &status);
    if (client == nullptr)
        return false;
    close (client);
    return true;
}

/** JACK's devices as the framework lists them, while a server answers. A server that is there
    but does not answer (stopped, or hung) would hold every client the framework opens, and the
    message thread with it, for good: a probe on a thread of its own asks first, for at most
    jackProbeWaitMs. One that does not answer by then is handed over still waiting
    (platform/Worker.h), JACK lists nothing, and no other probe starts until it has returned. */
class AnsweringJackType final : public juce::AudioIODeviceType,
                                private juce::AudioIODeviceType::Listener
{
public:
    explicit AnsweringJackType (std::unique_ptr<juce::AudioIODeviceType> jack)
        : juce::AudioIODeviceType (jack->getTypeName()), framework (std::move (jack))
    {
        framework->addListener (this);  // a device's news of its ports reaches the manager
    }

    ~AnsweringJackType() override  { framework->removeListener (this); }

    void scanForDevices() override
    {
        answering = serverAnswers();
        if (answering)
        {
            framework->scanForDevices();
            scanned = true;
        }
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return answering && scanned ? framework->getDeviceNames (wantInputNames) : juce::StringArray();
    }

    int getDefaultDeviceIndex (bool forInput) const override
    {
        return answering && scanned ? framework->getDefaultDeviceIndex (forInput) : -1;
    }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return answering && scanned ? framework->getIndexOfDevice (device, asInput) : -1;
    }

    bool hasSeparateInputsAndOutputs() const override  { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        return answering && scanned ? framework->createDevice (outputDeviceName, inputDeviceName) : nullptr;
    }

private:
    void audioDeviceListChanged() override  { callDeviceChangeListeners(); }

    bool serverAnswers()
    {
        if (lastProbeEnded != nullptr && ! lastProbeEnded->load())
            return false;  // the last probe still waits for its answer

        auto ended = std::make_shared<std::atomic<bool>> (false);
        auto answered = std::make_shared<std::atomic<bool>> (false);
        Worker probe;
        if (! probe.start ("JACK probe", [ended, answered] (const Worker::Handle&)
                           {
                               answered->store (jackServerAnswers());
                               ended->store (true);
                           }))
            return false;

        lastProbeEnded = ended;
        probe.waitUntilEnded (jackProbeWaitMs);
        probe.shutdown (0);  // joined, or handed over still waiting
        return ended->load() && answered->load();
    }

    std::unique_ptr<juce::AudioIODeviceType> framework;
    std::shared_ptr<std::atomic<bool>> lastProbeEnded;
    bool answering = false, scanned = false;
};
} // namespace

std::unique_ptr<juce::AudioIODeviceType> makeAnsweringJackType()
{
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return nullptr;
    return std::make_unique<AnsweringJackType> (std::move (jack));
}

std::unique_ptr<juce::AudioIODeviceType> makeRescanningAlsaType (std::function<juce::AudioIODevice*()> runningDevice)
{
    return std::make_unique<RescanningAlsaType> (std::move (runningDevice));
}

void SystemAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The manager's device is asked on the message thread only, while the manager lives: it
    // deletes its device before its types.
    types.add (makeRescanningAlsaType ([this] { return getCurrentAudioDevice(); }).release());
    if (auto jack = makeAnsweringJackType())
        types.add (jack.release());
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
