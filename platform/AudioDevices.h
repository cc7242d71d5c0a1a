#pragma once

// The audio devices of this system: the device types the program offers, and how to tell that a
// driver's own thread is done with a device it stopped.

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace qv::platform
{
/** How long the program waits for one call into an audio driver that may wait on something
    outside the program (a scan of ALSA, a device made, opened, closed or destroyed: a sound
    server, a JACK server, a device that hangs) before it goes on without it. */
inline constexpr int deviceCallWaitMs = 2000;

/** ALSA's devices, listed anew at every scan. The framework's ALSA type reads ALSA's name hints
    at its first scan only and keeps that list for good, so a card plugged in later would never
    be offered: this type makes a fresh one of the framework's at each scan and lists what ALSA's
    configuration and cards hold now. The scan opens ALSA's "default" and "pulse" outputs when
    the hints do not name them, so it runs on a thread of its own for at most deviceCallWaitMs:
    one that does not end by then is handed over still waiting (platform/Worker.h), ALSA lists
    nothing, and no other scan starts until it has returned. The devices are the framework's own
    ALSA devices, made, opened, closed and destroyed on threads of their own for at most
    deviceCallWaitMs each (a call that outlives its wait is handed over with the device, which
    then says it did not answer and plays nothing); one made from an earlier scan is still found
    in the new list by its ALSA name. An output that leads into a JACK server (alsaPcmTypes) is
    opened only while a JACK server answers (asked as JACK's scans ask: a probe that a server
    that does not answer holds keeps JACK's library locked for every client of the process);
    otherwise it is refused with "no JACK server answers". An output whose PCM does not open says
    why (alsaOpenFailureText) instead of the framework's "no channels". The running device
    (runningDevice, when given: the device manager's current device) that still plays stays
    listed, last, and found, while a scan no longer lists it (its PCM taken out of the
    configuration while it plays), so that a window shows what plays; once it stops or closes,
    the list is what ALSA holds. Message thread. */
std::unique_ptr<juce::AudioIODeviceType> makeRescanningAlsaType (std::function<juce::AudioIODevice*()> runningDevice = {});

/** How long a scan of JACK waits for a server to answer before it lists nothing. */
inline constexpr int jackProbeWaitMs = 2000;

/** JACK's devices, as the framework lists them, while a server answers: each scan first asks
    whether one does, with a client that never starts a server (JackNoStartServer), on a thread
    of its own for at most jackProbeWaitMs, so that a server that is there but does not answer
    (stopped or hung), which would hold a client of the framework for good, never holds the
    message thread. Such a probe is handed over still waiting (platform/Worker.h); until it has
    returned, JACK lists nothing and no other probe of the process starts. The devices are made,
    opened, closed and destroyed on threads of their own for at most deviceCallWaitMs each, as
    ALSA's are. Null without JACK's support. Message thread. */
std::unique_ptr<juce::AudioIODeviceType> makeAnsweringJackType();

/** The program's device manager: the framework's, with the device types of this system in the
    framework's order, ALSA (makeRescanningAlsaType, which keeps the manager's playing device
    listed) and then JACK (makeAnsweringJackType), whose scans ask the server each time. A type added before the
    first scan replaces them all, as in the framework. Message thread. */
class SystemAudioDeviceManager : public juce::AudioDeviceManager
{
public:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};

//==============================================================================
/** The plugin types an ALSA PCM goes through as ALSA's configuration defines it now: its own
    type ("plug", "pulse", "jack"...), then those of the PCMs it leads into (slave, slaves,
    playback and capture PCMs, named or defined in place), each once, in that order; empty when
    the configuration has no such PCM. Reads the configuration only: no PCM is opened. Any
    thread. */
juce::StringArray alsaPcmTypes (const juce::String& pcm);

/** Why an ALSA output whose PCM goes through these plugin types (alsaPcmTypes) failed to open
    with error (snd_pcm_open's negative error): "no sound server answers" for a PulseAudio PCM
    refused a connection, "no JACK server answers" for a JACK PCM that found none, "the device is
    busy (another program is using it)", "the device is not available" for one that is not there
    (no such card, file or device), else ALSA's text of the error. Pure. */
juce::String alsaOpenFailureText (int error, const juce::StringArray& pcmTypes);

//==============================================================================
/** The kernel's id of the calling thread (never 0). Any thread: one system call, no lock and no
    allocation. */
int callingThreadId() noexcept;

/** Whether this process no longer has a thread with that id: it has returned, been cancelled or
    exited (joined or not). 0 is no thread, so it has ended. Any thread. */
bool threadHasEnded (int threadId) noexcept;
} // namespace qv::platform
