// Loading under a message loop, with files the tests write: the road of one load with its log
// lines and statuses, refused and failed loads, superseded and stale results, deck B's mirror,
// the tempo rule, and a controller destroyed while the loader works.

#include "support/StdRegex.h"  // first: see there

#include "app/ControllerFixture.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace qv
{
namespace
{
using test::CountingListener;

/** Records every status the controller shows. */
struct StatusRecorder : AppController::Listener
{
    // Registers in the constructor and unregisters in the destructor, so a recorder must be
    // declared after the controller it watches; each test here does so, which makes it go first at
    // the end of the scope.
    explicit StatusRecorder (AppController& c) : controller (c)  { controller.addListener (this); }
    ~StatusRecorder() override  { controller.removeListener (this); }

    // Keeps every status as a kind and text pair in the order shown, so a test can compare the
    // whole sequence of one load at once.
    void statusChanged() override  { seen.push_back ({ controller.statusKind, controller.statusText }); }
    // The mask folds any deck number into 0 or 1, so the two-slot counters are never indexed out
    // of range.
    void deckSourceChanged (int deck) override  { ++sourceChanges[deck & 1]; }
    void deckAnalysed (int deck) override  { ++analysed[deck & 1]; }

    AppController& controller;
    std::vector<std::pair<StatusKind, juce::String>> seen;
    int sourceChanges[2] {}, analysed[2] {};
};

class AppControllerDecksTest : public test::ControllerFixture
{
protected:
    // A deck counts as ready only when it is Loaded and its analysis is over; Loaded alone comes
    // before the Analysing status, so waiting on it would miss the analysis handler.
    static bool isReady (const AppController& c, int deck)
    {
        return c.deckSlot (deck).state == DeckLoadState::Loaded && ! c.deckSlot (deck).analysing;
    }
};

TEST_F (AppControllerDecksTest, ASilentFileLoadsDecodesAndIsAnalysed)
{
    // The log below reports this file as 48000 Hz with 2 channels.
    const auto file = writeWav ("silence.wav", 2.05);
    auto cOwner = quietController();
    auto& c = *cOwner;
    StatusRecorder statuses (c);

    // The call returns before any decoding: the Loading state and the first source change are
    // already there without pumping.
    c.loadFile (file, 0);
    EXPECT_EQ (c.deckSlot (0).state, DeckLoadState::Loading);
    EXPECT_EQ (statuses.sourceChanges[0], 1);
    // The message loop is pumped until the deck is ready; on a timeout, the log explains what
    // happened.
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0); })) << logText();

    const auto log = logText().toStdString();
    EXPECT_TRUE (log.find ("INFO     Loading " + file.getFullPathName().toStdString() + " into deck A\r\n") != std::string::npos) << log;
    // The last field is the time the decode took, which differs from run to run, so only its shape
    // is matched.
    EXPECT_TRUE (std::regex_search (log, std::regex (R"(INFO     Decoded silence\.wav: 2\.05 s, 48000 Hz, 2 ch, 1\.4 MB, \d+\.\d\d s\r\n)"))) << log;
    EXPECT_TRUE (log.find ("INFO     Analysis of silence.wav: bpm 0.00, confidence 0.00, transients 0\r\n") != std::string::npos) << log;

    using Seen = std::pair<StatusKind, juce::String>;
    // The three statuses of a load arrive in this order: Loading, then Analysing, then Ready.
    const std::vector<Seen> expected { { StatusKind::Loading, "Loading silence.wav..." },
                                       { StatusKind::Analysing, "Analysing silence.wav..." },
                                       { StatusKind::Ready, "Ready - silence.wav  |  tempo unknown" } };
    EXPECT_EQ (statuses.seen, expected);

    EXPECT_NE (c.deckSource (0), nullptr);
    // Deck B is still in its default mode 0 here, in which it shares deck A's source. The refusal
    // test checks that mode stays 0.
    EXPECT_EQ (c.deckSource (1), c.deckSource (0)) << "deck B mirrors deck A";
    EXPECT_EQ (c.engine.deckSources[0], c.deckSource (0));
    EXPECT_EQ (c.engine.deckSources[1], c.deckSource (0));
    // Deck A reports a source change twice, once when the load starts and once when the decoded
    // source arrives. Deck B reports only the second, through the mirror, and each deck reports
    // one analysis.
    EXPECT_EQ (statuses.sourceChanges[0], 2);
    EXPECT_EQ (statuses.sourceChanges[1], 1);
    EXPECT_EQ (statuses.analysed[0], 1);
    EXPECT_EQ (statuses.analysed[1], 1);
    // Silence gives bpm 0, which counts as unknown, so the session keeps its default of 90.
    EXPECT_EQ (c.bpm, 90.0) << "an unknown tempo leaves the session's";

    // The timer is called by hand so that the posted source and Play take effect before the check.
    c.timerCallback();  // the pump applies the source and the Play the decoded result posted
    EXPECT_TRUE (c.deckStatus (0).playing.load());
}

