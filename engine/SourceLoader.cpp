#include "engine/SourceLoader.h"

#include "engine/AudioFormats.h"
#include "engine/SourceAudio.h"
#include "engine/WaveformData.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/HugePages.h"
#include "platform/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <bit>
#include <cstdio>
#include <new>

namespace qv
{

namespace
{
    const char* const notEnoughMemory = "Not enough memory to load this file.";
    constexpr int framesPerChunk = 1 << 16;

    struct OpenedReader
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        bool uncompressed = false;
        bool fileOpened = false;  // the file could be opened as a regular file at all
    };

    /** Tries every format that claims the extension, in registration order, each on a fresh
        stream. Only a regular file is opened at all. */
    OpenedReader openReader (const juce::File& file, const juce::String& path)
    {
        const auto extension = fileExtensionOf (path);
        auto& manager = audioFormatManager();
        OpenedReader opened;

        for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        {
            auto* format = manager.getKnownFormat (i);
            if (extension.isEmpty() || ! format->getFileExtensions().contains (extension, true))
                continue;

            auto stream = platform::openRegularFile (file);
            if (stream == nullptr)
                break;
            opened.fileOpened = true;

            if (auto* reader = format->createReaderFor (stream.get(), false))
            {
                stream.release(); // the reader's now
                opened.reader.reset (reader);
                // The WAV format hands a file that holds Ogg Vorbis data to an Ogg Vorbis reader.
                opened.uncompressed = isUncompressedFormat (*format) && reader->getFormatName() == format->getFormatName();
                return opened;
            }
        }

        return opened;
    }

    bool fail (SourceLoader::Result& result, const juce::String& user, const juce::String& detail)
    {
        result.userMessage = user;
        result.logDetail = detail;
        return false;
    }

    juce::File fileForPath (const juce::String& path)
    {
        return platform::fileAtPath (juce::File::getCurrentWorkingDirectory(), path);
    }
}

