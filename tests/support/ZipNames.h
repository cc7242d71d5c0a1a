#pragma once

// Zip archives whose entry names hold bytes juce::ZipFile::Builder cannot write (it takes names
// as juce::String): the archive is built with a stand-in name, which is then overwritten.

#include <juce_core/juce_core.h>

#include <string>

namespace qv::test
{
/** A zip at zip holding source under "App/EULA.txt" and under "App/" + name, where name may be
    any bytes (invalid UTF-8, a zero byte): every stored copy of the name (the local header and
    the central directory) is written over a stand-in of as many bytes. The number of copies
    replaced, 2 for a well-formed archive. */
inline int writeZipWithNameBytes (const juce::File& zip, const juce::File& source, const std::string& name)
{
    const std::string standIn = "App/" + std::string (name.size(), '#');
    juce::ZipFile::Builder builder;
    builder.addFile (source, 9, "App/EULA.txt");
    builder.addFile (source, 9, juce::String (standIn));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);

    std::string bytes (static_cast<const char*> (out.getData()), out.getDataSize());
    int replaced = 0;
    for (auto at = bytes.find (standIn); at != std::string::npos; at = bytes.find (standIn, at + 1), ++replaced)
        bytes.replace (at + 4, name.size(), name);

    zip.replaceWithData (bytes.data(), bytes.size());
    return replaced;
}
} // namespace qv::test
