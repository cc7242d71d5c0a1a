#include "platform/FileReplacement.h"

#include "platform/FileAccess.h"
#include "platform/Files.h"

#include <acl/libacl.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace qv::platform
{

using temporaries::entryIs;
using temporaries::heldByAnother;
using temporaries::lockWhole;
using access::keepAccessList;
using access::keepUserAttributes;

namespace
{
//==============================================================================
// Paths as the bytes they are: a link may lead into a folder whose name is not UTF-8, which no
// juce::String holds as it is.

std::string joinPath (const std::string& folder, const std::string& name)
{
    return ! folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/** True when path is a regular file (not a link) holding exactly these bytes, with the mode the
    write would give it, and of the running user. */
bool alreadyHolds (const std::string& path, const char* bytes, size_t size, FileMode mode)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool same = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
             && (mode.replacedKeepsItsOwn || (int) (info.st_mode & 07777) == mode.mode)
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

/** Why what stands at path may not be replaced by a file (0: nothing is there, or a regular file). */
int refusalOf (const struct stat& info)
{
    if (S_ISREG (info.st_mode))
        return 0;
    return S_ISDIR (info.st_mode) ? EISDIR : S_ISLNK (info.st_mode) ? ELOOP : EINVAL;
}

int replaceRefusal (const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return EINVAL;

    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    return refusalOf (info);
}

/** The real path (realpath) of the folder holding the entry at path; none when it cannot be
    resolved. */
std::optional<std::string> realFolderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    char folder[PATH_MAX];
    if (slash == std::string::npos || ::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), folder) == nullptr)
        return std::nullopt;
    return std::string (folder);
}

/** Where a write at a file goes, and why it may not (refusal 0: it may): the folder and the name
    in it. A link written through is followed link by link, each relative one from the real folder
    that holds it, until a regular file, whose folder is then its real one (realpath), so its
    temporary file and its rename are in the folder that really holds it. */
struct WriteTarget
{
    std::string folder, name;
    bool throughLink = false;
    int refusal = 0;
};

WriteTarget resolveWriteTarget (const juce::File& file, TargetLink link)
{
    const auto path = file.getFullPathName().toStdString();
    const auto slash = path.rfind ('/');
    if (path.empty() || path.front() != '/')
        return { {}, {}, false, EINVAL };

    WriteTarget given { slash == 0 ? std::string ("/") : path.substr (0, slash), path.substr (slash + 1), false, replaceRefusal (path) };
    if (given.refusal != ELOOP || link == TargetLink::refused)
        return given;

    std::string current = path;
    for (int followed = 0;; ++followed)
    {
        struct stat info {};
        if (::lstat (current.c_str(), &info) != 0)
            return { {}, {}, true, errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ENOLINK : errno };
        if (S_ISREG (info.st_mode))
            break;
        if (! S_ISLNK (info.st_mode) || followed == maxLinksFollowed)
            return { {}, {}, true, ENOLINK };

        std::string to (PATH_MAX, '\0');
        const auto length = ::readlink (current.c_str(), to.data(), to.size());
        if (length <= 0 || (size_t) length >= to.size())
            return { {}, {}, true, length < 0 ? errno : ENAMETOOLONG };
        to.resize ((size_t) length);

        if (to.front() != '/')
        {
            const auto folder = realFolderOf (current);
            if (! folder.has_value())
                return { {}, {}, true, ENOLINK };
            to = joinPath (*folder, to);
        }
        current = std::move (to);
    }

    // A regular file: its name in the folder that really holds it.
    const auto name = current.substr (current.rfind ('/') + 1);
    const auto folder = realFolderOf (current);
    if (name.empty() || name == "." || name == ".." || ! folder.has_value())
        return { {}, {}, true, ENOLINK };
    return { *folder, name, true, replaceRefusal (joinPath (*folder, name)) };
}

/** Gives the temporary file open at to what the replaced file (name in the open folder, as
    replaced says) holds beside its mode: its ACL (keepAccessList) and the user's attributes. The
    file is reached through a descriptor that only names it, whatever its mode lets this process
    read. 0, or the errno of an ACL that could not be given: without it the file would grant its
    group what the ACL's mask grants. */
int keepAccessOf (int folderFd, const std::string& name, const struct stat& replaced, int to, int bits)
{
    const int named = ::openat (folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    int error = 0;
    if (named >= 0 && ::fstat (named, &info) == 0 && isSameFile (info, replaced))
    {
        const auto path = "/proc/self/fd/" + std::to_string (named);
        keepUserAttributes (path, to);
        error = keepAccessList (path, to, bits);
    }
    if (named >= 0)
        ::close (named);
    return error;
}

/** The parent folder's path of a file, as its bytes. */
std::string folderOf (const juce::File& file)
{
    return file.getParentDirectory().getFullPathName().toStdString();
}
} // namespace

