// The controller without devices: construction, settings, folders, the session lock, the
// timer's action ring and listeners, and the start without any audio device.

#include "support/StdRegex.h"  // first: see there

#include "app/ControllerFixture.h"

#include "app/FrameTicks.h"
#include "engine/ParamTable.h"
#include "platform/Clock.h"
#include "support/AlsaConfiguration.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"
#include "support/SystemCallFaults.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace qv
{
namespace
{
using test::CountingListener;

// Adds nothing to ControllerFixture. The tests below use its settings, log and home helpers
// directly.
class AppControllerTest : public test::ControllerFixture
{
};

//==============================================================================
TEST_F (AppControllerTest, AFreshControllerStartsFromTheDocumentedValues)
{
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;

    EXPECT_EQ (c.mode, AppMode::Auto);
    EXPECT_FALSE (c.dualDeck);
    EXPECT_EQ (c.deckBMode, 0);
    EXPECT_EQ (c.bpm, 90.0);
    EXPECT_EQ (c.gridOffset, 0.0);
    EXPECT_EQ (c.seed, 0x5EED1234u);
    EXPECT_EQ (c.randomDimensions, 0x7FFFu);
    EXPECT_EQ (c.autoSeed, 0xC0FFEE11u);
    EXPECT_TRUE (c.autoPlayOnLoad);
    EXPECT_EQ (c.recordLook (0), (RecordLook { 0, 0 }));
    EXPECT_EQ (c.recordLook (1), (RecordLook { 0, 0 }));
    EXPECT_EQ (c.statusKind, StatusKind::Empty);
    EXPECT_EQ (c.statusText, "Drop an audio file (WAV, AIFF, FLAC, MP3) or press LOAD AUDIO");
    // Each parameter must equal its table default; idText names the one that differs.
    for (int i = 0; i < paramCount; ++i)
        EXPECT_EQ (c.parameters().get ((ParamId) i), paramTable()[i].defaultValue) << paramTable()[i].idText;

    // The views' accessors before anything happened.
    EXPECT_EQ (c.deckTempo (0), -1.0);
    // -1.0 is what the tempo and grid-offset accessors return for a deck that has no source yet.
    EXPECT_EQ (c.deckGridOffset (1), -1.0);
    EXPECT_EQ (c.deckSource (0), nullptr);
    EXPECT_EQ (c.deckSlot (1).state, DeckLoadState::Empty);
    EXPECT_EQ (c.lastTake(), nullptr);
    EXPECT_EQ (c.recordingTake(), nullptr);
    EXPECT_EQ (c.dragProgress(), 0.0f);
    EXPECT_EQ (c.midiActivityCount(), 0);
    EXPECT_FALSE (c.previousSessionUnclean);
    // The timer runs from construction at tickIntervalMs. Tests that drive ticks by hand stop it
    // first.
    EXPECT_TRUE (c.isTimerRunning());
    EXPECT_EQ (c.getTimerInterval(), AppController::tickIntervalMs);
    EXPECT_EQ (c.presetsFolder, AppController::appDataFolder().getChildFile ("Presets"));

    // The action ring's lock, entries and indices each start a cache line of their own.
    const auto offset = [&] (const void* p) { return (std::uintptr_t) p - (std::uintptr_t) &c; };
    // The offsets are measured from the controller's own address. They show cache-line starts only
    // if the object itself sits on a 64-byte boundary, so that is checked first.
    EXPECT_EQ ((std::uintptr_t) &c % 64, 0u);
    EXPECT_EQ (offset (&c.actionLock) % 64, 0u);
    EXPECT_EQ (offset (&c.actionRing[0]) % 64, 0u);
    EXPECT_EQ (offset (&c.actionWriteIndex) % 64, 0u);
    EXPECT_EQ (offset (&c.actionReadIndex) % 64, 0u);
}

TEST_F (AppControllerTest, TheSettingsAreReadAndNormalised)
{
    struct Case
    {
        const char* key;
        juce::String value;
        juce::Point<int> lookB;
        float scale;
        bool autoPlay;
    };
    // Each row sets one key and gives the look for deck B, the UI scale and auto-play that result.
    // A single number sets x only; fields past the second are ignored; a field that is not a
    // number becomes 0. The scale is held within 0.75..1.5, and nan falls back to 1.0.
    const Case cases[] = {
        { "recordLookB", "5", { 5, 0 }, 1.0f, true },
        { "recordLookB", "3,4,9", { 3, 4 }, 1.0f, true },
        { "recordLookB", "", { 0, 0 }, 1.0f, true },
        { "recordLookB", "x,7", { 0, 7 }, 1.0f, true },
        { "uiScale", "2.0", { 0, 0 }, 1.5f, true },
        { "uiScale", "0.5", { 0, 0 }, 0.75f, true },
        { "uiScale", "1.25", { 0, 0 }, 1.25f, true },
        { "uiScale", "nan", { 0, 0 }, 1.0f, true },
        { "autoPlayOnLoad", "0", { 0, 0 }, 1.0f, false },
    };

    for (const auto& k : cases)
    {
        // The settings file is rewritten for every case, so each controller sees only this row's
        // key beside the defaults.
        writeSettings ({ { k.key, k.value } });
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        // Not persistent, so this controller writes nothing back that the next case could read.
        c.persistent = false;
        EXPECT_EQ (c.recordLooks[1], k.lookB) << k.key << " = " << k.value;
        EXPECT_EQ (c.uiScale(), k.scale) << k.key << " = " << k.value;
        EXPECT_EQ (c.autoPlayOnLoad, k.autoPlay) << k.key << " = " << k.value;
    }

    writeSettings ({ { "recordLookA", "6,2" } });
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        EXPECT_EQ (c.recordLook (0), (RecordLook { 6, 2 }));
    }

    // A file that is not XML: every key takes its default.
    ASSERT_TRUE (AppController::settingsFile().replaceWithText ("recordLookA=5,5\nuiScale=1.4\n"));
    // The text holds keys that look like values, yet none is taken, because the file does not
    // parse.
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    EXPECT_EQ (c.recordLooks[0], juce::Point<int> (0, 0));
    EXPECT_EQ (c.uiScale(), 1.0f);
    EXPECT_TRUE (c.autoPlayOnLoad);
}

TEST_F (AppControllerTest, FoldersFollowTheXdgVariables)
{
    const auto homeDir = home.folder();
    struct Case
    {
        const char* config;   // nullptr: unset
        const char* data;
        juce::File appData, dragCache;
    };
    // Absolute XDG paths are used as given. An unset, empty or relative variable falls back to
    // .config and .local/share under the home folder, the fallback the XDG base directory rules
    // set for those cases.
    const Case cases[] = {
        { "/x/conf", "/y/data", juce::File ("/x/conf/orvek/Tornadisk"), juce::File ("/y/data/orvek/Tornadisk/DragCache") },
        { nullptr, nullptr, homeDir.getChildFile (".config/orvek/Tornadisk"),
          homeDir.getChildFile (".local/share/orvek/Tornadisk/DragCache") },
        { "", "", homeDir.getChildFile (".config/orvek/Tornadisk"),
          homeDir.getChildFile (".local/share/orvek/Tornadisk/DragCache") },
        { "relative/conf", "data", homeDir.getChildFile (".config/orvek/Tornadisk"),
          homeDir.getChildFile (".local/share/orvek/Tornadisk/DragCache") },
    };

    for (const auto& k : cases)
    {
        // The environment changes between cases, and each case expects its own folders. This shows
        // the folders are worked out again on every call rather than kept from the first.
        if (k.config != nullptr) ::setenv ("XDG_CONFIG_HOME", k.config, 1); else ::unsetenv ("XDG_CONFIG_HOME");
        if (k.data != nullptr) ::setenv ("XDG_DATA_HOME", k.data, 1); else ::unsetenv ("XDG_DATA_HOME");
        EXPECT_EQ (AppController::appDataFolder(), k.appData) << (k.config != nullptr ? k.config : "(unset)");
        EXPECT_EQ (AppController::defaultDragCacheFolder(), k.dragCache) << (k.data != nullptr ? k.data : "(unset)");
        // The settings file and the log both sit in the app data folder, so they move with
        // XDG_CONFIG_HOME.
        EXPECT_EQ (AppController::settingsFile(), k.appData.getChildFile ("Tornadisk.settings"));
        EXPECT_EQ (logFile(), k.appData.getChildFile ("Logs/Tornadisk.log"));
    }

    // The documents folder follows the user documents directory, and the XDG cases above leave it
    // alone.
    EXPECT_EQ (AppController::documentsFolder(),
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("orvek/Tornadisk"));
}

TEST_F (AppControllerTest, RecordLooksAreStoredAndWrittenOnlyWhenPersistent)
{
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        // An index of 3 lands on deck B, as 1 does; deck A's look stays at its default.
        c.setRecordLook (3, juce::Point<int> (2, 5));
        EXPECT_EQ (c.recordLooks[1], juce::Point<int> (2, 5));
        EXPECT_EQ (c.recordLooks[0], juce::Point<int> (0, 0));
        // A persistent controller writes the look at once, as "x,y" under the deck's key.
        EXPECT_EQ (readSettings()->getValue ("recordLookB"), "2,5");

        c.setRecordLook (0, RecordLook { 4, 1 });
        EXPECT_EQ (c.recordLook (0), (RecordLook { 4, 1 }));
        EXPECT_EQ (readSettings()->getValue ("recordLookA"), "4,1");
    }

    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    // A fresh controller reads back the look written by the one before.
    EXPECT_EQ (c.recordLook (1), (RecordLook { 2, 5 }));
    c.persistent = false;
    // Not persistent: the look changes in memory, while the file keeps the earlier "2,5".
    c.setRecordLook (1, juce::Point<int> (6, 6));
    EXPECT_EQ (c.recordLooks[1], juce::Point<int> (6, 6));
    EXPECT_EQ (readSettings()->getValue ("recordLookB"), "2,5");
}

