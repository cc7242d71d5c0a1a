// The drag cache on its own: the render fingerprint, the drag file's name, the index of dragged
// files with its checked write, kept in memory between drags and begun afresh when it cannot be
// read, and pruning with files aged by their modification times.

#include "app/DragCache.h"

#include "app/Log.h"

#include "engine/PerformanceTake.h"
#include "support/EngineTestSources.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace qv
{
namespace
{
RenderScene patternScene()
{
    RenderScene scene;
    scene.sources[0] = test::makeSineSource (1.0);
    scene.patterns[0] = test::makeStrokePattern (120.0, 1.0);
    for (int i = 0; i < paramCount; ++i)
        scene.params[(size_t) i] = paramTable()[i].defaultValue;
    scene.tempo = 120.0;
    return scene;
}

// Only the source, the tempo metadata and the length metadata are set, so every other field keeps
// the RenderSettings default; the exact-hash test below relies on those defaults.
RenderSettings baseSettings (RenderSource source)
{
    RenderSettings s;
    s.source = source;
    s.exportFormat.tempoBpm = 120.0;
    s.exportFormat.lengthBeats = 4.0;
    return s;
}

// A named change to a scene and its settings; the `what` text is streamed into the failure message
// so that a failing expectation says which change it was.
struct Edit
{
    const char* what;
    std::function<void (RenderScene&, RenderSettings&)> apply;
};

// A pattern render's hash must change with each of these edits and must not change with any edit
// in the second list.
TEST (DragRenderHash, EverythingThatShapesAPatternRenderChangesItButDitherDoesNot)
{
    const auto scene = patternScene();
    const auto settings = baseSettings (RenderSource::Pattern);
    const auto base = dragRenderHash (scene, settings);
    EXPECT_EQ (dragRenderHash (scene, settings), base) << "the same state gives the same hash";

    // Each edit is applied to fresh copies of the base scene and settings, so every entry differs
    // from the base in that one field only.
    const Edit changing[] = {
        { "format", [] (auto&, auto& s) { s.exportFormat.format = ExportFileType::Flac; } },
        { "bits", [] (auto&, auto& s) { s.exportFormat.bits = 16; } },
        { "kbps", [] (auto&, auto& s) { s.exportFormat.kbps = 192; } },
        { "tempo metadata", [] (auto&, auto& s) { s.exportFormat.tempoBpm = 121.0; } },
        { "length metadata", [] (auto&, auto& s) { s.exportFormat.lengthBeats = 8.0; } },
        { "rate", [] (auto&, auto& s) { s.sampleRate = 44100.0; } },
        { "scene rate while the settings follow it", [] (auto& sc, auto&) { sc.sampleRate = 96000.0; } },
        { "channels", [] (auto&, auto& s) { s.channels = 1; } },
        { "loops", [] (auto&, auto& s) { s.loops = 2; } },
        { "tail", [] (auto&, auto& s) { s.tailSeconds = 1.0; } },
        { "normalise", [] (auto&, auto& s) { s.normalise = true; } },
        { "normalise target", [] (auto&, auto& s) { s.normaliseDb = -1.0f; } },
        { "source kind", [] (auto&, auto& s) { s.source = RenderSource::Auto; } },
        { "pattern decks", [] (auto& sc, auto&) { sc.patternDecks = PatternDecks::Both; } },
        { "session tempo", [] (auto& sc, auto&) { sc.tempo = 100.0; } },
        { "a parameter", [] (auto& sc, auto&) { sc.params[10] += 0.25f; } },
        { "deck A's source", [] (auto& sc, auto&) { sc.sources[0] = test::makeSineSource (1.0, 220.0); } },
        { "deck B's source", [] (auto& sc, auto&) { sc.sources[1] = test::makeSineSource (1.0); } },
        { "deck A's pattern", [] (auto& sc, auto&) { sc.patterns[0] = test::makeStrokePattern (120.0, 1.0, 8.0); } },
        { "deck A's pattern gone", [] (auto& sc, auto&) { sc.patterns[0] = nullptr; } },
    };
    for (const auto& e : changing)
    {
        auto sc = scene;
        auto s = settings;
        e.apply (sc, s);
        // Two different edits may share a hash; only a difference from the base is checked.
        EXPECT_NE (dragRenderHash (sc, s), base) << e.what;
    }

    // None of these change a pattern render's hash: dither, AUTO settings, the AUTO length and the
    // take.
    const Edit keeping[] = {
        { "dither", [] (auto&, auto& s) { s.exportFormat.dither = false; } },
        { "AUTO settings under a pattern render", [] (auto& sc, auto&) { sc.autoSettings.seed = 99; } },
        { "AUTO length under a pattern render", [] (auto&, auto& s) { s.autoBars = 16; } },
        { "the take under a pattern render", [] (auto& sc, auto&) {
              sc.take = std::make_shared<PerformanceTake> (48000.0, std::vector<std::shared_ptr<const void>> {}); } },
    };
    for (const auto& e : keeping)
    {
        auto sc = scene;
        auto s = settings;
        e.apply (sc, s);
        EXPECT_EQ (dragRenderHash (sc, s), base) << e.what;
    }
}

// A take render's hash follows the take itself, and an AUTO render's hash follows its own inputs.
TEST (DragRenderHash, TakeAndAutoRendersHashWhatTheyPlay)
{
    auto scene = patternScene();
    auto take = std::make_shared<PerformanceTake> (48000.0, std::vector<std::shared_ptr<const void>> {});
    take->length = 96000;
    scene.take = take;
    const auto takeSettings = baseSettings (RenderSource::Take);
    const auto withTake = dragRenderHash (scene, takeSettings);

    // The length is restored after each check, so each expectation isolates a single change to the
    // take.
    take->length = 96001;
    EXPECT_NE (dragRenderHash (scene, takeSettings), withTake) << "the take's length";
    take->length = 96000;
    take->commands.push_back (EngineCommand::nudge (0, 0.1));
    EXPECT_NE (dragRenderHash (scene, takeSettings), withTake) << "the take's commands";
    take->commands.clear();
    take->created += 1;
    EXPECT_NE (dragRenderHash (scene, takeSettings), withTake) << "the take's creation time";

    // With no take, a take render hashes the same whatever the decks hold; new deck A source and
    // tempo 70 leave it unchanged.
    auto noTake = scene;
    noTake.take = nullptr;
    auto otherDecks = noTake;
    otherDecks.sources[0] = test::makeSineSource (1.0, 220.0);
    otherDecks.tempo = 70.0;
    EXPECT_EQ (dragRenderHash (noTake, takeSettings), dragRenderHash (otherDecks, takeSettings))
        << "a take render reads the take, not the decks";

    // AUTO renders are checked against their own base; seed, style, accents, sounds, bars, stem,
    // per-deck tempo and grid and the parameters each move the hash.
    const auto autoSettings = baseSettings (RenderSource::Auto);
    auto autoScene = patternScene();
    const auto autoBase = dragRenderHash (autoScene, autoSettings);
    const Edit changing[] = {
        { "seed", [] (auto& sc, auto&) { sc.autoSettings.seed = 12345; } },
        { "style", [] (auto& sc, auto&) { sc.autoSettings.style = 3; } },
        { "an accent", [] (auto& sc, auto&) { sc.autoSettings.accents[5] = 0.5f; } },
        { "a sound", [] (auto& sc, auto&) { sc.autoSettings.sounds.push_back ({ 0.1, 0.2, 0.0f, 0.0f }); } },
        { "bars", [] (auto&, auto& s) { s.autoBars = 16; } },
        { "stem", [] (auto&, auto& s) { s.autoStem = true; } },
        { "deck B's tempo", [] (auto& sc, auto&) { sc.deckTempo[1] = 97.0; } },
        { "deck A's grid", [] (auto& sc, auto&) { sc.gridOffset[0] = 0.05; } },
        { "a parameter", [] (auto& sc, auto&) { sc.params[60] += 0.1f; } },
    };
    for (const auto& e : changing)
    {
        auto sc = autoScene;
        auto s = autoSettings;
        e.apply (sc, s);
        EXPECT_NE (dragRenderHash (sc, s), autoBase) << e.what;
    }
    // This mutates autoScene itself rather than a copy, and it is the last use of it.
    autoScene.patterns[0] = nullptr;
    EXPECT_EQ (dragRenderHash (autoScene, autoSettings), autoBase) << "AUTO renders do not read the decks' patterns";
}

// Rebuilds the hash by hand to pin the exact byte order and packing.
TEST (DragRenderHash, StartsFromTheProgramsFnvValueOverLittleEndianBytes)
{
    // A take render without a take: the settings bytes only, then the format word.
    RenderScene scene;
    // The scene has no take, so only settings bytes are fed, as the comment above says.
    scene.sampleRate = 44100.0;
    auto s = baseSettings (RenderSource::Take);
    s.exportFormat.format = ExportFileType::Mp3;
    s.exportFormat.bits = 16;
    s.exportFormat.kbps = 192;

    // The seed is the program's own, not a standard FNV offset. The step xors each byte in and
    // multiplies by the 64-bit FNV prime (FNV-1a style).
    std::uint64_t h = 0x14650FB0739D0383ull;
    const auto feed = [&h] (const void* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const unsigned char*> (p)[i]) * 0x100000001B3ull;
    };
    // Channels 2, loops 1, tail 0.25 and normalise target -0.3 dB are never set here. They must
    // equal the RenderSettings defaults for the hash to match. Source 1 is the value hashed for
    // RenderSource::Take.
    const std::int32_t source = 1, channels = 2, loops = 1;
    const double rate = 44100.0, tail = 0.25, tempo = 120.0, beats = 4.0;
    const bool normalise = false;
    const float db = -0.3f;
    // Fields are fed in this order, at their in-memory widths: int32 4 bytes, double 8 bytes, bool
    // 1 byte, float 4 bytes. On a little-endian machine that is their little-endian byte order.
    feed (&source, 4);
    feed (&rate, 8);
    feed (&channels, 4);
    feed (&loops, 4);
    feed (&tail, 8);
    feed (&normalise, 1);
    feed (&db, 4);
    feed (&tempo, 8);
    feed (&beats, 8);
    // Not fed byte by byte. The format code (3 here for Mp3), the bits and the kbps are packed and
    // xored into the top half. Trace: (3<<8)^16 = 784; 784<<16 = 51380224; ^192 = 51380416; that
    // <<32 stays below 2^64.
    h ^= (((((std::uint64_t) 3 << 8) ^ 16) << 16) ^ 192) << 32;

    EXPECT_EQ (dragRenderHash (scene, s), h);
}

// The name is the base with illegal characters dropped and spaces and '#' folded to single
// underscores, cut to 80 characters. It is followed by '_', the top ten of the hash's sixteen hex
// digits in upper case, and the format's extension.
TEST (DragFileName, LegalBaseWithUnderscoresCutTo80ThenTheHashsTopTenHexDigits)
{
    EXPECT_EQ (dragFileName ("Break #3 mix_Chirp_92bpm_5EED1234", 0xABCDEF0123456789ull, ExportFileType::Wav),
               "Break_3_mix_Chirp_92bpm_5EED1234_ABCDEF0123.wav");
    // 0x0000000000000FFF: its top ten hex digits are all zero, so the low FFF never appears. AIFF
    // takes the three-letter ".aif".
    EXPECT_EQ (dragFileName ("a", 0x0000000000000FFFull, ExportFileType::Aiff), "a_0000000000.aif");
    // 0x00000FFFFF000000: digits one to ten are 00000FFFFF, and the trailing 000000 is dropped.
    EXPECT_EQ (dragFileName ("a", 0x00000FFFFF000000ull, ExportFileType::Mp3), "a_00000FFFFF.mp3");

    // 200 'x' characters are cut to exactly 80 before the suffix.
    const auto longName = dragFileName (juce::String::repeatedString ("x", 200), 1, ExportFileType::Flac);
    EXPECT_EQ (longName, juce::String::repeatedString ("x", 80) + "_0000000000.flac");

    // 80 characters of four bytes each would pass the file system's 255 bytes: the base is cut
    // between characters so that the name still fits (the temporary name it is written under
    // first is short whatever the name).
    const auto emoji = juce::String::charToString ((juce::juce_wchar) 0x1f525);
    // Each character here is beyond U+FFFF and takes four UTF-8 bytes. 59 of them take 236 bytes;
    // with the 16-byte "_0000000000.flac" that makes 252, within 255. A 60th character would make
    // 256.
    const auto wideName = dragFileName (juce::String::repeatedString (emoji, 100), 1, ExportFileType::Flac);
    EXPECT_EQ (wideName, juce::String::repeatedString (emoji, 59) + "_0000000000.flac");
    EXPECT_LE (std::strlen (wideName.toRawUTF8()), 255u) << wideName;
}

//==============================================================================
TEST (DraggedIndex, IsWrittenAsMultiLineJsonWithCrLfAndReadBack)
{
    // The folder is two levels deep and does not yet exist, so the write must create both levels.
    test::TempFolder tmp;
    const auto folder = tmp / "cache/inner";

    bool unreadable = true;
    auto index = readDraggedIndex (folder, &unreadable);
    // A missing file counts as an empty, readable index, unlike a damaged one.
    EXPECT_FALSE (unreadable) << "a missing index is simply empty";
    EXPECT_TRUE (index.isEmpty());

    index.set ("a_0123456789.wav", (juce::int64) 1765000000123);
    index.set ("b_0123456789.wav", 5);
    ASSERT_TRUE (writeDraggedIndex (folder, index)) << "the folder is created";

    const auto text = folder.getChildFile ("dragged.json").loadFileAsString();
    // The layout is pinned exactly: CRLF line ends, two-space indent, one entry per line,
    // whole-number millisecond values, and no trailing newline.
    EXPECT_EQ (text, "{\r\n  \"a_0123456789.wav\": 1765000000123,\r\n  \"b_0123456789.wav\": 5\r\n}");

    const auto back = readDraggedIndex (folder, &unreadable);
    EXPECT_FALSE (unreadable);
    ASSERT_EQ (back.size(), 2u);
    EXPECT_EQ (back.find ("a_0123456789.wav")->asWhole(), 1765000000123);
    EXPECT_EQ (back.find ("b_0123456789.wav")->asWhole(), 5);
}

// Cut-short JSON, non-JSON, an array, empty text and a bare number each read as empty and set the
// flag. Reading never deletes or moves the file.
TEST (DraggedIndex, TextThatIsNotAnObjectReadsEmptyAndIsReportedUnreadable)
{
    test::TempFolder tmp;
    for (const char* text : { "{ \"a.wav\": 12", "not json", "[1, 2]", "", "17" })
    {
        ASSERT_TRUE ((tmp / "dragged.json").replaceWithText (text));
        bool unreadable = false;
        const auto index = readDraggedIndex (tmp.folder(), &unreadable);
        EXPECT_TRUE (unreadable) << text;
        EXPECT_TRUE (index.isEmpty()) << text;
        EXPECT_TRUE ((tmp / "dragged.json").existsAsFile()) << "reading leaves it where it is";
    }
}

// The write must fail without touching the existing index or leaving any partial or temporary file
// behind.
TEST (DraggedIndex, AFailedWriteLeavesTheOldIndexWhole)
{
    test::TempFolder tmp;
    const auto file = tmp / "dragged.json";
    ASSERT_TRUE (file.replaceWithText ("{\r\n  \"kept.wav\": 7\r\n}"));

    const DraggedIndex index { { "other.wav", 9 } };
    {
        // The limit is lifted when this scope ends, before the file is read back.
        const test::FileSizeLimit full (8);  // a disk that takes 8 bytes more
        EXPECT_FALSE (writeDraggedIndex (tmp.folder(), index));
    }
    EXPECT_EQ (file.loadFileAsString(), "{\r\n  \"kept.wav\": 7\r\n}");
    // Only dragged.json remains in the folder, so no temporary file was left by the failed write.
    EXPECT_EQ (test::entryNames (tmp.folder()), juce::StringArray ("dragged.json"));
}

//==============================================================================
class PruneDragCache : public ::testing::Test
{
protected:
    // Ages are given in milliseconds, the unit of juce::Time and of the index's times.
    static constexpr juce::int64 hourMs = 3600000, dayMs = 24 * hourMs;

    // The cache's warnings go to a log of the test's own, outside the cache.
    PruneDragCache()   { logger() = std::make_unique<juce::FileLogger> (logs / "test.log", "test log", 0); }
    // The logger is dropped in the destructor body, which runs before the TempFolder members are
    // destroyed, so the log file is closed before its folder goes.
    ~PruneDragCache() override  { logger().reset(); }

    juce::String logText() const  { return (logs / "test.log").loadFileAsString(); }

    /** The damaged indexes kept in the folder. */
    juce::Array<juce::File> damagedCopies() const
    {
        // Not recursive, and it matches only the names the damaged index is kept under.
        return tmp.folder().findChildFiles (juce::File::findFiles, false, "dragged.json.damaged-*");
    }

    // Makes a render whose age comes from its modification time; an undragged render is judged
    // only by that time.
    juce::File render (const juce::String& name, juce::int64 ageMs)
    {
        const auto file = tmp / name;
        EXPECT_TRUE (file.replaceWithText ("audio"));
        EXPECT_TRUE (file.setLastModificationTime (juce::Time (now - ageMs)));
        return file;
    }

    // A read-modify-write through the free functions, not a DraggedIndexKeeper. It stands for
    // another instance writing the index. On failure the ASSERT returns from this helper only.
    void dragged (const juce::String& name, juce::int64 agoMs)
    {
        auto index = readDraggedIndex (tmp.folder());
        index.set (name, now - agoMs);
        ASSERT_TRUE (writeDraggedIndex (tmp.folder(), index));
    }

    test::TempFolder logs, tmp;
    // Captured once per test, so every age and drag time in a test is measured from the same
    // instant.
    juce::int64 now = juce::Time::currentTimeMillis();
};

// With 30 keep days: the 31-day-old drag goes, and the 29-day-old drag stays although its file is
// 40 days old. The undragged file aged 25 hours goes; the one aged 23 hours stays. That is 2
// deletions.
TEST_F (PruneDragCache, DraggedRendersGoAfterTheKeepDaysOthersAfterADay)
{
    const auto old = render ("old_dragged.wav", 40 * dayMs);
    dragged ("old_dragged.wav", 31 * dayMs);
    const auto recent = render ("recent_dragged.wav", 40 * dayMs);  // an old file dragged lately
    dragged ("recent_dragged.wav", 29 * dayMs);
    const auto stale = render ("undragged_25h.wav", 25 * hourMs);
    const auto fresh = render ("undragged_23h.wav", 23 * hourMs);
    // An entry with no file; pruning deletes nothing for it but drops the entry.
    dragged ("gone.wav", 40 * dayMs);
    const auto sub = tmp / "sub";
    ASSERT_TRUE (sub.createDirectory());
    ASSERT_TRUE (sub.getChildFile ("deep.wav").replaceWithText ("x"));
    ASSERT_TRUE (sub.getChildFile ("deep.wav").setLastModificationTime (juce::Time (now - 40 * dayMs)));

    // The return value counts deleted files only; dropped index entries are not counted.
    EXPECT_EQ (pruneDragCache (tmp.folder(), 30), 2);
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (recent.exists());
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (fresh.exists());
    EXPECT_TRUE (sub.getChildFile ("deep.wav").exists()) << "sub-folders are left alone";
    EXPECT_TRUE ((tmp / "dragged.json").exists());

    const auto index = readDraggedIndex (tmp.folder());
    EXPECT_FALSE (index.contains ("old_dragged.wav")) << "a deleted render leaves the index";
    EXPECT_TRUE (index.contains ("recent_dragged.wav"));
    EXPECT_FALSE (index.contains ("gone.wav")) << "entries whose files are gone leave it";
}

// Zero keep days turns off the age limit for dragged renders only; the one-day limit for undragged
// renders still applies, so 1 file goes.
TEST_F (PruneDragCache, KeepZeroKeepsDraggedRendersForEver)
{
    const auto old = render ("old_dragged.wav", 400 * dayMs);
    dragged ("old_dragged.wav", 365 * dayMs);
    const auto stale = render ("undragged.wav", 25 * hourMs);

    EXPECT_EQ (pruneDragCache (tmp.folder(), 0), 1);
    EXPECT_TRUE (old.exists());
    EXPECT_FALSE (stale.exists());
}

// Each damaged index is copied aside byte for byte and logged. The index is begun afresh with
// every render in the folder dragged now, so nothing is deleted.
TEST_F (PruneDragCache, AnIndexThatCannotBeReadIsKeptAsideAndEveryRenderCountsAsDraggedNow)
{
    const auto old = render ("old_dragged.wav", 40 * dayMs);
    const auto stale = render ("undragged.wav", 25 * hourMs);

    // An index the program wrote for renders a user has since deleted by hand: above the limit
    // the folder's renders give it.
    DraggedIndex many;
    // 80 accented letters, each written in the JSON as a six-character escape, give about 500
    // bytes per entry. 2300 entries pass 1 MiB, far more than the two renders here could justify.
    const auto base = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 80);
    // i << 24 places i exactly in the top ten hex digits the name keeps, so all 2300 names differ.
    for (std::uint64_t i = 0; i < 2300; ++i)
        many.set (dragFileName (base, i << 24, ExportFileType::Wav), now - dayMs);
    const auto tooLarge = platform::writeJsonText (many);
    ASSERT_GT (tooLarge.getNumBytesAsUTF8(), (size_t) 1 << 20);

    const struct { const char* what; juce::String text; } cases[] = {
        { "cut short", "{ \"old_dragged.wav\": 17650" },
        { "not an object", "[1, 2]" },
        { "not UTF-8", juce::String::fromUTF8 ("{ \"old_dragged.wav\": 1765") + juce::String::charToString (0xfffd) },
        { "above its limit", tooLarge },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock bytes (c.text.toRawUTF8(), c.text.getNumBytesAsUTF8());
        // These raw bytes are invalid UTF-8; they are added after the text, so the file is not
        // valid UTF-8 and cannot be built from a juce::String.
        if (juce::String (c.what) == "not UTF-8")
            bytes.append ("\xff}", 2);
        ASSERT_TRUE ((tmp / "dragged.json").replaceWithData (bytes.getData(), bytes.getSize()));

        // Copies pile up across cases, so each case checks that exactly one new copy appears.
        const auto keptBefore = damagedCopies();
        const auto before = juce::Time::currentTimeMillis();
        EXPECT_EQ (pruneDragCache (tmp.folder(), 30), 0);
        EXPECT_TRUE (old.exists());
        EXPECT_TRUE (stale.exists());

        // The damaged index is kept whole under a dated name, and said so.
        auto newest = damagedCopies();
        ASSERT_EQ (newest.size(), keptBefore.size() + 1);
        newest.removeValuesIn (keptBefore);
        ASSERT_EQ (newest.size(), 1);
        juce::MemoryBlock keptBytes;
        ASSERT_TRUE (newest[0].loadFileAsData (keptBytes));
        // The kept copy equals the exact bytes written, including any invalid UTF-8.
        EXPECT_EQ (keptBytes, bytes);
        // The log line names both the index path and the copy's path.
        EXPECT_TRUE (logText().contains ("WARNING  Drag cache: " + (tmp / "dragged.json").getFullPathName()
                                         + " could not be read: kept as " + newest[0].getFullPathName()))
            << logText();

        // A new index counts each render as dragged now; the kept copies are no renders.
        bool unreadable = true;
        // The damaged copies are not renders, so the fresh index has exactly the two render
        // entries.
        const auto index = readDraggedIndex (tmp.folder(), &unreadable);
        EXPECT_FALSE (unreadable);
        EXPECT_EQ (index.size(), 2u);
        for (const auto* name : { "old_dragged.wav", "undragged.wav" })
        {
            ASSERT_TRUE (index.contains (name)) << name;
            // The time each render is recorded with is no earlier than the moment before this
            // prune began.
            EXPECT_GE (draggedTimeMs (*index.find (name)).value_or (0), before) << name;
        }

        // The clean-up goes on as usual, and drags are recorded again.
        EXPECT_EQ (pruneDragCache (tmp.folder(), 30), 0);
        // A fresh keeper records a drag into the rebuilt index; an empty string means success. No
        // further copy is made and the entry count stays 2.
        DraggedIndexKeeper keeper;
        EXPECT_EQ (keeper.recordDrag (tmp.folder(), "undragged.wav"), "");
        EXPECT_EQ (damagedCopies().size(), keptBefore.size() + 1);
        EXPECT_EQ (readDraggedIndex (tmp.folder()).size(), 2u);
    }
}

