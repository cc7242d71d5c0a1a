#include "installer/SafePaths.h"

#include <sys/stat.h>

namespace qv::setup
{

bool isPlainRelativePath (const juce::String& path)
{
    if (path.isEmpty() || path.startsWithChar ('/') || path.containsChar ('\\'))
        return false;

    for (const auto& name : juce::StringArray::fromTokens (path, "/", ""))
        if (name.isEmpty() || name == "." || name == "..")
            return false;

    return true;
}

juce::File childWithoutLinks (const juce::File& folder, const juce::String& path)
{
    if (! isPlainRelativePath (path) || ! folder.getFullPathName().startsWithChar ('/'))
        return {};

    auto current = folder;
    for (const auto& name : juce::StringArray::fromTokens (path, "/", ""))
    {
        current = current.getChildFile (name);

        struct stat info {};
        if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0)
            continue; // missing: nothing below it exists either
        if (S_ISLNK (info.st_mode))
            return {};
    }
    return current;
}

} // namespace qv::setup