TEST_F (AppControllerTest, SaveSettingsWritesAutoPlayButNoDeviceThatWasNeverChosen)
{
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        c.autoPlayOnLoad = false;
        // startDevices never ran, so no device was ever chosen and audioDevice is left out rather
        // than saved empty.
        c.saveSettings();
        EXPECT_FALSE (readSettings()->getBoolValue ("autoPlayOnLoad", true));
        EXPECT_FALSE (readSettings()->containsKey ("audioDevice"));
    }

    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    EXPECT_FALSE (c.autoPlayOnLoad);
}

//==============================================================================
// Devices and the session lock, with no audio device at all.

TEST (AppControllerRules, FirstStartBufferSizesAndDeviceTypes)
{
    // Each row gives the offered sizes, the device's current size and the size a first start
    // picks. For example, 64..512 offered with 512 current gives 192, and an empty list keeps the
    // current 256.
    struct { juce::Array<int> offered; int current, chosen; } sizes[] = {
        { { 64, 96, 192, 256, 512 }, 512, 192 },
        { { 64, 512 }, 480, 480 },
        { { 256 }, 1024, 256 },
        { { 128, 256 }, 64, 128 },
        { {}, 256, 256 },
    };
    for (const auto& k : sizes)
        EXPECT_EQ (firstStartBufferSize (k.offered, k.current), k.chosen) << k.current;

    // The result is the index of a low-latency type in the list, or -1 when there is none: ALSA
    // and JACK give -1, and the low-latency Windows type sits at index 2.
    EXPECT_EQ (lowLatencyDeviceType ({ "ALSA", "JACK" }), -1);
    EXPECT_EQ (lowLatencyDeviceType ({ "DirectSound", "Windows Audio", "Windows Audio (Low Latency Mode)" }), 2);

    // A first start tries the low-latency type first (JACK, which lists outputs only while a
    // server runs), then each type's default output and its others, every output once.
    using Order = std::vector<AudioOutputChoice>;
    // Row one: JACK is the low-latency type and goes first, then ALSA's default at index 1, then
    // its others in list order. A JACK with no outputs is skipped. A default index of 5 is out of
    // range, so ALSA falls back to list order. Types with no outputs, or no types at all, give an
    // empty order.
    struct { std::vector<OfferedOutputs> offered; Order tried; } firsts[] = {
        { { { "ALSA", { "PulseAudio Sound Server", "HDA Intel", "USB" }, 1 }, { "JACK", { "system" }, 0 } },
          { { "JACK", "system" }, { "ALSA", "HDA Intel" }, { "ALSA", "PulseAudio Sound Server" }, { "ALSA", "USB" } } },
        { { { "ALSA", { "PulseAudio Sound Server", "Null output" }, 0 }, { "JACK", {}, 0 } },  // no server
          { { "ALSA", "PulseAudio Sound Server" }, { "ALSA", "Null output" } } },
        { { { "ALSA", { "a", "b" }, 5 }, { "JACK", { "system", "other" }, 0 } },  // a default out of range
          { { "JACK", "system" }, { "JACK", "other" }, { "ALSA", "a" }, { "ALSA", "b" } } },
        { { { "DirectSound", { "Speakers" }, 0 }, { "Windows Audio (Low Latency Mode)", { "Speakers" }, 0 } },
          { { "Windows Audio (Low Latency Mode)", "Speakers" }, { "DirectSound", "Speakers" } } },
        { { { "ALSA", {}, 0 }, { "JACK", {}, 0 } }, {} },
        { {}, {} },
    };
    for (const auto& k : firsts)
    {
        const auto tried = firstStartOutputs (k.offered);
        // The choices are printed as "type / output" so that a failing comparison shows the whole
        // order.
        juce::StringArray shown;
        for (const auto& choice : tried)
            shown.add (choice.typeName + " / " + choice.outputName);
        EXPECT_EQ (tried, k.tried) << shown.joinIntoString (", ");
    }

    // The rate is printed with no ".0" when it is whole: 48000.0 gives "48000" and 22050.5 stays
    // "22050.5".
    EXPECT_EQ (audioDeviceLogLine ("JACK", "system", 48000.0, 256), "Audio device: JACK / system @ 48000 Hz, 256 samples");
    EXPECT_EQ (audioDeviceLogLine ("ALSA", "hw:0", 44100.0, 512), "Audio device: ALSA / hw:0 @ 44100 Hz, 512 samples");
    EXPECT_EQ (audioDeviceLogLine ("ALSA", "x", 22050.5, 64), "Audio device: ALSA / x @ 22050.5 Hz, 64 samples");

    // The failure names type and output when both are saved. audioDeviceName wins over
    // audioOutputDeviceName, so hw:1 is named and not hw:0. Either part alone is named by itself,
    // and with neither a generic sentence is used.
    struct { const char* state; const char* failure; } saved[] = {
        { "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"\"/>",
          "JACK / system could not be opened" },
        { "<DEVICESETUP deviceType=\"ALSA\" audioDeviceName=\"hw:1\" audioOutputDeviceName=\"hw:0\"/>",
          "ALSA / hw:1 could not be opened" },
        { "<DEVICESETUP deviceType=\"JACK\"/>", "JACK could not be opened" },
        { "<DEVICESETUP audioOutputDeviceName=\"USB Audio\"/>", "USB Audio could not be opened" },
        { "<DEVICESETUP/>", "The saved audio device could not be opened" },
    };
    for (const auto& k : saved)
        EXPECT_EQ (savedDeviceFailure (*juce::parseXML (k.state)), k.failure) << k.state;
    // The framework's reason follows, up to its first line break.
    EXPECT_EQ (savedDeviceFailure (*juce::parseXML ("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"USB interface\"/>"),
                                   "No such device: USB interface"),
               "ALSA / USB interface could not be opened: No such device: USB interface");
    // The framework's reason is cut at its first line break, so only "Can't open the audio
    // device!" follows the colon.
    EXPECT_EQ (savedDeviceFailure (*juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>"),
                                   "Can't open the audio device!\n\nThis may be because"),
               "JACK / system could not be opened: Can't open the audio device!");

    // The type and the name are joined by " / " when both are given. An empty name leaves the type
    // alone, and with both empty a generic sentence is used.
    struct { const char* type; const char* name; const char* text; } stopped[] = {
        { "JACK", "system", "JACK / system stopped" },
        { "ALSA", "", "ALSA stopped" },
        { "", "", "The audio device stopped" },
    };
    for (const auto& k : stopped)
        EXPECT_EQ (stoppedDeviceText (k.type, k.name), k.text) << k.type << " " << k.name;
    // The button that opens the audio settings is AUDIO: the status names it.
    EXPECT_EQ (noAudioOutputText ("JACK / system stopped"), "No audio output: JACK / system stopped\nOpen AUDIO to choose a device.");

    EXPECT_EQ (parseRecordLook ("1,2"), juce::Point<int> (1, 2));
    // Infinity gives 1.0, not the upper limit of 1.5; it is handled like the nan case above.
    EXPECT_EQ (clampUiScale (std::numeric_limits<double>::infinity()), 1.0f);
}

