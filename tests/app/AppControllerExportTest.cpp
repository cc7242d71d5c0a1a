// EXPORT as a user meets it, under a message loop: a file loaded on deck A, the pattern chosen,
// the export's statuses and log lines, the names of repeated exports, a second export cancelling
// the first, the format named by the job, every refusal, and MP3 with and without an encoder.

// GCC 12 with the sanitizers takes std::regex's internals for uninitialised reads; this must
// come before the first standard header.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "app/ControllerFixture.h"

#include "app/ExportWriter.h"
#include "support/FileSizeLimit.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <cstring>
#include <regex>

namespace qv
{
namespace
{
/** Records every status the controller shows. */
struct StatusRecorder : AppController::Listener
{
    explicit StatusRecorder (AppController& c) : controller (c)  { controller.addListener (this); }
    ~StatusRecorder() override  { controller.removeListener (this); }

    void statusChanged() override  { seen.push_back ({ controller.statusKind, controller.statusText }); }

    int count (StatusKind kind) const
    {
        return (int) std::count_if (seen.begin(), seen.end(), [kind] (const auto& s) { return s.first == kind; });
    }

    AppController& controller;
    std::vector<std::pair<StatusKind, juce::String>> seen;
};

class AppControllerExportTest : public test::ControllerFixture
{
protected:
    AppControllerExportTest()
    {
        c.stopTimer();
        c.persistent = false;
    }

    /** A stereo 48 kHz WAV of clicks at 92 BPM. */
    juce::File writeBeat (const juce::String& name, double seconds = 3.0)
    {
        // One beat at 92 BPM is 48000 * 60 / 92 = 31304.35 samples, rounded to 31304, so each
        // click starts on a whole sample.
        const int beat = (int) std::lround (48000.0 * 60.0 / 92.0);
        return writeWav (name, seconds, [beat] (int i) {
            // A 0.05 rad/sample sine whose envelope restarts at each beat and decays with an
            // 800-sample time constant: 0.6 at a beat's start, about 0.22 at 800 samples in.
            return (float) (0.6 * std::exp (-(i % beat) / 800.0) * std::sin (i * 0.05));
        });
    }

    /** Loads the file on deck A, waits for its analysis, and sets family Chirp at 92 BPM. */
    void loadBeat (const juce::String& name = "loop01.wav")
    {
        // Deck index 0 is deck A. The wait ends only when the slot is Loaded and its analysis has
        // finished; on a timeout the status text says why.
        c.loadFile (writeBeat (name), 0);
        ASSERT_TRUE (test::pumpUntil ([this] {
            return c.deckSlot (0).state == DeckLoadState::Loaded && ! c.deckSlot (0).analysing;
        })) << c.statusText;
        // Family 5 is the one whose exports the tests below find named "Chirp". The tempo is set
        // before the pattern check, which asserts that deck A has a pattern to render.
        c.setPatternFamily (5);
        c.setTempo (92.0);
        ASSERT_NE (c.engine.deckPatterns[0], nullptr);
    }

    /** Exports and waits for the outcome's status. */
    bool exportAndWait (StatusRecorder& statuses)
    {
        // Only statuses pushed after this export are scanned. Otherwise the Exported of an earlier
        // export, as in the repeated exports below, would end the wait at once.
        const auto before = statuses.seen.size();
        c.exportNow();
        // False when pumpUntil gives up before an Exported or Error status arrives, which lets
        // callers fail with the status text.
        return test::pumpUntil ([&] {
            for (auto i = before; i < statuses.seen.size(); ++i)
                if (statuses.seen[i].first == StatusKind::Exported || statuses.seen[i].first == StatusKind::Error)
                    return true;
            return false;
        });
    }

    // Reads the controller's own exportFolder, so a test that points exportFolder elsewhere moves
    // this too.
    juce::File exports() const  { return c.exportFolder; }

