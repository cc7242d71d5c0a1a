#pragma once

#include <string>
#include <sys/stat.h>

/** What a file holds beside its bytes and mode bits, given to another file: its access control
    lists and the user's extended attributes, for the atomic write (FileReplacement.cpp), which
    keeps the replaced file's, and for a copy made as cp -a makes it (TreeCopy.cpp), which gives
    each copy its original's. Files are named by a path that reaches them whatever their mode lets
    this process read (/proc/self/fd/<n> of an O_PATH descriptor) and written through a descriptor
    of their own. */
namespace qv::platform::access
{

/** Gives the file open at to the access ACL of the file at from, or none beyond its mode bits
    where that had none (a folder's default ACL gave the file one when it was made). 0, or the
    errno of an ACL that could not be given; a file system without ACLs (ENOTSUP) has none to
    keep. */
int keepAccessList (const std::string& from, int to, int bits);

/** Copies the user's own extended attributes (user.*) of the file at from to the file open at
    to, as far as they can be read and written; the others are the system's (security.* and
    trusted.* ask for privileges, system.* are the ACLs). */
void keepUserAttributes (const std::string& from, int to);

/** Gives the copy open at to what its original (original, reached at from) holds beside its
    bytes, as cp -a does, its mode last: its owner and group where this process may give them
    (root may), else at least its group where the process belongs to it; the user's attributes;
    its access ACL, or none beyond its mode bits; for a folder also its default ACL, or none; then
    its mode. A copy that could not be given its original's group grants its group no more than
    the original grants others (in its mode bits, or in its ACL's entry of the owning group), and
    a copy of another owner or group gets no set-user or set-group bit. Where the copy's file
    system keeps no ACLs (ENOTSUP), the mode's group bits are what the original's ACL granted its
    owning group, never the ACL's mask. 0, or the errno of an ACL that could not be given or a
    mode that could not be set (a file system without modes refuses it with EPERM: it takes the
    copy as it is). grantedAtMost (mode bits 077) bounds what the copy's group class (its owning
    group, and in an ACL every named user and group and its mask) and others are granted, in its
    access ACL, its default ACL (what everything made in it later takes) and its mode, each entry
    of a list itself: the copy's access given to a folder that stood already (a merge), which
    never grants more than it did (grantedToGroupAndOthers). */
int giveCopyItsAccess (const std::string& from, const struct stat& original, int to, int grantedAtMost = 077);

/** What the file open at fd (info its status) grants its owning group and others, as mode bits
    077: its mode's, or where it has an access ACL, what that list's entry of the owning group
    grants within the mask, never the mask itself (which its mode's group bits show, and which
    holds what the list grants named users and groups). */
int grantedToGroupAndOthers (int fd, const struct stat& info);

} // namespace qv::platform::access
