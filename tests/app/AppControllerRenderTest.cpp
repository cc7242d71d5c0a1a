// The controller's render settings and render jobs: reading with defaults and limits, saving
// (never by a controller that is not persistent), the job's settings (MP3 rates, tempo and
// length), the scene, what can be rendered, and the export base names.

// GCC 12 with the sanitizers takes std::regex's internals for uninitialised reads; this must
// come before the first standard header.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "app/ControllerFixture.h"

#include "support/EngineTestSources.h"
#include "support/MessagePump.h"

#include <regex>

namespace qv
{
namespace
{
using namespace std::chrono_literals;

// Adds two helpers to the controller fixture: a controller built with its timer stopped, and a
// finished take of a given length.
class AppControllerRenderTest : public test::ControllerFixture
{
protected:
    // Each test builds its controller here. The timer is stopped straight after construction, so
    // the test drives every step by hand.
    static std::unique_ptr<AppController> makeController()
    {
        auto c = std::make_unique<AppController>();
        c->stopTimer();
        return c;
    }

    // The take has a 48000 Hz rate and no parts. Its length in samples is rounded from the
    // seconds: 10.1 s gives 484800 samples and 10.25 s gives 492000.
    static std::shared_ptr<PerformanceTake> takeOf (double seconds)
    {
        auto take = std::make_shared<PerformanceTake> (48000.0, std::vector<std::shared_ptr<const void>> {});
        take->length = (std::int64_t) std::llround (seconds * 48000.0);
        take->finished = true;
        return take;
    }
};

//==============================================================================
TEST_F (AppControllerRenderTest, SettingsReadWithTheirDefaults)
{
    // A sample rate of 0 means the render follows the device, as the job-settings test shows.
    auto c = makeController();
    const auto& r = c->renderSettings;
    EXPECT_EQ (r.source, RenderSource::Pattern);
    EXPECT_EQ (r.sampleRate, 0.0);
    EXPECT_EQ (r.channels, 2);
    EXPECT_EQ (r.loops, 1);
    EXPECT_EQ (r.tailSeconds, 0.25);
    EXPECT_FALSE (r.normalise);
    EXPECT_EQ (r.normaliseDb, -0.3f);
    EXPECT_EQ (r.autoBars, 8);
    EXPECT_FALSE (r.autoStem);
    EXPECT_EQ (r.exportFormat.format, ExportFileType::Wav);
    EXPECT_EQ (r.exportFormat.bits, 24);
    EXPECT_EQ (r.exportFormat.kbps, 320);
    EXPECT_TRUE (r.exportFormat.dither);
    // Both checks tie documentsFolder to the fixture's home folder, so the default export folder
    // never points at the real user's documents.
    EXPECT_EQ (c->exportFolder, AppController::documentsFolder().getChildFile ("Exports"));
    EXPECT_EQ (c->exportFolder, home.folder().getChildFile ("Documents/orvek/Tornadisk/Exports"));
}

TEST_F (AppControllerRenderTest, StoredValuesAreBroughtIntoTheirRanges)
{
    // Each case holds a settings key, the text stored for it, a reader that picks the loaded field
    // as a double, and the value expected after loading.
    struct Case
    {
        const char* key;
        const char* stored;
        std::function<double (const AppController&)> read;
        double expected;
    };
    const auto bits = [] (const AppController& c) { return (double) c.renderSettings.exportFormat.bits; };
    const auto channels = [] (const AppController& c) { return (double) c.renderSettings.channels; };
    const auto loops = [] (const AppController& c) { return (double) c.renderSettings.loops; };
    const auto tail = [] (const AppController& c) { return c.renderSettings.tailSeconds; };
    const auto rate = [] (const AppController& c) { return c.renderSettings.sampleRate; };
    const auto bars = [] (const AppController& c) { return (double) c.renderSettings.autoBars; };
    const auto format = [] (const AppController& c) { return (double) c.renderSettings.exportFormat.format; };
    const auto kbps = [] (const AppController& c) { return (double) c.renderSettings.exportFormat.kbps; };
    const auto source = [] (const AppController& c) { return (double) c.renderSettings.source; };

    // Out-of-range numbers clamp: loops 100 gives 64, tail 9 gives 4, auto bars 300 gives 256,
    // kbps 64 gives 96. Other values fall back to the default instead: channels 0 or 6 give 2,
    // bits 20 or 40 give 24, a non-finite tail gives 0.25, a non-finite rate gives 0. A stored
    // source of 2 still loads as 0, the pattern.
    const Case cases[] = {
        { "exportBits", "20", bits, 24 },        { "exportBits", "40", bits, 24 },
        { "exportBits", "16", bits, 16 },        { "exportBits", "32", bits, 32 },
        { "renderChannels", "0", channels, 2 },  { "renderChannels", "6", channels, 2 },
        { "renderChannels", "1", channels, 1 },  { "renderLoops", "100", loops, 64 },
        { "renderLoops", "0", loops, 1 },        { "renderTail", "-1", tail, 0 },
        { "renderTail", "9", tail, 4 },          { "renderTail", "nan", tail, 0.25 },
        { "renderTail", "inf", tail, 0.25 },     { "renderRate", "nan", rate, 0 },
        { "renderRate", "-inf", rate, 0 },       { "renderRate", "44100", rate, 44100 },
        { "renderAutoBars", "0", bars, 1 },      { "renderAutoBars", "300", bars, 256 },
        { "exportFormat", "-2", format, 0 },     { "exportFormat", "7", format, 3 },
        { "exportKbps", "64", kbps, 96 },        { "exportKbps", "500", kbps, 320 },
        { "renderSource", "2", source, 0 },
    };
    // Each case rewrites the settings before a fresh controller loads them. Making that controller
    // non-persistent keeps it from writing anything back before the next case.
    for (const auto& k : cases)
    {
        writeSettings ({ { k.key, k.stored } });
        auto c = makeController();
        c->persistent = false;
        // The message names the key and the stored text, so a failing row in the table can be
        // found.
        EXPECT_EQ (k.read (*c), k.expected) << k.key << " = " << k.stored;
    }
}

TEST_F (AppControllerRenderTest, AStoredExportFolderIsTakenOnlyAsAFullPath)
{
    const auto byDefault = AppController::documentsFolder().getChildFile ("Exports");
    // Only absolute paths are kept, with ".." resolved: "/music/../~mine" becomes "/~mine", and a
    // "~" inside a name stays as it is. A leading "~" or a relative name falls back to the default
    // folder.
    const std::pair<const char*, juce::String> cases[] = {
        { "/music/~mine", "/music/~mine" },
        { "/music/../~mine", "/~mine" },
        { "~/Elsewhere", byDefault.getFullPathName() },
        { "~", byDefault.getFullPathName() },
        { "Exports", byDefault.getFullPathName() },
    };
    for (const auto& [stored, folder] : cases)
    {
        writeSettings ({ { "exportFolder", stored } });
        auto c = makeController();
        c->persistent = false;
        EXPECT_EQ (c->exportFolder.getFullPathName(), folder) << stored;
    }
}

TEST_F (AppControllerRenderTest, SavedSettingsComeBackAndANonPersistentControllerWritesNone)
{
    const auto folder = home.folder().getChildFile ("My Exports");
    {
        // A non-persistent controller saves nothing through either path: the two keys checked
        // below stay absent from the file.
        auto c = makeController();
        c->persistent = false;
        c->renderSettings.loops = 5;
        c->saveRenderSettings();
        c->setExportFolder (folder);
    }
    EXPECT_FALSE (readSettings()->containsKey ("renderLoops"));
    EXPECT_FALSE (readSettings()->containsKey ("exportFolder"));

    {
        auto c = makeController();
        // The listener counts notifications. Saving the settings and changing the folder together
        // must produce exactly one state notification.
        test::CountingListener counts;
        c->addListener (&counts);
        auto& r = c->renderSettings;
        r.source = RenderSource::Auto;
        r.sampleRate = 44100.0;
        r.channels = 1;
        r.loops = 3;
        r.tailSeconds = 1.5;
        r.normalise = true;
        r.autoBars = 16;
        r.autoStem = true;
        r.exportFormat = { ExportFileType::Flac, 16, 192, false };
        c->saveRenderSettings();
        c->setExportFolder (folder);
        EXPECT_EQ (counts.states, 1);
        c->removeListener (&counts);
    }

    const auto saved = readSettings();
    // The source is written as "2" for Auto. On load it still comes back as the pattern, matching
    // the stored-values table.
    EXPECT_EQ (saved->getValue ("renderSource"), "2");
    EXPECT_EQ (saved->getValue ("exportFolder"), folder.getFullPathName());

    // A fresh controller reads every saved field back except the source.
    auto c = makeController();
    const auto& r = c->renderSettings;
    EXPECT_EQ (r.source, RenderSource::Pattern) << "the source is not restored";
    EXPECT_EQ (r.sampleRate, 44100.0);
    EXPECT_EQ (r.channels, 1);
    EXPECT_EQ (r.loops, 3);
    EXPECT_EQ (r.tailSeconds, 1.5);
    EXPECT_TRUE (r.normalise);
    EXPECT_EQ (r.autoBars, 16);
    EXPECT_TRUE (r.autoStem);
    EXPECT_EQ (r.exportFormat.format, ExportFileType::Flac);
    EXPECT_EQ (r.exportFormat.bits, 16);
    EXPECT_EQ (r.exportFormat.kbps, 192);
    EXPECT_FALSE (r.exportFormat.dither);
    EXPECT_EQ (c->exportFolder, folder);
}

//==============================================================================
TEST_F (AppControllerRenderTest, JobSettingsTakeTheMp3RateTheTempoAndTheLength)
{
    auto c = makeController();
    c->bpm = 120.0;
    auto scene = c->buildRenderJob();
    // Before any device is started, the scene's rate is 48000.
    EXPECT_EQ (scene.sampleRate, 48000.0) << "before any device";

    auto& r = c->renderSettings;
    r.exportFormat.format = ExportFileType::Mp3;
    // With MP3 output, a stored rate of 0 takes the scene's 48000, 22050 is raised to 32000, and
    // 44100 is kept.
    const std::pair<double, double> rates[] = { { 0.0, 48000.0 }, { 22050.0, 32000.0 }, { 44100.0, 44100.0 } };
    for (const auto& [stored, expected] : rates)
    {
        r.sampleRate = stored;
        EXPECT_EQ (c->jobSettings (scene).sampleRate, expected) << stored;
    }
    r.sampleRate = 0.0;
    // When the rate follows the device, the MP3 rate comes from the scene: 88200 gives 44100, and
    // the JACK test below shows 96000 giving 48000.
    scene.sampleRate = 88200.0;
    EXPECT_EQ (c->jobSettings (scene).sampleRate, 44100.0) << "the scene's rate when the settings follow the device";
    r.exportFormat.format = ExportFileType::Wav;
    EXPECT_EQ (c->jobSettings (scene).sampleRate, 0.0) << "other formats keep the stored rate";
    // The tempo in the export format comes from the controller's bpm.
    EXPECT_EQ (c->jobSettings (scene).exportFormat.tempoBpm, 120.0);

    // For the pattern source, the length is the pattern length times the loops: 4 beats × 3 = 12.
    c->pattern.lengthBeats = 4.0;
    r.loops = 3;
    EXPECT_EQ (c->jobSettings (scene).exportFormat.lengthBeats, 12.0);

    // For the auto source, the length is the bar count in beats: 16 bars gives 64.
    r.source = RenderSource::Auto;
    r.autoBars = 16;
    EXPECT_EQ (c->jobSettings (scene).exportFormat.lengthBeats, 64.0);

    // For a take, the seconds become beats at 120 BPM, two beats a second: 10 s gives 20, and 10.1
    // s gives 20.2, rounded to 20.
    r.source = RenderSource::Take;
    EXPECT_EQ (c->jobSettings (scene).exportFormat.lengthBeats, 0.0) << "no take";
    scene.take = takeOf (10.0);
    EXPECT_EQ (c->jobSettings (scene).exportFormat.lengthBeats, 20.0);
    scene.take = takeOf (10.1);
    EXPECT_EQ (c->jobSettings (scene).exportFormat.lengthBeats, 20.0) << "20.2 rounded";
    scene.take = takeOf (10.25);
    EXPECT_EQ (c->jobSettings (scene).exportFormat.lengthBeats, 21.0) << "20.5: halves away from zero";
}

TEST_F (AppControllerRenderTest, TheSceneCopiesTheSession)
{
    auto c = makeController();
    const auto beat = test::makeSineSource (1.0);
    c->decks[0].source = beat;
    c->bpm = 97.0;
    c->gridOffset = 0.125;
    // A GenTargetDeck value of 2 gives both decks as the pattern target; 1 gives deck B alone, as
    // the second half shows.
    c->parameters().set (ParamId::GenTargetDeck, 2.0f);
    c->parameters().set (ParamId::AutoEnergy, 0.9f);

    auto scene = c->buildRenderJob();
    EXPECT_EQ (scene.sources[0], beat);
    // The default deck B mode reuses deck A's source.
    EXPECT_EQ (scene.sources[1], beat) << "deck B mirrors deck A";
    EXPECT_EQ (scene.patternDecks, PatternDecks::Both);
    EXPECT_EQ (scene.tempo, 97.0);
    EXPECT_EQ (scene.params[(size_t) paramIndex (ParamId::AutoEnergy)], 0.9f);
    // Without a sent tempo, each deck's tempo is the session's 97 and its grid offset is the
    // session's 0.125.
    EXPECT_EQ (scene.deckTempo[0], 97.0) << "nothing sent yet: the session tempo";
    EXPECT_EQ (scene.gridOffset[1], 0.125);
    EXPECT_EQ (scene.take, nullptr);

    const auto own = test::makeSineSource (1.0, 220.0);
    c->decks[1].source = own;
    // Mode 1 gives deck B its own source. A sent tempo and grid offset then override the session
    // values for deck B only, while deck A keeps 97.
    c->deckBMode = 1;
    c->sentTempo[1] = 101.0;
    c->sentGridOffset[1] = 0.0;
    c->parameters().set (ParamId::GenTargetDeck, 1.0f);
    scene = c->buildRenderJob();
    EXPECT_EQ (scene.sources[1], own);
    EXPECT_EQ (scene.patternDecks, PatternDecks::B);
    EXPECT_EQ (scene.deckTempo[1], 101.0);
    EXPECT_EQ (scene.gridOffset[1], 0.0);
    EXPECT_EQ (scene.deckTempo[0], 97.0);
}

TEST_F (AppControllerRenderTest, WhatCanBeRenderedAndWhyNot)
{
    auto c = makeController();
    auto& r = c->renderSettings;
    juce::String message;

    // A take source with no take is refused, and the message explains how to record one.
    r.source = RenderSource::Take;
    EXPECT_FALSE (c->checkRenderable (&message));
    EXPECT_EQ (message, "No take recorded yet: press REC, perform, press REC again.");

    // A pattern render needs a source and a pattern on every deck the generator targets. Deck B
    // needs its own pattern but not its own source while it mirrors deck A.
    r.source = RenderSource::Pattern;
    EXPECT_FALSE (c->checkRenderable (&message));
    EXPECT_EQ (message, "Nothing to render yet: load audio first (the pattern is generated automatically).");
    c->decks[0].source = test::makeSineSource (1.0);
    EXPECT_FALSE (c->checkRenderable (nullptr)) << "a source without a pattern";
    c->engine.deckPatterns[0] = test::makeStrokePattern (90.0, 1.0);
    EXPECT_TRUE (c->checkRenderable (nullptr));
    c->parameters().set (ParamId::GenTargetDeck, 1.0f);
    EXPECT_FALSE (c->checkRenderable (nullptr)) << "deck B has no pattern";
    c->engine.deckPatterns[1] = test::makeStrokePattern (90.0, 1.0);
    EXPECT_TRUE (c->checkRenderable (nullptr)) << "deck B mirrors deck A's source";

    const auto autoMessage = "Nothing to render yet: load a beat on deck A (and a scratch sample on deck B, or mirror A).";
    r.source = RenderSource::Auto;
    c->decks[0].source = nullptr;
    c->decks[1].source = test::makeSineSource (1.0);
    // From here deck B uses its own source, so the auto checks see deck A and deck B separately.
    c->deckBMode = 1;
    c->parameters().set (ParamId::AutoRouting, 0.0f);  // Over the Beat
    // With routing 0 and deck A empty, deck B's source alone is not enough.
    EXPECT_FALSE (c->checkRenderable (&message));
    EXPECT_EQ (message, autoMessage);
    c->parameters().set (ParamId::AutoRouting, 3.0f);  // Solo
    EXPECT_TRUE (c->checkRenderable (nullptr));
    c->decks[1].source = nullptr;
    // Solo routing needs deck B's own source; without it nothing can be rendered.
    EXPECT_FALSE (c->checkRenderable (nullptr));
    c->decks[0].source = test::makeSineSource (1.0);
    c->parameters().set (ParamId::AutoRouting, 1.0f);  // Fills: deck B's side is not needed
    EXPECT_TRUE (c->checkRenderable (nullptr));
}

TEST_F (AppControllerRenderTest, BaseNamesTellWhatWasRendered)
{
    auto c = makeController();
    c->bpm = 92.5;  // halves to even: 92
    c->pattern.family = 5;
    // With no source loaded, the name begins with a fixed prefix. It goes on with the pattern
    // family's name, the rounded tempo and the seed as eight upper-case hex digits.
    EXPECT_EQ (c->exportBaseName(), "orvek Tornadisk_Chirp_92bpm_5EED1234");

    c->decks[0].source = test::makeSineSource (1.0);
    auto named = std::const_pointer_cast<SourceAudio> (c->decks[0].source);
    named->name = "loop01";
    c->seed = 0xABC;
    // 93.5 rounds to the even 94, and the source's name replaces the prefix. Seed 0xABC shows as
    // 00000ABC.
    c->bpm = 93.5;
    EXPECT_EQ (c->exportBaseName(), "loop01_Chirp_94bpm_00000ABC");

    c->bpm = 92.0;
    c->renderSettings.source = RenderSource::Auto;
    // Auto names carry "AUTO", the style and the amount, "_cuts" when stems are on, the bar count,
    // the tempo and the auto seed in place of the pattern seed: 0x1F shows as 0000001F.
    EXPECT_EQ (c->exportBaseName(), "loop01_AUTO-HookCutUp-Hook_8bars_92bpm_C0FFEE11");
    c->parameters().set (ParamId::AutoStyle, 5.0f);
    c->parameters().set (ParamId::AutoAmount, 5.0f);
    c->renderSettings.autoStem = true;
    c->renderSettings.autoBars = 16;
    c->autoSeed = 0x1F;
    EXPECT_EQ (c->exportBaseName(), "loop01_AUTO-CutChop-Battle_cuts_16bars_92bpm_0000001F");
    c->parameters().set (ParamId::AutoStyle, 3.0f);
    EXPECT_TRUE (c->exportBaseName().startsWith ("loop01_AUTO-LoFi-Battle"));

    c->renderSettings.source = RenderSource::Take;
    const auto name = c->exportBaseName().toStdString();
    // A take is named by the local date and time as YYYYMMDD-HHMMSS. "loop01_take_" is 12
    // characters, so the 8 characters from offset 12 are the date.
    EXPECT_TRUE (std::regex_match (name, std::regex ("loop01_take_20[0-9]{6}-[0-2][0-9][0-5][0-9][0-5][0-9]"))) << name;
    EXPECT_EQ (name.substr (12, 8), juce::Time::getCurrentTime().formatted ("%Y%m%d").toStdString()) << "local date";
}

//==============================================================================
TEST_F (AppControllerRenderTest, Mp3JobsFollowTheDevicesRate)
{
    const auto jackd = test::findProgram ("jackd");
    // The test needs a real JACK server, so it is skipped where the jackd program cannot be found.
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK tests are skipped";

    // Each pair is a device rate and the MP3 rate expected for it.
    for (const auto& rates : { std::pair { 96000, 48000.0 }, std::pair { 88200, 44100.0 } })
    {
        const int deviceRate = rates.first;
        const double mp3Rate = rates.second;
        // waitUntilUp returns an empty string once the server is up; any other text is the failure
        // to report.
        test::DummyJackServer server (jackd, test::DummyJackServer::sharedName(), deviceRate);
        ASSERT_TRUE (server.started());
        ASSERT_EQ (server.waitUntilUp (10s), "");
        {
            auto c = makeController();
            c->persistent = false;
            c->startDevices();
            ASSERT_NE (c->deviceManager.getCurrentAudioDevice(), nullptr) << logText();
            // The scene's rate comes from the engine host, so the test waits until the host runs
            // at the device's rate before building the job.
            ASSERT_TRUE (test::waitFor ([&] { return c->engine.host().sampleRate() == deviceRate; }, 10s));

            c->renderSettings.exportFormat.format = ExportFileType::Mp3;
            const auto scene = c->buildRenderJob();
            EXPECT_EQ (scene.sampleRate, deviceRate);
            EXPECT_EQ (c->jobSettings (scene).sampleRate, mp3Rate) << deviceRate;
            // Messages are pumped briefly before the inner scope ends, so the controller is
            // destroyed before the server it is connected to.
            test::pumpFor (20);
        }
    }
}
} // namespace
} // namespace qv
