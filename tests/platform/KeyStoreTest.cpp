/*
 * Tests a key store that keeps registry-style paths (hive, keys, value name) in one XML file per
 * hive, reached through KeyStore. Each fixture test builds a store under a fresh temporary folder
 * with underTestRoot. It drives the store through setValue, setValues, apply, the delete calls and
 * the readers, then checks the hive file on disk by inode, mode and text. Damaged, oversized and
 * hostile hives must read as empty, be kept aside once with a logged warning, and take the next
 * change afresh; stores others can write are refused outright. Two tests fork: one runs cases in
 * children, one checks concurrent writers.
 */
#include "platform/KeyStore.h"
#include "platform/SafeDocument.h"

#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using test::TempFolder;

constexpr const char* key = "HKEY_LOCAL_MACHINE\\Software\\orvek\\orvek Tornadisk\\";

// Uses lstat so that a link reports its own mode, not its target's; the mask keeps permission and
// set-id bits, so a private folder gives 0700.
mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

class KeyStoreTest : public ::testing::Test
{
protected:
    TempFolder temp;
    // Google Test builds a new fixture for each test, so every test starts with an empty store in
    // its own folder.
    KeyStore store = KeyStore::underTestRoot (temp.folder());
};

TEST_F (KeyStoreTest, ValuesDefaultValuesAndNumbers)
{
    EXPECT_EQ (store.getValue (juce::String (key) + "InstallDir", "fallback"), "fallback");
    EXPECT_FALSE (store.valueExists (juce::String (key) + "InstallDir"));
    EXPECT_FALSE (store.keyExists (key));

    ASSERT_TRUE (store.setValue (juce::String (key) + "InstallDir", juce::String ("/opt/orvek/Tornadisk")));
    ASSERT_TRUE (store.setValue (key, juce::String ("the default value")));
    // The largest 32-bit number, to check that the full range comes back unchanged.
    ASSERT_TRUE (store.setValue (juce::String (key) + "Size", (juce::uint32) 4294967295u));
    ASSERT_TRUE (store.setValue (juce::String (key) + "Text", juce::String ("line one\nline \"two\" <&>")));

    EXPECT_EQ (store.getValue (juce::String (key) + "InstallDir"), "/opt/orvek/Tornadisk");
    // A path ending in a backslash names the key's default value, a value apart from the named
    // ones.
    EXPECT_EQ (store.getValue (key), "the default value");
    // getValue renders a number as its decimal text.
    EXPECT_EQ (store.getValue (juce::String (key) + "Size"), "4294967295");
    EXPECT_EQ (store.getNumber (juce::String (key) + "Size"), std::optional<juce::uint32> (4294967295u));
    EXPECT_EQ (store.getNumber (juce::String (key) + "InstallDir"), std::nullopt);
    EXPECT_EQ (store.getValue (juce::String (key) + "Text"), "line one\nline \"two\" <&>");
    EXPECT_TRUE (store.keyExists (key));
    // A key above the one written counts as existing, though nothing was set on it directly.
    EXPECT_TRUE (store.keyExists ("HKEY_LOCAL_MACHINE\\Software\\orvek"));

    // Writing what is already there leaves the file alone.
    const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
    // A real change gives the hive file a new inode (as the apply test shows), so equal inodes
    // mean nothing was written.
    struct stat before {}, after {};
    ::stat (file.getFullPathName().toRawUTF8(), &before);
    ASSERT_TRUE (store.setValue (juce::String (key) + "InstallDir", juce::String ("/opt/orvek/Tornadisk")));
    ::stat (file.getFullPathName().toRawUTF8(), &after);
    EXPECT_EQ (before.st_ino, after.st_ino);

    // A type change replaces the value.
    ASSERT_TRUE (store.setValue (juce::String (key) + "Size", juce::String ("text now")));
    EXPECT_EQ (store.getNumber (juce::String (key) + "Size"), std::nullopt);

    // Hives are separate.
    EXPECT_FALSE (store.valueExists ("HKEY_CURRENT_USER\\Software\\orvek\\orvek Tornadisk\\InstallDir"));

    // Paths the store cannot hold.
    for (auto bad : { "HKEY_CLASSES_ROOT\\x\\y", "Software\\x", "HKEY_LOCAL_MACHINE\\a\\\\b\\c", "", "HKEY_LOCAL_MACHINE" })
    {
        EXPECT_FALSE (store.setValue (bad, juce::String ("x"))) << bad;
        EXPECT_EQ (store.getValue (bad, "none"), "none") << bad;
    }
}

