/*
 * Opens libmp3lame at run time and wraps it. Mp3Library resolves every entry point into an Api
 * table and keeps the table only when all of them are found. mp3OutputTypes lists the fixed
 * constant-bit-rate types once the library is loaded. Mp3Encoder drives one libmp3lame state
 * through that table: create, then encode any number of times, then finish. An encoder keeps a
 * reference to its library's table, so the library must outlive every encoder made from it; the
 * shared one from system() lasts the whole run.
 */
#include "platform/Mp3Encoder.h"

#include <lame/lame.h>

#include <dlfcn.h>

namespace qv::platform
{
struct Mp3Library::Api
{
    decltype (&lame_init) init = nullptr;
    decltype (&lame_set_in_samplerate) setInRate = nullptr;
    decltype (&lame_set_out_samplerate) setOutRate = nullptr;
    decltype (&lame_set_num_channels) setChannels = nullptr;
    decltype (&lame_set_mode) setMode = nullptr;
    decltype (&lame_set_VBR) setVbr = nullptr;
    decltype (&lame_set_brate) setBitRate = nullptr;
    decltype (&lame_set_bWriteVbrTag) setWriteInfoTag = nullptr;
    decltype (&lame_init_params) initParams = nullptr;
    decltype (&lame_encode_buffer) encode = nullptr;
    decltype (&lame_encode_buffer_interleaved) encodeInterleaved = nullptr;
    decltype (&lame_encode_flush) flush = nullptr;
    decltype (&lame_close) close = nullptr;
};

namespace
{
template <typename Fn>
bool resolve (void* handle, const char* name, Fn& fn, juce::String& error)
{
    fn = reinterpret_cast<Fn> (dlsym (handle, name));

    // Only the first missing name is kept, so the error names the first absent entry point, not
    // the last.
    if (fn == nullptr && error.isEmpty())
        error = juce::String ("missing ") + name;

    return fn != nullptr;
}

constexpr int mpeg1Rates[] = { 32000, 44100, 48000 };
constexpr int layer3BitRates[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

/** Room for the frames of n input frames plus the encoder's worst case, as the library asks. */
size_t outputRoomFor (int frames) noexcept
{
    // A quarter more than the frame count plus 7200 bytes: 1152 frames get 1440 + 7200 = 8640
    // bytes.
    return (size_t) frames * 5 / 4 + 7200;
}
} // namespace

Mp3Library::Mp3Library (const char* libraryName)
{
    handle = dlopen (libraryName, RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        const char* why = dlerror();
        error = why != nullptr ? juce::String (why) : juce::String ("cannot open ") + libraryName;
        return;
    }

    auto table = std::make_unique<Api>();
    // Each resolve is written before the &&, so every name is looked up even after one fails; the
    // table is kept only when all 13 were found.
    bool ok = resolve (handle, "lame_init", table->init, error);
    ok = resolve (handle, "lame_set_in_samplerate", table->setInRate, error) && ok;
    ok = resolve (handle, "lame_set_out_samplerate", table->setOutRate, error) && ok;
    ok = resolve (handle, "lame_set_num_channels", table->setChannels, error) && ok;
    ok = resolve (handle, "lame_set_mode", table->setMode, error) && ok;
    ok = resolve (handle, "lame_set_VBR", table->setVbr, error) && ok;
    ok = resolve (handle, "lame_set_brate", table->setBitRate, error) && ok;
    ok = resolve (handle, "lame_set_bWriteVbrTag", table->setWriteInfoTag, error) && ok;
    ok = resolve (handle, "lame_init_params", table->initParams, error) && ok;
    ok = resolve (handle, "lame_encode_buffer", table->encode, error) && ok;
    ok = resolve (handle, "lame_encode_buffer_interleaved", table->encodeInterleaved, error) && ok;
    ok = resolve (handle, "lame_encode_flush", table->flush, error) && ok;
    ok = resolve (handle, "lame_close", table->close, error) && ok;

    if (ok)
        api = std::move (table);
}

Mp3Library::~Mp3Library()
{
    // The table's pointers lead into the library, so the table goes before the handle is closed.
    api.reset();

    if (handle != nullptr)
        dlclose (handle);
}

const Mp3Library& Mp3Library::system()
{
    // A function-local static, so concurrent first calls wait for the one opening and later calls
    // reuse its result, failed or not.
    static const Mp3Library library ("libmp3lame.so.0");
    return library;
}

std::vector<Mp3OutputType> mp3OutputTypes (const Mp3Library& library)
{
    std::vector<Mp3OutputType> types;

    if (! library.isLoaded())
        return types;

    // 3 rates times 2 channel counts times 14 bit rates: 84 types, in this nesting order.
    for (int rate : mpeg1Rates)
        for (int channels = 1; channels <= 2; ++channels)
            for (int kbps : layer3BitRates)
                types.push_back ({ rate, channels, kbps });

    return types;
}

//==============================================================================
Mp3Encoder::Mp3Encoder (const Mp3Library::Api& a, void* s, int channels)
    : api (a), state (s), numChannels (channels)
{
}

Mp3Encoder::~Mp3Encoder()
{
    api.close (static_cast<lame_global_flags*> (state));
}

std::unique_ptr<Mp3Encoder> Mp3Encoder::create (const Mp3Library& library, const Mp3OutputType& type, int& code)
{
    code = 0;
    const auto* api = library.entryPoints();

    if (api == nullptr || type.channels < 1 || type.channels > 2)
        return {};

    auto* flags = api->init();

    if (flags == nullptr)
    {
        code = -1;
        return {};
    }

    // Made before any setting, so each later early return closes the library state through the
    // destructor.
    std::unique_ptr<Mp3Encoder> encoder (new Mp3Encoder (*api, flags, type.channels));
    api->setInRate (flags, type.sampleRate);
    api->setOutRate (flags, type.sampleRate);
    api->setChannels (flags, type.channels);

    // Only mono sets a mode; a stereo stream keeps the library's default mode.
    if (type.channels == 1)
        api->setMode (flags, MONO);

    api->setVbr (flags, vbr_off);
    api->setBitRate (flags, type.kbps);
    // No VBR/Info tag is asked for, so the output holds only the encoded frames.
    api->setWriteInfoTag (flags, 0);
    // A negative result here is the refusal that `code` reports; the encoder is then dropped and
    // its state closed.
    code = api->initParams (flags);

    if (code < 0)
        return {};

    return encoder;
}

int Mp3Encoder::encode (const std::int16_t* interleaved, int frames, std::vector<unsigned char>& out)
{
    if (frames <= 0)
        return 0;

    const auto start = out.size();
    const auto room = outputRoomFor (frames);
    // The vector first grows by the whole room so the library writes straight into it, then
    // shrinks to what was written; a negative result shrinks it back to its size on entry.
    out.resize (start + room);
    auto* flags = static_cast<lame_global_flags*> (state);
    int written;

    if (numChannels == 2)
    {
        written = api.encodeInterleaved (flags, const_cast<short*> (interleaved), frames, out.data() + start, (int) room);
    }
    else
    {
        // The library reads only the first buffer of a mono stream.
        written = api.encode (flags, interleaved, interleaved, frames, out.data() + start, (int) room);
    }

    out.resize (start + (size_t) juce::jmax (0, written));
    // A positive byte count becomes 0; only a negative code passes through to the caller.
    return juce::jmin (0, written);
}

int Mp3Encoder::finish (std::vector<unsigned char>& out)
{
    const auto start = out.size();
    // The flush gets the same 7200 bytes of room that every encode call adds on top.
    const size_t room = 7200;
    out.resize (start + room);
    const int written = api.flush (static_cast<lame_global_flags*> (state), out.data() + start, (int) room);
    out.resize (start + (size_t) juce::jmax (0, written));
    return juce::jmin (0, written);
}
} // namespace qv::platform