    // Declared before c: members initialise in declaration order, so the controller exists when
    // the reference binds to it.
    std::unique_ptr<AppController> owner = std::make_unique<AppController>();
    AppController& c = *owner;
};

TEST_F (AppControllerExportTest, ALoadedLoopExportsUnderItsPatternsNameAndReadsBack)
{
    loadBeat();
    StatusRecorder statuses (c);

    ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
    // The expected name is the source's base name, family, tempo and seed in hex, each joined by
    // an underscore.
    const auto file = exports().getChildFile ("loop01_Chirp_92bpm_5EED1234.wav");
    ASSERT_GE (statuses.seen.size(), 2u);
    // The Rendering status names the file before any audio is written.
    EXPECT_EQ (statuses.seen[0].first, StatusKind::Rendering);
    EXPECT_EQ (statuses.seen[0].second, "Rendering loop01_Chirp_92bpm_5EED1234.wav...");
    EXPECT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
    EXPECT_TRUE (c.statusText.startsWith ("Exported loop01_Chirp_92bpm_5EED1234.wav  (")) << c.statusText;
    // The outcome ends with the duration, the format, two spaces, a dash, two spaces and the
    // export folder's full path.
    EXPECT_TRUE (c.statusText.endsWith (" s, WAV 24-bit)  -  " + exports().getFullPathName())) << c.statusText;
    EXPECT_EQ (c.lastExportFile, file);
    // Log lines carry a level padded to a fixed width and end in CRLF.
    EXPECT_TRUE (logText().contains ("INFO     Export started: " + file.getFullPathName() + " (WAV 24-bit)\r\n")) << logText();
    EXPECT_TRUE (logText().contains ("INFO     Exported " + file.getFullPathName() + " in ")) << logText();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    const auto seconds = (double) reader->lengthInSamples / reader->sampleRate;
    // Four beats at 92 BPM last 4 * 60 / 92 = 2.609 s. Adding the 0.25 s tail gives about 2.859 s,
    // give or take 0.05 s.
    EXPECT_NEAR (seconds, 4 * 60.0 / 92.0 + 0.25, 0.05) << "one pass of a 4-beat pattern and the tail";
    // The status prints the read-back length with two decimals, e.g. "(2.86 s, ", so it must agree
    // with the file itself.
    EXPECT_TRUE (c.statusText.contains ("(" + juce::String (seconds, 2) + " s, ")) << c.statusText;

    // The same again takes the next free name; a base ending in a letter gets the number directly.
    ASSERT_TRUE (exportAndWait (statuses));
    EXPECT_TRUE (exports().getChildFile ("loop01_Chirp_92bpm_5EED1234_2.wav").existsAsFile());
    // Ending the seed in A makes the base end in a letter, so the pair below is named ...123A and
    // ...123A2.
    c.setSeed (0x5EED123A, false);
    ASSERT_TRUE (exportAndWait (statuses));
    ASSERT_TRUE (exportAndWait (statuses));
    EXPECT_TRUE (exports().getChildFile ("loop01_Chirp_92bpm_5EED123A.wav").existsAsFile());
    EXPECT_TRUE (exports().getChildFile ("loop01_Chirp_92bpm_5EED123A2.wav").existsAsFile());
    // None of the four exports above raised an Error status.
    EXPECT_EQ (statuses.count (StatusKind::Error), 0);
}

TEST_F (AppControllerExportTest, ALinkAtTheExportsNameIsLeftAndTheExportTakesTheNextName)
{
    // An export never replaces what is in the folder: a link there is the user's, wherever it
    // leads, and stays as it is with what it leads to.
    loadBeat();
    StatusRecorder statuses (c);
    // name is the export's first choice and next is the one it must fall back to.
    const auto name = exports().getChildFile ("loop01_Chirp_92bpm_5EED1234.wav");
    const auto next = exports().getChildFile ("loop01_Chirp_92bpm_5EED1234_2.wav");
    const auto elsewhere = home.folder().getChildFile ("Sync");
    const auto kept = elsewhere.getChildFile ("kept.wav");
    // Three link targets: an existing file, a path that does not exist, and a folder.
    for (const auto& [what, to] : { std::pair<const char*, juce::File> { "to a file", kept }, { "to nothing", elsewhere.getChildFile ("gone.wav") },
                                    { "to a folder", elsewhere } })
    {
        SCOPED_TRACE (what);
        // Each case starts from empty folders and a fresh kept.wav, so the cases cannot see one
        // another's files.
        ASSERT_TRUE (exports().deleteRecursively() && exports().createDirectory());
        ASSERT_TRUE (elsewhere.deleteRecursively() && elsewhere.createDirectory());
        ASSERT_TRUE (kept.replaceWithText ("the user's take"));
        ASSERT_TRUE (test::makeSymbolicLink (to.getFullPathName(), name));

        ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
        EXPECT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
        EXPECT_EQ (c.lastExportFile, next);
        // More than 1000 bytes shows audio was written, not just an empty file made.
        EXPECT_GT (next.getSize(), 1000);
        EXPECT_EQ (test::linkText (name), to.getFullPathName()) << "the link stays";
        // The folder holds exactly the link and the new export, with nothing else such as a
        // leftover temporary file.
        EXPECT_EQ (test::entryNames (exports()), juce::StringArray (name.getFileName(), next.getFileName()));
        EXPECT_EQ (test::entryNames (elsewhere), juce::StringArray ("kept.wav"));
        EXPECT_EQ (kept.loadFileAsString(), "the user's take");
    }
}

TEST_F (AppControllerExportTest, AutoAndTakeExportsAreNamedForWhatTheyPlay)
{
    loadBeat();
    StatusRecorder statuses (c);
    c.renderSettings.source = RenderSource::Auto;
    ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
    EXPECT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
    // An Auto export is named with the source's base, an AUTO part, the bar count, the tempo and
    // its own hex part.
    EXPECT_TRUE (exports().getChildFile ("loop01_AUTO-HookCutUp-Hook_8bars_92bpm_C0FFEE11.wav").existsAsFile());

    // A take of a quarter second, the test playing the audio thread.
    auto& host = c.engine.host();
    // The test calls process itself, so the host is prepared for 48 kHz first.
    host.prepareForDevice (48000.0);
    std::array<float, 2 * 480> out {};
    // One buffer holds both channels: left in the first 480 floats, right in the next 480.
    float* channels[] = { out.data(), out.data() + 480 };
    c.toggleRecording();
    // 25 blocks of 480 samples make 12000 samples, which is 0.25 s at 48 kHz.
    for (int i = 0; i < 25; ++i)
        host.process (channels, 2, 480);
    c.toggleRecording();
    // One more block after the second toggle, and then the engine's message-side pump, run before
    // the source is checked.
    host.process (channels, 2, 480);
    c.engine.pump();
    ASSERT_EQ (c.renderSettings.source, RenderSource::Take);

    ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
    EXPECT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
    const auto name = c.lastExportFile.getFileName().toStdString();
    // Take names carry a run of digits that changes from run to run, so the test matches a pattern
    // rather than one name.
    EXPECT_TRUE (std::regex_match (name, std::regex ("loop01_take_20[0-9]{6}-[0-9]{6}\\.wav"))) << name;
}

TEST_F (AppControllerExportTest, AnExportPlaysTheTempoOfThisMomentNotOfTheLastTick)
{
    // The timer posted 92 BPM; the tempo then changes and the export comes before the next tick.
    loadBeat();
    c.syncTempo (false);
    c.setTempo (120.0);
    c.renderSettings.source = RenderSource::Auto;
    // Four bars with a 1 s tail give an exact length to check at the new tempo.
    c.renderSettings.autoBars = 4;
    c.renderSettings.tailSeconds = 1.0;
    StatusRecorder statuses (c);
    ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
    ASSERT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
    EXPECT_TRUE (c.lastExportFile.getFileName().contains ("_4bars_120bpm_")) << c.lastExportFile.getFileName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (c.lastExportFile), true));
    ASSERT_NE (reader, nullptr);
    // Four bars of four beats at 120 BPM is 16 * 0.5 s = 8 s, or 384000 samples; the 1 s tail adds
    // 48000, making 432000.
    EXPECT_EQ (reader->lengthInSamples, 432000) << "four bars at 120 BPM and a 1 s tail";
}