namespace
{
/** The umask of this process as the proc file system gives it ("Umask:\t0022"); none when it
    cannot be read. Asking umask(2) would change it for every thread meanwhile. */
std::optional<int> processUmask()
{
    const auto status = temporaries::readProcFile ("/proc/self/status");
    const auto at = status.has_value() ? status->find ("\nUmask:") : std::string::npos;
    if (at == std::string::npos)
        return std::nullopt;

    const char* digits = status->c_str() + at + 7;
    char* end = nullptr;
    const auto mask = std::strtol (digits, &end, 8);
    return end != digits ? std::optional<int> ((int) mask & 0777) : std::nullopt;
}
} // namespace

int newFileBitsIn (int folderFd)
{
    const auto folder = "/proc/self/fd/" + std::to_string (folderFd);
    if (acl_t inherited = ::acl_get_file (folder.c_str(), ACL_TYPE_DEFAULT); inherited != nullptr)
    {
        mode_t granted = 0;
        const bool grants = ::acl_entries (inherited) > 0 && ::acl_equiv_mode (inherited, &granted) >= 0;
        ::acl_free (inherited);
        if (grants)
            return (int) (granted & 0666);
    }
    return 0666 & ~processUmask().value_or (077);
}

juce::String writeErrorText (int error)
{
    switch (error)
    {
        case 0:            return {};
        case ENOSPC:
        case EDQUOT:       return "the disk is full";
        case EFBIG:        return "the file is larger than the disk or the system lets it be";
        case ENAMETOOLONG: return "the name or the path is longer than the file system allows";
        case EACCES:
        case EPERM:        return "the folder is not writable";
        case EROFS:        return "the disk is read-only";
        case ENOENT:       return "its folder does not exist";
        case ENOTDIR:      return "a part of its path is a file, not a folder";
        case EISDIR:       return "a folder is in its place";
        case ELOOP:        return "a symbolic link is in its place";
        case EINVAL:       return "something other than a file is in its place";
        case ENOLINK:      return "it is a symbolic link that does not lead to a file";
        case ESTALE:       return "its temporary file was removed while it was written";
        case ECANCELED:    return "the write was given up";
        default:           return juce::String (std::strerror (error));
    }
}

juce::String writeErrorText (const WriteResult& result)
{
    const auto text = writeErrorText (result.error);
    if (result.error == 0 || result.linkedFolder == juce::File())
        return text;
    return text + " (it is a link into " + result.linkedFolder.getFullPathName() + ")";
}

int writeRefusal (const juce::File& file, TargetLink link)
{
    return resolveWriteTarget (file, link).refusal;
}

