#include "platform/FileAccess.h"

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv::platform::access
{
namespace
{
/** The list's first entry of tag, and its permission set; false when it has none (or the set
    cannot be read). */
bool entryOf (acl_t list, acl_tag_t tag, acl_entry_t& entry, acl_permset_t& set)
{
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry (list, which, &entry) == 1; which = ACL_NEXT_ENTRY)
    {
        acl_tag_t found {};
        if (::acl_get_tag_type (entry, &found) == 0 && found == tag)
            return ::acl_get_permset (entry, &set) == 0;
    }
    return false;
}

/** The permissions (4 read, 2 write, 1 execute) that the list's entry of tag grants; -1 when it
    has none. */
int permissionsOf (acl_t list, acl_tag_t tag)
{
    acl_entry_t entry {};
    acl_permset_t set {};
    if (! entryOf (list, tag, entry, set))
        return -1;
    return (::acl_get_perm (set, ACL_READ) == 1 ? 4 : 0) | (::acl_get_perm (set, ACL_WRITE) == 1 ? 2 : 0)
         | (::acl_get_perm (set, ACL_EXECUTE) == 1 ? 1 : 0);
}

/** Takes from the entry (its permission set) every permission (4 read, 2 write, 1 execute) that
    kept does not hold. False when it could not be changed. */
bool keepOnly (acl_entry_t entry, acl_permset_t set, int kept)
{
    for (const auto& [bit, perm] : { std::pair { 4, ACL_READ }, std::pair { 2, ACL_WRITE }, std::pair { 1, ACL_EXECUTE } })
        if ((kept & bit) == 0)
            ::acl_delete_perm (set, perm);
    return ::acl_set_permset (entry, set) == 0;
}

/** The same for the list's entry of tag. False when the list has no such entry or it could not
    be changed. */
bool keepOnly (acl_t list, acl_tag_t tag, int kept)
{
    acl_entry_t entry {};
    acl_permset_t set {};
    return entryOf (list, tag, entry, set) && keepOnly (entry, set, kept);
}

/** Grants the entry of the owning group no more than the list grants others. False when the list
    could not be changed. */
bool limitOwningGroup (acl_t list)
{
    return keepOnly (list, ACL_GROUP_OBJ, std::max (0, permissionsOf (list, ACL_OTHER)));
}

/** Grants every entry of the group class (the owning group, each named user and group, the mask)
    no more than the mode bits most (077) grant the group, and others no more than they grant
    others. Each entry is limited itself, not only through the mask: a later change of the mask
    (chmod, or setfacl, which works it out anew) never brings back what it held. False when the
    list could not be changed. */
bool limitGrants (acl_t list, int most)
{
    acl_entry_t entry {};
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry (list, which, &entry) == 1; which = ACL_NEXT_ENTRY)
    {
        acl_tag_t tag {};
        acl_permset_t set {};
        if (::acl_get_tag_type (entry, &tag) != 0 || ::acl_get_permset (entry, &set) != 0)
            return false;
        if (tag != ACL_USER_OBJ && ! keepOnly (entry, set, tag == ACL_OTHER ? most & 7 : (most >> 3) & 7))
            return false;
    }
    return true;
}

/** Gives the folder open at to (reached at toPath) the default ACL of the folder at from, or none
    where that has none (the folder it was made in gave it one); limited as limitOwningGroup says
    when the copy has another group, and as limitGrants says by grantedAtMost. 0 or an errno;
    ENOTSUP: the file system keeps none. */
int keepDefaultAccessList (const std::string& from, const std::string& toPath, bool groupGiven, int grantedAtMost)
{
    acl_t list = ::acl_get_file (from.c_str(), ACL_TYPE_DEFAULT);
    if (list == nullptr)
        return errno == ENOTSUP || errno == ENOENT ? 0 : errno;

    int error = 0;
    if (::acl_entries (list) > 0)
    {
        if ((! groupGiven && ! limitOwningGroup (list)) || ((grantedAtMost & 077) != 077 && ! limitGrants (list, grantedAtMost)))
            error = errno != 0 ? errno : EINVAL;
        else if (::acl_set_file (toPath.c_str(), ACL_TYPE_DEFAULT, list) != 0)
            error = errno;
    }
    else if (acl_t made = ::acl_get_file (toPath.c_str(), ACL_TYPE_DEFAULT); made != nullptr)
    {
        if (::acl_entries (made) > 0 && ::acl_delete_def_file (toPath.c_str()) != 0)
            error = errno;
        ::acl_free (made);
    }
    ::acl_free (list);
    return error == ENOTSUP ? 0 : error;
}
} // namespace

int grantedToGroupAndOthers (int fd, const struct stat& info)
{
    const auto bits = (int) info.st_mode & 077;
    acl_t list = ::acl_get_fd (fd);
    if (list == nullptr)
        return bits;

    // With an ACL, the mode's group bits are its mask: the owning group has what its own entry
    // grants within it.
    auto granted = bits;
    if (::acl_equiv_mode (list, nullptr) != 0)
        granted = ((std::max (0, permissionsOf (list, ACL_GROUP_OBJ)) & (bits >> 3)) << 3) | (bits & 7);
    ::acl_free (list);
    return granted;
}

