/*
 * Keeps registry-style values in XML files, one file per hive. A backslash path is split into one
 * of two hive names, a chain of Key elements and the name of a Value element. Each hive file sits
 * in a folder that must be a real directory owned by the effective user with mode 0700. Reads load
 * the hive file afresh on every call, create nothing, take no lock, and see a missing or damaged
 * file as an empty store. Every change goes through apply, which requires all paths to name one
 * hive; changeHive then makes the folder, takes its lock, reads, edits the element and writes the
 * whole file back.
 */
#include "platform/KeyStore.h"

#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/SafeDocument.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
// Hive names are compared ignoring case everywhere, but files are always named with these
// spellings, so "hkey_current_user\..." and "HKEY_CURRENT_USER\..." reach the same file.
constexpr const char* localMachineName = "HKEY_LOCAL_MACHINE";
constexpr const char* currentUserName = "HKEY_CURRENT_USER";

/** A registry path split into its hive, its key names and the value name. */
struct KeyPath
{
    juce::String hive;
    juce::StringArray keys;
    juce::String value; // empty: the default value
};

// Splits at each backslash and keeps empty pieces, so a doubled backslash gives an empty key name,
// which is refused. With lastIsValue, "HKEY_CURRENT_USER\Software\App\Size" gives keys Software
// and App and value Size. With lastIsValue, "HKEY_CURRENT_USER\Software\" gives key Software and
// the empty (default) value name. Without lastIsValue, a trailing backslash is dropped, and the
// key list may come out empty, which the callers refuse themselves.
std::optional<KeyPath> splitPath (const juce::String& path, bool lastIsValue)
{
    auto parts = juce::StringArray::fromTokens (path, "\\", "");
    if (parts.size() < 2 && lastIsValue)
        return std::nullopt;

    KeyPath result;
    result.hive = parts[0];
    parts.remove (0);

    if (lastIsValue)
    {
        result.value = parts[parts.size() - 1];
        parts.remove (parts.size() - 1);
    }
    else if (parts.size() > 0 && parts[parts.size() - 1].isEmpty())
    {
        parts.remove (parts.size() - 1); // "key\" names the key too
    }

    for (const auto& name : parts)
        if (name.isEmpty())
            return std::nullopt;

    if (! result.hive.equalsIgnoreCase (localMachineName) && ! result.hive.equalsIgnoreCase (currentUserName))
        return std::nullopt;

    result.keys = parts;
    return result;
}

// Returns the first child with that tag whose name attribute matches ignoring case, so key and
// value names are found whatever their case.
juce::XmlElement* findChild (juce::XmlElement& parent, const char* tag, const juce::String& name)
{
    for (auto* child : parent.getChildWithTagNameIterator (tag))
        if (child->getStringAttribute ("name").equalsIgnoreCase (name))
            return child;
    return nullptr;
}

// Walks the key names from the root, one child level per name. With create, missing keys are added
// as empty Key elements, so the result is never null. Without create, the first missing key gives
// null and nothing is added.
juce::XmlElement* findKey (juce::XmlElement& root, const juce::StringArray& keys, bool create)
{
    auto* key = &root;
    for (const auto& name : keys)
    {
        auto* next = findChild (*key, "Key", name);
        if (next == nullptr)
        {
            if (! create)
                return nullptr;
            next = key->createNewChildElement ("Key");
            next->setAttribute ("name", name);
        }
        key = next;
    }
    return key;
}

// The owner must be the effective user, and all permission bits, including setuid, setgid and
// sticky, must equal mode exactly: a folder with 0750 or 01700 fails a check for 0700.
bool isPrivateTo (const struct stat& info, mode_t mode) noexcept
{
    return info.st_uid == ::geteuid() && (info.st_mode & 07777) == mode;
}

/** Checks the hive's folder, creating it (mode 0700) when missing; when it could not be made,
    notMade (if given) gets the errno of what failed, else 0. */
bool folderIsUsable (const juce::File& folder, bool create, int* notMade = nullptr)
{
    if (notMade != nullptr)
        *notMade = 0;
    const auto path = folder.getFullPathName();
    if (! path.startsWithChar ('/'))
        return false;

    int error = 0;
    if (create && ! folder.exists())
    {
        // The folders above it as any new folder's (0777 less the umask), from the top down; the
        // first that cannot be made says why.
        juce::Array<juce::File> missing;
        for (auto f = folder.getParentDirectory(); ! f.isRoot() && ! f.exists(); f = f.getParentDirectory())
            missing.insert (0, f);
        for (const auto& f : missing)
            if (::mkdir (f.getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST && error == 0)
                error = errno;
        // EEXIST is not counted, since another process may make a folder between the exists check
        // and mkdir; the lstat below decides.
        if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST && error == 0)
            error = errno;
    }

    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place is not a directory
    // and is refused. On failure, the first mkdir error explains more than lstat's own ENOENT.
    if (::lstat (path.toRawUTF8(), &info) != 0)
    {
        if (notMade != nullptr)
            *notMade = error != 0 ? error : errno;
        return false;
    }
    // An existing folder owned by another user or with wider permissions is refused with notMade
    // left 0.
    return S_ISDIR (info.st_mode) && isPrivateTo (info, 0700);
}