TEST_F (KeyStoreTest, SeveralValuesAreWrittenInOneChange)
{
    const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
    // "A" and "a" name the same value, so the third entry replaces the first.
    ASSERT_TRUE (store.setValues ({ { juce::String (key) + "A", juce::String ("a") },
                                    { juce::String (key) + "B", (juce::uint32) 2 },
                                    { juce::String (key) + "a", juce::String ("last wins") } }));
    EXPECT_EQ (store.getValue (juce::String (key) + "A"), "last wins");
    EXPECT_EQ (store.getNumber (juce::String (key) + "B"), std::optional<juce::uint32> (2));
    // The value keeps the place of its first write in the file, ahead of "B".
    EXPECT_TRUE (file.loadFileAsString().indexOf ("\"A\"") < file.loadFileAsString().indexOf ("\"B\""));

    // One bad path or a second hive refuses the whole change.
    EXPECT_FALSE (store.setValues ({ { juce::String (key) + "C", juce::String ("c") }, { "nowhere\\x", juce::String ("x") } }));
    EXPECT_FALSE (store.setValues ({ { juce::String (key) + "C", juce::String ("c") },
                                     { "HKEY_CURRENT_USER\\Software\\C", juce::String ("c") } }));
    // Neither refused change wrote "C", though both held it as a valid entry.
    EXPECT_FALSE (store.valueExists (juce::String (key) + "C"));
    // An empty change counts as a success.
    EXPECT_TRUE (store.setValues ({}));
}

TEST_F (KeyStoreTest, NamesAreCaseBlindAndKeepTheirFirstCase)
{
    ASSERT_TRUE (store.setValue ("HKEY_LOCAL_MACHINE\\Software\\Orvek\\Product\\Version", juce::String ("1")));
    // Every part of this path differs from the first only in case, so it writes the same value.
    ASSERT_TRUE (store.setValue ("hkey_local_machine\\SOFTWARE\\orvek\\PRODUCT\\version", juce::String ("2")));

    EXPECT_EQ (store.getValue ("HKEY_LOCAL_MACHINE\\software\\ORVEK\\product\\VERSION"), "2");
    const auto text = store.hiveFile ("HKEY_LOCAL_MACHINE").loadFileAsString();
    // The file keeps the spelling each name had when first written; later spellings never reach
    // it.
    EXPECT_TRUE (text.contains ("name=\"Orvek\""));
    EXPECT_TRUE (text.contains ("name=\"Version\""));
    EXPECT_FALSE (text.contains ("PRODUCT"));
}

TEST_F (KeyStoreTest, DeletingAKeyTakesEverythingBelowIt)
{
    const juce::String classes = "HKEY_LOCAL_MACHINE\\Software\\Classes\\";
    // Each path ends in a backslash, so these set the default values of four keys, two of them
    // below the key deleted next.
    store.setValue (classes + ".tornadisk\\", juce::String ("orvek.Tornadisk.Project"));
    store.setValue (classes + "orvek.Tornadisk.Project\\", juce::String ("project"));
    store.setValue (classes + "orvek.Tornadisk.Project\\shell\\open\\command\\", juce::String ("x"));
    store.setValue (classes + "orvek.Tornadisk.Project\\DefaultIcon\\", juce::String ("y"));

    // Deletion matches the key case-blind and removes its subkeys and their values with it.
    EXPECT_TRUE (store.deleteKey (classes + "ORVEK.tornadisk.project"));
    EXPECT_FALSE (store.keyExists (classes + "orvek.Tornadisk.Project"));
    EXPECT_FALSE (store.valueExists (classes + "orvek.Tornadisk.Project\\shell\\open\\command\\"));
    // A sibling key whose value merely names the deleted key is untouched.
    EXPECT_EQ (store.getValue (classes + ".tornadisk\\"), "orvek.Tornadisk.Project");

    EXPECT_TRUE (store.deleteKey (classes + "missing"));   // gone already
    EXPECT_TRUE (store.deleteValue (classes + ".tornadisk\\"));
    EXPECT_FALSE (store.valueExists (classes + ".tornadisk\\"));
    // Deleting a key's default value leaves the key itself in place.
    EXPECT_TRUE (store.keyExists (classes + ".tornadisk"));
    EXPECT_FALSE (store.deleteKey ("HKEY_LOCAL_MACHINE"));  // a whole hive is no key
}

