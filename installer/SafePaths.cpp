#include "installer/SafePaths.h"

#include "platform/Files.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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

namespace
{
/** A path as the system resolves it: its names from "/", every link on the way followed, and how
    many of the last names are missing. */
struct Resolved
{
    juce::StringArray names;
    int missing = 0;

    juce::String path (int count) const
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << "/" << names[i];
        return text.isEmpty() ? juce::String ("/") : text;
    }
};

/** Walks path into resolved as the system would, name by name from where resolved stands (from
    "/" for an absolute path): "." stays, ".." goes to the folder above, a link is followed to
    its target (at most linksLeft of them, as the system follows at most 40). A name that is
    missing stands for the folder the installer would make there, as it makes folders: what
    follows it is taken name by name too, so that "missing/.." is the folder above "missing" once
    that is made. False for a path whose links go on past the limit (a loop), which the system
    resolves to nothing. */
bool resolveInto (Resolved& resolved, const juce::String& path, int& linksLeft)
{
    if (path.startsWithChar ('/'))
        resolved = {};

    for (const auto& name : juce::StringArray::fromTokens (path, "/", ""))
    {
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..")
        {
            // The folder above a folder that exists is the one its path names: resolved holds no link.
            if (! resolved.names.isEmpty())
                resolved.names.remove (resolved.names.size() - 1);
            resolved.missing = juce::jmax (0, resolved.missing - 1);
            continue;
        }

        resolved.names.add (name);
        if (resolved.missing > 0)
        {
            ++resolved.missing;
            continue;
        }

        const auto here = resolved.path (resolved.names.size());
        struct stat info {};
        if (! statOf (here, info, false))
        {
            resolved.missing = 1;
            continue;
        }
        if (! S_ISLNK (info.st_mode))
            continue;

        char target[PATH_MAX];
        const auto length = ::readlink (here.toRawUTF8(), target, sizeof (target));
        if (--linksLeft < 0 || length <= 0 || length >= (ssize_t) sizeof (target))
            return false;
        resolved.names.remove (resolved.names.size() - 1);
        if (! resolveInto (resolved, juce::String::fromUTF8 (target, (int) length), linksLeft))
            return false;
    }
    return true;
}

bool resolve (const juce::File& file, Resolved& resolved)
{
    int linksLeft = 40;
    return resolveInto (resolved, file.getFullPathName(), linksLeft);
}
} // namespace

FolderRelation folderRelation (const juce::File& folder, const juce::File& programFolder)
{
    // What the paths resolve to answers first: "home/.", "home/Documents/..", "home/missing/..",
    // a link in home to it and "//home//." are all the home folder, though their text lies in it.
    Resolved f, p;
    if (! folder.getFullPathName().startsWithChar ('/') || ! programFolder.getFullPathName().startsWithChar ('/')
        || ! resolve (folder, f) || ! resolve (programFolder, p))
    {
        // A path that resolves to nothing (a loop of links) is compared as written.
        if (folder == programFolder)
            return FolderRelation::same;
        return folder.isAChildOf (programFolder) ? FolderRelation::inside : FolderRelation::elsewhere;
    }

    // By device and inode: the deepest part of the program folder that exists (all of it, unless
    // it is still to be made) against each folder of folder's that exists, the deepest first,
    // where the rest of folder's names begin with the program folder's missing ones. So a bind
    // mount of the program folder, or of a folder above it, counts as it.
    const int programExisting = p.names.size() - p.missing;
    struct stat program {};
    if (statOf (p.path (programExisting), program, true))
    {
        for (int i = f.names.size() - f.missing; i >= 0; --i)
        {
            if (i + p.missing > f.names.size())
                continue;
            bool namesMatch = true;
            for (int k = 0; k < p.missing && namesMatch; ++k)
                namesMatch = f.names[i + k] == p.names[programExisting + k];

            struct stat info {};
            if (namesMatch && statOf (f.path (i), info, true) && platform::isSameFile (info, program))
                return i + p.missing == f.names.size() ? FolderRelation::same : FolderRelation::inside;
        }
    }

    // Where a folder cannot be looked at, the resolved paths as text.
    if (f.names == p.names)
        return FolderRelation::same;
    if (f.names.size() > p.names.size())
    {
        for (int i = 0; i < p.names.size(); ++i)
            if (f.names[i] != p.names[i])
                return FolderRelation::elsewhere;
        return FolderRelation::inside;
    }
    return FolderRelation::elsewhere;
}

bool isSeparateCopy (const juce::File& original, const juce::File& copy)
{
    struct stat a {}, b {};
    return statOf (original.getFullPathName(), a, false) && statOf (copy.getFullPathName(), b, false)
        && S_ISREG (a.st_mode) && S_ISREG (b.st_mode) && ! platform::isSameFile (a, b)
        && a.st_size == b.st_size && original.hasIdenticalContentTo (copy);
}

} // namespace qv::setup
