#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::platform
{

/**
    The program files an installer carries: a zip archive appended to the installer's own
    executable, followed by a trailer of 24 bytes: the text "orvekZIP", then the archive's
    offset and size in bytes as 64-bit little-endian numbers. The archive is read in place,
    a buffer at a time, never copied out or loaded whole.

    One thread at a time.
*/
class Payload
{
public:
    /** The archive appended to installer; nullptr when there is none (no trailer, a trailer
        pointing outside the file, an empty archive) or the file cannot be read. */
    static std::unique_ptr<Payload> openAppended (const juce::File& installer);

    /** A whole file read as the archive (tests, and tools that check a payload); nullptr when
        the file is missing or empty. */
    static std::unique_ptr<Payload> openZip (const juce::File& zip);

    ~Payload();

    /** The archive; it lists no entries when the bytes are no zip archive, or when one of the
        names its directory gives is not a plain entry name (see isPlainEntryName): such a name
        is found before the archive is read, so it never becomes a juce::String. */
    juce::ZipFile& zip() noexcept { return *archive; }

    /** When the entry at index (as zip() lists it) was last changed. The archive stores a date
        and a time of day without a zone; payloads are zipped in UTC, and read so here, while
        juce::ZipFile's own fileTime takes them as local time. The epoch for an index out of range. */
    juce::Time entryTime (int index) const;

    /** A zip entry's DOS time (low 16 bits) and date (high 16 bits) read as UTC. Any thread. */
    static juce::Time dosTimeAsUtc (std::uint32_t timeAndDate) noexcept;

    /** Size of the archive in bytes. */
    std::size_t size() const noexcept { return bytes; }

    /** Writes installer followed by zip and the trailer to output. False on any failure. */
    static bool append (const juce::File& installer, const juce::File& zip, const juce::File& output);

    static constexpr int trailerSize = 24;

    /** True for an entry name stored as size bytes that is valid UTF-8 (shortest forms, no
        surrogates, no zero byte) and a plain relative path: names joined by "/" or "\\", none
        of them empty, "." or "..", no leading separator; one trailing separator marks a folder. Any thread. */
    static bool isPlainEntryName (const char* bytes, std::size_t size) noexcept;

private:
    Payload (const juce::File& file, juce::int64 offset, juce::int64 size);

    std::size_t bytes = 0;
    std::vector<std::uint32_t> dosTimes;  // per entry, in the archive's order
    std::unique_ptr<juce::ZipFile> archive;
};

} // namespace qv::platform
