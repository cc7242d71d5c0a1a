#include "platform/Payload.h"

#include <cstring>
#include <vector>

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

std::uint32_t littleEndian32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint16_t littleEndian16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t directoryEntrySignature = 0x02014b50;
constexpr int endRecordSize = 22;
constexpr int directoryEntrySize = 46;

/** The position of the central directory and its number of entries, found exactly as
    juce::ZipFile finds them: the end record is searched backwards over the last MiB, 22 bytes
    at a time, and an offset pointing just past the directory's first signature is moved back
    onto it. 0 with no entries when there is no end record. */
juce::int64 findCentralDirectory (juce::InputStream& input, int& numEntries)
{
    juce::BufferedInputStream in (input, 8192);
    in.setPosition (in.getTotalLength());
    auto pos = in.getPosition();
    const auto lowest = juce::jmax ((juce::int64) 0, pos - 1048576);
    std::uint8_t buffer[32] = {};

    while (pos > lowest)
    {
        in.setPosition (pos - endRecordSize);
        pos = in.getPosition();
        std::memcpy (buffer + endRecordSize, buffer, 4);

        if (in.read (buffer, endRecordSize) != endRecordSize)
            return 0;

        for (int i = 0; i < endRecordSize; ++i)
        {
            if (littleEndian32 (buffer + i) != endRecordSignature)
                continue;

            in.setPosition (pos + i);
            in.read (buffer, endRecordSize);
            numEntries = littleEndian16 (buffer + 10);
            auto offset = (juce::int64) littleEndian32 (buffer + 16);

            if (offset >= 4)
            {
                in.setPosition (offset);
                if ((std::uint32_t) in.readInt() != directoryEntrySignature)
                {
                    in.setPosition (offset - 4);
                    if ((std::uint32_t) in.readInt() == directoryEntrySignature)
                        offset -= 4;
                }
            }
            return offset;
        }
    }
    return 0;
}

/** True when every name juce::ZipFile would take from the archive's central directory is a
    plain entry name. The directory is walked as juce::ZipFile walks it, entry by entry, until
    the entry count or the bytes run out; times gets each entry's DOS time and date, in the
    order juce::ZipFile lists the entries. */
bool directoryNamesArePlain (juce::InputStream& input, std::vector<std::uint32_t>& times)
{
    int numEntries = 0;
    const auto start = findCentralDirectory (input, numEntries);
    const auto total = input.getTotalLength();
    if (start < 0 || start >= total)
        return true;

    juce::BufferedInputStream in (input, 1 << 16);
    if (! in.setPosition (start))
        return true;

    std::uint8_t header[directoryEntrySize];
    std::vector<char> name;
    for (int i = 0; i < numEntries; ++i)
    {
        if (in.read (header, directoryEntrySize) != directoryEntrySize)
            break;

        const auto nameSize = littleEndian16 (header + 28);
        name.resize (nameSize);
        if (nameSize > 0 && in.read (name.data(), nameSize) != nameSize)
            break;

        if (! Payload::isPlainEntryName (name.data(), name.size()))
            return false;

        times.push_back (littleEndian32 (header + 12));

        in.setPosition (in.getPosition() + littleEndian16 (header + 30) + littleEndian16 (header + 32));
    }
    return true;
}

/** The length of the UTF-8 sequence at bytes[0] when it is a valid, shortest one that is no
    surrogate and no zero byte; 0 otherwise. */
std::size_t validUtf8SequenceAt (const std::uint8_t* bytes, std::size_t left) noexcept
{
    const auto lead = bytes[0];
    if (lead == 0)
        return 0;
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    std::uint32_t lowest = 0, value = 0;
    if      ((lead & 0xe0) == 0xc0) { length = 2; lowest = 0x80;    value = lead & 0x1fu; }
    else if ((lead & 0xf0) == 0xe0) { length = 3; lowest = 0x800;   value = lead & 0x0fu; }
    else if ((lead & 0xf8) == 0xf0) { length = 4; lowest = 0x10000; value = lead & 0x07u; }
    else return 0;

    if (length > left)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((bytes[i] & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (bytes[i] & 0x3fu);
    }

    const bool surrogate = value >= 0xd800 && value <= 0xdfff;
    return value < lowest || value > 0x10ffff || surrogate ? 0 : length;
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
    auto source = std::make_unique<RegionSource> (file, offset, size);
    const std::unique_ptr<juce::InputStream> in (source->createInputStream());
    if (in != nullptr && directoryNamesArePlain (*in, dosTimes))
        archive = std::make_unique<juce::ZipFile> (source.release());
    else
        archive = std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (nullptr, 0, false), true);
}

Payload::~Payload() = default;

juce::Time Payload::entryTime (int index) const
{
    if (index < 0 || (std::size_t) index >= dosTimes.size())
        return {};
    return dosTimeAsUtc (dosTimes[(std::size_t) index]);
}

juce::Time Payload::dosTimeAsUtc (std::uint32_t timeAndDate) noexcept
{
    const auto time = timeAndDate & 0xffffu, date = timeAndDate >> 16;
    return juce::Time ((int) (1980 + (date >> 9)), (int) ((date >> 5) & 15) - 1, (int) (date & 31),
                       (int) (time >> 11), (int) ((time >> 5) & 63), (int) ((time & 31) << 1), 0, false);
}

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

bool Payload::isPlainEntryName (const char* bytes, std::size_t size) noexcept
{
    const auto* text = reinterpret_cast<const std::uint8_t*> (bytes);
    const auto isSeparator = [] (std::uint8_t c) { return c == '/' || c == '\\'; };

    // A folder's entry ends in one separator; the path before it follows the same rules.
    if (size > 1 && isSeparator (text[size - 1]))
        --size;

    for (std::size_t i = 0, nameStart = 0;;)
    {
        if (i == size || isSeparator (text[i]))
        {
            const auto* name = text + nameStart;
            const auto nameSize = i - nameStart;
            if (nameSize == 0 || (nameSize == 1 && name[0] == '.') || (nameSize == 2 && name[0] == '.' && name[1] == '.'))
                return false;
            if (i == size)
                return true;
            nameStart = ++i;
            continue;
        }

        const auto length = validUtf8SequenceAt (text + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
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