/** A hive as read: its element (empty for a missing file), or why there is none. */
struct Hive
{
    std::unique_ptr<juce::XmlElement> xml;
    bool damaged = false;   // a private regular file whose contents are no key store
};

/** Reads a hive file; missing is an empty hive. A file that is not private, not a regular file
    or cannot be read gives neither element nor damage: the store is not used. */
Hive readHive (const juce::File& file)
{
    // O_NOFOLLOW makes open fail when the hive file is a symbolic link. Only ENOENT counts as an
    // empty store. Any other failure leaves xml null, and callers then use their defaults or
    // refuse to write.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return { std::make_unique<juce::XmlElement> ("KeyStore") };
        return {};
    }

    struct stat info {};
    juce::MemoryBlock data;
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && isPrivateTo (info, 0600);
    // The size is checked here from fstat, and again while reading because the file can grow after
    // fstat. Either way an oversized file is never parsed and counts as damaged below, not as
    // unreadable.
    bool tooLarge = ok && info.st_size > documentBytesLimit;

    if (ok && ! tooLarge)
    {
        char buffer[16384];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR) continue;
            // A read of 0 bytes ends a good read. An error other than EINTR makes the whole hive
            // unreadable rather than damaged.
            if (got <= 0) { ok = got == 0; break; }
            data.append (buffer, (size_t) got);
            if ((juce::int64) data.getSize() > documentBytesLimit) { tooLarge = true; break; }
        }
    }
    ::close (fd);

    if (! ok)
        return {};

    // Decoded once and checked before it is parsed (platform/SafeDocument.h).
    std::unique_ptr<juce::XmlElement> xml;
    if (! tooLarge)
    {
        const auto text = decodeDocumentText (data.getData(), data.getSize());
        if (text.failure == DocumentFailure::none)
            xml = parseXmlText (text.text);
    }

    // Oversized text, text that fails decoding or parsing, and a root with another tag all count
    // as damaged. The caller gets an empty KeyStore element, so reads see an empty hive and a
    // change starts afresh.
    if (xml == nullptr || ! xml->hasTagName ("KeyStore"))
        return { std::make_unique<juce::XmlElement> ("KeyStore"), true };
    return { std::move (xml) };
}

/** Writes the hive, unless its text is one the next reading would refuse (larger than the
    limit, or beyond the checks): the store never writes what it cannot read back. */
bool replaceHive (const juce::File& file, const juce::XmlElement& xml)
{
    const auto text = xml.toString();
    if ((juce::int64) text.getNumBytesAsUTF8() > documentBytesLimit || ! isSafeXmlText (text))
        return false;
    // 0600 is the exact mode readHive requires, so a hive written here passes that check when it
    // is next read.
    return replaceFileAtomically (file, text, 0600, TargetLink::refused);
}

/** Holds an exclusive lock on the hive folder's lock file while a change is made. The lock
    lives inside the checked private folder, never under a fixed name in a shared folder. */
