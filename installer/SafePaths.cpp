#include "installer/SafePaths.h"

#include "platform/Files.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace qv::setup
{
namespace
{
bool statOf (const juce::String& path, struct stat& info, bool followLinks)
{
    const auto* raw = path.toRawUTF8();
    return (followLinks ? ::stat (raw, &info) : ::lstat (raw, &info)) == 0;
}
} // namespace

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
        current = platform::childFile (current, name);

        struct stat info {};
        if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0)
            continue; // missing: nothing below it exists either
        if (S_ISLNK (info.st_mode))
            return {};
    }
    return current;
}

FolderRelation folderRelation (const juce::File& folder, const juce::File& programFolder)
{
    if (folder == programFolder)
        return FolderRelation::same;
    if (folder.isAChildOf (programFolder))
        return FolderRelation::inside;

    struct stat program {};
    if (! folder.getFullPathName().startsWithChar ('/') || ! statOf (programFolder.getFullPathName(), program, true))
        return FolderRelation::elsewhere;

    // The deepest part of folder that exists, its links resolved. What lies below it is missing,
    // so folder is the program folder only when that part is it and nothing is missing.
    auto existing = folder;
    bool missingBelow = false;
    struct stat info {};
    while (! statOf (existing.getFullPathName(), info, true))
    {
        if (existing.getFullPathName() == "/")
            return FolderRelation::elsewhere;
        existing = existing.getParentDirectory();
        missingBelow = true;
    }

    char resolved[PATH_MAX];
    if (::realpath (existing.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return FolderRelation::elsewhere;

    const juce::File real (juce::String::fromUTF8 (resolved));
    for (auto f = real;; f = f.getParentDirectory())
    {
        if (statOf (f.getFullPathName(), info, true) && platform::isSameFile (info, program))
            return f == real && ! missingBelow ? FolderRelation::same : FolderRelation::inside;
        if (f.getFullPathName() == "/")
            return FolderRelation::elsewhere;
    }
}

bool isSeparateCopy (const juce::File& original, const juce::File& copy)
{
    struct stat a {}, b {};
    return statOf (original.getFullPathName(), a, false) && statOf (copy.getFullPathName(), b, false)
        && S_ISREG (a.st_mode) && S_ISREG (b.st_mode) && ! platform::isSameFile (a, b)
        && a.st_size == b.st_size && original.hasIdenticalContentTo (copy);
}

} // namespace qv::setup