int keepAccessList (const std::string& from, int to, int bits)
{
    acl_t list = ::acl_get_file (from.c_str(), ACL_TYPE_ACCESS);
    if (list == nullptr)
        return errno == ENOTSUP || errno == ENOENT ? 0 : errno; // ENOENT: no proc file system to reach it
    if (::acl_equiv_mode (list, nullptr) == 0)
    {
        ::acl_free (list);
        if (::acl_extended_fd (to) != 1)
            return 0;
        if ((list = ::acl_from_mode ((mode_t) bits)) == nullptr)
            return errno;
    }

    const int error = ::acl_set_fd (to, list) == 0 ? 0 : errno;
    ::acl_free (list);
    return error == ENOTSUP ? 0 : error;
}

void keepUserAttributes (const std::string& from, int to)
{
    std::vector<char> names;
    for (int attempt = 0; attempt < 4 && names.empty(); ++attempt)  // ERANGE: one was added meanwhile
    {
        const auto size = ::listxattr (from.c_str(), nullptr, 0);
        if (size <= 0)
            return;
        names.resize ((size_t) size);
        const auto got = ::listxattr (from.c_str(), names.data(), names.size());
        names.resize (got > 0 ? (size_t) got : 0);
        if (got < 0 && errno != ERANGE)
            return;
    }
    names.push_back ('\0');

    std::vector<char> value;
    for (size_t at = 0; at + 1 < names.size(); at += std::strlen (names.data() + at) + 1)
    {
        const char* name = names.data() + at;
        if (std::strncmp (name, "user.", 5) != 0)
            continue;
        const auto size = ::getxattr (from.c_str(), name, nullptr, 0);
        value.resize (size > 0 ? (size_t) size : 0);
        if (const auto got = size < 0 ? size : ::getxattr (from.c_str(), name, value.data(), value.size()); got >= 0)
            [[maybe_unused]] const auto copied = ::fsetxattr (to, name, value.data(), (size_t) got, 0);
    }
}

int giveCopyItsAccess (const std::string& from, const struct stat& original, int to, int grantedAtMost)
{
    // Its owner and group where this process may give them (root may); else at least its group,
    // where the process belongs to it.
    struct stat own {};
    if (::fstat (to, &own) != 0)
        return errno;
    if ((own.st_uid != original.st_uid || own.st_gid != original.st_gid)
        && ::fchown (to, original.st_uid, original.st_gid) != 0 && own.st_gid != original.st_gid)
        [[maybe_unused]] const auto grouped = ::fchown (to, (uid_t) -1, original.st_gid);
    if (::fstat (to, &own) != 0)
        return errno;
    const bool groupGiven = own.st_gid == original.st_gid;

    auto bits = (int) (original.st_mode & 07777) & (~077 | grantedAtMost);
    if (own.st_uid != original.st_uid)
        bits &= ~S_ISUID;
    if (! groupGiven)
        bits &= ~S_ISGID;

    keepUserAttributes (from, to);

    // Its access ACL: with another group, the owning group's entry (or, without an ACL, the
    // group's bits) grants no more than others get.
    const auto toPath = "/proc/self/fd/" + std::to_string (to);
    acl_t list = ::acl_get_file (from.c_str(), ACL_TYPE_ACCESS);
    if (list == nullptr && errno != ENOTSUP && errno != ENOENT)  // ENOENT: no proc file system to reach it
        return errno;

    int error = 0;
    if (list != nullptr && ::acl_equiv_mode (list, nullptr) != 0)
    {
        if ((! groupGiven && ! limitOwningGroup (list)) || ((grantedAtMost & 077) != 077 && ! limitGrants (list, grantedAtMost)))
            error = EINVAL;
        else if (::acl_set_fd (to, list) != 0)
            error = errno;

        // Kept by no list, its group gets what the list granted the owning group, not its mask.
        if (error == ENOTSUP)
        {
            error = 0;
            bits = (bits & ~070) | (std::max (0, permissionsOf (list, ACL_GROUP_OBJ)) << 3);
        }
    }
    else
    {
        if (! groupGiven)
            bits &= ~070 | ((bits & 07) << 3);
        if (::acl_extended_fd (to) == 1)
        {
            if (acl_t none = ::acl_from_mode ((mode_t) bits); none != nullptr)
            {
                error = ::acl_set_fd (to, none) == 0 ? 0 : errno;
                ::acl_free (none);
            }
            else
            {
                error = errno;
            }
        }
    }
    if (list != nullptr)
        ::acl_free (list);
    if (error == ENOTSUP)
        error = 0;

    if (error == 0 && S_ISDIR (original.st_mode))
        error = keepDefaultAccessList (from, toPath, groupGiven, grantedAtMost);
    if (error != 0)
        return error;

    // Its mode last. A file system without modes refuses the change (EPERM), and takes the copy
    // as it is.
    return ::fchmod (to, (mode_t) bits) == 0 || errno == EPERM ? 0 : errno;
}

} // namespace qv::platform::access
