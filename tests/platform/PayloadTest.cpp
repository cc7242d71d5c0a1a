#include "platform/Payload.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace qv::platform
{
namespace
{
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

juce::String firstEntryText (Payload& payload)
{
    std::unique_ptr<juce::InputStream> in (payload.zip().createStreamForEntry (0));
    return in != nullptr ? in->readEntireStreamAsString() : juce::String ("(no stream)");
}

TEST (Payload, TheArchiveAppendedToAnInstallerIsReadInPlace)
{
    test::TempFolder temp;
    const auto zip = makeZip (temp.folder());
    const auto installer = temp / "installer";
    installer.replaceWithText (juce::String::repeatedString ("program bytes ", 5000));

    const auto combined = temp / "combined";
    ASSERT_TRUE (Payload::append (installer, zip, combined));
    EXPECT_EQ (combined.getSize(), installer.getSize() + zip.getSize() + Payload::trailerSize);

    const auto payload = Payload::openAppended (combined);
    ASSERT_NE (payload, nullptr);
    EXPECT_EQ ((juce::int64) payload->size(), zip.getSize());
    ASSERT_EQ (payload->zip().getNumEntries(), 1);
    EXPECT_EQ (payload->zip().getEntry (0)->filename, "App/hello.txt");
    EXPECT_EQ (firstEntryText (*payload), "hello from the payload");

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
        out.write (bytes.getData(), bytes.getSize() - Payload::trailerSize);
        out.write ("orvekZIP", 8);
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
    EXPECT_EQ (Payload::openAppended (withTrailer (7, 0)), nullptr);
    EXPECT_EQ (Payload::openAppended (withTrailer (7, zipSize + 1)), nullptr);
    EXPECT_EQ (Payload::openAppended (withTrailer (-1, zipSize)), nullptr);
    EXPECT_EQ (Payload::openAppended (withTrailer (8, zipSize)), nullptr);
    EXPECT_NE (Payload::openAppended (withTrailer (7, zipSize)), nullptr);
    EXPECT_EQ (Payload::openZip (temp / "missing"), nullptr);

    const auto empty = temp / "empty";
    empty.create();
    EXPECT_EQ (Payload::openZip (empty), nullptr);
    EXPECT_FALSE (Payload::append (installer, empty, temp / "out"));

    // Bytes that are no archive open, but list nothing.
    const auto garbage = Payload::openZip (installer);
    ASSERT_NE (garbage, nullptr);
    EXPECT_EQ (garbage->zip().getNumEntries(), 0);
}
} // namespace
} // namespace qv::platform