TEST (AppControllerRules, EachOfSeveralRestoreOffersSaysWhichSessionItIsAbout)
{
    // The saved time is built in local time, so the time in the note matches whatever zone the
    // test runs in.
    const juce::Time saved (2026, 11, 16, 13, 45, 10, 0, true);  // local time
    struct Case
    {
        int number, count;
        std::optional<juce::String> deckA;
        bool elsewhere;
        const char* note;
    };
    // A deck A name is shown as given, an empty one as "no audio", and none at all as a file that
    // cannot be read. A session restored elsewhere gets a second line.
    const Case cases[] = {
        { 1, 2, juce::String ("first.wav"), false, "Session 1 of 2: first.wav on deck A, last saved 16 Dec 2026 13:45." },
        { 2, 2, juce::String(), false, "Session 2 of 2: no audio on deck A, last saved 16 Dec 2026 13:45." },
        { 3, 12, std::nullopt, true, "Session 3 of 12: a file that cannot be read, last saved 16 Dec 2026 13:45.\nRestore opens it in a window of its own." },
    };
    for (const auto& k : cases)
        EXPECT_EQ (sessionOfferNote (k.number, k.count, k.deckA, saved, k.elsewhere), k.note);
}

TEST_F (AppControllerTest, TheSessionLockHoldsTheStartTimeAndGoesAtACleanEnd)
{
    // TZ is set to UTC while the lock is written and checked. The old value is put back
    // afterwards, and tzset makes each change take effect.
    const char* oldTz = std::getenv ("TZ");
    const std::string savedTz = oldTz != nullptr ? oldTz : "";
    ::setenv ("TZ", "UTC", 1);
    ::tzset();

    const auto lock = AppController::sessionLockFile();
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        c.startDevices();
        EXPECT_FALSE (c.previousSessionUnclean);
        const auto text = lock.loadFileAsString().toStdString();
        // The lock holds the start time in ISO 8601, with milliseconds and a trailing Z.
        EXPECT_TRUE (std::regex_match (text, std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << text;
        // Counting every file in the folder catches any file written aside and left there, not
        // only the lock.
        EXPECT_EQ (lock.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 1)
            << "no temporary file is left beside the lock";
    }
    EXPECT_FALSE (lock.exists());

    if (oldTz != nullptr) ::setenv ("TZ", savedTz.c_str(), 1); else ::unsetenv ("TZ");
    ::tzset();

    // An existing lock: the previous session crashed.
    ASSERT_TRUE (lock.replaceWithText ("old"));
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        c.startDevices();
        EXPECT_TRUE (c.previousSessionUnclean);
        EXPECT_NE (lock.loadFileAsString(), "old");
        EXPECT_TRUE (logText().contains ("WARNING  The previous session did not shut down cleanly\r\n"));
    }
    EXPECT_FALSE (lock.exists());

    // A lock that is a folder is not a crashed session.
    ASSERT_TRUE (lock.createDirectory());
    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        c.startDevices();
        EXPECT_FALSE (c.previousSessionUnclean);
    }
}

TEST_F (AppControllerTest, ACrashedSessionIsOfferedAsItStandsUntilItsOfferIsAnswered)
{
    // The restore offer is about the crashed session's own autosave, never about what this
    // session autosaves meanwhile (its own file); an offer left unanswered (a quit or a crash
    // with it open) leaves that session for the next start's offer.
    const auto lock = AppController::sessionLockFile();
    const auto autosave = AppController::autosaveFile();
    struct Case
    {
        const char* what;
        bool lock, persistent;
        const char* autosaveBefore;  // nullptr: none
        bool offered;
        const char* ownAutosave;     // this session's, by name
    };
    // A crash with an autosave is offered, and this session moves to slot 2 because slot 1 is kept
    // for the offer. With no autosave there is nothing to offer, so the slot is reused. A clean
    // end leaves no lock. A controller that is not persistent offers nothing and reports no
    // unclean session.
    const Case cases[] = {
        { "a crash",                                      true,  true,  "crashed", true,  "autosave-2.tornadisk" },
        { "a crash with no autosave",                     true,  true,  nullptr,   false, "autosave.tornadisk" },
        { "a clean end",                                  false, true,  "ended",   false, "autosave.tornadisk" },
        { "a crash, in a controller that writes nothing", true,  false, "crashed", false, "autosave.tornadisk" },
    };

    ASSERT_TRUE (autosave.getParentDirectory().createDirectory());
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        lock.deleteFile();
        autosave.deleteFile();
        if (k.lock)
            ASSERT_TRUE (lock.replaceWithText ("2020-01-01T00:00:00.000Z"));
        if (k.autosaveBefore != nullptr)
            ASSERT_TRUE (autosave.replaceWithText (k.autosaveBefore));

        auto c = std::make_unique<AppController>();
        c->persistent = k.persistent;
        c->startDevices();
        EXPECT_EQ (c->offeredSession(), k.offered ? std::optional<juce::File> (autosave) : std::nullopt);
        // The last session counts as unclean only where a lock was found and this controller is
        // persistent.
        EXPECT_EQ (c->previousSessionUnclean, k.lock && k.persistent);
        EXPECT_EQ (c->sessionAutosaveFile().getFileName(), k.ownAutosave);

        // However this session ends, with the offer unanswered, the crashed session stays as it
        // was, and the next start offers it again.
        c.reset();
        if (k.autosaveBefore != nullptr)
            EXPECT_EQ (autosave.loadFileAsString(), k.autosaveBefore);
        // The lock survives this session's end in two cases: when it was offered, so the next
        // start can offer it again, and when this controller never touched files.
        EXPECT_EQ (lock.existsAsFile(), k.offered || ! k.persistent);
        if (k.offered)
        {
            auto next = std::make_unique<AppController>();
            next->startDevices();
            EXPECT_EQ (next->offeredSession(), std::optional<juce::File> (autosave));
        }
    }
}

TEST_F (AppControllerTest, AnsweredOffersLetTheirSessionsGoAndTheNextCrashedOneIsOfferedNext)
{
    // Two sessions crashed: the first is discarded, the second cannot be restored (it is not a
    // project) and stays for the next start; a session at work is never offered.
    const auto appData = AppController::appDataFolder();
    const auto autosaveOf = [&] (int slot) { return sessionAutosaveIn (appData, slot); };
    const auto lockOf = [&] (int slot) { return sessionLockIn (appData, slot); };
    ASSERT_TRUE (autosaveOf (1).getParentDirectory().createDirectory());
    // Slots 1 and 3 have locks that nobody holds, next to autosaves that are not projects. Slot
    // 2's lock is held by a live claim, the way a running instance holds it.
    for (const int slot : { 1, 3 })
    {
        ASSERT_TRUE (lockOf (slot).replaceWithText ("2020-01-01T00:00:00.000Z"));
        ASSERT_TRUE (autosaveOf (slot).replaceWithText ("not a project"));
    }
    auto atWork = platform::createLockFile (lockOf (2), "at work");
    ASSERT_EQ (atWork.state, platform::LockFileClaim::State::taken);
    ASSERT_TRUE (autosaveOf (2).replaceWithText ("at work"));

    auto c = std::make_unique<AppController>();
    c->startDevices();
    // This session takes slot 4, the first free one: 1 and 3 are kept for their offers and 2 is at
    // work.
    EXPECT_EQ (c->sessionAutosaveFile(), autosaveOf (4));
    EXPECT_EQ (c->offeredSession(), std::optional<juce::File> (autosaveOf (1)));
    // Discarding deletes both the autosave and the lock of the offered slot, and the offer moves
    // on to slot 3.
    c->discardOfferedSession();
    EXPECT_FALSE (autosaveOf (1).exists());
    EXPECT_FALSE (lockOf (1).exists());

    EXPECT_EQ (c->offeredSession(), std::optional<juce::File> (autosaveOf (3)));
    // A failed restore drops the offer and reports an error. The unreadable autosave stays on
    // disk, and nothing is written into this session's slot 4.
    EXPECT_EQ (c->restoreOfferedSession(), SessionRestore::failed);
    EXPECT_EQ (c->offeredSession(), std::nullopt);
    EXPECT_EQ (c->statusKind, StatusKind::Error);
    EXPECT_EQ (autosaveOf (3).loadFileAsString(), "not a project");
    EXPECT_FALSE (autosaveOf (4).exists());
    c.reset();

    auto next = std::make_unique<AppController>();
    next->startDevices();
    // The next start offers slot 3 again and takes slot 1, freed by the discard. Slot 2 stays as
    // it was.
    EXPECT_EQ (next->offeredSession(), std::optional<juce::File> (autosaveOf (3)));
    EXPECT_EQ (next->sessionAutosaveFile(), autosaveOf (1));
    EXPECT_EQ (autosaveOf (2).loadFileAsString(), "at work");
    EXPECT_EQ (lockOf (2).loadFileAsString(), "at work");
}

