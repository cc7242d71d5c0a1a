#pragma once

// A file's access control lists and user attributes as tests read and set them.

#include <juce_core/juce_core.h>

#include <acl/libacl.h>
#include <cerrno>
#include <string>
#include <sys/acl.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qv::test
{
/** A file's access ACL (or a folder's default one) as text, empty where it has none beyond its
    mode bits (or no default one); "?" when it cannot be read. Never through a link. */
inline std::string accessListOf (const juce::File& file, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t list = ::acl_get_file (file.getFullPathName().toRawUTF8(), type);
    if (list == nullptr)
        return "?";
    std::string text;
    if (type != ACL_TYPE_ACCESS || ::acl_equiv_mode (list, nullptr) != 0)
    {
        char* made = ::acl_to_any_text (list, nullptr, ',', TEXT_NUMERIC_IDS);
        text = made != nullptr ? made : "?";
        ::acl_free (made);
    }
    ::acl_free (list);
    return text;
}

/** Sets a file's access ACL (or a folder's default one) from its text; an errno, or 0. */
inline int setAccessList (const juce::File& file, const char* text, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t list = ::acl_from_text (text);
    if (list == nullptr)
        return EINVAL;
    const int error = ::acl_set_file (file.getFullPathName().toRawUTF8(), type, list) == 0 ? 0 : errno;
    ::acl_free (list);
    return error;
}

/** A user.* attribute of a file; "" when it has none. */
inline std::string attributeOf (const juce::File& file, const char* name)
{
    char value[256];
    const auto size = ::getxattr (file.getFullPathName().toRawUTF8(), name, value, sizeof (value));
    return size > 0 ? std::string (value, (size_t) size) : std::string();
}
/** A group other than this process's own that it may give a file: any for root, else one of its
    supplementary groups; none (-1) when it has no such group. */
inline gid_t anotherGroup()
{
    if (::geteuid() == 0)
        return ::getegid() == 65534 ? 100 : 65534;
    gid_t groups[64];
    const int count = ::getgroups (64, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] != ::getegid())
            return groups[i];
    return (gid_t) -1;
}
} // namespace qv::test
