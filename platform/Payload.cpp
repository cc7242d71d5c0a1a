#include "platform/Payload.h"

#include <cstring>

namespace qv::platform
{
namespace
{
constexpr char magic[8] = { 'o', 'r', 'v', 'e', 'k', 'Z', 'I', 'P' };

std::uint64_t readLittleEndian64 (const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

/** Hands out streams over the archive's region of the file; the archive opens one per entry,
    so the bytes are read from the file where they lie, a buffer at a time. */
class RegionSource final : public juce::InputSource
{
public:
    RegionSource (juce::File f, juce::int64 o, juce::int64 s) : file (std::move (f)), offset (o), size (s) {}

    juce::InputStream* createInputStream() override
    {
        auto in = std::make_unique<juce::FileInputStream> (file);
        if (in->failedToOpen())
            return nullptr;
        return new juce::SubregionStream (in.release(), offset, size, true);
    }

    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return file.hashCode64() ^ offset; }

private:
    juce::File file;
    juce::int64 offset, size;
};

} // namespace

Payload::Payload (const juce::File& file, juce::int64 offset, juce::int64 size)
    : bytes ((std::size_t) size)
{
    archive = std::make_unique<juce::ZipFile> (new RegionSource (file, offset, size));
}

Payload::~Payload() = default;

std::unique_ptr<Payload> Payload::openAppended (const juce::File& installer)
{
    juce::FileInputStream in (installer);
    const auto total = in.failedToOpen() ? 0 : in.getTotalLength();
    if (total < trailerSize || ! in.setPosition (total - trailerSize))
        return nullptr;

    std::uint8_t trailer[trailerSize];
    if (in.read (trailer, trailerSize) != trailerSize || std::memcmp (trailer, magic, sizeof (magic)) != 0)
        return nullptr;

    const auto offset = readLittleEndian64 (trailer + 8);
    const auto size = readLittleEndian64 (trailer + 16);
    const auto room = (std::uint64_t) (total - trailerSize);
    if (size == 0 || offset > room || size > room - offset)
        return nullptr;

    return std::unique_ptr<Payload> (new Payload (installer, (juce::int64) offset, (juce::int64) size));
}

std::unique_ptr<Payload> Payload::openZip (const juce::File& zip)
{
    const auto size = zip.existsAsFile() ? zip.getSize() : 0;
    if (size <= 0)
        return nullptr;
    return std::unique_ptr<Payload> (new Payload (zip, 0, size));
}

bool Payload::append (const juce::File& installer, const juce::File& zip, const juce::File& output)
{
    const auto programBytes = installer.getSize();
    const auto archiveBytes = zip.getSize();
    if (! installer.existsAsFile() || ! zip.existsAsFile() || archiveBytes <= 0)
        return false;

    output.deleteFile();
    juce::FileOutputStream out (output);
    juce::FileInputStream program (installer), archive (zip);
    if (out.failedToOpen() || program.failedToOpen() || archive.failedToOpen())
        return false;

    const bool ok = out.writeFromInputStream (program, -1) == programBytes
                 && out.writeFromInputStream (archive, -1) == archiveBytes
                 && out.write (magic, sizeof (magic))
                 && out.writeInt64 ((juce::int64) programBytes)   // little-endian
                 && out.writeInt64 ((juce::int64) archiveBytes);
    out.flush();
    return ok && out.getStatus().wasOk();
}

} // namespace qv::platform