TEST_F (AppControllerExportTest, NamesDropWhatAFileNameCannotHold)
{
    loadBeat ("Break #3.wav");
    StatusRecorder statuses (c);
    ASSERT_TRUE (exportAndWait (statuses));
    // The '#' is dropped and the space is kept: "Break #3" becomes "Break 3".
    EXPECT_EQ (statuses.seen[0].second, "Rendering Break 3_Chirp_92bpm_5EED1234.wav...");
    EXPECT_TRUE (exports().getChildFile ("Break 3_Chirp_92bpm_5EED1234.wav").existsAsFile());
}

TEST_F (AppControllerExportTest, TheOutcomeNamesTheFormatTheJobWasWrittenIn)
{
    loadBeat();
    StatusRecorder statuses (c);
    c.exportNow();
    // Changing the settings after exportNow must not change the running job, which keeps the
    // format it was given.
    c.renderSettings.exportFormat.format = ExportFileType::Flac;  // while it renders
    c.renderSettings.exportFormat.bits = 16;
    ASSERT_TRUE (test::pumpUntil ([&] { return c.statusKind == StatusKind::Exported; })) << c.statusText;
    EXPECT_TRUE (c.statusText.contains (" s, WAV 24-bit)  -  ")) << c.statusText;
}

TEST_F (AppControllerExportTest, ASecondExportCancelsTheOneThatRenders)
{
    loadBeat();
    // 64 loops make the first render long enough to catch in progress. The wait on progress above
    // zero makes sure it has begun before the second export.
    c.renderSettings.loops = 64;
    StatusRecorder statuses (c);
    c.exportNow();
    ASSERT_TRUE (test::pumpUntil ([&] { return c.renderService.getProgress (RenderRequestKind::Export) > 0.0f; }));
    c.renderSettings.loops = 1;
    c.exportNow();
    ASSERT_TRUE (test::pumpUntil ([&] { return c.statusKind == StatusKind::Exported; })) << c.statusText;

    std::vector<StatusKind> kinds;
    for (const auto& s : statuses.seen)
        kinds.push_back (s.first);
    // The order is both Rendering statuses, then the first job's cancellation as Info, then the
    // second job's Exported. The cancel notice arrives after the second export has started.
    EXPECT_EQ (kinds, (std::vector<StatusKind> { StatusKind::Rendering, StatusKind::Rendering, StatusKind::Info,
                                                 StatusKind::Exported }));
    EXPECT_EQ (statuses.seen[2].second, "Export cancelled");
}