// A keeper caches the index per folder. It reads the file again only when someone else has changed
// it, and readsFromDisk() counts those reads.
TEST_F (PruneDragCache, TheKeptIndexIsReadAgainOnlyWhenAnotherProgramChangedIt)
{
    render ("a.wav", hourMs);
    render ("b.wav", hourMs);

    DraggedIndexKeeper keeper;
    EXPECT_EQ (keeper.prune (tmp.folder(), 30), 0);
    EXPECT_EQ (keeper.readsFromDisk(), 1);
    ASSERT_EQ (keeper.recordDrag (tmp.folder(), "a.wav"), "");
    ASSERT_EQ (keeper.recordDrag (tmp.folder(), "b.wav"), "");
    // Two drags after the first prune: still one read, because the keeper's own writes leave its
    // cache current.
    EXPECT_EQ (keeper.readsFromDisk(), 1) << "its own writes are not read back";

    // Another instance of the program records a drag of its own: it is kept.
    dragged ("c.wav", 0);
    ASSERT_EQ (keeper.recordDrag (tmp.folder(), "a.wav"), "");
    // The external write forces a second read; the keeper's write then holds a, b and the other
    // instance's c.
    EXPECT_EQ (keeper.readsFromDisk(), 2);
    const auto index = readDraggedIndex (tmp.folder());
    EXPECT_EQ (index.size(), 3u);
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        EXPECT_TRUE (index.contains (name)) << name;

    // An index damaged meanwhile is kept aside before the drag is recorded.
    ASSERT_TRUE ((tmp / "dragged.json").replaceWithText ("{ \"a.wav\": "));
    // The damaged file is kept aside (third read). The index is rebuilt from the folder's two
    // renders, a.wav and b.wav, since c.wav has no file.
    ASSERT_EQ (keeper.recordDrag (tmp.folder(), "b.wav"), "");
    EXPECT_EQ (damagedCopies().size(), 1);
    EXPECT_EQ (readDraggedIndex (tmp.folder()).size(), 2u) << "the renders in the folder";

    // Another folder has an index of its own.
    const auto other = tmp / "other";
    ASSERT_EQ (keeper.recordDrag (other, "x.wav"), "");
    // The other folder does not exist yet. Recording there reads it as a separate index (fourth
    // read) and creates it holding only x.wav.
    EXPECT_EQ (keeper.readsFromDisk(), 4);
    const auto otherIndex = readDraggedIndex (other);
    EXPECT_EQ (otherIndex.size(), 1u);
    EXPECT_TRUE (otherIndex.contains ("x.wav"));
}