TEST_F (AppControllerTest, RestoringSeveralSessionsKeepsEveryOneAndNoAnswerReplacesAnEarlierOne)
{
    // Three crashed sessions, told apart by their tempo. The first restored becomes this window's
    // and goes on in its own slot; a later one is handed to an instance of its own, here a stand-in
    // that holds its lock as a started program would (a descriptor of the same open file); one
    // whose hand-over fails stays held and is offered again at the next start.
    const auto appData = AppController::appDataFolder();
    const auto autosaveOf = [&] (int slot) { return sessionAutosaveIn (appData, slot); };
    const auto lockOf = [&] (int slot) { return sessionLockIn (appData, slot); };
    // takeStandingLockFile reports held while some open descriptor still holds the slot's lock.
    const auto stateOf = [&] (int slot) { return platform::takeStandingLockFile (lockOf (slot)).state; };
    ASSERT_TRUE (autosaveOf (1).getParentDirectory().createDirectory());
    // Each slot gets a project whose tempo is 100 plus the slot number (101, 102, 103) and a deck
    // A file named after it, so each slot can be told apart.
    for (const int slot : { 1, 2, 3 })
    {
        ProjectDocument d;
        d.bpm = 100.0 + slot;
        d.sources[0].path = "/music/take " + juce::String (slot) + ".wav";
        juce::String error;
        ASSERT_TRUE (writeProject (autosaveOf (slot), d, error)) << error;
        ASSERT_TRUE (lockOf (slot).replaceWithText ("2020-01-01T00:00:00.000Z"));
    }

    auto c = std::make_unique<AppController>();
    std::vector<int> handedSlots;
    std::vector<int> heldByNewInstances;
    juce::String handOverFailure = "the display is gone";
    // The hand-over is replaced. It records each slot it is asked for and returns handOverFailure
    // while that is not empty. Otherwise it keeps a dup of the lock's descriptor, so the lock
    // stays held after this controller lets it go, as a started program would keep it.
    c->openSessionInNewInstance = [&] (int slot, const platform::HeldLockFile& lock)
    {
        handedSlots.push_back (slot);
        if (handOverFailure.isNotEmpty())
            return handOverFailure;
        heldByNewInstances.push_back (::dup (lock.descriptor()));
        return juce::String();
    };
    c->startDevices();
    ASSERT_EQ (c->sessionAutosaveFile(), autosaveOf (4));
    EXPECT_TRUE (c->offeredSessionNote().startsWith ("Session 1 of 3: take 1.wav on deck A, last saved ")) << c->offeredSessionNote();
    EXPECT_FALSE (c->offeredSessionNote().contains ("window of its own"));

    // The first: this window's session, in the first's slot; the lock this session started with goes.
    ASSERT_EQ (c->restoreOfferedSession(), SessionRestore::here) << c->statusText;
    EXPECT_DOUBLE_EQ (c->bpm, 101.0);
    EXPECT_EQ (c->sessionAutosaveFile(), autosaveOf (1));
    EXPECT_EQ (stateOf (1), platform::LockFileClaim::State::held);
    EXPECT_FALSE (lockOf (4).exists());
    EXPECT_TRUE (handedSlots.empty());

    // The second cannot be handed over: it stays as it is, held, and this window's session too.
    EXPECT_TRUE (c->offeredSessionNote().startsWith ("Session 2 of 3: take 2.wav on deck A, last saved ")) << c->offeredSessionNote();
    EXPECT_TRUE (c->offeredSessionNote().endsWith ("\nRestore opens it in a window of its own."));
    EXPECT_EQ (c->restoreOfferedSession(), SessionRestore::failed);
    EXPECT_EQ (c->statusKind, StatusKind::Error);
    EXPECT_EQ (c->statusText, "Could not open the session in a new window: the display is gone");
    EXPECT_TRUE (logText().contains ("The session " + autosaveOf (2).getFullPathName() + " could not be restored in a window of its own: the display is gone"));
    // A failed hand-over leaves slot 2's lock held by this controller, so no other start can take
    // it.
    EXPECT_EQ (stateOf (2), platform::LockFileClaim::State::held);

    // The third opens in an instance of its own, which holds its lock from here on.
    handOverFailure = {};
    ASSERT_EQ (c->restoreOfferedSession(), SessionRestore::inNewInstance);
    // Both hand-overs, the failed one for slot 2 and the successful one for slot 3, were asked for
    // in offer order.
    EXPECT_EQ (handedSlots, (std::vector<int> { 2, 3 }));
    EXPECT_EQ (c->offeredSession(), std::nullopt);
    EXPECT_DOUBLE_EQ (c->bpm, 101.0) << "this window keeps the session restored first";
    EXPECT_EQ (c->sessionAutosaveFile(), autosaveOf (1));
    // Each autosave still holds its own tempo, so no restore wrote over another session's file.
    for (const int slot : { 1, 2, 3 })
        EXPECT_DOUBLE_EQ (bpmIn (autosaveOf (slot)), 100.0 + slot) << slot;

    // A clean end: this window's session (the first) ends; the second, unrestored, stays for the
    // next start; the third is at work in its own instance.
    c.reset();
    EXPECT_FALSE (lockOf (1).exists());
    // Slot 3 stays held after this controller ends, through the dup kept by the hand-over.
    EXPECT_EQ (stateOf (3), platform::LockFileClaim::State::held);
    {
        auto next = std::make_unique<AppController>();
        next->startDevices();
        EXPECT_EQ (next->offeredSession(), std::optional<juce::File> (autosaveOf (2)));
        // With a single offer the note is empty.
        EXPECT_EQ (next->offeredSessionNote(), juce::String()) << "one offer: its text as it always was";
    }
    // Closing the kept descriptors ends slot 3's holder without removing its lock file, which is
    // how a crashed instance leaves it.
    for (const int fd : heldByNewInstances)
        ::close (fd);
    auto afterIt = std::make_unique<AppController>();
    afterIt->startDevices();
    EXPECT_EQ (afterIt->offeredSession(), std::optional<juce::File> (autosaveOf (2)));
    afterIt->discardOfferedSession();
    // Slot 2 is offered first. Once it is discarded, slot 3 follows, now an unheld lock and so a
    // crash.
    EXPECT_EQ (afterIt->offeredSession(), std::optional<juce::File> (autosaveOf (3))) << "its instance ended uncleanly";
}

TEST_F (AppControllerTest, ASessionHandedOverIsRestoredWithoutAnOfferAndAnythingElseHandedIsRefused)
{
    const auto appData = AppController::appDataFolder();
    ASSERT_TRUE (appData.getChildFile ("Autosave").createDirectory());
    ProjectDocument d;
    d.bpm = 133.0;
    juce::String error;
    ASSERT_TRUE (writeProject (sessionAutosaveIn (appData, 5), d, error)) << error;
    auto made = platform::createLockFile (sessionLockIn (appData, 5), "2020-01-01T00:00:00.000Z");
    ASSERT_EQ (made.state, platform::LockFileClaim::State::taken);

    // The instance that hands it over lets go of its own descriptor once this one runs.
    const int handed = ::dup (made.lock.descriptor());
    made.lock.letGo();
    auto c = std::make_unique<AppController>();
    c->startDevices();
    // startDevices sees slot 5 held, so it offers nothing; takeHandedSession then adopts it.
    EXPECT_EQ (c->offeredSession(), std::nullopt) << "held by the handed descriptor: a session at work";
    c->takeHandedSession (5, handed);
    ASSERT_EQ (c->offeredSession(), std::optional<juce::File> (sessionAutosaveIn (appData, 5)));
    // A handed session is offered without a note, and restoring it loads tempo 133 into slot 5.
    EXPECT_TRUE (c->offeredSessionWasHanded());
    EXPECT_EQ (c->offeredSessionNote(), juce::String());
    ASSERT_EQ (c->restoreOfferedSession(), SessionRestore::here);
    EXPECT_DOUBLE_EQ (c->bpm, 133.0);
    EXPECT_EQ (c->sessionAutosaveFile(), sessionAutosaveIn (appData, 5));
    c.reset();
    EXPECT_FALSE (sessionLockIn (appData, 5).exists()) << "a clean end of the restored session";

    // A slot whose lock file is not the handed one, or a descriptor that holds nothing: refused.
    auto other = std::make_unique<AppController>();
    other->startDevices();
    // One refusal uses a descriptor open on something other than the slot's lock, the other uses a
    // number that is presumably not open. Each is refused with its own warning. The /dev/null
    // descriptor must still be open afterwards, which fcntl F_GETFD confirms.
    const int notALock = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    other->takeHandedSession (7, notALock);
    other->takeHandedSession (7, 1000);
    EXPECT_EQ (other->offeredSession(), std::nullopt);
    EXPECT_NE (::fcntl (notALock, F_GETFD), -1) << "a descriptor on something else is left open";
    ::close (notALock);
    const auto refusals = juce::StringArray::fromLines (logText());
    EXPECT_EQ (std::count_if (refusals.begin(), refusals.end(), [] (const juce::String& line)
    {
        return line.contains ("WARNING  The session of ") && line.contains ("session-7.lock handed over to be restored here could not be taken over: ");
    }), 2) << logText();
}