TEST_F (AppControllerDecksTest, TheLackOfAnOutputStaysInViewThroughALoadUntilAnOutputPlays)
{
    // No output to start with: the fixture's ALSA configuration lists none, and no JACK server answers.
    const auto file = writeWav ("silence.wav", 2.05);
    auto cOwner = quietController();
    auto& c = *cOwner;
    c.startDevices();
    // The fixture's text for a missing output takes the status line as soon as devices start.
    const auto lack = noAudioOutputText ("no output device was found");
    ASSERT_EQ (c.statusText, lack);
    StatusRecorder statuses (c);

    // The load's statuses wait behind it; its deck is started, but nothing plays it.
    c.loadFile (file, 0);
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0); })) << logText();
    // Even after the decode, the analysis and a timer tick, the missing-output text must still be
    // the status.
    c.timerCallback();
    EXPECT_EQ (c.statusText, lack);
    // The streamed message runs only when the check fails, which means seen is not empty, so
    // back() is then valid.
    EXPECT_TRUE (statuses.seen.empty()) << statuses.seen.back().second;
    EXPECT_TRUE (c.deckStatus (0).playing.load());
    EXPECT_FALSE (c.audioOutputRuns());

    // An output comes and is picked: it plays the deck, and the load's READY shows.
    alsa.define ({ { "tornadisk_null", "Null output" } });
    c.rescanAudioDevices();
    EXPECT_EQ (c.chooseAudioOutput ("Null output"), juce::String());
    // Once an output plays, the held-back Ready status of the load shows.
    EXPECT_EQ (c.statusKind, StatusKind::Ready);
    EXPECT_EQ (c.statusText, "Ready - silence.wav  |  tempo unknown");
    EXPECT_TRUE (test::pumpUntil ([&] { return c.audioOutputRuns(); })) << "the output plays";
}

TEST_F (AppControllerDecksTest, AnUnsupportedFileOrAFolderIsRefusedWithoutTouchingTheDecks)
{
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.persistent = false;
    StatusRecorder statuses (c);
    const auto file = home.folder().getChildFile ("notes.txt");
    const auto folder = home.folder().getChildFile ("Beats");
    // A folder whose name ends in .wav is still refused as a folder, so the check goes by what is
    // on disk, not by the extension.
    const auto namedLikeAudio = home.folder().getChildFile ("Beats.wav");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (namedLikeAudio.createDirectory());

    const struct { juce::File file; const char* status; juce::String logged; } cases[] = {
        { file, "Could not decode this file.\nTry WAV, AIFF, FLAC or MP3.", "WARNING  Rejected unsupported file: " + file.getFullPathName() },
        { folder, "This is a folder, not an audio file.\nChoose an audio file inside it.", "WARNING  Rejected folder: " + folder.getFullPathName() },
        { namedLikeAudio, "This is a folder, not an audio file.\nChoose an audio file inside it.",
          "WARNING  Rejected folder: " + namedLikeAudio.getFullPathName() },
    };
    for (const auto& k : cases)
    {
        // Each refusal returns false and is synchronous. Deck B's mode stays 0, whereas an
        // accepted load into deck 1 switches it to 1, as the next test shows.
        EXPECT_FALSE (c.loadFile (k.file, 1));
        EXPECT_EQ (c.statusKind, StatusKind::Error);
        EXPECT_EQ (c.statusText, k.status);
        // Every log line ends in CRLF, so the expected text includes it.
        EXPECT_TRUE (logText().contains (k.logged + "\r\n")) << logText();
        EXPECT_EQ (c.deckBMode, 0);
        EXPECT_EQ (c.deckSlot (1).state, DeckLoadState::Empty);
        EXPECT_EQ (statuses.sourceChanges[1], 0);
    }
}

