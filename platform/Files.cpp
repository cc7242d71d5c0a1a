#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{

namespace
{
/** True when path is a regular file (not a link) holding exactly these bytes with this mode. */
bool alreadyHolds (const juce::String& path, const char* bytes, size_t size, int mode)
{
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool same = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (int) (info.st_mode & 07777) == mode
             && info.st_uid == ::geteuid() && (size_t) info.st_size == size;

    std::string existing (same ? size : 0, '\0');
    for (size_t done = 0; same && done < existing.size();)
    {
        const auto got = ::read (fd, existing.data() + done, existing.size() - done);
        if (got < 0 && errno == EINTR) continue;
        same = got > 0;
        if (same) done += (size_t) got;
    }
    ::close (fd);
    return same && (size == 0 || std::memcmp (existing.data(), bytes, size) == 0);
}
} // namespace

bool isReplaceableFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! path.startsWithChar ('/'))
        return false;

    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG (info.st_mode);
}

bool hasReplacementLeftover (const juce::File& file)
{
    struct stat info {};
    return ::lstat ((file.getFullPathName() + replacementSuffix).toRawUTF8(), &info) == 0;
}

bool replaceFileAtomically (const juce::File& file, const void* data, size_t size, int mode)
{
    const auto target = file.getFullPathName();
    const auto newPath = target + replacementSuffix;
    const auto* bytes = static_cast<const char*> (data);

    // A target that may not be replaced is refused before a new file is made beside it.
    if (! isReplaceableFile (file))
        return false;

    // A new file a replace cut short left behind goes, even when nothing is written now.
    ::unlink (newPath.toRawUTF8());

    // Contents that are already in place are not written again (nor flushed to disk).
    if (alreadyHolds (target, bytes, size, mode))
        return true;

    const int fd = ::open (newPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    size_t left = size;
    bool ok = ::fchmod (fd, (mode_t) mode) == 0;
    while (ok && left > 0)
    {
        const auto written = ::write (fd, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) { bytes += written; left -= (size_t) written; }
    }
    ok = ok && ::fsync (fd) == 0;
    ok = ::close (fd) == 0 && ok;

    if (! ok || ! isReplaceableFile (file) || ::rename (newPath.toRawUTF8(), target.toRawUTF8()) != 0)
    {
        ::unlink (newPath.toRawUTF8());
        return false;
    }
    return true;
}

bool replaceFileAtomically (const juce::File& file, const juce::String& text, int mode)
{
    const auto utf8 = text.toStdString();
    return replaceFileAtomically (file, utf8.data(), utf8.size(), mode);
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

namespace
{
/** Empties the open folder fd (which it closes), removing links rather than following them. */
bool emptyFolder (int fd)
{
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
            const int child = ::openat (fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = child >= 0 && emptyFolder (child) && ok;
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

} // namespace qv::platform