TEST_F (AppControllerExportTest, RefusalsSayWhyAndSubmitNothing)
{
    StatusRecorder statuses (c);
    // Each refusal is decided inside exportNow, before it returns: the Error status is set, no
    // export job is busy, and nothing is logged as started.
    const auto refused = [&] (const juce::String& text)
    {
        c.exportNow();
        EXPECT_EQ (c.statusKind, StatusKind::Error);
        EXPECT_EQ (c.statusText, text);
        EXPECT_FALSE (c.renderService.isBusy (RenderRequestKind::Export));
        EXPECT_FALSE (logText().contains ("Export started"));
    };

    // With nothing loaded, each source gives its own message: first the default, then Take, then
    // Auto.
    refused ("Nothing to render yet: load audio first (the pattern is generated automatically).");
    c.renderSettings.source = RenderSource::Take;
    refused ("No take recorded yet: press REC, perform, press REC again.");
    c.renderSettings.source = RenderSource::Auto;
    refused ("Nothing to render yet: load a beat on deck A (and a scratch sample on deck B, or mirror A).");

    loadBeat();
    c.renderSettings.source = RenderSource::Pattern;
    c.renderSettings.exportFormat.format = ExportFileType::Mp3;
    // The encoder check is replaced by one that always says no, so MP3 is refused whatever the
    // system has installed.
    c.mp3EncoderAvailable = [] { return false; };
    refused (mp3UnavailableMessage());

    c.renderSettings.exportFormat.format = ExportFileType::Wav;
    // A plain file stands where the export folder's parent should be, so the folder cannot be
    // created.
    const auto blocker = home.folder().getChildFile ("not a folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    c.exportFolder = blocker.getChildFile ("Exports");
    refused ("Cannot create the export folder: " + c.exportFolder.getFullPathName());
}

TEST_F (AppControllerExportTest, Mp3WithTheSystemsEncoder)
{
    // This needs the system's MP3 encoder, so the test is skipped where it is missing.
    if (! isMp3EncoderAvailable())
        GTEST_SKIP() << "libmp3lame is not installed";

    loadBeat();
    c.renderSettings.exportFormat.format = ExportFileType::Mp3;
    c.renderSettings.exportFormat.kbps = 192;
    StatusRecorder statuses (c);
    ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
    EXPECT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
    // The chosen bitrate appears in the outcome status.
    EXPECT_TRUE (c.statusText.contains (" s, MP3 192 kbps)")) << c.statusText;
    const auto file = exports().getChildFile ("loop01_Chirp_92bpm_5EED1234.mp3");
    EXPECT_GT (file.getSize(), 1000);
}

TEST_F (AppControllerExportTest, ASourceNamedInLongCharactersExportsUnderANameTheFileSystemTakes)
{
    // 83 three-byte characters: the longest such name a ".wav" file can have. With the pattern's
    // words after it the export's name would pass 255 bytes; it is cut between characters.
    juce::String name;
    for (int i = 0; i < 83; ++i)
        name << juce::String::charToString ((juce::juce_wchar) (0x4e00 + i));
    loadBeat (name + ".wav");
    c.renderSettings.exportFormat.format = ExportFileType::Wav;

    // Two exports, so the second name, which also carries a number, must fit within the limit as
    // well.
    for (int take = 0; take < 2; ++take)
    {
        StatusRecorder statuses (c);
        ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
        EXPECT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
        const auto fileName = c.lastExportFile.getFileName();
        // The base plus "_Chirp_92bpm_5EED1234.wav" would be 249 + 25 = 274 bytes, so the name
        // must have been cut to 255 or fewer.
        EXPECT_LE (std::strlen (fileName.toRawUTF8()), 255u) << fileName;
        // The first 70 characters, 210 bytes, must survive the cut.
        EXPECT_TRUE (fileName.startsWith (name.substring (0, 70))) << fileName;
        EXPECT_TRUE (c.lastExportFile.existsAsFile()) << fileName;
    }
    // Both exports are separate files, so the cut names did not collide.
    EXPECT_EQ (exports().getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 2);
}

TEST_F (AppControllerExportTest, AFailedWriteIsReportedWithTheWritersMessage)
{
    loadBeat();
    c.renderSettings.exportFormat.format = ExportFileType::Wav;
    StatusRecorder statuses (c);
    {
        // The limit lasts only for this block; the export inside needs more than 64 KiB.
        const test::FileSizeLimit full (64 * 1024);  // a disk that takes less than the export (the log fits)
        ASSERT_TRUE (exportAndWait (statuses));
    }
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, "Export failed: Writing the file failed: the file is larger than the disk or the system lets it be.");
    EXPECT_TRUE (logText().contains ("ERROR    Export failed: ")) << logText();
    // The failed export leaves the folder empty.
    EXPECT_TRUE (test::entryNames (exports()).isEmpty()) << "no temporary file is left";
}