TEST_F (AppControllerTest, TheSessionLockGoesOnlyOnceTheLastSettingsSaveIsIn)
{
    // A quit cut short during its last save must leave the lock, and so must a save that failed:
    // the next start then offers the autosaved session.
    const auto lock = AppController::sessionLockFile();
    const auto settings = AppController::settingsFile();
    struct Case
    {
        const char* what;
        // An errno handed to the rename that moves the settings file into place; 0 lets the rename
        // through.
        int failure;  // of the settings' rename into place
        bool lockStays;
    };
    const Case cases[] = {
        { "the save written", 0, false },
        { "the save failed", EIO, true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        lock.deleteFile();
        settings.deleteFile();
        auto c = std::make_unique<AppController>();
        c->startDevices();
        ASSERT_TRUE (lock.existsAsFile());

        int saves = 0;
        bool lockWhileSaving = true;
        // The fault only acts on renames whose path has the settings file's name. It counts them
        // and notes whether the lock still existed at each one.
        const test::InjectedFault fault ([&] (test::SystemCall call, const juce::String& path, const juce::String&)
        {
            if (call != test::SystemCall::rename || juce::File (path).getFileName() != settings.getFileName())
                return 0;
            ++saves;
            lockWhileSaving = lockWhileSaving && lock.existsAsFile();
            return k.failure;
        });
        // Destroying the controller runs the last save. The lock may go only after that save is
        // in, and a failed save must keep both the lock and a warning.
        c.reset();
        EXPECT_GE (saves, 1);
        EXPECT_TRUE (lockWhileSaving) << "the lock was gone while the settings were written";
        EXPECT_EQ (lock.existsAsFile(), k.lockStays);
        EXPECT_EQ (logText().contains ("WARNING  Session lock " + lock.getFullPathName() + " kept: the settings could not be saved"),
                   k.lockStays);
    }
}

TEST_F (AppControllerTest, InstancesAtWorkKeepTheirOwnSessionsAndEachEndRemovesOnlyItsOwnLock)
{
    const auto appData = AppController::appDataFolder();
    auto first = std::make_unique<AppController>();
    first->startDevices();
    auto second = std::make_unique<AppController>();
    second->startDevices();
    EXPECT_FALSE (first->previousSessionUnclean);
    // A lock held by a running instance means a session at work, not a crash, so nothing is
    // offered and the second instance takes slot 2.
    EXPECT_FALSE (second->previousSessionUnclean) << "the first is at work, not crashed";
    EXPECT_EQ (second->offeredSession(), std::nullopt);
    EXPECT_EQ (first->sessionAutosaveFile(), AppController::autosaveFile());
    EXPECT_EQ (second->sessionAutosaveFile(), appData.getChildFile ("Autosave/autosave-2.tornadisk"));

    // Each end removes only its own slot's lock.
    first.reset();
    EXPECT_FALSE (AppController::sessionLockFile().exists());
    EXPECT_TRUE (appData.getChildFile ("session-2.lock").existsAsFile());

    // A start now takes the first's free slot, and sees the second at work.
    auto third = std::make_unique<AppController>();
    third->startDevices();
    EXPECT_FALSE (third->previousSessionUnclean);
    EXPECT_EQ (third->sessionAutosaveFile(), AppController::autosaveFile());
    second.reset();
    EXPECT_FALSE (appData.getChildFile ("session-2.lock").exists());
    EXPECT_TRUE (AppController::sessionLockFile().existsAsFile());
}

TEST_F (AppControllerTest, ANonPersistentControllerLeavesLockAndSettingsByteIdentical)
{
    // Seeds settings and a lock holding an old start stamp, then records their bytes.
    writeSettings ({ { "recordLookA", "1,2" }, { "uiScale", "1.2" } });
    const auto lock = AppController::sessionLockFile();
    ASSERT_TRUE (lock.replaceWithText ("2020-01-01T00:00:00.000Z"));
    juce::MemoryBlock settingsBefore, lockBefore;
    ASSERT_TRUE (AppController::settingsFile().loadFileAsData (settingsBefore));
    ASSERT_TRUE (lock.loadFileAsData (lockBefore));

    {
        auto cOwner = std::make_unique<AppController>();
        auto& c = *cOwner;
        // With persistence off before the start, the lock is neither read as a crash nor
        // rewritten. Edits, saves and ticks then leave both files byte for byte as they were.
        c.persistent = false;
        c.startDevices();
        EXPECT_FALSE (c.previousSessionUnclean);
        c.autoPlayOnLoad = false;
        c.setRecordLook (0, juce::Point<int> (9, 9));
        c.saveSettings();
        c.timerCallback();
    }

    juce::MemoryBlock settingsAfter, lockAfter;
    ASSERT_TRUE (AppController::settingsFile().loadFileAsData (settingsAfter));
    ASSERT_TRUE (lock.loadFileAsData (lockAfter));
    EXPECT_EQ (settingsAfter, settingsBefore);
    EXPECT_EQ (lockAfter, lockBefore);
}

TEST_F (AppControllerTest, WithoutAnyDeviceTheStartSaysSoAndThePumpRunsTheEngine)
{
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    CountingListener seen;
    c.addListener (&seen);
    // The fixture's ALSA configuration lists no output and no JACK server answers, so the start
    // has nothing to open.
    c.startDevices();

    // ALSA lists nothing here and no JACK server answers: playing nowhere is said, not hidden.
    const auto log = logText();
    EXPECT_FALSE (log.contains ("Audio device:")) << log;
    EXPECT_TRUE (log.contains ("ERROR    Audio device initialisation failed: no output device was found\r\n")) << log;
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, noAudioOutputText ("no output device was found"));
    // The failure reaches listeners as a single status change.
    EXPECT_EQ (seen.statuses, 1);
    EXPECT_EQ (c.deviceManager.getCurrentAudioDevice(), nullptr);

    // With no device calling process, the timer tick still moves the engine: the posted source and
    // Play take effect after one tick.
    ASSERT_TRUE (c.engine.postWithResource (ResourceKind::DeckASource, test::makeSineSource (2.0),
                                            EngineCommandType::SetDeckSource, 0));
    ASSERT_TRUE (c.engine.host().post (EngineCommand::transport (0, TransportOp::Play)));
    c.timerCallback();
    EXPECT_TRUE (c.deckStatus (0).playing.load());
    EXPECT_TRUE (c.deckStatus (0).hasSource.load());
    c.removeListener (&seen);
}

TEST_F (AppControllerTest, ASavedJackDeviceWithoutItsServerFallsBackOrSaysWhy)
{
    // No JACK server answers this process (see the fixture); ALSA may or may not offer a device.
    writeSettings ({ { "audioDevice", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                      "audioInputDeviceName=\"\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>" } });
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    CountingListener seen;
    c.addListener (&seen);
    c.startDevices();

    const auto log = logText();
    auto* device = c.deviceManager.getCurrentAudioDevice();
    // Whether ALSA offers a fallback depends on the machine, so both outcomes are accepted. Each
    // is checked for being reported in full.
    if (device != nullptr && device->isPlaying())
    {
        // Fallen back to another device: it is named, and nothing is wrong.
        EXPECT_TRUE (log.contains ("INFO     Audio device: " + device->getTypeName() + " / ")) << log;
        EXPECT_EQ (c.statusKind, StatusKind::Empty);
        EXPECT_FALSE (log.contains ("ERROR")) << log;
    }
    else
    {
        // Nothing plays: the log and the status say why, in the framework's words or in ours.
        const auto start = log.indexOf ("ERROR    Audio device initialisation failed: ");
        ASSERT_GE (start, 0) << log;
        // 45 is the length of "ERROR    Audio device initialisation failed: ": nine characters for
        // the level and its padding, plus 36 for the message.
        const auto error = log.substring (start + 45).upToFirstOccurrenceOf ("\r\n", false, false);
        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_EQ (c.statusKind, StatusKind::Error);
        EXPECT_EQ (c.statusText, "No audio output: " + error + "\nOpen AUDIO to choose a device.");
        EXPECT_GE (seen.statuses, 1);
    }
    c.removeListener (&seen);
}

/** A device type whose outputs the test sets, counting its scans; it opens no device. */
struct ListedOnlyDeviceType : juce::AudioIODeviceType
{
    // A device type named "Listed". present is what the test sets; scanned is a copy taken at each
    // scan, and getDeviceNames returns that copy. A change to present therefore shows only after
    // the next scan. createDevice returns nullptr, so no output ever opens.
    ListedOnlyDeviceType() : juce::AudioIODeviceType ("Listed") {}

