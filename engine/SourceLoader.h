#pragma once

#include "engine/SourceAnalysis.h"
#include "platform/Worker.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv
{

struct SourceAudio;
struct WaveformData;

/** The background thread that turns a file into a deck source: it decodes the file, builds the
    source and its waveform, hands them to the message thread, then analyses the source and
    hands that over too. A newer request for a deck supersedes every older one for that deck.

    Decoding runs on a worker of its own (platform::Worker) that the loader waits for while it
    watches for newer requests and for its own end, so that a decoder stuck inside a damaged
    file never keeps the loader from answering: a request it no longer needs is told to stop
    and, when it does not end within stopWaitMs, left to end (or not) while the loader goes
    on. The loader joins every such worker once it has ended; the destructor hands those still
    running to platform::keepUnfinishedWorker, never detaching one. */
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

    /** How the loader decodes a file; decodeFile unless a test puts something else in. Its
        shouldStop is asked between the blocks of a decode: true when nobody wants the file any
        more. */
    using DecodeFunction = std::function<bool (const juce::String& path, juce::AudioBuffer<float>& buffer, double& rate,
                                               Result& result, const platform::ShouldStop& shouldStop)>;

    static constexpr int numDecks = 2;
    static constexpr double maxSeconds = 1200.0;
    static constexpr int maxChannels = 8;
    static constexpr int destructionWaitMs = 10000;

    /** How long a decode that was told to stop may take to end before the loader goes on
        without it. */
    static constexpr int stopWaitMs = 250;

    /** The most samples (frames x channels) a decode may hold: 20 minutes of stereo at
        192 kHz, or of 8 channels at 48 kHz. A header asking for more is refused before any
        allocation. */
    static constexpr juce::int64 maxDecodedSamples = (juce::int64) 1200 * 192000 * 2;

    /** Starts the thread, named as given (at most 15 bytes: the system refuses a longer name
        whole and the thread runs unnamed), at once. Message thread. */
    explicit SourceLoader (const juce::String& threadName = "orvek loader");
    SourceLoader (const juce::String& threadName, DecodeFunction decodeFunction);

    /** Stops results reaching callbacks, cancels what runs and waits for the thread. A decode
        stuck in a file is not waited for beyond stopWaitMs: its thread goes, still joinable,
        to platform::keepUnfinishedWorker under the name "orvek decode". Message thread. */
    ~SourceLoader() override;

    void run() override;

    /** True when a registered format lists the path's extension. Any thread. */
    static bool canLoad (const juce::String& path);

    /** Places a request for a deck (message thread): supersedes the deck's older requests,
        cancels its analysis under way, wakes the thread. Returns the request's token, or 0 for
        a deck that does not exist. */
    juce::int64 request (const juce::String& path, int deck);

    /** True while no newer request has been made for the result's deck. Any thread. */
    bool isCurrent (int deck, juce::int64 token) const noexcept;

    /** True while a request is in work. Any thread. */
    bool isBusy() const noexcept { return busy.load(); }

    /** Decodes a whole file into buffer (at most 8 channels, non-finite samples silenced), on
        the calling thread. On failure the result's texts say why, except when shouldStop
        answers true between two blocks, where it stops with no text. */
    static bool decodeFile (const juce::String& path, juce::AudioBuffer<float>& buffer, double& rate, Result& result,
                            const platform::ShouldStop& shouldStop = {});

    /** A result handler. Set on the message thread, normally before the first request; the
        loader thread takes a copy of it into each result it posts, so setting it again (or
        clearing it on the way out) is safe at any time and affects the results posted after. */
    class Handler
    {
    public:
        Handler() = default;
        Handler& operator= (Callback callback);
        Handler& operator= (const Handler& other);

        /** A copy of the handler as it stands. Any thread. */
        Callback get() const;

    private:
        mutable std::mutex lock;
        Callback callback;
    };

    Handler onLoaded;
    Handler onAnalysed;
    Handler onFailed;

    /** What tests may see of and do to the loader beyond its public face. */
    struct TestSeam
    {
        /** The tokens of the queued requests, oldest first. */
        static std::vector<juce::int64> queuedTokens (SourceLoader& loader);

        /** Raises the cancel flag of the analysis under way, as a newer request would. */
        static void cancelAnalysis (SourceLoader& loader);
    };

private:
    bool takeNext (Request& request);
    void serve (const Request& request);
    bool isStale (const Result& result) const noexcept;

    /** Runs the decode on its worker and waits for it while the request stays wanted. False,
        with nothing to deliver, when the request was stopped. */
    bool decodeWatched (const Request& request, juce::AudioBuffer<float>& buffer, double& rate, Result& result, bool& decoded);

    /** Joins the stopped decodes that have ended since. Loader thread. */
    void joinEndedDecodes();

    std::shared_ptr<AnalysisResult> analyseCurrent (const SourceAudio& source, const Result& result);
    void deliver (const Handler& handler, Result result);

    juce::CriticalSection queueLock;
    std::vector<Request> requests;
    std::atomic<juce::int64> nextToken { 1 };
    std::array<std::atomic<juce::int64>, numDecks> latestToken {};
    std::atomic<bool> cancelAnalysis { false };
    std::atomic<int> currentDeck { -1 };
    std::atomic<bool> busy { false };
    /** Ends with the destructor's start: results posted by the thread are dropped. */
    platform::Liveness liveness;
    DecodeFunction decode;

    struct DecodeJob;

    /** Decodes still running after they were told to stop: the loader thread's, then the
        destructor's. */
    std::vector<platform::Worker> stoppedDecodes;

    JUCE_DECLARE_NON_COPYABLE (SourceLoader)
};

//==============================================================================
// Pure helpers of the loader.

/** The name a source gets: the file name without its extension; a name whose only dot is its
    first character stays whole. */
juce::String sourceNameForPath (const juce::String& path);

/** The user message for a file that is too long, with its length in minutes. */
juce::String tooLongMessage (double seconds);

/** The user message for a file no registered format reads (by its extension). */
inline constexpr const char* unsupportedFileMessage = "Could not decode this file.\nTry WAV, AIFF, FLAC or MP3.";

/** The user message for a folder given where an audio file was wanted. */
inline constexpr const char* folderMessage = "This is a folder, not an audio file.\nChoose an audio file inside it.";

/** The user message for a file of a format the loader reads that could not be decoded: damaged,
    cut short, or not what its extension says ("This WAV file is damaged and could not be
    decoded."); unsupportedFileMessage when no format lists the path's extension. Any thread. */
juce::String damagedFileMessage (const juce::String& path);

/** Replaces every NaN and infinity by 0. */
void silenceNonFinite (float* samples, int count) noexcept;

/** True when an uncompressed file cannot hold the audio its header declares. */
bool declaresMoreThanFileHolds (juce::int64 frames, int channels, int bitsPerSample, juce::int64 fileBytes) noexcept;

} // namespace qv