// A headless export prints how the export ended: a drag file rendered in the background that
// fails after it (on the same full disk) takes the status line, never the export's end.
TEST_F (AppControllerExportTest, TheExportsEndIsKeptWhenADragRenderFailsAfterIt)
{
    loadBeat();
    c.renderSettings.exportFormat.format = ExportFileType::Wav;
    StatusRecorder statuses (c);
    {
        const test::FileSizeLimit full (64 * 1024);
        c.exportNow();
        // lastExportEnd is still Empty straight after exportNow, because the job has only been
        // submitted.
        EXPECT_EQ (c.lastExportEnd.kind, StatusKind::Empty) << "not ended while it renders";
        ASSERT_TRUE (test::pumpUntil ([this] { return c.lastExportEnd.kind != StatusKind::Empty; }));

        // The drag render runs while the size limit still holds, so it fails too.
        c.requestDragFile();
        ASSERT_TRUE (test::pumpUntil ([this] { return c.dragState == DragFileState::Failed; }));
    }
    EXPECT_TRUE (c.statusText.startsWith ("Render for Drag to DAW failed: ")) << c.statusText;
    EXPECT_EQ (c.lastExportEnd.kind, StatusKind::Error);
    EXPECT_EQ (c.lastExportEnd.text, "Export failed: Writing the file failed: the file is larger than the disk or the system lets it be.");

    // A refusal is an end too, and the next export starts from none.
    c.deckSlot (0) = DeckSlot {};
    c.syncDeckSources();
    c.exportNow();
    EXPECT_EQ (c.lastExportEnd.kind, StatusKind::Error);
    EXPECT_TRUE (c.lastExportEnd.text.startsWith ("Nothing to render yet")) << c.lastExportEnd.text;
}