TEST_F (AppControllerDecksTest, DeckBGetsItsOwnSourceAndAFailedLoadKeepsTheOldOne)
{
    // A 0.25-amplitude sine advancing 0.05 radian per sample: a steady tone with no beats.
    const auto good = writeWav ("good.wav", 1.0, [] (int i) { return 0.25f * (float) std::sin (i * 0.05); });
    const auto broken = home.folder().getChildFile ("broken.wav");
    // The text starts like a WAV header but holds no audio, so this load fails only when the
    // loader decodes it.
    ASSERT_TRUE (broken.replaceWithText ("RIFF nothing of the sort"));

    auto cOwner = quietController();
    auto& c = *cOwner;
    StatusRecorder statuses (c);

    c.loadFile (good, 1);
    EXPECT_EQ (c.deckBMode, 1);
    // Loading into deck 1 first switches deck B to its own source, which is one change, and then
    // starts the load, which is a second.
    EXPECT_EQ (statuses.sourceChanges[1], 2) << "once for the mode, once for the load";
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 1); }));
    const auto source = c.deckSource (1);
    // With deck B on its own source, deck A is no longer mirrored into it and stays empty.
    EXPECT_EQ (c.deckSource (0), nullptr);
    EXPECT_EQ (c.engine.deckSources[1], source);
    EXPECT_EQ (c.statusText, "Ready - good.wav  |  tempo unknown") << "a steady tone has no tempo";

    c.loadFile (broken, 1);
    // While the new file loads, the deck stays Loaded because its previous source keeps playing.
    EXPECT_EQ (c.deckSlot (1).state, DeckLoadState::Loaded) << "the old source keeps playing";
    ASSERT_TRUE (test::pumpUntil ([&] { return c.statusKind == StatusKind::Error; }));
    EXPECT_EQ (c.deckSource (1), source);
    EXPECT_EQ (c.deckSlot (1).state, DeckLoadState::Loaded);
    // After the failure, the deck keeps the old source and records the error with the same text as
    // the status.
    EXPECT_EQ (c.deckSlot (1).error, c.statusText);
    EXPECT_TRUE (logText().contains ("ERROR    Load failed: "));

    // Without a source, a failure leaves the deck Failed.
    c.loadFile (broken, 0);
    ASSERT_TRUE (test::pumpUntil ([&] { return c.deckSlot (0).state == DeckLoadState::Failed; }));
    EXPECT_FALSE (c.deckSlot (0).error.isEmpty());
}

TEST_F (AppControllerDecksTest, OnlyTheNewestOfTwoQuickLoadsArrivesAndStaleAnalysesAreIgnored)
{
    const auto first = writeWav ("first.wav", 1.0);
    const auto second = writeWav ("second.wav", 1.0);
    auto cOwner = quietController();
    auto& c = *cOwner;

    c.loadFile (first, 0);
    c.loadFile (second, 0);
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0); }));
    // Pumping for another 50 ms gives any late result from the first load a chance to arrive, and
    // none may.
    test::pumpFor (50);
    EXPECT_TRUE (c.deckSlot (0).path.endsWith ("second.wav"));
    // The first load is superseded before its decode result is handled, so it never logs a decode.
    EXPECT_FALSE (logText().contains ("Decoded first.wav"));

    // An analysis for a source the deck no longer holds changes nothing at all.
    SourceLoader::Result stale;
    stale.deck = 0;
    stale.path = first.getFullPathName();
    stale.source = test::makeSineSource (1.0);
    stale.analysis = std::make_shared<AnalysisResult>();
    stale.analysis->bpm = 128.0;
    const auto status = c.statusText;
    const auto log = logText();
    c.handleSourceAnalysed (stale);
    EXPECT_EQ (c.statusText, status);
    EXPECT_EQ (logText(), log);
    // The offered 128 BPM is not taken, and the tempo stays at the session default of 90.
    EXPECT_EQ (c.bpm, 90.0);
}