    void scanForDevices() override  { ++scans; scanned = present; }
    juce::StringArray getDeviceNames (bool inputs) const override  { return inputs ? juce::StringArray() : scanned; }
    int getDefaultDeviceIndex (bool) const override  { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override  { return -1; }
    bool hasSeparateInputsAndOutputs() const override  { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override  { return nullptr; }

    juce::StringArray present, scanned;
    int scans = 0;
};

struct ChangeCounter : juce::ChangeListener
{
    // Counts the change broadcasts from the device manager.
    void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++changes; }
    int changes = 0;
};

TEST_F (AppControllerTest, WhileNoOutputRunsTheDeviceListIsScannedUntilItOffersOne)
{
    // The saved output "out" is not listed at the start, so the start fails.
    writeSettings ({ { "audioDevice", "<DEVICESETUP deviceType=\"Listed\" audioOutputDeviceName=\"out\"/>" } });
    // The manual clock makes time move only when the test advances it, so the once-a-second
    // rescans can be counted exactly.
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.persistent = false;
    auto* type = new ListedOnlyDeviceType();
    // The device manager takes ownership; type stays valid for as long as the controller lives.
    c.deviceManager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (type));
    ASSERT_EQ (c.deviceManager.getAvailableDeviceTypes().size(), 1) << "no other type to fall back on";
    ChangeCounter window;  // an open AUDIO window listens to the device manager
    c.deviceManager.addChangeListener (&window);

    c.startDevices();
    ASSERT_EQ (c.statusKind, StatusKind::Error) << "the saved output is not there";
    // Change messages are delivered asynchronously, so the message loop is pumped before each
    // count.
    test::pumpFor (10);
    const auto changesAtStart = window.changes;

    // The list from before is scanned again at once, then once a second while it offers nothing.
    const auto scansAtStart = type->scans;
    // The first tick after the start rescans at once. 999 ms later there is no rescan, and at 1000
    // ms there is: one scan per second while nothing is offered.
    c.timerCallback();
    EXPECT_EQ (type->scans, scansAtStart + 1);
    clock.advanceMilliseconds (999.0);
    c.timerCallback();
    EXPECT_EQ (type->scans, scansAtStart + 1) << "not every tick";
    clock.advanceMilliseconds (1.0);
    c.timerCallback();
    EXPECT_EQ (type->scans, scansAtStart + 2);
    test::pumpFor (10);
    // An unchanged (empty) list sends no change broadcast.
    EXPECT_EQ (window.changes, changesAtStart) << "an unchanged list is not announced";

    // The output comes (a server started): the next scan finds it and tells the open window.
    type->present = { "out" };
    clock.advanceMilliseconds (1000.0);
    c.timerCallback();
    EXPECT_EQ (type->scans, scansAtStart + 3);
    EXPECT_EQ (c.deviceManager.getCurrentDeviceTypeObject()->getDeviceNames (false), juce::StringArray ("out"));
    test::pumpFor (10);
    EXPECT_EQ (window.changes, changesAtStart + 1);

    // Offered, it waits to be chosen: no more scans until AUDIO opens.
    clock.advanceMilliseconds (5000.0);
    c.timerCallback();
    EXPECT_EQ (type->scans, scansAtStart + 3);
    c.rescanAudioDevices();
    EXPECT_EQ (type->scans, scansAtStart + 4);
    EXPECT_EQ (c.statusKind, StatusKind::Error) << "still lost until a device runs";
    c.deviceManager.removeChangeListener (&window);
}

TEST_F (AppControllerTest, AnOutputPickedThatDoesNotRunIsReportedInTheStatusAndTheLog)
{
    auto cOwner = quietController();
    auto& c = *cOwner;
    auto* type = new ListedOnlyDeviceType();  // lists "out" but opens nothing
    type->present = { "out" };
    c.deviceManager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (type));
    c.startDevices();
    const juce::String ready ("Ready - beat.wav  |  90.00 BPM");
    // A Ready status is set before the failed choices, so the checks below show that each failure
    // replaces it.
    c.setStatus (StatusKind::Ready, ready);

    struct Case { const char* output; const char* reason; };
    // "out" is listed but opens nothing, so the framework's reason is given. "gone" is not listed,
    // so it is reported as no such device.
    const Case cases[] = {
        { "out", "Listed / out could not be opened: Can't open the audio device!" },  // the framework's first line
        { "gone", "Listed / gone could not be opened: No such device: gone" },
    };
    for (const auto& k : cases)
    {
        // chooseAudioOutput returns the failure text, and the same reason goes to the status and
        // the log.
        EXPECT_NE (c.chooseAudioOutput (k.output), juce::String()) << k.output;
        EXPECT_EQ (c.statusKind, StatusKind::Error) << k.output;
        EXPECT_EQ (c.statusText, noAudioOutputText (k.reason));
        EXPECT_TRUE (logText().contains ("ERROR    Audio output not started: " + juce::String (k.reason) + "\r\n"))
            << logText();
    }

    // None chosen: nothing runs, as asked, and that is no news.
    const auto logBefore = logText();
    // An empty choice returns no error, logs nothing, and leaves the last failure in the status.
    EXPECT_EQ (c.chooseAudioOutput ({}), juce::String());
    EXPECT_EQ (logText(), logBefore);
    EXPECT_EQ (c.statusText, noAudioOutputText ("Listed / gone could not be opened: No such device: gone"));
}

TEST_F (AppControllerTest, AnAlsaOutputPluggedInLaterIsFoundByEveryRescanAndRunsWhenPicked)
{
    // The fixture's ALSA configuration: no output yet.
    writeSettings ({ { "audioDevice", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"USB interface\"/>" } });
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.persistent = false;
    ChangeCounter window;  // an open AUDIO window listens to the device manager
    c.deviceManager.addChangeListener (&window);
    c.startDevices();
    ASSERT_EQ (c.statusKind, StatusKind::Error) << "the saved output is not there yet";
    auto* alsaType = c.deviceManager.getCurrentDeviceTypeObject();
    ASSERT_EQ (alsaType->getTypeName(), "ALSA");
    c.timerCallback();
    EXPECT_EQ (alsaType->getDeviceNames (false), juce::StringArray());
    test::pumpFor (10);
    const auto changesBefore = window.changes;

    // Plugged in while nothing runs: the lost device's next scan finds it and tells the window.
    alsa.define ({ { "tornadisk_usb", "USB interface" } });
    clock.advanceMilliseconds (1000.0);
    c.timerCallback();
    EXPECT_EQ (alsaType->getDeviceNames (false), juce::StringArray ("USB interface"));
    test::pumpFor (10);
    EXPECT_EQ (window.changes, changesBefore + 1);

    // Another one: AUDIO's rescan lists it too.
    alsa.define ({ { "tornadisk_usb", "USB interface" }, { "tornadisk_desk", "Desk interface" } });
    // A manual rescan lists both outputs, in the order they were defined.
    c.rescanAudioDevices();
    EXPECT_EQ (alsaType->getDeviceNames (false), juce::StringArray ("USB interface", "Desk interface"));

    // Picked: it runs, is named in the log, and the status from before the loss returns.
    EXPECT_EQ (c.chooseAudioOutput ("Desk interface"), juce::String());
    auto* device = c.deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isPlaying());
    EXPECT_TRUE (logText().contains ("INFO     Audio device: ALSA / Desk interface @ ")) << logText();
    EXPECT_EQ (c.statusKind, StatusKind::Empty);
    c.deviceManager.removeChangeListener (&window);
}