// Undragged renders go after a day, so a 2-day-old render survives only through its drag record.
// That record, kept in memory after the failed write, must still count.
TEST_F (PruneDragCache, ADragWhoseRecordCouldNotBeWrittenKeepsItsRenderFromTheCleanUp)
{
    // Older than an undragged render is kept; dragged just now, but on a full disk.
    render ("a.wav", 2 * dayMs);
    DraggedIndexKeeper keeper;
    juce::String failure;
    {
        const test::FileSizeLimit full (8);
        failure = keeper.recordDrag (tmp.folder(), "a.wav");
    }
    // A failed write returns this message naming the index path; success returns an empty string.
    EXPECT_EQ (failure, (tmp / "dragged.json").getFullPathName()
                            + " could not be written: the file is larger than the disk or the system lets it be");

    EXPECT_EQ (keeper.prune (tmp.folder(), 30), 0);
    EXPECT_TRUE ((tmp / "a.wav").existsAsFile());
    // The prune's own write, with the limit lifted, puts the drag held in memory into the file.
    EXPECT_TRUE (readDraggedIndex (tmp.folder()).contains ("a.wav")) << "written with the index's next write";
}

// Drags held in memory after failed writes are merged with the index another instance wrote since.
// For a render both dragged, the later time wins.
TEST_F (PruneDragCache, ADragWhoseRecordCouldNotBeWrittenJoinsTheIndexAnotherInstanceWroteMeanwhile)
{
    // Renders older than an undragged one is kept, so only a record of a drag keeps them.
    for (const auto* name : { "mine.wav", "theirs.wav", "both.wav", "next.wav" })
        render (name, 2 * dayMs);

    // This instance's drags meet a full disk: kept in memory, not in the file.
    DraggedIndexKeeper keeper;
    {
        const test::FileSizeLimit full (8);
        ASSERT_NE (keeper.recordDrag (tmp.folder(), "mine.wav"), "");
        ASSERT_NE (keeper.recordDrag (tmp.folder(), "both.wav"), "");
    }
    EXPECT_EQ (readDraggedIndex (tmp.folder()).size(), 0u) << "nothing was written";

    // Another instance of the program writes the index meanwhile, with a drag of its own and a
    // later drag of a render this instance dragged too.
    const auto failedAt = juce::Time::currentTimeMillis();
    // Waits until the clock has moved past failedAt, so the other instance's drag times are
    // strictly later than this instance's failed ones.
    while (juce::Time::currentTimeMillis() <= failedAt)
        std::this_thread::yield();
    DraggedIndexKeeper other;
    ASSERT_EQ (other.recordDrag (tmp.folder(), "theirs.wav"), "");
    ASSERT_EQ (other.recordDrag (tmp.folder(), "both.wav"), "");
    const auto written = readDraggedIndex (tmp.folder());
    ASSERT_NE (written.find ("both.wav"), nullptr);
    const auto theirs = draggedTimeMs (*written.find ("both.wav"));
    ASSERT_TRUE (theirs.has_value());
    // This strictly later time is what the merge must keep for both.wav.
    ASSERT_GT (*theirs, failedAt);

    // This instance's next write holds both instances' drags, each render at its latest drag,
    // and its clean-up deletes none of them.
    const struct { const char* what; std::function<void()> write; } nextWrites[] = {
        { "a drag", [&] { ASSERT_EQ (keeper.recordDrag (tmp.folder(), "next.wav"), ""); } },
        { "a clean-up", [&] { EXPECT_EQ (keeper.prune (tmp.folder(), 30), 0); } },
    };
    // Both kinds of write are checked in turn on the same folder; the second case starts from the
    // state the first left.
    for (const auto& next : nextWrites)
    {
        SCOPED_TRACE (next.what);
        next.write();
        const auto index = readDraggedIndex (tmp.folder());
        for (const auto* name : { "mine.wav", "theirs.wav", "both.wav" })
        {
            EXPECT_TRUE (index.contains (name)) << name;
            EXPECT_TRUE ((tmp / name).existsAsFile()) << name;
        }
        ASSERT_NE (index.find ("both.wav"), nullptr);
        // The earlier in-memory time for both.wav must not overwrite the other instance's later
        // one.
        EXPECT_EQ (draggedTimeMs (*index.find ("both.wav")), theirs) << "the later drag counts";

        // The other instance keeps what this one wrote.
        ASSERT_EQ (other.recordDrag (tmp.folder(), "theirs.wav"), "");
        // The other keeper's next write must read the merged file again and keep this instance's
        // mine.wav and the later both.wav time.
        const auto after = readDraggedIndex (tmp.folder());
        EXPECT_TRUE (after.contains ("mine.wav"));
        ASSERT_NE (after.find ("both.wav"), nullptr);
        EXPECT_EQ (draggedTimeMs (*after.find ("both.wav")), theirs);
    }
}