TEST_F (AppControllerDecksTest, AnAnalysedTempoIsTakenUnlessTheUserSetOne)
{
    auto cOwner = quietController();
    auto& c = *cOwner;
    StatusRecorder statuses (c);

    // Stands in for the loader's two posts, delivering the decoded result and then the analysed
    // one for the same source, without any file on disk.
    auto deliver = [&] (int deck, double bpm, bool reliable)
    {
        SourceLoader::Result r;
        r.deck = deck;
        r.path = home.folder().getChildFile (deck == 0 ? "beat.wav" : "cuts.wav").getFullPathName();
        r.source = test::makeSineSource (4.0);
        r.waveform = nullptr;
        c.handleSourceDecoded (r);
        r.analysis = std::make_shared<AnalysisResult>();
        r.analysis->bpm = bpm;
        r.analysis->reliable = reliable;
        // This offset becomes the session's grid offset whenever deck A's tempo is taken.
        r.analysis->firstBeatOffset = 0.125;
        c.handleSourceAnalysed (r);
    };

    deliver (0, 124.5, true);
    EXPECT_EQ (c.bpm, 124.5);
    EXPECT_EQ (c.gridOffset, 0.125);
    EXPECT_EQ (c.statusText, "Ready - beat.wav  |  124.50 BPM (estimated)");

    // Deck B names its own estimate and leaves the session's tempo alone.
    c.setDeckBMode (1);
    deliver (1, 120.0, true);
    EXPECT_EQ (c.statusText, "Ready - cuts.wav  |  120.00 BPM (estimated)");
    EXPECT_EQ (c.bpm, 124.5);
    EXPECT_EQ (c.gridOffset, 0.125);
    deliver (1, 87.25, false);
    EXPECT_EQ (c.statusText, "Ready - cuts.wav  |  87.25 BPM (estimated, low confidence - please check)");
    deliver (1, 0.0, true);
    EXPECT_EQ (c.statusText, "Ready - cuts.wav  |  tempo unknown");

    // A tempo set by the user marks it as user-set. From then on, deck A's estimate is still named
    // in the status but is no longer taken.
    c.setTempo (100.0);
    deliver (0, 131.0, false);
    EXPECT_EQ (c.bpm, 100.0);
    EXPECT_EQ (c.gridOffset, 0.0) << "the decoded result resets it";
    EXPECT_EQ (c.statusText, "Ready - beat.wav  |  131.00 BPM (estimated, low confidence - please check)");
}

TEST_F (AppControllerDecksTest, EachDeckNamesItsOwnEstimatedTempo)
{
    // A click every half second: 120 BPM, found with full confidence.
    const auto clicks = writeWav ("clicks.wav", 8.0, [] (int i) {
        const auto k = i % 24000;
        return k < 480 ? 0.8f * (float) std::exp (-k / 60.0) * (float) std::sin (k * 0.7) : 0.0f;
    });
    auto cOwner = quietController();
    auto& c = *cOwner;
    const juce::String ready ("Ready - clicks.wav  |  120.00 BPM (estimated)");

    c.loadFile (clicks, 0);
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0); })) << logText();
    EXPECT_EQ (c.statusText, ready) << logText();
    // A user tempo is set here so the next check can show that deck B's estimate does not replace
    // it.
    c.setTempo (95.0);

    c.loadFile (clicks, 1);
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 1); })) << logText();
    EXPECT_EQ (c.statusText, ready) << logText();
    EXPECT_EQ (c.deckSlot (1).analysis->bpm, c.deckSlot (0).analysis->bpm);
    EXPECT_EQ (c.bpm, 95.0) << "deck B's estimate is its own";
    const auto analysed = juce::String ("INFO     Analysis of clicks.wav: bpm 120.00");
    // Different first and last positions mean the analysis line was logged twice, once for each
    // deck.
    EXPECT_NE (logText().indexOf (analysed), logText().lastIndexOf (analysed)) << logText();
}