TEST_F (AppControllerTest, AFirstStartTriesTheOutputsInTurnAndSaysWhyWhenNoneStarts)
{
    // An output listed first whose PCM leads nowhere: it cannot start, and ALSA says why.
    const auto pulseFailure = juce::String ("ALSA / PulseAudio Sound Server could not be opened: the device is not available");
    struct Case
    {
        std::initializer_list<std::pair<const char*, const char*>> unopenable, pcms;
        const char* plays;        // the output that runs, or null
        const char* reason;       // why none runs, when none does ("the first": the first output's failure)
        int notStarted;           // outputs logged as not started
    };
    // Row one: the first output cannot open and the null output plays, with one warning. Row two:
    // both outputs fail; the first one's failure becomes the reason, with two warnings. Row three:
    // nothing is defined, and the reason is that no output was found.
    const Case cases[] = {
        { { { "pulse", "PulseAudio Sound Server" } }, { { "tornadisk_null", "Null output" } }, "Null output", nullptr, 1 },
        { { { "pulse", "PulseAudio Sound Server" }, { "tornadisk_gone", "Gone card" } }, {}, nullptr, "the first", 2 },
        { {}, {}, nullptr, "no output device was found", 0 },
    };
    for (const auto& k : cases)
    {
        alsa.defineWithUnopenable (k.unopenable, k.pcms);
        // The log is cleared for each case, so the warnings counted belong to that case alone.
        ASSERT_TRUE (logPath().replaceWithText (""));
        auto c = quietController();
        c->startDevices();

        const auto log = logText();
        const auto what = juce::String (k.plays != nullptr ? k.plays : k.reason);
        // Occurrences are counted by length: removing every warning prefix shortens the log by
        // that prefix's length times the count, so two warnings remove it twice.
        EXPECT_EQ (log.length() - log.replace ("WARNING  Audio output not started: ", "").length(),
                   k.notStarted * juce::String ("WARNING  Audio output not started: ").length()) << what << "\n" << log;
        if (k.notStarted > 0)
            EXPECT_TRUE (log.contains ("WARNING  Audio output not started: " + pulseFailure + "\r\n")) << log;

        auto* device = c->deviceManager.getCurrentAudioDevice();
        if (k.plays != nullptr)
        {
            ASSERT_NE (device, nullptr) << what << "\n" << log;
            EXPECT_TRUE (device->isPlaying());
            EXPECT_TRUE (log.contains ("INFO     Audio device: ALSA / " + what + " @ ")) << log;
            EXPECT_FALSE (log.contains ("ERROR")) << log;
            EXPECT_EQ (c->statusKind, StatusKind::Empty);
            EXPECT_EQ (c->chosenDeviceState()->getStringAttribute ("audioOutputDeviceName"), what)
                << "kept as the choice the next start restores";
        }
        else
        {
            // "the first" stands for the first output's failure text.
            const auto reason = what == "the first" ? pulseFailure : what;
            EXPECT_EQ (device, nullptr) << what;
            EXPECT_FALSE (log.contains ("Audio device:")) << log;
            EXPECT_TRUE (log.contains ("ERROR    Audio device initialisation failed: " + reason + "\r\n")) << log;
            EXPECT_EQ (c->statusKind, StatusKind::Error);
            EXPECT_EQ (c->statusText, noAudioOutputText (reason));
            EXPECT_EQ (c->chosenDeviceState(), nullptr) << "an output only tried is no choice";
        }
    }
}

TEST_F (AppControllerTest, ASavedOutputThatIsGoneIsNamedWithWhyWhateverPlaysInstead)
{
    const auto gone = juce::String ("ALSA / USB interface could not be opened: No such device: USB interface");
    struct Case
    {
        std::initializer_list<std::pair<const char*, const char*>> unopenable, pcms;
        bool fallsBack;  // another output plays instead
    };
    // The saved USB output is missing in both rows. In the first, the only other output cannot
    // open either, so the saved device's reason becomes the error. In the second, the desk output
    // plays and the missing one is only warned about.
    const Case cases[] = {
        { { { "pulse", "PulseAudio Sound Server" } }, {}, false },  // the default does not start either
        { {}, { { "tornadisk_desk", "Desk interface" } }, true },
    };
    for (const auto& k : cases)
    {
        alsa.defineWithUnopenable (k.unopenable, k.pcms);
        writeSettings ({ { "audioDevice", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"USB interface\"/>" } });
        ASSERT_TRUE (logPath().replaceWithText (""));
        auto c = quietController();
        c->startDevices();

        const auto log = logText();
        if (k.fallsBack)
        {
            EXPECT_TRUE (log.contains ("WARNING  Audio output not started: " + gone + "\r\n")) << log;
            EXPECT_TRUE (log.contains ("INFO     Audio device: ALSA / Desk interface @ ")) << log;
            EXPECT_EQ (c->statusKind, StatusKind::Empty);
            // The saved choice is kept even though another output plays, so a later start still
            // tries it first.
            EXPECT_EQ (c->chosenDeviceState()->getStringAttribute ("audioOutputDeviceName"), "USB interface")
                << "still the choice, restored where it is back";
        }
        else
        {
            EXPECT_TRUE (log.contains ("ERROR    Audio device initialisation failed: " + gone + "\r\n")) << log;
            EXPECT_EQ (c->statusKind, StatusKind::Error);
            EXPECT_EQ (c->statusText, noAudioOutputText (gone));
            EXPECT_EQ (c->chosenDeviceState()->getStringAttribute ("audioOutputDeviceName"), "USB interface");
        }
    }
}

//==============================================================================
// The timer.

class ControllerTimerTest : public test::ControllerFixture
{
protected:
    ControllerTimerTest()
    {
        // The override members are built before this body runs, so the controller starts under the
        // manual clock. One tick clears the start's own work before seen is added, so its counts
        // start at zero.
        controller = quietController();
        controller->timerCallback();
        controller->addListener (&seen);
    }

    ~ControllerTimerTest() override
    {
        // seen is declared after controller and is therefore destroyed before it. It must leave
        // the listener list first.
        controller->removeListener (&seen);
    }

    void press (int id)  { controller->triggerAction (id, true); }

    platform::ManualClock clock;
    platform::ScopedClockOverride useClock { clock };
    std::unique_ptr<AppController> controller;
    CountingListener seen;
};

TEST_F (ControllerTimerTest, ModeActionsChangeTheModeAndNotifyOnlyOnAChange)
{
    auto& c = *controller;
    // Scratch, then Auto: two real changes give two state notifications, and the mode ends as
    // Auto.
    press (midiActionId (MidiAction::ScratchMode));
    press (midiActionId (MidiAction::AutoMode));
    c.timerCallback();
    EXPECT_EQ (c.mode, AppMode::Auto);
    EXPECT_EQ (seen.states, 2);

    // Pressing the mode already set changes nothing and notifies nothing.
    press (midiActionId (MidiAction::AutoMode));
    c.timerCallback();
    EXPECT_EQ (seen.states, 2);

    const struct { int id; AppMode mode; } modes[] = {
        { midiActionId (MidiAction::SlicerMode), AppMode::Slicer }, { midiActionId (MidiAction::FxMode), AppMode::Fx },
        { midiActionId (MidiAction::ScratchMode), AppMode::Scratch },
    };
    for (auto k : modes)
    {
        press (k.id);
        c.timerCallback();
        EXPECT_EQ (c.mode, k.mode) << k.id;
    }
}