// Entries whose value is not a valid time keep their files and are written back unchanged. Only
// the entry with a valid time older than 30 days is pruned.
TEST_F (PruneDragCache, EntriesWithoutASaneTimeKeepTheirFiles)
{
    const juce::StringArray damaged { "text.wav", "numeric_text.wav", "negative.wav", "huge.wav", "zero.wav",
                                      "true.wav", "null.wav", "list.wav", "object.wav" };
    for (const auto& name : damaged)
        render (name, 40 * dayMs);
    const auto old = render ("old_dragged.wav", 40 * dayMs);
    const auto index = "{ \"text.wav\": \"yesterday\", \"numeric_text.wav\": \"17650\", \"negative.wav\": -86400000,"
                       " \"huge.wav\": 1e300, \"zero.wav\": 0, \"true.wav\": true, \"null.wav\": null,"
                       " \"list.wav\": [ 1 ], \"object.wav\": { \"t\": 1 },"
                       " \"old_dragged.wav\": " + juce::String (now - 31 * dayMs) + " }";
    ASSERT_TRUE ((tmp / "dragged.json").replaceWithText (index));

    EXPECT_EQ (pruneDragCache (tmp.folder(), 30), 1);
    EXPECT_FALSE (old.exists()) << "a sane time is still pruned";
    const auto after = readDraggedIndex (tmp.folder());
    for (const auto& name : damaged)
    {
        EXPECT_TRUE ((tmp / name).exists()) << name;
        EXPECT_TRUE (after.contains (name)) << name << " keeps its entry";
    }
    // The entry keeps its original JSON value, a string, not something converted.
    EXPECT_EQ (after.find ("text.wav")->asString(), "yesterday");
}

