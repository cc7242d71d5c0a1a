#pragma once

#include "engine/SourceAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qv
{

struct SourceAudio;
struct WaveformData;

/** The background thread that turns a file into a deck source: it decodes the file, builds the
    source and its waveform, hands them to the message thread, then analyses the source and
    hands that over too. A newer request for a deck supersedes every older one for that deck. */
class SourceLoader : public juce::Thread
{
public:
    struct Request
    {
        juce::String path;
        int deck = 0;
        juce::int64 token = 0;
    };

    struct Result
    {
        int deck = 0;
        juce::int64 token = 0;
        juce::String path;
        std::shared_ptr<const SourceAudio> source;
        std::shared_ptr<WaveformData> waveform;
        std::shared_ptr<AnalysisResult> analysis;
        juce::String userMessage;
        juce::String logDetail;
        double loadSeconds = 0.0;
    };

    using Callback = std::function<void (const Result&)>;

    static constexpr int numDecks = 2;
    static constexpr double maxSeconds = 1200.0;
    static constexpr int maxChannels = 8;
    static constexpr int destructionWaitMs = 10000;

    /** The most samples (frames x channels) a decode may hold: 20 minutes of stereo at
        192 kHz, or of 8 channels at 48 kHz. A header asking for more is refused before any
        allocation. */
    static constexpr juce::int64 maxDecodedSamples = (juce::int64) 1200 * 192000 * 2;

    /** Starts the thread, named as given, at once. */
    explicit SourceLoader (const juce::String& threadName = "Tornadisk Loader");
    ~SourceLoader() override;

    void run() override;

    /** True when a registered format lists the path's extension. Any thread. */
    static bool canLoad (const juce::String& path);

    /** Places a request for a deck (message thread): supersedes the deck's older requests,
        cancels its analysis under way, wakes the thread. Returns the request's token, or 0 for
        a deck that does not exist. */
    juce::int64 request (const juce::String& path, int deck);

    /** True while no newer request has been made for the result's deck. */
    bool isCurrent (int deck, juce::int64 token) const noexcept;

    /** Decodes a whole file into buffer (at most 8 channels, non-finite samples silenced). On
        failure the result's texts say why, except when the thread is stopping or the request
        has been superseded, where it simply gives up. */
    bool decodeFile (const juce::String& path, juce::AudioBuffer<float>& buffer, double& rate, Result& result);

    /** Posts a call of the callback with the result to the message thread; it is skipped when
        the loader is gone by then or the callback is empty. */
    void deliver (Callback& callback, Result result);

    Callback onLoaded;
    Callback onAnalysed;
    Callback onFailed;

    juce::CriticalSection queueLock;
    std::vector<Request> requests;
    std::atomic<juce::int64> nextToken { 1 };
    std::array<std::atomic<juce::int64>, numDecks> latestToken {};
    std::atomic<bool> cancelAnalysis { false };
    std::atomic<int> currentDeck { -1 };
    std::atomic<bool> busy { false };
    std::shared_ptr<std::atomic<bool>> alive;

private:
    void serve (const Request& request);
    bool isStale (const Result& result) const noexcept;
    std::shared_ptr<AnalysisResult> analyseCurrent (const SourceAudio& source, const Result& result);

    JUCE_DECLARE_NON_COPYABLE (SourceLoader)
};

//==============================================================================
// Pure helpers of the loader.

/** The name a source gets: the file name without its extension; a name whose only dot is its
    first character stays whole. */
juce::String sourceNameForPath (const juce::String& path);

/** The user message for a file that is too long, with its length in minutes. */
juce::String tooLongMessage (double seconds);

/** Replaces every NaN and infinity by 0. */
void silenceNonFinite (float* samples, int count) noexcept;

/** True when an uncompressed file cannot hold the audio its header declares. */
bool declaresMoreThanFileHolds (juce::int64 frames, int channels, int bitsPerSample, juce::int64 fileBytes) noexcept;

} // namespace qv