TEST_F (KeyStoreTest, KeysAndValuesAreDeletedAndWrittenInOneChange)
{
    const auto product = juce::String (key), entry = juce::String ("HKEY_LOCAL_MACHINE\\Software\\Uninstall\\orvek Tornadisk\\");
    ASSERT_TRUE (store.setValues ({ { product + "InstallDir", juce::String ("/opt/x") }, { product + "Record", juce::String ("r") },
                                    { entry + "DisplayName", juce::String ("orvek Tornadisk") } }));
    const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
    // Captures the file by reference, so each call reports the hive file's inode at that moment.
    const auto inode = [&file] { struct stat info {}; ::stat (file.getFullPathName().toRawUTF8(), &info); return info.st_ino; };

    // One bad path, or a path of the other hive, refuses the whole change.
    const auto before = inode();
    // The lists are keys to delete, values to delete, then values to set; the bare hive in the
    // first list is refused, like deleteKey on a hive above.
    EXPECT_FALSE (store.apply ({ { product, entry, "HKEY_LOCAL_MACHINE" }, {}, {} }));
    EXPECT_FALSE (store.apply ({ { product }, { "HKEY_CURRENT_USER\\Software\\x\\y" }, {} }));
    EXPECT_FALSE (store.apply ({ { product }, {}, { { "nowhere\\x", juce::String ("x") } } }));
    // None of the three refused changes touched the file.
    EXPECT_EQ (inode(), before);
    EXPECT_TRUE (store.keyExists (product));

    // A change that changes nothing writes nothing.
    EXPECT_TRUE (store.apply ({ { "HKEY_LOCAL_MACHINE\\Software\\missing" }, { product + "Missing" }, {} }));
    EXPECT_EQ (inode(), before);

    // Deletions first, then the values, in one write of the hive.
    EXPECT_TRUE (store.apply ({ { entry }, { product + "Record" }, { { product + "Version", juce::String ("1.0.0") } } }));
    // A new inode shows that the hive was written.
    EXPECT_NE (inode(), before);
    EXPECT_FALSE (store.keyExists (entry));
    EXPECT_FALSE (store.valueExists (product + "Record"));
    // Values the change did not name survive it.
    EXPECT_EQ (store.getValue (product + "InstallDir"), "/opt/x");
    EXPECT_EQ (store.getValue (product + "Version"), "1.0.0");
}

TEST_F (KeyStoreTest, AFolderThatCannotBeMadeSaysWhy)
{
    // A file where a folder above the hive's goes: the folder cannot be made, and the error says
    // so; a folder that is there but not private is none, with no error.
    const auto blocked = temp / "blocked";
    ASSERT_TRUE (blocked.replaceWithText ("a file"));
    // Both locations lie below a plain file, so no folder above the hive can be created.
    const KeyStore unmade (blocked.getChildFile ("keystore"), blocked.getChildFile ("keystore"));
    int notMade = 0;
    EXPECT_EQ (unmade.privateFolder ("HKEY_LOCAL_MACHINE", &notMade), juce::File());
    // The out argument carries the system's error: a path part that is a file gives ENOTDIR.
    EXPECT_EQ (notMade, ENOTDIR);

    ASSERT_NE (store.privateFolder ("HKEY_LOCAL_MACHINE", &notMade), juce::File());
    // Success clears the error to 0.
    EXPECT_EQ (notMade, 0);
    const auto folder = store.hiveFile ("HKEY_LOCAL_MACHINE").getParentDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0770);
    // The folder exists but is group-writable, so it is refused; no system call failed, so the
    // error stays 0.
    EXPECT_EQ (store.privateFolder ("HKEY_LOCAL_MACHINE", &notMade), juce::File());
    EXPECT_EQ (notMade, 0);
}

