#include "platform/Files.h"

#include "platform/JsonText.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv::platform
{

bool isSameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

juce::String escapedBytes (std::string_view bytes)
{
    juce::String text;
    for (const auto c : bytes)
    {
        const auto byte = (unsigned char) c;
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            text << (char) byte;
        else
            text << "\\x" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
    return text;
}

/** A path for a message: its text when it is UTF-8, else its bytes escaped (escapedBytes). */
juce::String pathText (const std::string& path)
{
    if (const auto text = decodeUtf8Text (path.data(), path.size()))
        return *text;
    return escapedBytes (path);
}

std::optional<juce::File> fileOfBytes (const std::string& path)
{
    const auto text = decodeUtf8Text (path.data(), path.size());
    if (! text.has_value())
        return std::nullopt;
    return juce::File::createFileWithoutCheckingPath (*text);
}

juce::String utf8Prefix (const juce::String& text, size_t maxBytes)
{
    const auto start = text.getCharPointer();
    auto end = start;
    size_t bytes = 0;

    for (; ! end.isEmpty(); ++end)
    {
        const auto next = bytes + juce::CharPointer_UTF8::getBytesRequiredFor (*end);
        if (next > maxBytes)
            break;
        bytes = next;
    }

    return juce::String (start, end);
}

juce::String legalFileName (const juce::String& text, size_t roomBytes)
{
    const auto limit = roomBytes < longestFileNameBytes ? longestFileNameBytes - roomBytes : 0;
    return utf8Prefix (text.removeCharacters ("\"#@,;:<>*^|?\\/"), limit);
}

juce::File childFile (const juce::File& folder, const juce::String& name)
{
    const auto path = folder.getFullPathName();
    if (! path.startsWithChar ('/') || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};

    // Made as it is: juce::File's own constructor would read a leading "~" as a home folder.
    return juce::File::createFileWithoutCheckingPath (path.endsWithChar ('/') ? path + name : path + "/" + name);
}

juce::File nonexistentChildFile (const juce::File& folder, const juce::String& base, const juce::String& extension)
{
    const auto separator = juce::CharacterFunctions::isDigit (base.getLastCharacter()) ? "_" : "";
    auto file = childFile (folder, base + extension);

    for (int number = 2; file != juce::File(); ++number)
    {
        // A name that cannot even be looked at (too long, no folder) is as good as free: the
        // write there says why it fails.
        struct stat info {};
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            break;
        file = childFile (folder, base + separator + juce::String (number) + extension);
    }
    return file;
}

juce::File fileAtPath (const juce::File& base, const juce::String& path)
{
    auto file = path.startsWithChar ('/') ? juce::File ("/") : base;
    juce::StringArray steps;
    steps.addTokens (path, "/", {});

    for (const auto& step : steps)
    {
        if (step.isEmpty() || step == ".")
            continue;
        file = step == ".." ? file.getParentDirectory() : childFile (file, step);
    }
    return file;
}

namespace
{
/** Gives a folder of the running user that keeps its maker out of changing or listing it its
    maker's whole access, so that it can be emptied. */
void openOwnFolder (int fd)
{
    struct stat info {};
    if (::fstat (fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0700) != 0700)
        ::fchmod (fd, 0700);
}

/** Opens the folder name in the open folder parent to empty it, never through a link; with openOwn,
    a folder of the running user whose mode keeps it from being read is opened to it first. */
int openFolderToEmpty (int parent, const char* name, bool openOwn)
{
    const int fd = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 || errno != EACCES || ! openOwn || ::fstatat (parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0
        || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid() || ::fchmodat (parent, name, 0700, 0) != 0)
        return fd;
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/** Empties the open folder fd (which it closes), removing links rather than following them; with
    openOwn, each of the running user's folders is opened to it first (openOwnFolder). */
bool emptyFolder (int fd, bool openOwn = false)
{
    if (openOwn)
        openOwnFolder (fd);

    DIR* dir = ::fdopendir (fd);
    if (dir == nullptr)
    {
        ::close (fd);
        return false;
    }

    bool ok = true;
    while (auto* entry = ::readdir (dir))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        struct stat info {};
        if (::fstatat (fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        if (S_ISDIR (info.st_mode))
        {
            const int child = openFolderToEmpty (fd, name, openOwn);
            ok = child >= 0 && emptyFolder (child, openOwn) && ok;
            ok = ::unlinkat (fd, name, AT_REMOVEDIR) == 0 && ok;
        }
        else
        {
            ok = ::unlinkat (fd, name, 0) == 0 && ok;
        }
    }

    ::closedir (dir);
    return ok;
}
} // namespace

bool removeTree (const juce::File& path)
{
    const auto text = path.getFullPathName();
    if (! text.startsWithChar ('/') || text == "/")
        return false;

    struct stat info {};
    if (::lstat (text.toRawUTF8(), &info) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return ::unlink (text.toRawUTF8()) == 0;

    const int fd = ::open (text.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;

    emptyFolder (fd);
    return ::rmdir (text.toRawUTF8()) == 0;
}

bool removeOwnTreeAt (int folderFd, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos)
        return false;

    struct stat info {};
    if (::fstatat (folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (! S_ISDIR (info.st_mode))
        return ::unlinkat (folderFd, name.c_str(), 0) == 0;

    if (const int fd = openFolderToEmpty (folderFd, name.c_str(), true); fd >= 0)
        emptyFolder (fd, true);
    return ::unlinkat (folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

juce::int64 modificationTimeMs (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
}

bool setModificationTimeMs (const juce::File& file, juce::int64 milliseconds)
{
    // Floor division, so times before 1970 keep a non-negative nanosecond part.
    const auto seconds = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t) seconds;
    times[1].tv_nsec = (long) (milliseconds - seconds * 1000) * 1000000L;
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::vector<std::string>> entryNamesAt (int folderFd)
{
    const int listed = ::dup (folderFd);
    DIR* dir = listed >= 0 ? ::fdopendir (listed) : nullptr;
    if (dir == nullptr)
    {
        const auto error = errno;
        if (listed >= 0)
            ::close (listed);
        errno = error;
        return std::nullopt;
    }

    std::vector<std::string> names;
    ::rewinddir (dir);
    errno = 0;
    while (const auto* entry = ::readdir (dir))
    {
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
        errno = 0;
    }
    const auto error = errno;
    ::closedir (dir);
    if (error != 0)
    {
        errno = error;
        return std::nullopt;
    }
    return names;
}
} // namespace qv::platform
