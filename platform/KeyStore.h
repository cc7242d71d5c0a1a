#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <variant>
#include <vector>

namespace qv::platform
{

/**
    A small file-backed stand-in for the system registry, with the registry's path syntax:
    "HKEY_LOCAL_MACHINE\Software\orvek\orvek Tornadisk\InstallDir" names the value "InstallDir"
    of the key "Software\orvek\orvek Tornadisk"; a path ending in "\" names the key's default
    value. Key and value names are compared without regard to letter case and keep the case
    they were first written in. Values are strings or 32-bit numbers.

    Each hive (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER) is one XML file in a folder of its own.
    A change reads the file, edits it and replaces it atomically (a new file renamed over the
    old one) while holding a lock file in that folder, so two writing processes never lose each
    other's changes; readers see either the old or the new file. The folder must belong to the
    running user and have mode 0700, the file mode 0600: a store that another user owns or can
    write is not used (it reads as empty and refuses changes). A hive file above 1 MiB, or
    whose text the checks of platform/SafeDocument.h refuse or that is not a key store, is
    damaged: it reads as empty, and the next change moves it aside under a dated name
    ("HKEY_CURRENT_USER.xml.damaged-20261213-214500", a WARNING in the log) and starts afresh;
    when it cannot be moved, nothing is written. A change whose hive would be one the store
    refuses to read is not made.

    Any thread; the lock makes concurrent changes from several processes safe.
*/
class KeyStore
{
public:
    /** Hive files in the given folders. */
    KeyStore (juce::File localMachineFolder, juce::File currentUserFolder);

    /** The system's store: HKEY_LOCAL_MACHINE in /var/lib/orvek/keystore, HKEY_CURRENT_USER in
        $XDG_CONFIG_HOME/orvek/keystore (~/.config when unset). */
    static KeyStore system();

    /** Both hives in root/KeyStore, for tests and test roots. */
    static KeyStore underTestRoot (const juce::File& root);

    /** The value's text (a number as decimal text), or defaultValue when it does not exist. */
    juce::String getValue (const juce::String& path, const juce::String& defaultValue = {}) const;

    /** The value when it exists and is a 32-bit number. */
    std::optional<juce::uint32> getNumber (const juce::String& path) const;

    bool valueExists (const juce::String& path) const;

    /** True when the key exists; a trailing "\" is ignored. */
    bool keyExists (const juce::String& keyPath) const;

    /** Writes a value, creating the keys on the way; false when the store cannot be written. */
    bool setValue (const juce::String& path, const juce::String& value);
    bool setValue (const juce::String& path, juce::uint32 value);

    /** One value to write: a string or a 32-bit number. */
    struct Entry
    {
        juce::String path;
        std::variant<juce::String, juce::uint32> value;
    };

    /** Writes several values of one hive in one change, in order: all or none. */
    bool setValues (const std::vector<Entry>& entries);

    /** A change of one hive made in one write: what a record of several values and keys needs,
        so that a process killed at any point leaves all of it or none. */
    struct Change
    {
        juce::StringArray deletedKeys;    // each with all its sub-keys and values (a trailing "\" is ignored)
        juce::StringArray deletedValues;
        std::vector<Entry> values;        // written after the deletions, in order
    };

    /** Makes the change in one write of its hive: all or none. False when a path is not one the
        store can hold, the paths name more than one hive, or the store cannot be written; a key
        or value that is gone already counts as deleted, and a change that changes nothing
        writes nothing. */
    bool apply (const Change& change);

    /** Deletes one value; true when it is gone afterwards. */
    bool deleteValue (const juce::String& path);

    /** Deletes a key with all its sub-keys and values (a trailing "\" is ignored); true when it
        is gone afterwards. */
    bool deleteKey (const juce::String& keyPath);

    /** The folder that holds a hive ("HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"), and its file. */
    juce::File hiveFile (const juce::String& hive) const;

    /** The folder of a hive, made (mode 0700) when missing, as every change makes it; none when
        it is not a folder private to the running user, which the store does not use. What else
        belongs to the store (a lock of its users) goes there. When it is none because it could
        not be made (a read-only disk, an I/O error), notMade (if given) gets the errno of what
        failed, else 0. */
    juce::File privateFolder (const juce::String& hive, int* notMade = nullptr) const;

private:
    juce::File localMachine, currentUser;
};

} // namespace qv::platform