// Only numbers from 1 ms up to, but not including, 253402300800000 ms are times. A fraction is
// dropped; zero, negatives, infinities, NaN, numeric strings, booleans, null, arrays and objects
// are not times.
TEST (DraggedIndex, OnlyAFiniteNumberBetween1970AndTheYear10000IsATime)
{
    struct Case { platform::JsonValue when; std::optional<juce::int64> ms; };
    const Case cases[] = {
        { (juce::int64) 1767323046000LL, 1767323046000LL },
        { 1767323046000.7, 1767323046000LL },
        { 1, 1 },
        { 253402300799999.0, 253402300799999LL },
        { 253402300800000.0, std::nullopt },
        { 1e300, std::nullopt },
        { -1e300, std::nullopt },
        { std::numeric_limits<double>::infinity(), std::nullopt },
        { std::numeric_limits<double>::quiet_NaN(), std::nullopt },
        { 0, std::nullopt },
        { -86400000, std::nullopt },
        { "1767323046000", std::nullopt },
        { "yesterday", std::nullopt },
        { true, std::nullopt },
        { platform::JsonValue(), std::nullopt },
        { platform::JsonArray { 1 }, std::nullopt },
        { platform::JsonObject { { "t", 1 } }, std::nullopt },
    };
    // The JSON text of each value is streamed into the message so that a failure shows which case
    // broke.
    for (const auto& c : cases)
        EXPECT_EQ (draggedTimeMs (c.when), c.ms) << platform::writeJsonText (c.when, true);
}