TEST (FrameTicks, TheOwnTimerWatchesWhileFramesKeepUpAndTicksWhenTheyComeLessOften)
{
    // The widest gap between two frames, and between the last frame and now, that still counts as
    // keeping up with a 16 ms job.
    const double onTime = 16 + frameJitterMs;
    struct Case { double previousFrameMs, lastFrameMs, nowMs; int expected; };
    // The result is frameWatchIntervalMs only when the last two frames are at most job + jitter
    // apart and now is within that of the last frame; otherwise it is the job's own interval. For
    // example, 60 Hz frames 16.7 ms apart keep up, while 30 Hz frames 33.3 ms apart do not.
    const Case cases[] = {
        { -1.0, -1.0, 0.0, 16 },                                        // no frame yet
        { -1.0, -1.0, 5000.0, 16 },
        { -1.0, 1000.0, 1000.0, 16 },                                   // one frame tells no pace
        { 1000.0 - 16.7, 1000.0, 1000.0, frameWatchIntervalMs },        // 60 Hz
        { 1000.0 - 16.7, 1000.0, 1016.0, frameWatchIntervalMs },
        { 1000.0 - onTime, 1000.0, 1000.0 + onTime, frameWatchIntervalMs },
        { 1000.0 - onTime - 0.001, 1000.0, 1000.0, 16 },                // a little too far apart
        { 1000.0 - 16.7, 1000.0, 1000.0 + onTime + 0.001, 16 },         // frames stopped
        { 1000.0 - 33.3, 1000.0, 1000.0, 16 },                          // 30 Hz: slower than the job
        { 1000.0 - 200.0, 1000.0, 1000.0, 16 },                         // a window being dragged
        { 1000.0 - 200.0, 1000.0, 1050.0, 16 },
        { 1000.0 - 300.0, 1000.0, 1099.0, 16 },
        { 0.0, 16.0, 60000.0, 16 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ownTickInterval (16, c.previousFrameMs, c.lastFrameMs, c.nowMs), c.expected)
            << c.previousFrameMs << " " << c.lastFrameMs << " " << c.nowMs;

    // A 41 ms job is kept up with by frames 33.3 ms apart; frames 100 ms apart are not.
    EXPECT_EQ (ownTickInterval (41, 0.0, 33.3, 40.0), frameWatchIntervalMs) << "30 Hz frames keep up with a 41 ms job";
    EXPECT_EQ (ownTickInterval (41, 0.0, 100.0, 100.0), 41);
}

TEST_F (ControllerTimerTest, DisplayFramesRunTheTickAndTheTimerTakesOverWhenTheyStopOrThinOut)
{
    auto& c = *controller;
    // frameTick does nothing while the timer is stopped, so it is started first.
    c.startTimer (AppController::tickIntervalMs);

    // A frame runs what the timer would have: a MIDI action waits no longer than for a frame.
    press (midiActionId (MidiAction::SlicerMode));
    c.frameTick();
    EXPECT_EQ (c.mode, AppMode::Slicer);
    // One frame tells no pace. The second, 16.7 ms later, sets the timer to the watching interval.
    clock.advanceMilliseconds (16.7);
    c.frameTick();
    EXPECT_EQ (c.getTimerInterval(), frameWatchIntervalMs) << "steady 60 Hz frames leave the timer resting";

    // The watching timer ticks too; once no frame came for a while it ticks every 16 ms again.
    clock.advanceMilliseconds (AppController::tickIntervalMs + frameJitterMs - 1.0);
    press (midiActionId (MidiAction::FxMode));
    c.timerCallback();
    EXPECT_EQ (c.mode, AppMode::Fx);
    EXPECT_EQ (c.getTimerInterval(), frameWatchIntervalMs);
    clock.advanceMilliseconds (2.0);
    c.timerCallback();
    EXPECT_EQ (c.getTimerInterval(), AppController::tickIntervalMs);

    // Frames back at 60 Hz: the timer rests again. Then the window is dragged and frames come
    // every 200 ms: the timer ticks every 16 ms between them, though the last frame is recent.
    for (int i = 0; i < 3; ++i)
    {
        clock.advanceMilliseconds (16.7);
        c.frameTick();
    }
    EXPECT_EQ (c.getTimerInterval(), frameWatchIntervalMs);
    for (int i = 0; i < 3; ++i)
    {
        // A 200 ms gap is beyond the limit, so the frame itself sets 16 ms, and that setting holds
        // 20 ms later.
        clock.advanceMilliseconds (200.0);
        c.frameTick();
        EXPECT_EQ (c.getTimerInterval(), AppController::tickIntervalMs) << "frame " << i;
        clock.advanceMilliseconds (20.0);
        c.timerCallback();
        EXPECT_EQ (c.getTimerInterval(), AppController::tickIntervalMs) << "after frame " << i;
    }

    // With the timer stopped, frames run nothing and start nothing.
    c.stopTimer();
    // With the timer stopped, the frame neither applies the queued action nor restarts the timer.
    press (midiActionId (MidiAction::ScratchMode));
    c.frameTick();
    EXPECT_EQ (c.mode, AppMode::Fx);
    EXPECT_FALSE (c.isTimerRunning());
}

TEST_F (ControllerTimerTest, ParameterActionsStepStyleAndRpm)
{
    auto& c = *controller;
    auto& p = c.parameters();
    // AutoNextStyle goes from 5 to 0 and from 2 to 3. Each RPM action flips its deck's toggle
    // between 0 and 1.
    struct { int id; ParamId param; float before, after; } cases[] = {
        { midiActionId (MidiAction::AutoNextStyle), ParamId::AutoStyle, 5.0f, 0.0f },
        { midiActionId (MidiAction::AutoNextStyle), ParamId::AutoStyle, 2.0f, 3.0f },
        { midiActionId (MidiAction::Rpm3345A), ParamId::DeckARpm45, 1.0f, 0.0f },  // the store keeps a toggle at 0 or 1
        { midiActionId (MidiAction::Rpm3345A), ParamId::DeckARpm45, 0.0f, 1.0f },
        { midiActionId (MidiAction::Rpm3345B), ParamId::DeckBRpm45, 1.0f, 0.0f },
        { midiActionId (MidiAction::Rpm3345B), ParamId::DeckBRpm45, 0.0f, 1.0f },
    };

    for (auto k : cases)
    {
        p.set (k.param, k.before);
        press (k.id);
        c.timerCallback();
        EXPECT_EQ (p.get (k.param), k.after) << k.id << " from " << k.before;
    }
}

TEST_F (ControllerTimerTest, ReleasesAndUnknownIdsAreConsumedAndIgnored)
{
    auto& c = *controller;
    const auto revision = c.parameters().revision();
    // Releases (false) and ids that map to no action are read from the ring but change nothing.
    // The read index still catches up with the write index.
    c.triggerAction (midiActionId (MidiAction::SeedLock), false);
    c.triggerAction (midiActionId (MidiAction::FxMode), false);
    for (int id : { 0, 1, 8, 20, 43, 999, -5 })
        press (id);
    c.timerCallback();

    EXPECT_FALSE (c.seedLocked);
    EXPECT_EQ (c.mode, AppMode::Auto);
    EXPECT_EQ (seen.states, 0);
    EXPECT_EQ (c.parameters().revision(), revision);
    EXPECT_EQ (c.actionReadIndex.load(), c.actionWriteIndex.load());
}

TEST_F (ControllerTimerTest, TheRingHolds256AndDropsThe257th)
{
    auto& c = *controller;
    // The 257th press finds the 256 slots full and is dropped, so the write index stops at 256.
    // 256 toggles are an even number, so the lock ends off, with one state notification per
    // toggle.
    for (int i = 0; i < 257; ++i)
        press (midiActionId (MidiAction::SeedLock));
    EXPECT_EQ (c.actionWriteIndex.load(), 256u);
    c.timerCallback();
    EXPECT_FALSE (c.seedLocked) << "256 toggles leave the lock off";
    EXPECT_EQ (seen.states, 256);

    // Room again once the timer has read them; the indices keep counting across the wrap.
    for (int i = 0; i < 3; ++i)
        press (midiActionId (MidiAction::SeedLock));
    c.timerCallback();
    EXPECT_TRUE (c.seedLocked);
    EXPECT_EQ (c.actionReadIndex.load(), 259u);
}

TEST_F (ControllerTimerTest, ListenersMayRemoveThemselvesAndOthersDuringASend)
{
    auto& c = *controller;
    struct Remover : AppController::Listener
    {
        AppController* controller = nullptr;
        AppController::Listener* victim = nullptr;
        int calls = 0;
        // Removes its victim from inside the notification, which may be itself.
        void stateChanged() override
        {
            ++calls;
            controller->removeListener (victim);
        }
    };

    CountingListener later;
    Remover self, other;
    self.controller = other.controller = &c;
    self.victim = &self;
    other.victim = &later;
    // Sending order is registration order. self removes itself, and other removes later before
    // later's turn comes; seen was registered by the fixture first.
    c.addListener (&self);
    c.addListener (&other);
    c.addListener (&later);

    c.notifyChanged();
    EXPECT_EQ (seen.states, 1);
    EXPECT_EQ (self.calls, 1);
    EXPECT_EQ (other.calls, 1);
    EXPECT_EQ (later.states, 0) << "removed before its turn";

    // The second send reaches only seen and other, so other's count rises to 2.
    c.notifyChanged();
    EXPECT_EQ (self.calls, 1);
    EXPECT_EQ (other.calls, 2);
    EXPECT_EQ (seen.states, 2);
    c.removeListener (&other);
}

TEST_F (ControllerTimerTest, StatusAndChangesReachListenersInOrder)
{
    auto& c = *controller;
    struct Recorder : AppController::Listener
    {
        std::vector<int>* order = nullptr;
        int tag = 0;
        void statusChanged() override  { order->push_back (tag); }
    };
    std::vector<int> order;
    Recorder first, second, third;
    first.order = second.order = third.order = &order;
    first.tag = 1, second.tag = 2, third.tag = 3;
    for (auto* r : { &first, &second, &third })
        c.addListener (r);
    // Adding a listener that is already registered does not add it twice, so first is notified
    // once.
    c.addListener (&first);  // once only

    c.setStatus (StatusKind::Ready, "in order");
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3 })) << "oldest registration first";
    for (auto* r : { &first, &second, &third })
        c.removeListener (r);
    seen.statuses = 0;

    // setStatus notifies statuses but leaves changeCounter; only notifyChanged increments it.
    const auto before = c.changeCounter;
    c.setStatus (StatusKind::Info, "hello");
    EXPECT_EQ (c.statusKind, StatusKind::Info);
    EXPECT_EQ (c.statusText, "hello");
    EXPECT_EQ (seen.statuses, 1);
    EXPECT_EQ (c.changeCounter, before);

    c.notifyChanged();
    EXPECT_EQ (c.changeCounter, before + 1);
    EXPECT_EQ (seen.states, 1);
}

TEST_F (ControllerTimerTest, ParameterEditsAreCountedOncePerTick)
{
    auto& c = *controller;
    const auto before = c.changeCounter;
    // A tick with no parameter edits leaves the counter unchanged. Two edits before one tick count
    // once, and lastSeenRevision catches up with the parameter store's revision.
    c.timerCallback();
    EXPECT_EQ (c.changeCounter, before);

    c.parameters().set (ParamId::FxEchoTime, 0.3f);
    c.parameters().set (ParamId::FxEchoFeedback, 0.2f);
    c.timerCallback();
    EXPECT_EQ (c.changeCounter, before + 1);
    EXPECT_EQ (c.lastSeenRevision, c.parameters().revision());
    EXPECT_EQ (seen.states, 0) << "listeners read the parameters themselves";

    c.timerCallback();
    EXPECT_EQ (c.changeCounter, before + 1);
}
} // namespace
} // namespace qv