//==============================================================================
juce::String sourceNameForPath (const juce::String& path)
{
    const auto fileName = path.substring (path.lastIndexOfChar (juce::File::getSeparatorChar()) + 1);
    const int dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

juce::String tooLongMessage (double seconds)
{
    char minutes[32];
    std::snprintf (minutes, sizeof (minutes), "%.1f", seconds / 60.0);
    return "This file is too long (" + juce::String (minutes) + " min).\norvek Tornadisk accepts sources up to "
           + juce::String ((int) (SourceLoader::maxSeconds / 60.0)) + " minutes.";
}

juce::String damagedFileMessage (const juce::String& path)
{
    const auto* format = formatForPath (path);
    if (format == nullptr)
        return unsupportedFileMessage;
    return "This " + format->getFormatName() + " is damaged and could not be decoded.";
}

void silenceNonFinite (float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if ((std::bit_cast<std::uint32_t> (samples[i]) & 0x7f800000u) == 0x7f800000u)
            samples[i] = 0.0f;
}

bool declaresMoreThanFileHolds (juce::int64 frames, int channels, int bitsPerSample, juce::int64 fileBytes) noexcept
{
    const auto bytesPerFrame = (juce::int64) channels * (juce::int64) ((bitsPerSample + 7) / 8);
    if (bytesPerFrame <= 0)
        return false;

    return frames > fileBytes / bytesPerFrame;
}

//==============================================================================
/** One decode handed to its worker. Shared by the loader and the worker's thread, so a decode
    still running after its stop keeps what it writes to until it ends; the loader reads it only
    once the work has ended. */
struct SourceLoader::DecodeJob
{
    juce::String path;
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    SourceLoader::Result result;
    bool ok = false;

    void run (const SourceLoader::DecodeFunction& decode, const platform::ShouldStop& shouldStop)
    {
        ok = decode (path, buffer, rate, result, shouldStop);
    }
};

namespace
{
    constexpr int decodePollMs = 5;

    /** How often an idle loader looks whether a stopped decode has ended. */
    constexpr int stoppedPollMs = 100;

    // At most 15 bytes: the system refuses a longer thread name whole.
    const char* const decodeThreadName = "orvek decode";
}

SourceLoader::SourceLoader (const juce::String& threadName)
    : SourceLoader (threadName, DecodeFunction (&SourceLoader::decodeFile))
{
}

SourceLoader::SourceLoader (const juce::String& threadName, DecodeFunction decodeFunction)
    : juce::Thread (threadName),
      decode (std::move (decodeFunction))
{
    startThread();
}

SourceLoader::~SourceLoader()
{
    liveness.end();

    {
        // Under the queue's lock, so the thread either has taken its next request already or
        // sees the exit and takes none. The exit request goes before the cancel, so that a
        // cancelled analysis always sees it.
        const juce::ScopedLock sl (queueLock);
        signalThreadShouldExit();
    }

    cancelAnalysis.store (true);
    notify();

    // A decode is only watched, never waited for, and the analysis checks for exit often, so
    // this wait is short in practice. A thread that is still busy afterwards is waited for
    // rather than killed: it uses members.
    if (! waitForThreadToExit (destructionWaitMs))
        waitForThreadToExit (-1);

    // The thread has ended, so the stopped decodes are this destructor's now. Each was told to
    // stop and waited for already; one still running is stuck where no stop reaches it, and is
    // handed over without another wait.
    for (auto& worker : stoppedDecodes)
        worker.shutdown (0);
}

bool SourceLoader::canLoad (const juce::String& path)
{
    return isLoadableExtension (path);
}

juce::int64 SourceLoader::request (const juce::String& path, int deck)
{
    if (deck < 0 || deck >= numDecks)
        return 0;

    const auto token = nextToken.fetch_add (1);
    latestToken[(size_t) deck].store (token);

    {
        const juce::ScopedLock sl (queueLock);
        requests.erase (std::remove_if (requests.begin(), requests.end(),
                                        [deck] (const Request& r) { return r.deck == deck; }),
                        requests.end());
        requests.push_back ({ path, deck, token });
    }

    if (busy.load() && currentDeck.load() == deck)
        cancelAnalysis.store (true);

    notify();
    return token;
}

bool SourceLoader::isCurrent (int deck, juce::int64 token) const noexcept
{
    return deck >= 0 && deck < numDecks && latestToken[(size_t) deck].load() == token;
}

bool SourceLoader::isStale (const Result& result) const noexcept
{
    return threadShouldExit() || ! isCurrent (result.deck, result.token);
}

bool SourceLoader::takeNext (Request& request)
{
    const juce::ScopedLock sl (queueLock);

    if (requests.empty() || threadShouldExit())
        return false;

    request = std::move (requests.front());
    requests.erase (requests.begin());
    busy.store (true);
    currentDeck.store (request.deck);
    cancelAnalysis.store (false);
    return true;
}

void SourceLoader::run()
{
    while (! threadShouldExit())
    {
        joinEndedDecodes();
        Request next;

        if (! takeNext (next))
        {
            wait (stoppedDecodes.empty() ? -1 : stoppedPollMs);
            continue;
        }

        serve (next);
        busy.store (false);
    }
}

bool SourceLoader::decodeWatched (const Request& request, juce::AudioBuffer<float>& buffer, double& rate, Result& result,
                                  bool& decoded)
{
    auto job = std::make_shared<DecodeJob>();
    job->path = request.path;
    job->result = result;
    platform::Worker worker;

    const bool started = worker.start (decodeThreadName, [job, work = decode] (const platform::Worker::Handle& handle)
    {
        job->run (work, handle.shouldStop());
    });

    if (! started)
        job->run (decode, {}); // no thread to be had: decode here, unwatched

    while (! worker.waitUntilEnded (decodePollMs))
    {
        if (isStale (result))
        {
            // Nobody wants the file any more. A decoder that notices the stop within a
            // moment ends here; one stuck inside the file is left to end by itself, and
            // joined once it has.
            worker.requestStop();

            if (worker.waitUntilEnded (stopWaitMs))
                worker.shutdown (0);
            else
                stoppedDecodes.push_back (std::move (worker));

            return false;
        }
    }

    worker.shutdown (0);
    decoded = job->ok;
    buffer = std::move (job->buffer);
    rate = job->rate;
    result = std::move (job->result);
    return true;
}

void SourceLoader::serve (const Request& request)
{
    Result result;
    result.deck = request.deck;
    result.token = request.token;
    result.path = request.path;

    const double startMs = platform::millisecondCounterHiRes();

    std::shared_ptr<const SourceAudio> source;
    {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        bool decoded = false;

        if (! decodeWatched (request, buffer, rate, result, decoded))
            return;

        if (! decoded)
        {
            if (! isStale (result))
                deliver (onFailed, std::move (result));
            return;
        }

        if (isStale (result))
            return;

        auto built = SourceAudio::build (buffer, rate, sourceNameForPath (request.path), request.path);
        buffer = juce::AudioBuffer<float>(); // frees the decoded samples at once
        source = std::move (built.source);
    }

    if (source != nullptr)
        result.waveform = WaveformData::build (*source);

    if (source == nullptr || result.waveform == nullptr)
    {
        // Out of memory. A request the user has already replaced fails silently like any other.
        result.waveform = nullptr;
        if (! isStale (result))
        {
            result.userMessage = notEnoughMemory;
            result.logDetail = "Allocation failed while building mip levels";
            deliver (onFailed, std::move (result));
        }
        return;
    }

    result.source = source;
    result.loadSeconds = (platform::millisecondCounterHiRes() - startMs) * 0.001;

    if (isStale (result))
        return;

    deliver (onLoaded, result);

    auto analysis = analyseCurrent (*source, result);
    if (analysis != nullptr && ! isStale (result))
    {
        result.analysis = std::move (analysis);
        deliver (onAnalysed, std::move (result));
    }
}

void SourceLoader::joinEndedDecodes()
{
    for (auto it = stoppedDecodes.begin(); it != stoppedDecodes.end();)
    {
        if (it->hasEnded())
        {
            it->shutdown (0);
            it = stoppedDecodes.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

std::shared_ptr<AnalysisResult> SourceLoader::analyseCurrent (const SourceAudio& source, const Result& result)
{
    for (;;)
    {
        auto analysis = analyseSource (source, &cancelAnalysis);
        if (! analysis->cancelled)
            return analysis;

        // A cancel is meant for an older request of this deck or for the loader's end. One
        // that arrives late can land on this request instead: clear it, and when this request
        // is still current and the loader is not stopping, analyse again. Clearing first means
        // a cancel for a yet newer request is either seen by the next run or already visible
        // through the currency test.
        cancelAnalysis.store (false);
        if (isStale (result))
            return nullptr;
    }
}

SourceLoader::Handler& SourceLoader::Handler::operator= (Callback newCallback)
{
    const std::scoped_lock sl (lock);
    callback = std::move (newCallback);
    return *this;
}

SourceLoader::Handler& SourceLoader::Handler::operator= (const Handler& other)
{
    if (this != &other)
        *this = other.get();

    return *this;
}

SourceLoader::Callback SourceLoader::Handler::get() const
{
    const std::scoped_lock sl (lock);
    return callback;
}

void SourceLoader::deliver (const Handler& handler, Result result)
{
    auto callback = handler.get();
    if (! callback)
        return;

    liveness.post ([call = std::move (callback), r = std::move (result)] { call (r); });
}

std::vector<juce::int64> SourceLoader::TestSeam::queuedTokens (SourceLoader& loader)
{
    const juce::ScopedLock sl (loader.queueLock);
    std::vector<juce::int64> tokens;
    for (const auto& r : loader.requests)
        tokens.push_back (r.token);

    return tokens;
}

void SourceLoader::TestSeam::cancelAnalysis (SourceLoader& loader)
{
    loader.cancelAnalysis.store (true);
}

bool SourceLoader::decodeFile (const juce::String& path, juce::AudioBuffer<float>& buffer, double& rate, Result& result,
                               const platform::ShouldStop& shouldStop)
{
    const auto file = path.isEmpty() ? juce::File() : fileForPath (path);
    if (file.isDirectory())
        return fail (result, folderMessage, "Rejected folder " + path);
    if (path.isEmpty() || ! file.existsAsFile())
        return fail (result, "File not found.", "Missing file: " + path);

    auto opened = openReader (file, path);
    if (opened.reader == nullptr)
        return fail (result, opened.fileOpened ? damagedFileMessage (path) : juce::String (unsupportedFileMessage),
                     "No audio format reader accepted " + path);

    auto& reader = *opened.reader;
    const auto frames = reader.lengthInSamples;
    const double sampleRate = reader.sampleRate;
    const int fileChannels = (int) reader.numChannels;

    if (frames < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || fileChannels == 0)
        return fail (result, "This file contains no audio.", "Empty stream in " + path);

    const double seconds = (double) frames / sampleRate;
    if (seconds > maxSeconds)
        return fail (result, tooLongMessage (seconds), "Rejected long file " + path);

    if (opened.uncompressed && declaresMoreThanFileHolds (frames, fileChannels, (int) reader.bitsPerSample, file.getSize()))
        return fail (result, damagedFileMessage (path), "Read failed in " + path);

    const int channels = std::min (fileChannels, maxChannels);
    if (frames * channels > maxDecodedSamples)
        return fail (result, notEnoughMemory,
                     "Refused " + juce::String (frames) + " frames of " + juce::String (channels) + " channels in " + path);

    try
    {
        buffer.setSize (channels, (int) frames, false, false, true);
    }
    catch (const std::bad_alloc&)
    {
        buffer = juce::AudioBuffer<float>();
        return fail (result, notEnoughMemory, "Allocation failed for " + juce::String (frames) + " frames");
    }

    // The channels lie in one block, not touched yet.
    const auto* first = buffer.getReadPointer (0);
    const auto bytes = (size_t) (buffer.getReadPointer (channels - 1) + frames - first) * sizeof (float);
    adviseHugePages (const_cast<float*> (first), bytes);
    const PagePrefetcher prefetch (const_cast<float*> (first), bytes, channels);

    std::array<float*, maxChannels> chunk {};

    for (juce::int64 start = 0; start < frames; start += framesPerChunk)
    {
        if (shouldStop && shouldStop())
            return false; // stopping or superseded: nobody wants this file any more

        const int count = (int) std::min<juce::int64> (framesPerChunk, frames - start);
        for (int c = 0; c < channels; ++c)
            chunk[(size_t) c] = buffer.getWritePointer (c, (int) start);

        if (! reader.read (chunk.data(), channels, start, count))
            return fail (result, damagedFileMessage (path), "Read failed in " + path);

        for (int c = 0; c < channels; ++c)
            silenceNonFinite (chunk[(size_t) c], count);
    }

    rate = sampleRate;
    return true;
}

} // namespace qv
