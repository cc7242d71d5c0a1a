#include "platform/AudioDevices.h"

#include "platform/Worker.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace qv::platform
{
namespace
{
//==============================================================================
/** What a device shares with the threads that make its driver calls: the framework's device,
    made and used there one call at a time while the device's owner waits, and what that device
    may call back into (its type, kept alive here). A call that outlives its wait keeps this
    state, and the device with it, to the end of the call. */
struct DriverCalls
{
    std::shared_ptr<void> keepAlive;              // declared first: goes after the device
    std::unique_ptr<juce::AudioIODevice> device;  // the framework's; null when none was made
    juce::String result;                          // what the last call says (an error)
    std::mutex mutex;
    bool running = false;   // guarded by mutex: a call is under way
    bool orphaned = false;  // guarded by mutex: the owner has gone, so the call's end destroys the device
};

/** The text of a driver call that did not end within deviceCallWaitMs. */
juce::String unansweredCallText()
{
    return "the device did not answer within " + juce::String (deviceCallWaitMs / 1000) + " seconds";
}

/** A device of the framework whose driver calls that may wait on something outside the program
    (its making, open, close and destruction) run on a thread of their own for at most
    deviceCallWaitMs, while the message thread waits. A call that does not end by then is handed
    over still running (platform/Worker.h) with the framework's device, which this one never
    touches again: it then says the device did not answer, is not open and plays nothing, and the
    call's end destroys the framework's device once this one has gone. The callback is started
    and stopped on the calling thread, and stopped before every call that is handed to a thread,
    so that a device handed over never calls back into the device manager. Message thread. */
class DeadlineDevice final : public juce::AudioIODevice
{
public:
    using Make = std::function<void (DriverCalls&)>;

    /** A device that make makes (into the calls' device, with an error in its result) on a thread
        of its own. keepAlive is what the framework's device may call back into. */
    DeadlineDevice (const juce::String& deviceName, const juce::String& typeName, Make make, std::shared_ptr<void> keepAlive)
        : juce::AudioIODevice (deviceName, typeName)
    {
        calls->keepAlive = std::move (keepAlive);
        if (run ("Audio device", std::move (make)))
            error = calls->result;
    }

    /** A device refused for the reason given: it is never made. */
    DeadlineDevice (const juce::String& deviceName, const juce::String& typeName, const juce::String& refusal)
        : juce::AudioIODevice (deviceName, typeName), error (refusal)
    {
    }

    ~DeadlineDevice() override
    {
        {
            const std::lock_guard<std::mutex> guard (calls->mutex);
            if (calls->running)
            {
                calls->orphaned = true;  // destroyed where the call ends
                return;
            }
            if (calls->device == nullptr)
                return;
        }

        if (auto* d = framework())
            d->stop();
        run ("Audio close", [] (DriverCalls& c) { c.device.reset(); });
    }

    /** The framework's device while this one may use it; null when none was made or a call
        did not end in time. */
    juce::AudioIODevice* framework() const noexcept  { return abandoned ? nullptr : calls->device.get(); }

    /** Whether the framework made a device. */
    bool made() const noexcept  { return framework() != nullptr; }

    juce::StringArray getOutputChannelNames() override  { return framework() != nullptr ? framework()->getOutputChannelNames() : juce::StringArray(); }
    juce::StringArray getInputChannelNames() override   { return framework() != nullptr ? framework()->getInputChannelNames() : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override  { return framework() != nullptr ? framework()->getAvailableSampleRates() : juce::Array<double>(); }
    juce::Array<int> getAvailableBufferSizes() override     { return framework() != nullptr ? framework()->getAvailableBufferSizes() : juce::Array<int>(); }
    int getDefaultBufferSize() override                     { return framework() != nullptr ? framework()->getDefaultBufferSize() : 0; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override
    {
        if (error.isNotEmpty() || framework() == nullptr)
            return error.isNotEmpty() ? error : juce::String ("the device could not be made");

        framework()->stop();
        if (! run ("Audio open", [inputChannels, outputChannels, sampleRate, bufferSizeSamples] (DriverCalls& c)
                   {
                       c.result = c.device->open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);
                   }))
            return error;
        return calls->result;
    }

    void close() override
    {
        if (framework() == nullptr)
            return;

        framework()->stop();
        run ("Audio close", [] (DriverCalls& c) { c.device->close(); });
    }

    bool isOpen() override                        { return framework() != nullptr && framework()->isOpen(); }
    void start (juce::AudioIODeviceCallback* callback) override  { if (framework() != nullptr) framework()->start (callback); }
    void stop() override                          { if (framework() != nullptr) framework()->stop(); }
    bool isPlaying() override                     { return framework() != nullptr && framework()->isPlaying(); }

    juce::String getLastError() override
    {
        return error.isNotEmpty() || framework() == nullptr ? error : framework()->getLastError();
    }

    int getCurrentBufferSizeSamples() override    { return framework() != nullptr ? framework()->getCurrentBufferSizeSamples() : 0; }
    double getCurrentSampleRate() override        { return framework() != nullptr ? framework()->getCurrentSampleRate() : 0.0; }
    int getCurrentBitDepth() override             { return framework() != nullptr ? framework()->getCurrentBitDepth() : 0; }
    juce::BigInteger getActiveOutputChannels() const override  { return framework() != nullptr ? framework()->getActiveOutputChannels() : juce::BigInteger(); }
    juce::BigInteger getActiveInputChannels() const override   { return framework() != nullptr ? framework()->getActiveInputChannels() : juce::BigInteger(); }
    int getOutputLatencyInSamples() override      { return framework() != nullptr ? framework()->getOutputLatencyInSamples() : 0; }
    int getInputLatencyInSamples() override       { return framework() != nullptr ? framework()->getInputLatencyInSamples() : 0; }
    bool hasControlPanel() const override         { return framework() != nullptr && framework()->hasControlPanel(); }
    bool showControlPanel() override              { return framework() != nullptr && framework()->showControlPanel(); }
    bool setAudioPreprocessingEnabled (bool on) override  { return framework() != nullptr && framework()->setAudioPreprocessingEnabled (on); }
    int getXRunCount() const noexcept override    { return framework() != nullptr ? framework()->getXRunCount() : 0; }

private:
    /** Runs call on a thread named as given and waits up to deviceCallWaitMs for it. False when
        it did not end by then (it goes on, handed over with the framework's device, which this
        device no longer uses) or no thread could be started; error then says why. */
    bool run (const char* threadName, std::function<void (DriverCalls&)> call)
    {
        {
            const std::lock_guard<std::mutex> guard (calls->mutex);
            calls->running = true;
            calls->result.clear();
        }

        Worker worker;
        const bool started = worker.start (threadName, [c = calls, call = std::move (call)] (const Worker::Handle&)
        {
            call (*c);

            std::unique_ptr<juce::AudioIODevice> orphan;
            {
                const std::lock_guard<std::mutex> guard (c->mutex);
                c->running = false;
                if (c->orphaned)
                    orphan = std::move (c->device);
            }
            // orphan, left by an owner that has gone, is destroyed here, on this thread.
        });

        if (started)
            worker.waitUntilEnded (deviceCallWaitMs);

        bool ended = true;
        {
            const std::lock_guard<std::mutex> guard (calls->mutex);
            if (! started)
                calls->running = false;
            ended = ! calls->running;
        }
        worker.shutdown (0);  // joined, or handed over still running

        if (! started)
            error = "no thread could be started for the device";
        else if (! ended)
        {
            abandoned = true;
            error = unansweredCallText();
        }
        return started && ended;
    }

    std::shared_ptr<DriverCalls> calls = std::make_shared<DriverCalls>();
    juce::String error;      // why the device does not play, when it is this device's own reason
    bool abandoned = false;  // a call outlived its wait: the framework's device is the call's
};

/** The framework's device behind one of ours, for the framework's type to find; null for any
    other. */
juce::AudioIODevice* frameworkDevice (juce::AudioIODevice* device)
{
    auto* ours = dynamic_cast<DeadlineDevice*> (device);
    return ours != nullptr ? ours->framework() : nullptr;
}

/** Makes a device with make on a thread of its own (DeadlineDevice): null when the framework
    made none and said nothing (the name is not listed), as the framework's types answer. */
juce::AudioIODevice* makeDeadlineDevice (const juce::String& outputName, const juce::String& inputName,
                                         const juce::String& typeName, DeadlineDevice::Make make,
                                         std::shared_ptr<void> keepAlive)
{
    auto device = std::make_unique<DeadlineDevice> (outputName.isNotEmpty() ? outputName : inputName, typeName,
                                                    std::move (make), std::move (keepAlive));
    if (! device->made() && device->getLastError().isEmpty())
        return nullptr;
    return device.release();
}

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

/** Whether a JACK server answers now, asked on a thread of its own for at most jackProbeWaitMs.
    A server that is there but does not answer (stopped, or hung) holds its client, and JACK's
    library lock with it, for good: such a probe is handed over still waiting (platform/Worker.h),
    and until it has returned no other probe starts and none answers. One probe at a time in the
    process. Any thread. */
bool jackServerAnswersNow()
{
    static std::mutex mutex;
    static std::shared_ptr<std::atomic<bool>> lastProbeEnded;
    const std::lock_guard<std::mutex> guard (mutex);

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

//==============================================================================
/** The ALSA PCM ids of the framework's ALSA output names, in their order, as its scan made them
    from ALSA's name hints (juce_linux_ALSA.cpp, enumerateAlsaPCMDevices): a hint's description
    with its line breaks as "; ", or its id, for every hint but inputs, "dsnoop", "null" and the
    "default:", "sysdefault:" and "plughw:" ones; "Default ALSA Output" and "Pulseaudio output"
    for "default" and "pulse" when the hints do not name them; repeated names numbered. An empty
    id where a name is not found that way. */
juce::StringArray alsaOutputIds (const juce::StringArray& names)
{
    const auto hint = [] (const void* entry, const char* what)
    {
        char* text = snd_device_name_get_hint (entry, what);
        auto s = juce::String::fromUTF8 (text);
        ::free (text);
        return s;
    };

    juce::StringArray hintNames, hintIds;
    void** hints = nullptr;
    if (snd_device_name_hint (-1, "pcm", &hints) == 0)
    {
        for (auto** h = hints; *h != nullptr; ++h)
        {
            const auto id = hint (*h, "NAME");
            if (id.isEmpty() || id.startsWith ("default:") || id.startsWith ("sysdefault:") || id.startsWith ("plughw:")
                || id == "null" || hint (*h, "IOID") == "Input" || id.startsWith ("dsnoop"))
                continue;

            const auto description = hint (*h, "DESC").replace ("\n", "; ");
            hintNames.add (description.isNotEmpty() ? description : id);
            hintIds.add (id);
        }
        snd_device_name_free_hint (hints);
    }

    for (const auto& [id, name] : { std::pair<const char*, const char*> { "default", "Default ALSA Output" },
                                    std::pair<const char*, const char*> { "pulse", "Pulseaudio output" } })
        if (! hintIds.contains (id) && names.contains (name))
        {
            hintNames.add (name);
            hintIds.add (id);
        }
    hintNames.appendNumbersToDuplicates (false, true);

    juce::StringArray ids;
    for (const auto& name : names)
        ids.add (hintIds[hintNames.indexOf (name)]);
    return ids;
}

/** Why the ALSA output's PCM does not open for playback, asked of ALSA once more; empty when it
    opens now. On the device's thread. */
juce::String alsaOpenFailure (const juce::String& pcm)
{
    snd_pcm_t* handle = nullptr;
    const int error = snd_pcm_open (&handle, pcm.toRawUTF8(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error >= 0)
    {
        snd_pcm_close (handle);
        return {};
    }
    return alsaOpenFailureText (error, alsaPcmTypes (pcm));
}

/** What a scan of ALSA found: the framework's type that made it, and its outputs' PCM ids. */
struct AlsaScan
{
    std::shared_ptr<juce::AudioIODeviceType> framework;
    juce::StringArray outputIds;
};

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
        outputIds.clear();
        if (lastScanEnded != nullptr && ! lastScanEnded->load())
            return;  // the last scan still waits on an output it opened: ALSA lists nothing

        auto scan = std::make_shared<AlsaScan>();
        auto ended = std::make_shared<std::atomic<bool>> (false);
        Worker worker;
        if (! worker.start ("ALSA scan", [scan, ended] (const Worker::Handle&)
                            {
                                scan->framework.reset (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
                                if (scan->framework != nullptr)
                                {
                                    scan->framework->scanForDevices();
                                    scan->outputIds = alsaOutputIds (scan->framework->getDeviceNames (false));
                                }
                                ended->store (true);
                            }))
            return;

        lastScanEnded = ended;
        const bool done = worker.waitUntilEnded (deviceCallWaitMs);
        worker.shutdown (0);  // joined, or handed over still waiting
        if (done)
        {
            framework = std::move (scan->framework);
            outputIds = scan->outputIds;
        }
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
        const auto index = framework != nullptr ? framework->getIndexOfDevice (frameworkDevice (device), asInput) : -1;
        if (index >= 0 || device == nullptr || running == nullptr || device != running())
            return index;

        const auto listed = framework != nullptr ? framework->getDeviceNames (asInput) : juce::StringArray();
        return playingUnlisted (listed, asInput).isNotEmpty() ? listed.size() : -1;  // kept last
    }

    bool hasSeparateInputsAndOutputs() const override  { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (framework == nullptr)
            return nullptr;

        const auto outputId = outputIds[framework->getDeviceNames (false).indexOf (outputDeviceName)];
        const auto name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
        if (outputId.isNotEmpty() && alsaPcmTypes (outputId).contains ("jack") && ! jackServerAnswersNow())
            return new DeadlineDevice (name, getTypeName(), alsaOpenFailureText (-ENOENT, { "jack" }));

        return makeDeadlineDevice (outputDeviceName, inputDeviceName, getTypeName(),
                                   [type = framework, outputDeviceName, inputDeviceName, outputId] (DriverCalls& c)
                                   {
                                       c.device.reset (type->createDevice (outputDeviceName, inputDeviceName));
                                       // An output the framework found no channels in did not open: ALSA says why.
                                       if (c.device != nullptr && outputDeviceName.isNotEmpty() && outputId.isNotEmpty()
                                           && c.device->getOutputChannelNames().isEmpty())
                                           c.result = alsaOpenFailure (outputId);
                                   },
                                   nullptr);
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

    std::shared_ptr<juce::AudioIODeviceType> framework;  // also held by a device being made from it
    juce::StringArray outputIds;                         // the PCM ids of its outputs, in their order
    std::shared_ptr<std::atomic<bool>> lastScanEnded;
    std::function<juce::AudioIODevice*()> running;
};

//==============================================================================
/** JACK's devices as the framework lists them, while a server answers (jackServerAnswersNow):
    a server that is there but does not answer (stopped, or hung) would hold every client the
    framework opens, and the message thread with it, for good. */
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
        answering = jackServerAnswersNow();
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
        return answering && scanned ? framework->getIndexOfDevice (frameworkDevice (device), asInput) : -1;
    }

    bool hasSeparateInputsAndOutputs() const override  { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (! (answering && scanned))
            return nullptr;

        // The framework's device calls its type back with news of its ports: the type lives as
        // long as the device does.
        return makeDeadlineDevice (outputDeviceName, inputDeviceName, getTypeName(),
                                   [type = framework, outputDeviceName, inputDeviceName] (DriverCalls& c)
                                   {
                                       c.device.reset (type->createDevice (outputDeviceName, inputDeviceName));
                                   },
                                   framework);
    }

private:
    void audioDeviceListChanged() override  { callDeviceChangeListeners(); }

    std::shared_ptr<juce::AudioIODeviceType> framework;  // also held by its devices
    bool answering = false, scanned = false;
};

//==============================================================================
/** Adds the plugin types of the PCM definition conf, and of every PCM it leads into, to types;
    budget bounds the PCMs looked up (a configuration may lead in circles). */
void addPcmTypes (snd_config_t* top, snd_config_t* conf, juce::StringArray& types, int& budget);

/** The same for the PCM named so (with its arguments, "plug:hw"). */
void addNamedPcmTypes (snd_config_t* top, const char* name, juce::StringArray& types, int& budget)
{
    if (--budget < 0)
        return;

    snd_config_t* conf = nullptr;
    if (snd_config_search_definition (top, "pcm", name, &conf) < 0)
        return;
    addPcmTypes (top, conf, types, budget);
    snd_config_delete (conf);
}

/** The PCMs named under node (its "pcm" entries at any depth but a hint's). */
void addLedPcmTypes (snd_config_t* top, snd_config_t* node, juce::StringArray& types, int& budget, int depth)
{
    if (depth > 4 || snd_config_get_type (node) != SND_CONFIG_TYPE_COMPOUND)
        return;

    snd_config_iterator_t i, next;
    snd_config_for_each (i, next, node)
    {
        auto* child = snd_config_iterator_entry (i);
        const char* id = nullptr;
        if (snd_config_get_id (child, &id) < 0 || id == nullptr || std::strcmp (id, "hint") == 0)
            continue;

        if (std::strcmp (id, "pcm") == 0)
        {
            const char* name = nullptr;
            if (snd_config_get_type (child) == SND_CONFIG_TYPE_COMPOUND)
                addPcmTypes (top, child, types, budget);
            else if (snd_config_get_string (child, &name) >= 0 && name != nullptr)
                addNamedPcmTypes (top, name, types, budget);
        }
        else
        {
            addLedPcmTypes (top, child, types, budget, depth + 1);
        }
    }
}

void addPcmTypes (snd_config_t* top, snd_config_t* conf, juce::StringArray& types, int& budget)
{
    snd_config_t* type = nullptr;
    const char* name = nullptr;
    if (snd_config_search (conf, "type", &type) >= 0 && snd_config_get_string (type, &name) >= 0 && name != nullptr)
        types.addIfNotAlreadyThere (juce::String::fromUTF8 (name));
    addLedPcmTypes (top, conf, types, budget, 0);
}
} // namespace

juce::StringArray alsaPcmTypes (const juce::String& pcm)
{
    snd_config_t* top = nullptr;
    if (pcm.isEmpty() || snd_config_update_ref (&top) < 0)
        return {};

    juce::StringArray types;
    int budget = 32;
    addNamedPcmTypes (top, pcm.toRawUTF8(), types, budget);
    snd_config_unref (top);
    return types;
}

juce::String alsaOpenFailureText (int error, const juce::StringArray& pcmTypes)
{
    const int code = -error;
    const bool unanswered = code == ECONNREFUSED || code == ETIMEDOUT || code == ECONNRESET;
    if (pcmTypes.contains ("pulse") && unanswered)
        return "no sound server answers";
    if (pcmTypes.contains ("jack") && (unanswered || code == ENOENT))
        return "no JACK server answers";
    if (code == EBUSY)
        return "the device is busy (another program is using it)";
    if (code == ENOENT || code == ENODEV || code == ENXIO)
        return "the device is not available";
    return juce::String::fromUTF8 (snd_strerror (error));
}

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