bool hasReplacementLeftover (const juce::File& file)
{
    const auto target = resolveWriteTarget (file, TargetLink::writtenThrough);
    const int folderFd = ::open ((target.refusal == 0 ? target.folder : folderOf (file)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;

    const bool found = temporaries::holdsLeftover (folderFd);
    ::close (folderFd);
    return found;
}

//==============================================================================
FileReplacement::FileReplacement (const juce::File& targetFile, FileMode targetMode, TargetLink link)
    : target (targetFile), mode (targetMode)
{
    const auto resolved = resolveWriteTarget (targetFile, link);
    if ((failure = resolved.refusal) != 0)
        return;

    targetName = resolved.name;
    target = fileOfBytes (joinPath (resolved.folder, resolved.name)).value_or (targetFile);
    if (struct stat named {}, real {}; resolved.throughLink
        && ! (::stat (folderOf (targetFile).c_str(), &named) == 0 && ::stat (resolved.folder.c_str(), &real) == 0 && isSameFile (named, real)))
        linkedFolder = juce::File::createFileWithoutCheckingPath (pathText (resolved.folder));

    folderFd = ::open (resolved.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
    {
        failure = errno;
        return;
    }

    // A name taken, or one a clean-up took from under us before our lock held: another name.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = temporaries::newName();
        fd = ::openat (folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            failure = errno;
            if (failure == EEXIST)
                continue;
            return;
        }

        // Where the file system keeps no locks the file is written unheld: its name says whose
        // it is, and a clean-up of this machine leaves it while this process runs.
        if (! heldByAnother (lockWhole (fd, F_WRLCK)) && entryIs (folderFd, name.c_str(), fd))
        {
            temporaryName = name;
            failure = 0;
            break;
        }

        failure = EAGAIN;
        ::close (fd);
        fd = -1;
    }
    if (failure != 0)
        return;

    // Made its writer's alone, and kept so until the commit gives it its mode: 0600 also where the
    // umask took its writer's own bits. A file system without modes refuses the change (EPERM):
    // its files are as open as its mount says, whatever is asked.
    struct stat made {};
    if (::fstat (fd, &made) != 0 || ((made.st_mode & 07777) != 0600 && ::fchmod (fd, 0600) != 0 && errno != EPERM))
    {
        failure = errno;
        removeTemporary();
        ::close (fd);
        fd = -1;
        return;
    }

    const auto through = fileOfBytes (resolved.folder);
    temporary = through.has_value() ? childFile (*through, juce::String (temporaryName))
                                    : juce::File ("/proc/self/fd/" + juce::String (folderFd) + "/" + juce::String (temporaryName));

    // What killed writers left goes, judged by the time the file system gave the file just made.
    temporaries::removeLeftovers (folderFd, made.st_mtim);
}
FileReplacement::~FileReplacement()
{
    if (! committed)
        removeTemporary();
    if (fd >= 0)
        ::close (fd);
    if (folderFd >= 0)
        ::close (folderFd);
}

bool FileReplacement::holdsItsName() const
{
    return fd >= 0 && entryIs (folderFd, temporaryName.c_str(), fd);
}

void FileReplacement::removeTemporary()
{
    if (holdsItsName())
        ::unlinkat (folderFd, temporaryName.c_str(), 0);
}

void FileReplacement::abandon()
{
    if (committed)
        return;
    removeTemporary();
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    failure = ECANCELED;
}

WriteResult FileReplacement::write (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    while (failure == 0 && size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failure = written < 0 ? errno : ENOSPC;
        else
        {
            bytes += written;
            size -= (size_t) written;
        }
    }
    return { failure };
}

WriteResult FileReplacement::seek (juce::int64 position)
{
    if (failure == 0 && ::lseek (fd, (off_t) position, SEEK_SET) < 0)
        failure = errno;
    return { failure };
}

int FileReplacement::giveItsMode()
{
    struct stat replaced {};
    const bool keepsItsOwn = mode.replacedKeepsItsOwn && ::fstatat (folderFd, targetName.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISREG (replaced.st_mode);

    auto bits = mode.mode == newFileMode && ! keepsItsOwn ? newFileBitsIn (folderFd) : mode.mode;
    if (keepsItsOwn)
    {
        // The owner and group of the file replaced where this process may give them (root may);
        // else at least its group, where the writer belongs to it.
        struct stat own {};
        if (::fstat (fd, &own) == 0 && (own.st_uid != replaced.st_uid || own.st_gid != replaced.st_gid)
            && ::fchown (fd, replaced.st_uid, replaced.st_gid) != 0)
            [[maybe_unused]] const auto grouped = ::fchown (fd, (uid_t) -1, replaced.st_gid);

        // Its mode, but no set-user or set-group bit for an owner or group it no longer has.
        bits = (int) (replaced.st_mode & 07777);
        if (::fstat (fd, &own) != 0 || own.st_uid != replaced.st_uid)
            bits &= ~S_ISUID;
        if (own.st_gid != replaced.st_gid)
            bits &= ~S_ISGID;

        // Its access list and the user's attributes, which its mode does not say.
        if (const auto error = keepAccessOf (folderFd, targetName, replaced, fd, bits); error != 0)
            return error;
    }

    // A file system without modes refuses the change (EPERM), and takes the file as it is.
    return ::fchmod (fd, (mode_t) bits) == 0 || errno == EPERM ? 0 : errno;
}

WriteResult FileReplacement::commit()
{
    if (failure != 0 || committed)
        return result();

    failure = giveItsMode();
    if (failure == 0 && ::fsync (fd) != 0)
        failure = errno;
    if (failure == 0 && ! holdsItsName())
        failure = ESTALE; // taken from under us: whatever has its name now is not ours to rename

    // Only a regular file is replaced, whatever came to stand at its name meanwhile.
    if (struct stat standing {}; failure == 0 && ::fstatat (folderFd, targetName.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
        failure = refusalOf (standing);
    else if (failure == 0 && errno != ENOENT)
        failure = errno;

    // Gone between the check and the rename, the temporary file was taken all the same.
    if (failure == 0 && ::renameat (folderFd, temporaryName.c_str(), folderFd, targetName.c_str()) != 0)
        failure = errno == ENOENT ? ESTALE : errno;

    if (failure != 0)
    {
        removeTemporary();
        return result();
    }

    committed = true;
    ::fsync (folderFd); // the rename itself reaches the disk
    ::close (fd);
    fd = -1;
    return {};
}

WriteResult replaceFileAtomically (const juce::File& file, const void* data, size_t size, FileMode mode, TargetLink link)
{
    const auto* bytes = static_cast<const char*> (data);

    // Contents that are already in place are not written again (nor flushed to disk); what a
    // killed writer left in the folder goes all the same.
    if (const auto target = resolveWriteTarget (file, link);
        target.refusal == 0 && alreadyHolds (joinPath (target.folder, target.name), bytes, size, mode))
    {
        temporaries::removeLeftoversIn (target.folder);
        return {};
    }

    const auto result = [&]
    {
        FileReplacement replacement (file, mode, link);
        if (const auto written = replacement.write (bytes, size); ! written)
            return replacement.result();
        return replacement.commit();
    }();

    // For callers that explain a failure from errno.
    if (! result)
        errno = result.error;
    return result;
}

WriteResult replaceFileAtomically (const juce::File& file, const juce::String& text, FileMode mode, TargetLink link)
{
    const auto utf8 = text.toStdString();
    return replaceFileAtomically (file, utf8.data(), utf8.size(), mode, link);
}

} // namespace qv::platform