// Each name must match its entry after the index is written and read back. A render aged 48 hours
// but dragged an hour ago survives only if it does.
TEST_F (PruneDragCache, NamesBeyondAsciiKeepTheirEntries)
{
    // Names taken from the source's name; a character beyond U+FFFF is written as a pair of
    // escapes, which must read back as the one character to find the file's entry again.
    for (const auto* source : { "caf\xc3\xa9 beat", "fire \xf0\x9f\x94\xa5 loop", "clef \xf0\x9d\x84\x9e",
                                "\xf0\x9f\x94\xa5\xf0\x9f\x8e\xb5\xf0\x9f\x94\xa5" })
    {
        const auto name = dragFileName (juce::String::fromUTF8 (source), 0x123456789abcdef0ULL, ExportFileType::Wav);
        const auto file = render (name, 48 * hourMs);  // rendered two days ago, dragged an hour ago
        dragged (name, hourMs);

        // Earlier loop files stay and are still recently dragged, so each pass expects 0
        // deletions.
        EXPECT_EQ (pruneDragCache (tmp.folder(), 30), 0) << source;
        EXPECT_TRUE (file.exists()) << source;
        EXPECT_TRUE (readDraggedIndex (tmp.folder()).contains (name)) << source;
    }
}

// The index size limit scales with the renders in the folder. A large index backed by that many
// files must still read, while the same file in an empty folder is refused.
TEST_F (PruneDragCache, AnIndexOfManyRendersStaysReadable)
{
    // Long names of accented letters, each written as a six-character escape: about 2,300 such
    // renders kept for ever make an index above a megabyte.
    const auto base = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 80);
    auto index = readDraggedIndex (tmp.folder());
    juce::StringArray names;
    for (std::uint64_t i = 0; i < 2300; ++i)
    {
        names.add (dragFileName (base, i << 24, ExportFileType::Wav));
        render (names[(int) i], 48 * hourMs);
        // Every entry is dragged a day ago, but the files are 48 hours old and would go if the
        // entries were lost.
        index.set (names[(int) i], now - dayMs);
    }
    ASSERT_TRUE (writeDraggedIndex (tmp.folder(), index));
    ASSERT_GT ((tmp / "dragged.json").getSize(), (juce::int64) 1 << 20);

    bool unreadable = true;
    EXPECT_EQ ((int) readDraggedIndex (tmp.folder(), &unreadable).size(), names.size());
    EXPECT_FALSE (unreadable);

    // The clean-up still runs and keeps every dragged render; a further drag is still recorded.
    render ("undragged.wav", 25 * hourMs);
    // Zero keep days protects all 2300 dragged renders; only the undragged 25-hour file goes.
    EXPECT_EQ (pruneDragCache (tmp.folder(), 0), 1);
    dragged ("last.wav", 0);
    const auto after = readDraggedIndex (tmp.folder(), &unreadable);
    EXPECT_FALSE (unreadable);
    // last.wav has no file but is counted, because no prune has run since it was recorded.
    EXPECT_EQ ((int) after.size(), names.size() + 1);
    for (const auto& name : names)
        ASSERT_TRUE ((tmp / name).exists()) << name;

    // An index far larger than its folder's renders could make is still refused.
    const auto lonely = tmp / "lonely";
    ASSERT_TRUE (lonely.createDirectory());
    // The same file copied into a folder with no renders exceeds the limit that folder allows.
    ASSERT_TRUE ((tmp / "dragged.json").copyFileTo (lonely.getChildFile ("dragged.json")));
    readDraggedIndex (lonely, &unreadable);
    EXPECT_TRUE (unreadable);
}

TEST_F (PruneDragCache, AMissingFolderIsNothingToDo)
{
    // Pruning a folder that does not exist deletes nothing and does not create it.
    EXPECT_EQ (pruneDragCache (tmp / "missing", 30), 0);
    EXPECT_FALSE ((tmp / "missing").exists());
}
} // namespace
} // namespace qv