class HiveLock
{
public:
    // flock blocks until any other holder, in any process, closes its descriptor. EINTR is
    // retried; any other failure leaves held() false, and changeHive then refuses the change.
    explicit HiveLock (const juce::File& folder)
    {
        fd = ::open (folder.getChildFile (".lock").getFullPathName().toRawUTF8(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (::flock (fd, LOCK_EX) != 0)
                if (errno != EINTR) { ::close (fd); fd = -1; break; }
    }

    ~HiveLock()
    {
        if (fd >= 0)
            ::close (fd); // closing releases the lock
    }

    HiveLock (const HiveLock&) = delete;
    HiveLock& operator= (const HiveLock&) = delete;

    bool held() const noexcept { return fd >= 0; }

private:
    int fd = -1;
};

/** Runs a change on the hive named by path; false when the store is unusable. */
template <typename Change>
bool changeHive (const KeyStore& store, const juce::String& hive, Change&& change)
{
    // The folder is made and checked before the lock file is opened inside it. The hive is read
    // only once the lock is held, so two writers cannot both read the old text and lose one
    // change.
    const auto file = store.hiveFile (hive);
    if (file == juce::File() || ! folderIsUsable (file.getParentDirectory(), true))
        return false;

    HiveLock lock (file.getParentDirectory());
    if (! lock.held())
        return false;

    auto read = readHive (file);
    // A hive that is not private, or cannot be read, is never replaced.
    if (read.xml == nullptr)
        return false;

    // A damaged hive is kept for the user to look at, never written over.
    if (read.damaged)
    {
        const auto kept = keepDamagedDocumentAside (file);
        if (kept == juce::File())
        {
            juce::Logger::writeToLog ("WARNING  Key store damaged and could not be moved aside: " + file.getFullPathName()
                                      + "; nothing is written to it");
            return false;
        }
        juce::Logger::writeToLog ("WARNING  Key store damaged: kept as " + kept.getFullPathName() + "; starting it afresh");
    }

    if (! change (*read.xml))
        return true; // nothing to change

    return replaceHive (file, *read.xml);
}

// Passes create as false, so reading never makes a folder. A damaged file loads as an empty
// KeyStore element; a file that is not private or cannot be read loads as null.
std::unique_ptr<juce::XmlElement> loadHive (const KeyStore& store, const juce::String& hive)
{
    const auto file = store.hiveFile (hive);
    if (file == juce::File() || ! folderIsUsable (file.getParentDirectory(), false))
        return nullptr;

    return readHive (file).xml;
}

const juce::XmlElement* findValue (const juce::XmlElement* root, const KeyPath& path)
{
    if (root == nullptr)
        return nullptr;
    // The const_cast only fits findKey's signature: with create false it adds no child, so root is
    // left as it was.
    auto* key = findKey (const_cast<juce::XmlElement&> (*root), path.keys, false);
    return key != nullptr ? findChild (*key, "Value", path.value) : nullptr;
}

void writeValue (juce::XmlElement& root, const KeyPath& path, const KeyStore::Entry& entry)
{
    auto* key = findKey (root, path.keys, true);
    auto* value = findChild (*key, "Value", path.value);
    if (value == nullptr)
    {
        value = key->createNewChildElement ("Value");
        value->setAttribute ("name", path.value);
    }

    // A dword is stored as the decimal text of a 64-bit number, so 4294967295 is written as
    // "4294967295", never as a negative value.
    if (const auto* number = std::get_if<juce::uint32> (&entry.value))
    {
        value->setAttribute ("type", "dword");
        value->setAttribute ("data", juce::String ((juce::int64) *number));
    }
    else
    {
        value->setAttribute ("type", "string");
        value->setAttribute ("data", std::get<juce::String> (entry.value));
    }
}
} // namespace

KeyStore::KeyStore (juce::File localMachineFolder, juce::File currentUserFolder)
    : localMachine (std::move (localMachineFolder)), currentUser (std::move (currentUserFolder))
{
}

KeyStore KeyStore::system()
{
    const auto config = userConfigFolder();
    // Without a user configuration folder, the current-user hive has no folder. hiveFile then
    // gives an empty File, and every access to that hive fails or returns its default.
    return { juce::File ("/var/lib/orvek/keystore"),
             config == juce::File() ? juce::File() : config.getChildFile ("orvek/keystore") };
}

KeyStore KeyStore::underTestRoot (const juce::File& root)
{
    // Both hives share one folder, and so one lock file; their file names still differ.
    const auto folder = root.getChildFile ("KeyStore");
    return { folder, folder };
}

juce::File KeyStore::hiveFile (const juce::String& hive) const
{
    // Gives an empty File for any other hive name, or for a hive without a folder; every caller
    // treats that as an unusable store.
    const bool machine = hive.equalsIgnoreCase (localMachineName);
    if (! machine && ! hive.equalsIgnoreCase (currentUserName))
        return {};

    const auto& folder = machine ? localMachine : currentUser;
    if (folder == juce::File())
        return {};
    return folder.getChildFile (juce::String (machine ? localMachineName : currentUserName) + ".xml");
}

// Makes and checks the hive's folder as a change would, and gives the folder only when it is
// usable. notMade stays 0 when the hive name itself is unknown.
juce::File KeyStore::privateFolder (const juce::String& hive, int* notMade) const
{
    if (notMade != nullptr)
        *notMade = 0;
    const auto file = hiveFile (hive);
    return file != juce::File() && folderIsUsable (file.getParentDirectory(), true, notMade) ? file.getParentDirectory() : juce::File();
}

juce::String KeyStore::getValue (const juce::String& path, const juce::String& defaultValue) const
{
    const auto split = splitPath (path, true);
    if (! split.has_value())
        return defaultValue;

    const auto root = loadHive (*this, split->hive);
    const auto* value = findValue (root.get(), *split);
    // The data attribute is returned whatever the type, so a dword of 42 reads as "42".
    return value != nullptr ? value->getStringAttribute ("data") : defaultValue;
}

std::optional<juce::uint32> KeyStore::getNumber (const juce::String& path) const
{
    const auto split = splitPath (path, true);
    if (! split.has_value())
        return std::nullopt;

    const auto root = loadHive (*this, split->hive);
    const auto* value = findValue (root.get(), *split);
    // The type must be exactly "dword". The cast keeps the low 32 bits of the parsed 64-bit
    // number, which for anything writeValue wrote is the number itself.
    if (value == nullptr || value->getStringAttribute ("type") != "dword")
        return std::nullopt;
    return (juce::uint32) value->getStringAttribute ("data").getLargeIntValue();
}

bool KeyStore::valueExists (const juce::String& path) const
{
    const auto split = splitPath (path, true);
    if (! split.has_value())
        return false;

    const auto root = loadHive (*this, split->hive);
    return findValue (root.get(), *split) != nullptr;
}

bool KeyStore::keyExists (const juce::String& keyPath) const
{
    const auto split = splitPath (keyPath, false);
    // A path that names only the hive has no key to look for, so the answer is false.
    if (! split.has_value() || split->keys.isEmpty())
        return false;

    const auto root = loadHive (*this, split->hive);
    return root != nullptr && findKey (*root, split->keys, false) != nullptr;
}

bool KeyStore::setValue (const juce::String& path, const juce::String& value)
{
    return setValues ({ { path, value } });
}

bool KeyStore::setValue (const juce::String& path, juce::uint32 value)
{
    return setValues ({ { path, value } });
}

bool KeyStore::setValues (const std::vector<Entry>& entries)
{
    return apply ({ {}, {}, entries });
}

bool KeyStore::apply (const Change& change)
{
    // Every path must name the same hive as the first, ignoring case. A path that does not split,
    // or that names another hive, refuses the whole change before anything is read or written. A
    // change with no paths returns true without touching the disk.
    juce::String hive;
    const auto sameHive = [&hive] (const std::optional<KeyPath>& split)
    {
        if (! split.has_value())
            return false;
        if (hive.isEmpty())
            hive = split->hive;
        return split->hive.equalsIgnoreCase (hive);
    };

    // written[i] belongs to change.values[i]; the write loop below relies on that pairing.
    std::vector<KeyPath> keys, values, written;
    for (const auto& path : change.deletedKeys)
    {
        auto split = splitPath (path, false);
        // Deleting the hive itself is refused: a key path needs at least one key.
        if (! sameHive (split) || split->keys.isEmpty())
            return false;
        keys.push_back (std::move (*split));
    }
    for (const auto& path : change.deletedValues)
    {
        auto split = splitPath (path, true);
        if (! sameHive (split))
            return false;
        values.push_back (std::move (*split));
    }
    for (const auto& entry : change.values)
    {
        auto split = splitPath (entry.path, true);
        if (! sameHive (split))
            return false;
        written.push_back (std::move (*split));
    }

    if (hive.isEmpty())
        return true;

    return changeHive (*this, hive, [&] (juce::XmlElement& root)
    {
        // Any write counts as a change, even one that sets a value to what it already holds, so
        // the file is then always rewritten.
        bool changed = ! written.empty();
        // Deletions run before writes. A change that deletes a key and writes a value under it
        // therefore ends with the key holding only that value.
        for (const auto& key : keys)
        {
            auto parentKeys = key.keys;
            const auto name = parentKeys[parentKeys.size() - 1];
            parentKeys.remove (parentKeys.size() - 1);
            auto* parent = findKey (root, parentKeys, false);
            if (auto* found = parent != nullptr ? findChild (*parent, "Key", name) : nullptr)
            {
                // Passing true also deletes the element, with every key and value below it.
                parent->removeChildElement (found, true);
                changed = true;
            }
        }
        for (const auto& value : values)
        {
            auto* key = findKey (root, value.keys, false);
            if (auto* found = key != nullptr ? findChild (*key, "Value", value.value) : nullptr)
            {
                key->removeChildElement (found, true);
                changed = true;
            }
        }
        // writeValue creates any missing keys, so a write never fails for want of a key.
        for (size_t i = 0; i < written.size(); ++i)
            writeValue (root, written[i], change.values[i]);
        return changed;
    });
}

bool KeyStore::deleteValue (const juce::String& path)
{
    return apply ({ {}, { path }, {} });
}

bool KeyStore::deleteKey (const juce::String& keyPath)
{
    return apply ({ { keyPath }, {}, {} });
}

} // namespace qv::platform
