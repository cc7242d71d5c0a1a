/*
 * Exercises the archive carried inside an installer. `Payload::append` writes the installer's
 * bytes, then the zip, then a trailer of `trailerSize` bytes. `openAppended` finds the zip through
 * that trailer, and `openZip` opens a zip standing alone. Both give a `Payload` whose `zip()`
 * lists the entries. Entry names are judged by `isPlainEntryName`, and an archive holding one name
 * that fails opens but lists no entries. Entry times are decoded from DOS date and time fields as
 * UTC whatever the process's `TZ` is.
 */
#include "platform/Payload.h"

#include "support/TempFolder.h"
#include "support/ZipNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv::platform
{
namespace
{
// Builds a one-entry zip, "App/hello.txt" compressed at level 9, from a small text file in the
// given folder, and returns the zip's path.
juce::File makeZip (const juce::File& folder)
{
    const auto source = folder.getChildFile ("source.txt");
    source.replaceWithText ("hello from the payload");
    juce::ZipFile::Builder builder;
    builder.addFile (source, 9, "App/hello.txt");
    const auto zip = folder.getChildFile ("payload.zip");
    juce::FileOutputStream out (zip);
    builder.writeToStream (out, nullptr);
    return zip;
}

/** A zip beside the others whose second entry is named "App/" + the bytes of name. */
juce::File makeZipWithNameBytes (const juce::File& folder, const std::string& name)
{
    const auto source = folder.getChildFile ("source.txt");
    source.replaceWithText ("hello from the payload");
    // The file name carries the hex of the name's bytes, so each name tried in one folder gets its
    // own zip, even names with zero or non-printable bytes.
    const auto zip = folder.getChildFile ("named-" + juce::String::toHexString (name.data(), (int) name.size(), 0) + ".zip");
    // The helper reports how many entries it wrote: the fixed first entry and the one built from
    // the given name.
    EXPECT_EQ (test::writeZipWithNameBytes (zip, source, name), 2);
    return zip;
}

juce::String firstEntryText (Payload& payload)
{
    // The stream for entry 0 is owned here; a missing stream yields a marker string, so the
    // comparison fails with a message rather than dereferencing null.
    std::unique_ptr<juce::InputStream> in (payload.zip().createStreamForEntry (0));
    return in != nullptr ? in->readEntireStreamAsString() : juce::String ("(no stream)");
}

TEST (Payload, TheArchiveAppendedToAnInstallerIsReadInPlace)
{
    test::TempFolder temp;
    const auto zip = makeZip (temp.folder());
    const auto installer = temp / "installer";
    // 5,000 copies of a 14-byte phrase make a 70,000-byte installer, so the archive starts well
    // inside the file rather than at its head.
    installer.replaceWithText (juce::String::repeatedString ("program bytes ", 5000));

    const auto combined = temp / "combined";
    ASSERT_TRUE (Payload::append (installer, zip, combined));
    // The combined file is exactly the installer, the zip and one trailer back to back, with
    // nothing written between them.
    EXPECT_EQ (combined.getSize(), installer.getSize() + zip.getSize() + Payload::trailerSize);

    const auto payload = Payload::openAppended (combined);
    ASSERT_NE (payload, nullptr);
    // The payload spans exactly the archive's bytes, neither the installer before it nor the
    // trailer after it.
    EXPECT_EQ ((juce::int64) payload->size(), zip.getSize());
    ASSERT_EQ (payload->zip().getNumEntries(), 1);
    EXPECT_EQ (payload->zip().getEntry (0)->filename, "App/hello.txt");
    EXPECT_EQ (firstEntryText (*payload), "hello from the payload");

    // The same archive opened on its own, outside any installer, gives the same entry text.
    const auto whole = Payload::openZip (zip);
    ASSERT_NE (whole, nullptr);
    EXPECT_EQ (firstEntryText (*whole), "hello from the payload");
}

TEST (Payload, MissingOrBrokenTrailersFindNoArchive)
{
    test::TempFolder temp;
    const auto zip = makeZip (temp.folder());
    const auto installer = temp / "installer";
    installer.replaceWithText ("program");
    const auto combined = temp / "combined";
    ASSERT_TRUE (Payload::append (installer, zip, combined));

    juce::MemoryBlock bytes;
    combined.loadFileAsData (bytes);
    const auto withTrailer = [&] (juce::int64 offset, juce::int64 size)
    {
        juce::MemoryOutputStream out;
        // Copies everything but the genuine trailer, that is the 7-byte installer and the zip, so
        // only the forged trailer below differs between cases.
        out.write (bytes.getData(), bytes.getSize() - Payload::trailerSize);
        out.write ("orvekZIP", 8);
        // The trailer is the 8-byte tag followed by the archive's offset and its size as two
        // 64-bit integers.
        out.writeInt64 (offset);
        out.writeInt64 (size);
        const auto file = temp / ("t" + juce::String (offset) + "_" + juce::String (size));
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };

    const auto zipSize = zip.getSize();
    EXPECT_EQ (Payload::openAppended (installer), nullptr);          // no trailer
    EXPECT_EQ (Payload::openAppended (temp / "missing"), nullptr);
    EXPECT_EQ (Payload::openAppended (zip), nullptr);                // a plain zip has no trailer
    // With the 7-byte installer the archive starts at offset 7. A size of 0 is refused, and so is
    // one byte more than the zip, which would run into the trailer.
    EXPECT_EQ (Payload::openAppended (withTrailer (7, 0)), nullptr);
    EXPECT_EQ (Payload::openAppended (withTrailer (7, zipSize + 1)), nullptr);
    // A negative offset is refused, and so is offset 8 with the true size, which ends one byte
    // inside the trailer; only 7 with the zip's size opens.
    EXPECT_EQ (Payload::openAppended (withTrailer (-1, zipSize)), nullptr);
    EXPECT_EQ (Payload::openAppended (withTrailer (8, zipSize)), nullptr);
    EXPECT_NE (Payload::openAppended (withTrailer (7, zipSize)), nullptr);
    EXPECT_EQ (Payload::openZip (temp / "missing"), nullptr);

    const auto empty = temp / "empty";
    empty.create();
    EXPECT_EQ (Payload::openZip (empty), nullptr);
    // `append` refuses an empty archive rather than writing an installer with an empty payload.
    EXPECT_FALSE (Payload::append (installer, empty, temp / "out"));

    // Bytes that are no archive open, but list nothing.
    const auto garbage = Payload::openZip (installer);
    ASSERT_NE (garbage, nullptr);
    EXPECT_EQ (garbage->zip().getNumEntries(), 0);
}
TEST (Payload, EntryNamesMustBeValidUtf8AndPlainRelativePaths)
{
    struct Case { std::string name; bool plain; };
    const Case cases[] = {
        { "App/hello.txt", true },
        { "App/", true },                                 // a folder
        { "App\\back.txt", true },                      // stored with a backslash
        { "README.txt", true },
        { "App/caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x8e\xa7.txt", true },
        { "App/\xef\xbf\xbf", true },                      // the last three-byte character
        { "App/\xf4\x8f\xbf\xbf", true },                  // the last character there is
        { "", false },
        { "/", false },
        { "/etc/passwd", false },
        { "\\etc", false },
        { "App//x", false },
        { "App//", false },
        { "App/./x", false },
        { "App/../x", false },
        { "App\\..\\x", false },
        { "..", false },
        { "App/..", false },
        { "App/hello.tx\xc0", false },                    // a lead byte at the end
        { "App/hel\xc0lo.txt", false },                   // a lead byte before a plain one
        { "App/\xc0\xaf", false },                        // "/" in two bytes (overlong)
        { "App/\xe0\x80\xaf", false },                    // "/" in three bytes
        { "App/\xed\xa0\x80", false },                    // a surrogate
        { "App/\xf4\x90\x80\x80", false },                // beyond U+10FFFF
        { "App/\xf8\x88\x80\x80\x80", false },            // five bytes
        { "App/\x80", false },                            // a lone continuation byte
        { "App/\xe2\x82", false },                        // cut short
        { "App/\xff", false },
        { std::string ("App/a\0b", 7), false },           // a zero byte
    };

    // Each name is passed as a pointer and a length, so the case with a zero byte in the middle is
    // judged on all 7 bytes and not cut short at the zero.
    for (const auto& c : cases)
    {
        // The trace shows the name in hex, so a failing case with non-printable bytes can still be
        // told apart.
        SCOPED_TRACE (juce::String::toHexString (c.name.data(), (int) c.name.size()));
        EXPECT_EQ (Payload::isPlainEntryName (c.name.data(), c.name.size()), c.plain);
    }
}

TEST (Payload, AnArchiveWithABadEntryNameListsNothing)
{
    test::TempFolder temp;

    // A control archive with an acceptable name: both entries list, the fixed one first.
    const auto good = Payload::openZip (makeZipWithNameBytes (temp.folder(), "ok.txt"));
    ASSERT_NE (good, nullptr);
    ASSERT_EQ (good->zip().getNumEntries(), 2);
    EXPECT_EQ (good->zip().getEntry (0)->filename, "App/EULA.txt");
    EXPECT_EQ (good->zip().getEntry (1)->filename, "App/ok.txt");

    // One byte of a name changed to 0xC0, and names that climb out once decoded loosely.
    const std::vector<std::string> names { "ok.tx\xc0", "o\xc0.txt", "..\xc0\xaf" "escaped", std::string ("a\0/../../b", 10) };
    for (const auto& name : names)
    {
        SCOPED_TRACE (juce::String::toHexString (name.data(), (int) name.size()));
        const auto zip = makeZipWithNameBytes (temp.folder(), name);
        const auto whole = Payload::openZip (zip);
        ASSERT_NE (whole, nullptr);
        // One bad name empties the whole listing, including the acceptable first entry, instead of
        // just dropping the bad entry.
        EXPECT_EQ (whole->zip().getNumEntries(), 0);

        const auto installer = temp / "installer";
        installer.replaceWithText ("program");
        const auto combined = temp / "combined";
        ASSERT_TRUE (Payload::append (installer, zip, combined));
        // The same refusal holds when the archive is reached through an installer's trailer.
        const auto appended = Payload::openAppended (combined);
        ASSERT_NE (appended, nullptr);
        EXPECT_EQ (appended->zip().getNumEntries(), 0);
    }
}

TEST (Payload, EntryTimesAreReadAsUtcInAnyTimeZone)
{
    // Date in the high half (years since 1980, month, day), time of day in the low half
    // (hours, minutes, seconds / 2).
    const auto dos = [] (int y, int mo, int d, int h, int mi, int s)
    {
        // Worked example: 1980-01-01 00:00:00 gives a date half of (0 << 9) | (1 << 5) | 1 = 33,
        // so the word is 33 << 16 with a time half of 0. Seconds are stored halved, so 6 seconds
        // is stored as 3.
        return (std::uint32_t) ((((y - 1980) << 9) | (mo << 5) | d) << 16) | (std::uint32_t) ((h << 11) | (mi << 5) | (s / 2));
    };
    struct Case { std::uint32_t timeAndDate; juce::int64 ms; };
    const Case cases[] = {
        { dos (1980, 1, 1, 0, 0, 0), 315532800000LL },         // the earliest a zip can hold
        { dos (2026, 1, 2, 3, 4, 6), 1767323046000LL },
        { dos (2024, 2, 29, 23, 59, 58), 1709251198000LL },    // a leap day, the last even second
        { dos (2026, 3, 29, 2, 30, 0), 1774751400000LL },      // within a summer-time gap of Europe
        { dos (2107, 12, 31, 23, 59, 58), 4354819198000LL },   // the latest
    };

    const auto* previous = std::getenv ("TZ");
    // The old value is copied before any `setenv`, because the pointer `getenv` returned need not
    // stay valid once the variable changes.
    const std::string saved = previous != nullptr ? previous : "";
    // The zones run from UTC through a fixed offset east of it to two zones with summer-time
    // rules. A result that varies between them would show local time leaking into the decoding.
    for (const auto* zone : { "UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0" })
    {
        ::setenv ("TZ", zone, 1);
        ::tzset();
        for (const auto& c : cases)
            EXPECT_EQ (Payload::dosTimeAsUtc (c.timeAndDate).toMilliseconds(), c.ms) << zone << " " << c.ms;
    }

    // Each entry of an archive by its index; the epoch past the last. The framework's builder
    // writes local times, so it writes in UTC here, and a whole minute (it stores the seconds
    // without halving them).
    ::setenv ("TZ", "UTC0", 1);
    ::tzset();
    test::TempFolder temp;
    const auto source = temp / "source.txt";
    source.replaceWithText ("timed");
    // The file's time is a whole minute, 60 s × 29,455,384, so the builder's unhalved seconds
    // field cannot shift the value that is read back.
    ASSERT_TRUE (source.setLastModificationTime (juce::Time (1767323040000LL)));
    juce::ZipFile::Builder builder;
    builder.addFile (source, 0, "App/a.txt");
    builder.addFile (source, 0, "App/b.txt");
    const auto zip = temp / "timed.zip";
    {
        juce::FileOutputStream out (zip);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    // The archive is written while `TZ` is UTC and read after switching to UTC+9. Equal times
    // below show `entryTime` does not apply the reader's zone.
    const auto payload = Payload::openZip (zip);
    ASSERT_NE (payload, nullptr);
    ::setenv ("TZ", "JST-9", 1);
    ::tzset();
    EXPECT_EQ (payload->entryTime (0).toMilliseconds(), 1767323040000LL);
    EXPECT_EQ (payload->entryTime (1).toMilliseconds(), 1767323040000LL);
    EXPECT_EQ (payload->entryTime (2).toMilliseconds(), 0);
    EXPECT_EQ (payload->entryTime (-1).toMilliseconds(), 0);

    // Restores or removes `TZ` as it was found, so later tests in the same process see the
    // original zone.
    if (previous != nullptr) ::setenv ("TZ", saved.c_str(), 1);
    else                     ::unsetenv ("TZ");
    ::tzset();
}
} // namespace
} // namespace qv::platform