TEST_F (AppControllerExportTest, ASourceNamedWithALeadingTildeExportsAndRendersForDragInEveryFormat)
{
    loadBeat ("~loop.wav");
    const std::pair<ExportFileType, const char*> formats[] = {
        { ExportFileType::Wav, ".wav" }, { ExportFileType::Aiff, ".aif" }, { ExportFileType::Flac, ".flac" }, { ExportFileType::Mp3, ".mp3" },
    };

    for (const auto& [format, extension] : formats)
    {
        SCOPED_TRACE (extension);
        // MP3 is left out of the loop where no encoder exists.
        if (format == ExportFileType::Mp3 && ! isMp3EncoderAvailable())
            continue;

        c.renderSettings.exportFormat.format = format;
        c.renderSettings.exportFormat.bits = 16;
        StatusRecorder statuses (c);
        ASSERT_TRUE (exportAndWait (statuses)) << c.statusText;
        EXPECT_EQ (c.statusKind, StatusKind::Exported) << c.statusText;
        // The full path proves the leading tilde stays a plain character in the name, under the
        // export folder.
        EXPECT_EQ (c.lastExportFile.getFullPathName(), exports().getFullPathName() + "/~loop_Chirp_92bpm_5EED1234" + extension);
        EXPECT_GT (c.lastExportFile.getSize(), 1000);

        c.requestDragFile();
        // Wait until the drag render leaves Rendering, then expect Ready rather than Failed.
        ASSERT_TRUE (test::pumpUntil ([this] { return c.dragState != DragFileState::Rendering; }));
        EXPECT_EQ (c.dragState, DragFileState::Ready) << c.statusText;
        EXPECT_EQ (c.dragFile.getParentDirectory(), c.dragCacheFolder);
        // Drag files go to the drag cache folder, named with the same base plus a further
        // underscore part.
        EXPECT_TRUE (c.dragFile.getFileName().startsWith ("~loop_Chirp_92bpm_5EED1234_")) << c.dragFile.getFileName();
        EXPECT_TRUE (c.dragFile.existsAsFile());
    }
}
} // namespace
} // namespace qv
