#pragma once

#include "app/ExportWriter.h"
#include "platform/Files.h"
#include "platform/Mp3Encoder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv
{
/** The seed of the MP3 dither, restarted for every file. */
inline constexpr std::uint64_t mp3DitherSeed = 0x4D50335156ull;

/** Frames handed to the encoder at a time. */
inline constexpr int mp3BlockFrames = 4096;

/** Whether the system's MP3 encoder can be used. Asked once per run on the first call (from any
    thread); the same answer holds for the rest of the run. */
bool isMp3EncoderAvailable();

/** What export shows when the MP3 encoder is missing. */
juce::String mp3UnavailableMessage();

/** The hint beside the format choice when the MP3 encoder is missing. */
juce::String mp3MissingHint();

/** The MP3 rate for a render rate: not above 0 gives 48000, up to 32000 gives 32000, within
    1 Hz of 44100 or 88200 gives 44100, anything else 48000. */
double mp3SampleRateFor (double rate) noexcept;

/** The offered type at the rounded rate and the channel count whose average byte rate is
    nearest kbps x 125 (the earlier one on a tie); none, with `error` set, when no type fits. */
std::optional<platform::Mp3OutputType> pickMp3OutputType (const std::vector<platform::Mp3OutputType>& offered,
                                                          double rate, int channels, int kbps, juce::String& error);

/** A result code of the encoder as shown in messages. */
juce::String mp3ResultText (int code);

/** One sample as 16-bit PCM with one dither step: sample x 32767 + (u(a) - u(b)), rounded half
    away from zero and clamped. */
std::int16_t mp3PcmSample (float sample, DitherGenerator& generator) noexcept;

/** Converts frames [start, start + n) into interleaved 16-bit PCM, frame by frame and channel by
    channel within a frame, stepping the generator once per sample. */
void fillMp3Block (const juce::AudioBuffer<float>& audio, int channels, int start, int n,
                   DitherGenerator& generator, std::int16_t* interleaved) noexcept;

/** Encodes a render (one or two channels) into an MP3 file at the rounded rate and the offered
    bit rate nearest `kbps`, always dithered, asking shouldStop before each block, through the
    programs' one atomic write: the file is put in place whole or not at all. True when the file
    was written and is not empty; otherwise no partial file is left and `error` holds the
    message, or is empty when shouldStop stopped the encoding. The calling thread (a worker). */
bool writeMp3File (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int kbps,
                   juce::String& error, const platform::Mp3Library& library = platform::Mp3Library::system(),
                   const platform::ShouldStop& shouldStop = {});

/** The same into a write its caller puts in place (platform::FileReplacement::commit): the
    encoded bytes go through the write's own descriptor, and a write that fails or is stopped is
    abandoned (its temporary file goes at once). */
bool writeMp3File (platform::FileReplacement& out, const juce::AudioBuffer<float>& audio, double rate, int kbps,
                   juce::String& error, const platform::Mp3Library& library = platform::Mp3Library::system(),
                   const platform::ShouldStop& shouldStop = {});
} // namespace qv