TEST_F (KeyStoreTest, TheStoreIsPrivateAndAStoreOthersCanWriteIsNotUsed)
{
    ASSERT_TRUE (store.setValue (juce::String (key) + "InstallDir", juce::String ("/opt/x")));
    const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
    const auto folder = file.getParentDirectory();
    EXPECT_EQ (modeOf (folder), 0700u);
    EXPECT_EQ (modeOf (file), 0600u);

    // Each case spoils the store, checks that it is neither read nor written, then repairs it;
    // needsRoot marks the cases that change owners with chown.
    struct Case { const char* what; std::function<void()> spoil; std::function<void()> repair; bool needsRoot = false; };
    // The owner cases hand the file or folder back to uid and gid 0, which restores them because
    // they run only as root; the link case moves the hive aside and leaves a symlink to it in its
    // place.
    const Case cases[] = {
        { "a group-writable folder", [&] { ::chmod (folder.getFullPathName().toRawUTF8(), 0770); },
                                     [&] { ::chmod (folder.getFullPathName().toRawUTF8(), 0700); } },
        { "a readable file", [&] { ::chmod (file.getFullPathName().toRawUTF8(), 0644); },
                             [&] { ::chmod (file.getFullPathName().toRawUTF8(), 0600); } },
        { "a file of another user", [&] { [[maybe_unused]] int r = ::chown (file.getFullPathName().toRawUTF8(), 12345, 12345); },
                                    [&] { [[maybe_unused]] int r = ::chown (file.getFullPathName().toRawUTF8(), 0, 0); }, true },
        { "a folder of another user", [&] { [[maybe_unused]] int r = ::chown (folder.getFullPathName().toRawUTF8(), 12345, 12345); },
                                      [&] { [[maybe_unused]] int r = ::chown (folder.getFullPathName().toRawUTF8(), 0, 0); }, true },
        { "a file that is a link", [&] { file.moveFileTo (temp / "real.xml"); ::symlink ((temp / "real.xml").getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()); },
                                   [&] { file.deleteFile(); (temp / "real.xml").moveFileTo (file); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only root can chown a file to another user, so these cases are skipped otherwise.
        if (c.needsRoot && ::geteuid() != 0)
            continue;

        c.spoil();
        // The default comes back because the spoiled store is not read at all.
        EXPECT_EQ (store.getValue (juce::String (key) + "InstallDir", "unused"), "unused");
        EXPECT_FALSE (store.setValue (juce::String (key) + "Other", juce::String ("x")));
        c.repair();
        // After the repair the old value is still there, so the refused write left the file alone.
        EXPECT_EQ (store.getValue (juce::String (key) + "InstallDir"), "/opt/x");
    }

    // A damaged file reads as empty and the next change starts afresh.
    file.replaceWithText ("<KeyStore><Key name=");
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    // The mode was set back to 0600 first, so the permission checks pass and only the damage is
    // tested.
    EXPECT_FALSE (store.valueExists (juce::String (key) + "InstallDir"));
    EXPECT_TRUE (store.setValue (juce::String (key) + "Version", juce::String ("1.0.0")));
    EXPECT_EQ (store.getValue (juce::String (key) + "Version"), "1.0.0");
}

/** The lines written to the framework's log while it lives. */
struct CapturedLog : juce::Logger
{
    // The logger is installed on construction and removed on destruction, so only lines logged
    // during this object's life are captured.
    CapturedLog()  { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override  { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override  { lines.add (message); }
    juce::StringArray lines;
};

/** The hives kept aside beside a hive file. */
juce::Array<juce::File> keptHives (const juce::File& hive)
{
    // Lists only the files directly beside the hive whose names are the hive's name followed by
    // ".damaged-" and anything after it.
    return hive.getParentDirectory().findChildFiles (juce::File::findFiles, false, hive.getFileName() + ".damaged-*");
}

TEST_F (KeyStoreTest, ADamagedHiveIsKeptAsideWithAWarningNeverWrittenOver)
{
    const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
    ASSERT_TRUE (store.setValue (juce::String (key) + "InstallDir", juce::String ("/opt/x")));

    const char* const latin1Text = "<KeyStore><Key name=\"Caf\xe9\"/></KeyStore>";
    const juce::MemoryBlock latin1 (latin1Text, std::strlen (latin1Text));
    // 110,000 comments of 10 bytes each make 1,100,000 bytes, above the 1,048,576 bytes of 1 MiB.
    const auto overTheLimit = "<KeyStore>" + juce::String::repeatedString ("<!-- x -->", 110000) + "</KeyStore>";
    const std::pair<const char*, juce::MemoryBlock> damaged[] = {
        { "cut short", juce::MemoryBlock ("<KeyStore><Key name=", 20) },
        { "a Latin-1 letter", latin1 },
        { "above 1 MiB", juce::MemoryBlock (overTheLimit.toRawUTF8(), overTheLimit.getNumBytesAsUTF8()) },
    };

    for (const auto& [what, bytes] : damaged)
    {
        SCOPED_TRACE (what);
        // Copies left by earlier cases are removed, so each case must leave exactly one.
        for (const auto& kept : keptHives (file))
            kept.deleteFile();
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);

        // Scoped to the loop body, so each case captures only its own log lines.
        CapturedLog log;
        EXPECT_FALSE (store.valueExists (juce::String (key) + "InstallDir"));
        // The write succeeds on a store that starts afresh, rather than failing on the damage.
        ASSERT_TRUE (store.setValue (juce::String (key) + "Version", juce::String ("1.0.0")));
        EXPECT_EQ (store.getValue (juce::String (key) + "Version"), "1.0.0");

        const auto kept = keptHives (file);
        ASSERT_EQ (kept.size(), 1);
        juce::MemoryBlock keptBytes;
        ASSERT_TRUE (kept[0].loadFileAsData (keptBytes));
        // The copy kept aside holds the damaged bytes exactly.
        EXPECT_TRUE (keptBytes == bytes);
        ASSERT_EQ (log.lines.size(), 1);
        // One warning line, naming the kept copy by its full path.
        EXPECT_EQ (log.lines[0], "WARNING  Key store damaged: kept as " + kept[0].getFullPathName() + "; starting it afresh");
    }
}

TEST_F (KeyStoreTest, TheLongestValuesAreStoredAndAHiveTooLargeToReadIsNeverWritten)
{
    // Paths of 4,095 bytes (the longest Linux allows) of 2-, 3- and 4-byte characters and of line
    // ends: each character is written as a reference.
    for (const auto* character : { "\xd0\xb6", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\n" })
    {
        const auto one = juce::String::fromUTF8 (character);
        // Fits as many whole characters as 4095 bytes hold: 2047 of the 2-byte one, 1365 of the
        // 3-byte one, 1023 of the 4-byte one, and 4095 line ends.
        const auto path = juce::String::repeatedString (one, 4095 / (int) one.getNumBytesAsUTF8());
        // The suffix is the character's byte count, giving Path2, Path3, Path4 and Path1.
        const auto name = juce::String (key) + "Path" + juce::String ((int) one.getNumBytesAsUTF8());
        ASSERT_TRUE (store.setValue (name, path));
        EXPECT_EQ (store.getValue (name), path);
    }
    // 4095 / 2 = 2047 characters, so the value came back whole.
    EXPECT_EQ (store.getValue (juce::String (key) + "Path2").length(), 2047);

    // A change that would make the hive one the store refuses to read is not made.
    const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
    const auto before = file.loadFileAsString();
    // 1 << 20 bytes of text alone reach 1 MiB, so together with the rest of the hive the file
    // would pass the size the reader accepts.
    EXPECT_FALSE (store.setValue (juce::String (key) + "Huge", juce::String::repeatedString ("x", 1 << 20)));
    EXPECT_EQ (file.loadFileAsString(), before);
    // A refused change is not damage, so nothing is kept aside.
    EXPECT_TRUE (keptHives (file).isEmpty());
    // 4095 / 4 = 1023 characters; the earlier values are intact.
    EXPECT_EQ (store.getValue (juce::String (key) + "Path4").length(), 1023);
}

/** The elements in and below e, itself included. */
int elementCount (const juce::XmlElement& e)
{
    // Counts e itself, then adds each child's whole subtree recursively.
    int count = 1;
    for (const auto* child : e.getChildIterator())
        count += elementCount (*child);
    return count;
}

TEST_F (KeyStoreTest, AHiveUpToTheElementsTheReaderTakesIsReadAndAChangeBeyondIsNotMade)
{
    // Thousands of values, far more than the programs write, and empty elements beside the keys
    // (so many values would pass the reader's size first): a hive one element short of the
    // reader's count, which takes one value more and no other.
    ASSERT_TRUE (store.setValue (juce::String (key) + "InstallDir", juce::String ("/opt/orvek/Tornadisk")));
    const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
    const auto written = file.loadFileAsString();
    const auto at = written.indexOf ("<Value ");
    const auto end = written.lastIndexOf ("</KeyStore>");
    ASSERT_GT (at, 0);
    ASSERT_GT (end, at);
    // Counts the elements of the hive as written, to size the padding from.
    const auto elements = elementCount (*juce::parseXML (written));

    const int valueCount = 4096;
    juce::MemoryOutputStream values;
    // Each value is a dword holding its own index, so V0 holds 0.
    for (int i = 0; i < valueCount; ++i)
        values << "<Value name=\"V" << i << "\" type=\"dword\" data=\"" << i << "\"/>";
    // Pads with empty elements so that the total is mostXmlElements - 1: the hive's own elements,
    // the 4096 values and these.
    const auto empty = juce::String::repeatedString ("<x/>", mostXmlElements - 1 - elements - valueCount);
    // Inserts the values before the first existing Value and the padding just before the closing
    // tag, so the document stays well formed.
    ASSERT_TRUE (file.replaceWithText (written.substring (0, at) + values.toString() + written.substring (at, end) + empty
                                       + written.substring (end)));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_EQ (store.getValue (juce::String (key) + "InstallDir"), "/opt/orvek/Tornadisk");
    // One more Value brings the hive exactly to the reader's count, so it is accepted.
    ASSERT_TRUE (store.setValue (juce::String (key) + "Version", juce::String ("1.0.0")));
    EXPECT_EQ (store.getValue (juce::String (key) + "Version"), "1.0.0");

    const auto before = file.loadFileAsString();
    // A second new value would take the hive past the count, so the change is refused and the file
    // is left as it was.
    EXPECT_FALSE (store.setValue (juce::String (key) + "Size", (juce::uint32) 1234));
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_TRUE (keptHives (file).isEmpty());
    EXPECT_FALSE (store.valueExists (juce::String (key) + "Size"));
    // The injected values are really read: V0 comes back as the number 0.
    EXPECT_EQ (store.getNumber (juce::String (key) + "V0"), std::optional<juce::uint32> (0u));
}

TEST (KeyStoreHives, HostileAndDamagedHivesReadAsEmptyAndTakeTheNextChangeInAChild)
{
    TempFolder temp;
    juce::MemoryBlock valid;
    {
        auto store = KeyStore::underTestRoot (temp / "valid");
        ASSERT_TRUE (store.setValue (juce::String (key) + "InstallDir", juce::String ("/opt/orvek/Tornadisk")));
        ASSERT_TRUE (store.setValue (juce::String (key) + "Version", juce::String ("1.0.0")));
        ASSERT_TRUE (store.setValue (juce::String (key) + "Size", (juce::uint32) 1234));
        ASSERT_TRUE (store.hiveFile ("HKEY_LOCAL_MACHINE").loadFileAsData (valid));
    }
    const auto fifo = test::makeFifo (temp / "fifo");

    struct Case
    {
        juce::String what;
        juce::File root;
        bool mayHoldValues;  // a mutation may still hold values; the others read as empty
    };
    std::vector<Case> cases;
    // Gives each case its own root; the first setValue creates the private folder and hive file,
    // whose bytes are then replaced by the case's own.
    const auto add = [&] (const juce::String& what, bool mayHoldValues, const juce::MemoryBlock& bytes, juce::int64 size = -1)
    {
        const auto root = temp / ("case" + juce::String ((int) cases.size()));
        auto store = KeyStore::underTestRoot (root);
        store.setValue (juce::String (key) + "Other", juce::String ("x"));
        const auto file = store.hiveFile ("HKEY_LOCAL_MACHINE");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        // truncate to a size larger than the data extends the file with a hole, so the gigabyte
        // takes no disk space.
        if (size >= 0)
            ::truncate (file.getFullPathName().toRawUTF8(), (off_t) size);
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        cases.push_back ({ what, root, mayHoldValues });
    };
    const auto bytesOf = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    add ("the valid hive", true, valid);
    for (const auto& d : test::hostileXmlDocuments ("KeyStore", fifo))
        add (d.name, false, bytesOf (d.text));
    // Pads the valid hive with a comment of 1,048,576 bytes, so it passes 1 MiB while staying well
    // formed.
    add ("above 1 MiB", false, bytesOf (juce::String (static_cast<const char*> (valid.getData()), valid.getSize())
                                            .replace ("</KeyStore>", "<!--" + juce::String::repeatedString ("x", 1 << 20) + "--></KeyStore>")));
    // 1 << 30 bytes is 1 GiB.
    add ("a sparse gigabyte", false, valid, (juce::int64) 1 << 30);
    // Mutations of the valid hive may stay readable, so they may still hold values; fewer are made
    // under a sanitizer.
    for (const auto& [bytes, description] : test::documentMutations (valid, test::underSanitizer ? 100 : 250, 0x41fe))
        add (description, true, bytes);

    // 0: read as it should, and the next change is taken and read back; 1: not.
    const auto ends = test::runCasesInChildren (cases.size(), [&cases] (size_t i)
    {
        auto store = KeyStore::underTestRoot (cases[i].root);
        const auto installDir = store.getValue (juce::String (key) + "InstallDir", "none");
        // A hive that must read as empty yet yields InstallDir fails the case.
        if (! cases[i].mayHoldValues && installDir != "none")
            return 1;
        const bool changed = store.setValue (juce::String (key) + "Version", juce::String ("2.0.0"));
        // Every case, readable or not, must take a write and read it back.
        return changed && store.getValue (juce::String (key) + "Version") == "2.0.0" ? 0 : 1;
    }, test::documentReadOptions());

    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (test::caseEndName (ends[i]), "0") << cases[i].what;
}

TEST_F (KeyStoreTest, TwoWritingProcessesLoseNothing)
{
    // Each child writes 40 numbers under its own subkey, P0 or P1.
    constexpr int perProcess = 40;
    pid_t children[2] {};
    for (int p = 0; p < 2; ++p)
    {
        children[p] = ::fork();
        ASSERT_GE (children[p], 0);
        if (children[p] == 0)
        {
            // The child ends with _exit, so no destructors run in it, and the fixture's temporary
            // folder is not removed from under the parent.
            bool ok = true;
            for (int i = 0; i < perProcess; ++i)
                ok = store.setValue (juce::String (key) + "P" + juce::String (p) + "\\V" + juce::String (i), (juce::uint32) i) && ok;
            ::_exit (ok ? 0 : 1);
        }
    }

    for (auto child : children)
    {
        int status = 0;
        ::waitpid (child, &status, 0);
        // A child that failed any write exits with 1.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    // All 80 values must be there, so neither writer's change overwrote the other's.
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < perProcess; ++i)
            EXPECT_EQ (store.getNumber (juce::String (key) + "P" + juce::String (p) + "\\V" + juce::String (i)),
                       std::optional<juce::uint32> ((juce::uint32) i));
}

TEST (KeyStoreLocations, SystemAndTestRoot)
{
    test::TempFolder temp;
    test::ScopedEnvironment config ("XDG_CONFIG_HOME", (temp / "config").getFullPathName());
    // The user hive's place is read from XDG_CONFIG_HOME, set just above to a folder in temp.
    const auto system = KeyStore::system();
    EXPECT_EQ (system.hiveFile ("HKEY_LOCAL_MACHINE"), juce::File ("/var/lib/orvek/keystore/HKEY_LOCAL_MACHINE.xml"));
    EXPECT_EQ (system.hiveFile ("HKEY_CURRENT_USER"), temp / "config/orvek/keystore/HKEY_CURRENT_USER.xml");

    const auto rooted = KeyStore::underTestRoot (temp.folder());
    // Hive names are taken case-blind, and under a test root both hives share one folder.
    EXPECT_EQ (rooted.hiveFile ("hkey_local_machine").getParentDirectory(), temp / "KeyStore");
    EXPECT_EQ (rooted.hiveFile ("HKEY_CURRENT_USER").getParentDirectory(), temp / "KeyStore");
}
} // namespace
} // namespace qv::platform