TEST (AppControllerRules, EstimatedTempoTexts)
{
    // 239.996 rounds to 240.00 at two decimals. A tempo of zero, a negative tempo or NaN each
    // gives "tempo unknown", whatever the reliable flag says.
    const struct { double bpm; bool reliable; const char* text; } cases[] {
        { 124.5, true, "124.50 BPM (estimated)" },
        { 131.0, false, "131.00 BPM (estimated, low confidence - please check)" },
        { 239.996, true, "240.00 BPM (estimated)" },
        { 0.0, true, "tempo unknown" },
        { -5.0, true, "tempo unknown" },
        { std::nan (""), false, "tempo unknown" },
    };
    for (const auto& k : cases)
    {
        AnalysisResult a;
        a.bpm = k.bpm;
        a.reliable = k.reliable;
        EXPECT_EQ (estimatedTempoText (a), k.text) << k.bpm;
    }
}

TEST (AppControllerRules, RefusedDropLogTexts)
{
    // A count of other refused items above zero is added as "(and N more)"; zero adds nothing.
    const struct { const char* path; bool folder; int others; const char* text; } cases[] {
        { "/home/u/notes.txt", false, 0, "Rejected unsupported file: /home/u/notes.txt" },
        { "/home/u/Beats", true, 0, "Rejected folder: /home/u/Beats" },
        { "/home/u/Beats", true, 2, "Rejected folder: /home/u/Beats (and 2 more)" },
        { "/home/u/song", false, 1, "Rejected unsupported file: /home/u/song (and 1 more)" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (refusedDropLogText (k.path, k.folder, k.others), k.text) << k.path;
}

TEST (AppControllerRules, UserTempoClampsAndRoundsToHundredths)
{
    // Inputs are clamped to 40 to 240 and then rounded to hundredths: 300 becomes 240, 33 becomes
    // 40, 127.125 becomes 127.13 and 90.004 becomes 90.0.
    struct { double in, out; } cases[] = {
        { 300.0, 240.0 }, { 33.0, 40.0 }, { 119.996, 120.0 }, { 127.125, 127.13 }, { 90.004, 90.0 }, { 40.0, 40.0 },
    };
    for (auto k : cases)
        EXPECT_EQ (userTempo (k.in), k.out) << k.in;
}

TEST_F (AppControllerDecksTest, SetTempoIgnoresNonFiniteValues)
{
    auto cOwner = std::make_unique<AppController>();
    auto& c = *cOwner;
    c.persistent = false;
    // NaN and both infinities leave the tempo at 90 and leave it marked as not user-set.
    for (double v : { std::nan (""), HUGE_VAL, -HUGE_VAL })
    {
        c.setTempo (v);
        EXPECT_EQ (c.bpm, 90.0);
        EXPECT_FALSE (c.bpmUserSet);
    }
    c.setTempo (127.125);
    EXPECT_EQ (c.bpm, 127.13);
    EXPECT_TRUE (c.bpmUserSet);
}

TEST_F (AppControllerDecksTest, PendingSlicesAreRestoredClampedAndTheUndoHistoryCleared)
{
    juce::ValueTree slices ("Slices");
    slices.setProperty ("duration", 3.0, nullptr);
    // The double space is tolerated, and the boundaries come back sorted.
    slices.setProperty ("boundaries", "0.5  1.25 0.75", nullptr);
    // Pad indexes -1 and 4 lie outside the four pads that three boundaries make, and they are
    // skipped. The gain, pitch and choke values on pads 0 and 2 are out of range and are clamped.
    const struct { int index; double gain, pitch; int choke; } pads[] = {
        { -1, 1.0, 1.0, 1 }, { 0, 30.0, -60.0, 20 }, { 2, -3.0, 2.0, -3 }, { 4, 5.0, 5.0, 5 },
    };
    for (auto p : pads)
    {
        juce::ValueTree pad ("Pad");
        pad.setProperty ("index", p.index, nullptr);
        pad.setProperty ("gain", p.gain, nullptr);
        pad.setProperty ("pitch", p.pitch, nullptr);
        pad.setProperty ("choke", p.choke, nullptr);
        pad.setProperty ("reverse", true, nullptr);
        slices.appendChild (pad, nullptr);
    }

    double duration = 2.0;
    // The stored duration of 3.0 replaces the 2.0 passed in.
    const auto layout = restoredSliceLayout (slices, duration);
    EXPECT_EQ (duration, 3.0);
    EXPECT_EQ (layout.boundaries, (std::vector<double> { 0.5, 0.75, 1.25 }));
    ASSERT_EQ (layout.pads.size(), 4u);
    // Gain 30 clamps to 24, pitch -60 to -48, choke 20 to 16, and choke -3 to 0 on pad 2.
    EXPECT_EQ (layout.pads[0].gain, 24.0f);
    EXPECT_EQ (layout.pads[0].pitch, -48.0f);
    EXPECT_EQ (layout.pads[0].choke, 16);
    EXPECT_TRUE (layout.pads[0].reverse);
    EXPECT_EQ (layout.pads[2].choke, 0);
    EXPECT_TRUE (layout.pads[1].isDefault());
    EXPECT_TRUE (layout.pads[3].isDefault()) << "index 4 equals the number of pads: skipped";

    auto cOwner = quietController();
    auto& c = *cOwner;
    // Pending slices are not applied when the source is decoded; they are applied when its
    // analysis arrives.
    c.pendingSlices = slices;
    SourceLoader::Result r;
    r.deck = 0;
    r.path = "/music/loop.wav";
    r.source = test::makeSineSource (4.0);
    c.handleSourceDecoded (r);
    c.undoManager.beginNewTransaction();
    // An undoable layout of one boundary and two pads, made between the two results, so that there
    // is history to clear.
    c.slicerModel.setLayout (SliceLayout { { 1.0 }, { {}, {} } }, true);
    ASSERT_TRUE (c.undoManager.canUndo());
    r.analysis = std::make_shared<AnalysisResult>();
    c.handleSourceAnalysed (r);
    // The analysis applies the pending slices, drops them and clears the undo history, so the
    // restored layout cannot be undone back to the edit.
    EXPECT_FALSE (c.pendingSlices.isValid());
    EXPECT_FALSE (c.undoManager.canUndo());
    EXPECT_EQ (c.slicerModel.layout.boundaries, (std::vector<double> { 0.5, 0.75, 1.25 }));
}

TEST_F (AppControllerDecksTest, AControllerDestroyedWhileTheLoaderWorksRunsNoHandler)
{
    // Sixty seconds of audio keeps the loader busy long enough for the controller to be destroyed
    // in the middle of the work.
    const auto file = writeWav ("long.wav", 60.0);
    {
        auto cOwner = quietController();
        auto& c = *cOwner;
        c.loadFile (file, 0);
        // The test waits up to 5 s for the loader to start; the scope then ends and destroys the
        // controller while the loader is still working.
        test::waitFor ([&] { return c.loader.isBusy(); }, std::chrono::milliseconds (5000));
    }
    test::pumpFor (300);  // anything the loader posted is delivered now, to no one
    const auto log = logText();
    // No decode, failure or analysis handler may have logged after the controller was gone.
    EXPECT_FALSE (log.contains ("Decoded long.wav")) << log;
    EXPECT_FALSE (log.contains ("Load failed")) << log;
    EXPECT_FALSE (log.contains ("Analysis of")) << log;
}
} // namespace
} // namespace qv
