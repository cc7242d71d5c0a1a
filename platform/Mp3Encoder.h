#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::platform
{
/** The system's MP3 encoder: libmp3lame, opened at run time so the program starts and runs
    without it. A missing library is an ordinary state that callers show to the user. */
class Mp3Library
{
public:
    struct Api;

    /** Opens the shared library of that name and resolves the encoder's entry points. */
    explicit Mp3Library (const char* libraryName);
    ~Mp3Library();

    Mp3Library (const Mp3Library&) = delete;
    Mp3Library& operator= (const Mp3Library&) = delete;

    /** The library the program uses, "libmp3lame.so.0": opened on the first call from any
        thread (concurrent first calls wait for one attempt), kept for the rest of the run. */
    static const Mp3Library& system();

    bool isLoaded() const noexcept { return api != nullptr; }

    /** Why the library could not be used; empty when it is loaded. */
    const juce::String& loadError() const noexcept { return error; }

    const Api* entryPoints() const noexcept { return api.get(); }

private:
    void* handle = nullptr;
    std::unique_ptr<Api> api;
    juce::String error;
};

/** One output type the encoder offers: MPEG-1 Layer III at a constant bit rate. */
struct Mp3OutputType
{
    int sampleRate = 0;
    int channels = 0;
    int kbps = 0;

    int averageBytesPerSecond() const noexcept { return kbps * 125; }
};

/** Every type the encoder offers, by rate, then channel count, then bit rate: the MPEG-1 rates
    32, 44.1 and 48 kHz, mono and stereo, and the 14 Layer III bit rates from 32 to 320 kbit/s.
    Empty when the library is not loaded. */
std::vector<Mp3OutputType> mp3OutputTypes (const Mp3Library& library);

/** One encoding session writing MP3 frames of one output type from 16-bit PCM. */
class Mp3Encoder
{
public:
    /** Null when the library is missing or refuses the settings; `code` then holds the
        library's result (0 when it was never reached). */
    static std::unique_ptr<Mp3Encoder> create (const Mp3Library& library, const Mp3OutputType& type, int& code);
    ~Mp3Encoder();

    Mp3Encoder (const Mp3Encoder&) = delete;
    Mp3Encoder& operator= (const Mp3Encoder&) = delete;

    /** Encodes `frames` frames of interleaved samples and appends the bytes produced to `out`.
        Returns 0, or the library's negative result code. */
    int encode (const std::int16_t* interleaved, int frames, std::vector<unsigned char>& out);

    /** Ends the stream: the last frames are appended to `out`. Returns 0 or a negative code. */
    int finish (std::vector<unsigned char>& out);

    int channels() const noexcept { return numChannels; }

private:
    Mp3Encoder (const Mp3Library::Api& api, void* state, int channels);

    const Mp3Library::Api& api;
    void* state;
    int numChannels;
};
} // namespace qv::platform
