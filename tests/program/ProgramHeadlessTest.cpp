// "orvek Tornadisk" as a black box for what it does without a window: the image commands, the
// snapshot runner and the export runner. Every case runs once without a display and once with
// an Xvfb display, in a temporary home and working folder.

#include "support/StdRegex.h"

#include "program/ProgramProcess.h"
#include "platform/Files.h"
#include "app/ExportFileTools.h"
#include "support/TempHome.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace qv::test
{
namespace
{
/** The shared Xvfb server of this suite, started on first use. */
const std::string& sharedDisplay()
{
    // A function-local static, so Xvfb starts only on the first call from an Xvfb-parameter test
    // and is shared by every later one; the NoDisplay runs never call this, so they never start
    // it.
    static XvfbServer server;
    return server.display();
}

struct PngInfo
{
    // All zero with colourType -1 when the file is unreadable or is not a PNG, so a width check
    // against any real side fails.
    int width = 0, height = 0, colourType = -1;
};

/** Width, height and colour type from a PNG's header; zeros when it is no PNG. */
PngInfo readPngHeader (const juce::File& file)
{
    juce::MemoryBlock data;
    // The colour type sits at byte 25, so a file under 26 bytes cannot hold the PNG signature and
    // the IHDR fields read below.
    if (! file.loadFileAsData (data) || data.getSize() < 26)
        return {};
    const auto* b = static_cast<const std::uint8_t*> (data.getData());
    // Bytes 1 to 3 of the PNG signature spell "PNG"; byte 0 and the rest of the signature are not
    // checked.
    if (b[1] != 'P' || b[2] != 'N' || b[3] != 'G')
        return {};
    // Reads a big-endian 32-bit field starting at byte at; in a PNG, IHDR's width is at 16, its
    // height at 20 and its colour type at 25.
    const auto be32 = [b] (int at) { return (int) ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]); };
    return { be32 (16), be32 (20), b[25] };
}

/** A WAV of clicks at 120 BPM. */
void writeClickTrack (const juce::File& file, double seconds)
{
    // At 48 kHz, i % 24000 restarts the decay every 0.5 s, one click per beat at 120 BPM. Each
    // click is a 0.6-amplitude sine that fades with a time constant of 800 samples.
    ASSERT_TRUE (writeTestWav (file, seconds, [] (int i) {
        return (float) (0.6 * std::exp (-(i % 24000) / 800.0) * std::sin (i * 0.05));
    }));
}

// The bool parameter selects the display: false runs with DISPLAY set to noDisplay, true with the
// shared Xvfb server.
class ProgramHeadless : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (mainProgram.existsAsFile()) << "build the tornadisk_main target";
        // Only the Xvfb parameter needs the server; an empty name means Xvfb wrote no display
        // number.
        if (GetParam())
        {
            ASSERT_FALSE (sharedDisplay().empty()) << "Xvfb did not start";
        }
        work.createDirectory();
    }

    /** Runs the program in the working folder, with or without the display. */
    ProgramRun run (const juce::StringArray& arguments)
    {
        // Both branches set DISPLAY, so each parameter chooses its display explicitly.
        EnvironmentChanges changes;
        if (GetParam())
            changes.push_back ({ "DISPLAY", sharedDisplay() });
        else
            changes.push_back ({ "DISPLAY", noDisplay });
        // Uses runMainProgram's default timeout of 60 s; a run that has to be killed comes back
        // with exit code -1.
        return runMainProgram (arguments, work, changes);
    }

    /** Runs a command given as bytes (the main program behind prlimit, arguments that are not
        UTF-8) in the working folder, with or without the display. */
    ProgramRun runBytes (std::vector<std::string> command)
    {
        // The same display choice as run, but the argument bytes are passed as they are; the first
        // entry must be an absolute path, like program() or /usr/bin/prlimit, because posix_spawn
        // does not search PATH.
        return runCommand (std::move (command), work, { { "DISPLAY", GetParam() ? sharedDisplay() : std::string (noDisplay) } });
    }

    /** The main program's path, for commands given as bytes. */
    static std::string program() { return mainProgram.getFullPathName().toStdString(); }

    /** Nothing of an interactive run was written: no log, settings or session lock. */
    void expectNoUserFiles()
    {
        // The per-user data folder inside the temporary home.
        const auto appData = home.folder().getChildFile (".config/orvek/Tornadisk");
        EXPECT_FALSE (appData.getChildFile ("Logs").exists());
        EXPECT_FALSE (appData.getChildFile ("Tornadisk.settings").exists());
        EXPECT_FALSE (appData.getChildFile ("session.lock").exists());
    }

    /** Whether text is the result line of a WAV export named name; m[1] the seconds, m[2] the folder. */
    static bool matchExported (const std::string& text, const std::string& name, std::smatch& m)
    {
        // name is pasted into the pattern as regex text, so callers escape its dots. regex_match
        // must match the whole output, so any extra line fails the match. The pattern expects two
        // spaces before the parenthesis, seconds with two decimals and the folder after "  -  ".
        return std::regex_match (text, m, std::regex ("Exported " + name + "  \\(([0-9]+\\.[0-9]{2}) s, WAV 24-bit\\)  -  (.*)\n"));
    }

    TempHome home;
    TempFolder temp;
    // Members are initialised in declaration order, so temp exists before work is built from it.
    juce::File work = temp / "work";
};

//==============================================================================
TEST_P (ProgramHeadless, ImageCommandsWriteTheirImagesAndNothingElse)
{
    // One image command, the file it must write, and the expected side in pixels of the square
    // image.
    struct Case
    {
        juce::StringArray arguments;
        const char* file;
        int side;
    };
    // The cases show how the arguments are read: side 8 comes out as 16, "many" falls back to
    // 1024, and the quotes around a name are dropped. A record asked at 32 is 64, and when two
    // commands are given only the icon is written.
    const Case cases[] = {
        { { "--make-icon", "icon.png" }, "icon.png", 1024 },
        { { "--make-icon", "small.png", "8" }, "small.png", 16 },
        { { "--make-icon", "\"quoted.png\"", "300" }, "quoted.png", 300 },
        { { "--make-icon", "text.png", "many" }, "text.png", 1024 },
        { { "--make-record", "rec.png", "32" }, "rec.png", 64 },
        { { "--make-record", "both.png", "70", "--make-icon", "winner.png", "20" }, "winner.png", 20 },
    };
    // Each command must succeed silently, with nothing on either stream.
    for (const auto& c : cases)
    {
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, 0) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (result.out, "");
        EXPECT_EQ (result.err, "") << c.arguments.joinIntoString (" ");
        const auto png = readPngHeader (work.getChildFile (c.file));
        EXPECT_EQ (png.width, c.side) << c.file;
        EXPECT_EQ (png.height, c.side) << c.file;
    }

    // The sheen image from the "rec.png 32" case is still 64 wide, so the later "both.png 70"
    // case, where the icon wins, did not rewrite it.
    const auto sheen = readPngHeader (work.getChildFile ("rec-sheen.png"));
    EXPECT_EQ (sheen.width, 64);
    EXPECT_EQ (sheen.height, 64);
    EXPECT_FALSE (work.getChildFile ("both.png").exists()) << "the icon wins";

    // Failures: a missing folder, and a folder where the image should go, which stays.
    EXPECT_EQ (run ({ "--make-icon", "missing/icon.png" }).exitCode, 1);
    // A failed write does not create the missing parent folder.
    EXPECT_FALSE (work.getChildFile ("missing").exists());
    const auto folder = work.getChildFile ("folder.png");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    EXPECT_EQ (run ({ "--make-icon", "folder.png" }).exitCode, 1);
    EXPECT_EQ (run ({ "--make-record", "folder.png" }).exitCode, 1);
    EXPECT_TRUE (folder.isDirectory());
    // The folder in the image's place is left a folder and stays empty, not counting hidden
    // entries.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles, "*"), 0);

    expectNoUserFiles();
    // Counts files in work whose names begin with a dot, so a leftover hidden temporary file would
    // show here.
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file is left";
}

TEST_P (ProgramHeadless, ImageCommandsThatCannotWriteSayWhy)
{
    // Obstacles for the cases below: folders where images should go, including the record's sheen
    // image.
    ASSERT_TRUE (work.getChildFile ("folder.png").createDirectory().wasOk());
    ASSERT_TRUE (work.getChildFile ("rec-sheen.png").createDirectory().wasOk());
    const auto fifo = work.getChildFile ("fifo.png");
    // A FIFO named like an image, to check that a non-regular file is refused rather than
    // replaced.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::StringArray arguments;
        juce::String line;  // the whole standard error, or its start when it ends in ": "
    };
    // The absolute path the program is expected to print for a name in the working folder.
    const auto at = [this] (const char* name) { return work.getChildFile (name).getFullPathName(); };
    // The error behind /proc/tornadisk-icon.png is not fixed, so that case lists only the message
    // up to ": ".
    const Case cases[] = {
        { { "--make-icon", "folder.png" }, "Icon failed: " + at ("folder.png") + " could not be written: a folder is in its place.\n" },
        { { "--make-record", "folder.png" }, "Record failed: " + at ("folder.png") + " could not be written: a folder is in its place.\n" },
        { { "--make-icon", "fifo.png" }, "Icon failed: " + at ("fifo.png") + " could not be written: something other than a file is in its place.\n" },
        { { "--make-record", "fifo.png", "64" }, "Record failed: " + at ("fifo.png") + " could not be written: something other than a file is in its place.\n" },
        { { "--make-icon", "missing/icon.png" }, "Icon failed: " + at ("missing/icon.png") + " could not be written: its folder does not exist.\n" },
        { { "--make-icon", "/proc" }, "Icon failed: /proc could not be written: a folder is in its place.\n" },
        { { "--make-icon", "/proc/tornadisk-icon.png", "16" }, "Icon failed: /proc/tornadisk-icon.png could not be written: " },
        // The record is written, its sheen image beside it cannot be.
        { { "--make-record", "rec.png", "64" }, "Record failed: " + at ("rec-sheen.png") + " could not be written: a folder is in its place.\n" },
    };

    for (const auto& c : cases)
    {
        const auto what = c.arguments.joinIntoString (" ");
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, 1) << what;
        EXPECT_EQ (result.out, "") << what;
        // A line ending in ": " is a prefix; the full message must still end with ".\n".
        if (c.line.endsWith (": "))
            EXPECT_TRUE (result.err.startsWith (c.line) && result.err.endsWith (".\n")) << what << ": " << result.err;
        else
            EXPECT_EQ (result.err, c.line) << what;
    }

    EXPECT_TRUE (work.getChildFile ("folder.png").isDirectory());
    struct stat info {};
    // lstat does not follow links, so this checks that the entry itself is still a FIFO.
    EXPECT_TRUE (::lstat (fifo.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));
    // The record image itself was written at 64 even though its sheen image failed.
    EXPECT_EQ (readPngHeader (work.getChildFile ("rec.png")).width, 64);
    expectNoUserFiles();
}

TEST_P (ProgramHeadless, SnapshotWritesOneLineAndAnImageOfTheAskedSize)
{
    const auto result = run ({ "--snapshot", "out.png" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.out, "Snapshot written: " + work.getChildFile ("out.png").getFullPathName() + "\n");
    EXPECT_EQ (result.err, "") << "a snapshot that is written prints only its result";
    const auto png = readPngHeader (work.getChildFile ("out.png"));
    // With no --size, a snapshot is 1440 × 900.
    EXPECT_EQ (png.width, 1440);
    EXPECT_EQ (png.height, 900);
    EXPECT_EQ (png.colourType, 2) << "RGB without alpha";

    struct Case
    {
        const char* size;
        int width, height;
    };
    // Invalid sizes fall back to 1440 × 900: a missing or zero part, a negative width, or a width
    // of 9000. 8192 × 1 is kept, so 8192 is accepted as a width.
    for (const auto& c : { Case { "1180x760", 1180, 760 }, Case { "1600", 1440, 900 }, Case { "0x900", 1440, 900 },
                           Case { "1600x", 1440, 900 }, Case { "-5x900", 1440, 900 }, Case { "9000x900", 1440, 900 },
                           Case { "8192x1", 8192, 1 } })
    {
        const auto sized = run ({ "--snapshot", "sized.png", "--size", c.size });
        EXPECT_EQ (sized.exitCode, 0) << c.size << ": " << sized.err;
        const auto info = readPngHeader (work.getChildFile ("sized.png"));
        EXPECT_EQ (info.width, c.width) << c.size;
        EXPECT_EQ (info.height, c.height) << c.size;
    }

    expectNoUserFiles();
}

/** A snapshot's pixel as 0xRRGGBB. */
juce::uint32 rgbAt (const juce::Image& image, int x, int y)
{
    // getARGB packs 0xAARRGGBB; the mask drops the alpha so the value can be compared with the RGB
    // constants below.
    return image.getPixelAt (x, y).getARGB() & 0xffffffu;
}

// The expected colours of the accent, the window background and the panels.
constexpr juce::uint32 accentRgb = 0xffd21fu, windowRgb = 0x090909u, panelRgb = 0x121212u;

/** Whether mode tab i (AUTO, SCRATCH, SLICER, FX) is lit in a snapshot at least 1600 wide, where
    the top bar has every part at its full width. */
bool tabLit (const juce::Image& image, int i)
{
    // Samples row 3 at x = 274 + 130 i + 120, so tab 0 is read at x 394 and tab 3 at x 784.
    return rgbAt (image, 274 + 130 * i + 120, 3) == accentRgb;
}

TEST_P (ProgramHeadless, SnapshotPixelsFollowTheLayoutAndTheOptions)
{
    // arguments is taken by value, so the inserts change only this copy. Every call overwrites
    // s.png and loads it back; a failed load gives an invalid image.
    const auto snapshot = [this] (juce::StringArray arguments)
    {
        arguments.insert (0, "--snapshot");
        arguments.insert (1, "s.png");
        const auto result = run (arguments);
        EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ") << ": " << result.err;
        return juce::ImageFileFormat::loadFrom (work.getChildFile ("s.png"));
    };

    const auto plain = snapshot ({});
    ASSERT_TRUE (plain.isValid());
    EXPECT_EQ (rgbAt (plain, 700, 52), accentRgb) << "the accent line under the top bar";
    EXPECT_EQ (rgbAt (plain, 2, 400), windowRgb) << "the window colour left of deck A";
    EXPECT_TRUE (tabLit (snapshot ({ "--size", "1600x980" }), 0)) << "AUTO is the first mode";

    const char* modes[] = { "auto", "scratch", "slicer", "fx" };
    // For each mode, exactly the matching tab must be lit and the other three unlit.
    for (int m = 0; m < 4; ++m)
    {
        const auto image = snapshot ({ "--mode", modes[m], "--size", "1600x980" });
        for (int tab = 0; tab < 4; ++tab)
            EXPECT_EQ (tabLit (image, tab), tab == m) << modes[m] << ", tab " << tab;
    }
    // "Slicer" does not match "slicer", so the default mode, AUTO, is shown.
    EXPECT_TRUE (tabLit (snapshot ({ "--mode", "Slicer", "--size", "1600x980" }), 0)) << "modes are matched exactly";

    // The About page: the card 1000 x 640 at (220, 130) over a darkened window.
    const auto about = snapshot ({ "--about" });
    // Row 131 lies just inside the card's top edge at 130.
    EXPECT_EQ (rgbAt (about, 700, 131), accentRgb) << "the card's accent stripe";
    EXPECT_EQ (rgbAt (about, 1190, 400), panelRgb) << "the card";
    // The same pixel is not accent-coloured without --about, so the stripe belongs to the card.
    EXPECT_NE (rgbAt (plain, 700, 131), accentRgb);
    // The window left of deck A is darkened almost to black.
    EXPECT_LT (about.getPixelAt (2, 400).getBrightness(), 0.02f);
    // The accent line is seen through the darkening overlay, no longer at its full colour.
    EXPECT_EQ (rgbAt (about, 700, 52), 0x2e2605u) << "the accent line under 0xd1 black";

    // The staged update card: each state draws differently; stages below 10 draw none.
    std::vector<juce::Image> stages;
    for (const auto* stage : { "10", "11", "12", "13" })
        stages.push_back (snapshot ({ "--update-stage", stage }));
    // Compares every third pixel in both directions, a ninth of the image, and reads the size only
    // from a; the snapshots here all share the default size.
    const auto differ = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); y += 3)
            for (int x = 0; x < a.getWidth(); x += 3)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };
    // Each stage must differ from the plain window and from every other stage.
    for (size_t i = 0; i < stages.size(); ++i)
    {
        EXPECT_TRUE (differ (stages[i], plain)) << "stage " << i + 10 << " shows the card";
        for (size_t j = i + 1; j < stages.size(); ++j)
            EXPECT_TRUE (differ (stages[i], stages[j])) << "stages " << i + 10 << " and " << j + 10;
    }
    // Stage 9 shows no card, so on the sampled grid it looks exactly like the plain window.
    EXPECT_FALSE (differ (snapshot ({ "--update-stage", "9" }), plain));
}

TEST_P (ProgramHeadless, SnapshotFailuresKeepWhatWasThere)
{
    const auto unwritable = run ({ "--snapshot", "missing/out.png" });
    EXPECT_EQ (unwritable.exitCode, 1);
    EXPECT_EQ (unwritable.out, "");
    // writeErrorText gives the platform layer's wording for an error number; here ENOENT, for the
    // missing folder.
    EXPECT_TRUE (unwritable.err.contains ("Snapshot failed: " + work.getChildFile ("missing/out.png").getFullPathName() + ": "
                                          + platform::writeErrorText (ENOENT) + ".\n"))
        << unwritable.err;

    // Without a value the target is the working folder itself: it must stay a folder, with its files.
    work.getChildFile ("keep.txt").replaceWithText ("keep");
    // --snapshot without a file: the target is the working folder itself, which fails with EISDIR.
    const auto noValue = run ({ "--snapshot" });
    EXPECT_EQ (noValue.exitCode, 1);
    EXPECT_TRUE (noValue.err.contains ("Snapshot failed: " + work.getFullPathName() + ": " + platform::writeErrorText (EISDIR) + ".\n"))
        << noValue.err;
    EXPECT_TRUE (work.isDirectory());
    // The folder's contents are untouched by the failed write.
    EXPECT_EQ (work.getChildFile ("keep.txt").loadFileAsString(), "keep");

    const auto folder = work.getChildFile ("shot.png");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    EXPECT_EQ (run ({ "--snapshot", "shot.png" }).exitCode, 1);
    EXPECT_TRUE (folder.isDirectory());

    // A FIFO is refused, not replaced by an image.
    const auto fifo = work.getChildFile ("fifo.png");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto ontoFifo = run ({ "--snapshot", "fifo.png" });
    EXPECT_EQ (ontoFifo.exitCode, 1);
    // A FIFO in the target's place fails with EINVAL and is left as it was.
    EXPECT_TRUE (ontoFifo.err.contains ("Snapshot failed: " + fifo.getFullPathName() + ": " + platform::writeErrorText (EINVAL) + ".\n"))
        << ontoFifo.err;
    struct stat info {};
    EXPECT_TRUE (::lstat (fifo.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));

    // An advance that is no finite number fails at once and writes nothing.
    for (const auto* advance : { "inf", "nan", "soon" })
    {
        // Infinity, NaN and a word are all refused before any rendering starts.
        const auto endless = run ({ "--snapshot", "advanced.png", "--advance", advance });
        EXPECT_EQ (endless.exitCode, 1) << advance;
        EXPECT_TRUE (endless.err.contains ("Snapshot failed: --advance needs a finite number of seconds.\n")) << advance << ": " << endless.err;
        EXPECT_FALSE (work.getChildFile ("advanced.png").exists()) << advance;
    }

    expectNoUserFiles();
}

// A snapshot that cannot be written says why, in the atomic write's own words, whatever the
// cause: the folder, the name, the rights, or the file-size limit, under which the write fails
// (the program is not ended by SIGXFSZ part-way) and leaves no temporary file.
TEST_P (ProgramHeadless, SnapshotFailuresSayWhy)
{
    // 252 + 4 = 256 bytes, one more than the 255-byte name limit of the usual Linux filesystems,
    // so the write fails with ENAMETOOLONG.
    const auto longName = std::string (252, 'n') + ".png";  // 256 bytes
    struct Case
    {
        std::vector<std::string> command;
        juce::String target;
        int error;
    };
    // Each case has its own cause. /sys refuses new files with EACCES, and prlimit caps the file
    // size at 4096 bytes, so the PNG write fails with EFBIG.
    const Case cases[] = {
        { { program(), "--snapshot", "missing/out.png" }, work.getChildFile ("missing/out.png").getFullPathName(), ENOENT },
        { { program(), "--snapshot", longName }, work.getFullPathName() + "/" + longName, ENAMETOOLONG },
        { { program(), "--snapshot", "/sys/tornadisk-snapshot.png" }, "/sys/tornadisk-snapshot.png", EACCES },
        { { "/usr/bin/prlimit", "--fsize=4096", program(), "--snapshot", "limited.png" }, work.getChildFile ("limited.png").getFullPathName(), EFBIG },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        const auto result = runBytes (c.command);
        // record stores -1 for a run ended by a signal, so exit code 1 means the program ended on
        // its own.
        EXPECT_EQ (result.exitCode, 1) << "ended by itself, not by a signal";
        EXPECT_EQ (result.out, "");
        // The whole of standard error must be this one line.
        EXPECT_EQ (result.err, "Snapshot failed: " + c.target + ": " + platform::writeErrorText (c.error) + ".\n");
    }

    EXPECT_FALSE (work.getChildFile ("limited.png").exists());
    // Counts only names beginning with a dot, where a temporary file from the atomic write would
    // show.
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file is left";
    expectNoUserFiles();
}

// Bytes that are not UTF-8 are never read as a name: C0 AF, an overlong "/", would make
// "q<C0 AF>r.png" the path q/r.png and replace the user's file there. The argument is refused,
// named, and nothing is written.
TEST_P (ProgramHeadless, AnArgumentThatIsNotUtf8IsRefusedAndNothingIsWritten)
{
    // The user's file at the path the overlong "/" would lead to; it must be unchanged at the end.
    const auto kept = work.getChildFile ("q/r.png");
    ASSERT_TRUE (kept.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (kept.replaceWithText ("the user's file"));
    // The export case loads a real file, so its failure can only come from the bad argument.
    writeClickTrack (work.getChildFile ("loop.wav"), 2.0);

    struct Case
    {
        std::vector<std::string> command;
        const char* line;
    };
    // Arguments are counted from the program as 0. The bad bytes are printed as \x escapes, and in
    // the last case the valid --snapshot before the bad argument is not carried out either.
    const Case cases[] = {
        { { program(), "--snapshot", "q\xC0\xAFr.png" }, "Argument 2 is not valid UTF-8 text: \"q\\xC0\\xAFr.png\"" },
        { { program(), "--make-icon", "q\xC0\xAFr.png", "16" }, "Argument 2 is not valid UTF-8 text: \"q\\xC0\\xAFr.png\"" },
        { { program(), "--load", "loop.wav", "--export", "q\xE0\x80\xAFr" }, "Argument 4 is not valid UTF-8 text: \"q\\xE0\\x80\\xAFr\"" },
        { { program(), "--snapshot", "ok.png", "--load", "\xFF.wav" }, "Argument 4 is not valid UTF-8 text: \"\\xFF.wav\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto result = runBytes (c.command);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (result.out, "");
        EXPECT_TRUE (result.err.startsWith (c.line)) << result.err;
    }

    EXPECT_EQ (kept.loadFileAsString(), "the user's file");
    EXPECT_FALSE (work.getChildFile ("ok.png").exists());
    // q still holds only r.png, so nothing else was written beside it.
    EXPECT_EQ (kept.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    expectNoUserFiles();
}

TEST_P (ProgramHeadless, ExportOfAClickTrackWritesTheWavAndNamesIt)
{
    writeClickTrack (work.getChildFile ("loop.wav"), 8.0);

    // --export may come before --load.
    const auto first = run ({ "--export", "out", "--load", "loop.wav" });
    ASSERT_EQ (first.exitCode, 0) << first.err;
    EXPECT_EQ (first.err, "") << "an export that is written prints only its result";
    std::smatch m;
    const auto text = first.out.toStdString();
    // The name is built from the loaded file's name, a family word, the tempo and the seed in
    // hexadecimal.
    ASSERT_TRUE (matchExported (text, "loop_Baby_120bpm_5EED1234\\.wav", m)) << text;
    EXPECT_EQ (m[2].str(), work.getChildFile ("out").getFullPathName().toStdString());

    const auto file = work.getChildFile ("out/loop_Baby_120bpm_5EED1234.wav");
    // probeStream maps stream fields to their values: 24-bit little-endian PCM, 48 kHz, stereo.
    const auto probe = probeStream (file);
    EXPECT_EQ (probe["codec_name"], "pcm_s24le");
    EXPECT_EQ (probe["sample_rate"], "48000");
    EXPECT_EQ (probe["channels"], "2");

    juce::WavAudioFormat wav;
    // release() hands the stream to the reader; with true it is also deleted when no reader can be
    // made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The WAV carries its tempo as acid metadata.
    EXPECT_NEAR (reader->metadataValues[juce::WavAudioFormat::acidTempo].getDoubleValue(), 120.0, 0.01);
    // The printed seconds must match the file's frame count, for example 432000 frames at 48 kHz
    // is 9.00 s.
    EXPECT_NEAR ((double) reader->lengthInSamples / 48000.0, std::stod (m[1].str()), 0.01);

    // A second export with the same name gets a _2 suffix instead of overwriting the first.
    const auto second = run ({ "--export", "out", "--load", "loop.wav" });
    EXPECT_EQ (second.exitCode, 0) << second.err;
    EXPECT_TRUE (second.out.startsWith ("Exported loop_Baby_120bpm_5EED1234_2.wav  (")) << second.out;

    // Seeds and formats: hexadecimal seeds (0 becomes 1), a format in any case, an unknown one kept.
    const auto seeded = run ({ "--export", "out", "--load", "loop.wav", "--seed", "0", "--format", "FLAC", "--family", "5" });
    EXPECT_EQ (seeded.exitCode, 0) << seeded.err;
    EXPECT_TRUE (seeded.out.startsWith ("Exported loop_Chirp_120bpm_00000001.flac  (")) << seeded.out;
    EXPECT_TRUE (seeded.out.contains (", FLAC 24-bit)")) << seeded.out;
    // An unknown format stays WAV, and the seed is printed as eight upper-case hexadecimal digits.
    const auto kept = run ({ "--export", "out", "--load", "loop.wav", "--seed", "c0ffee", "--format", "ogg" });
    EXPECT_TRUE (kept.out.startsWith ("Exported loop_Baby_120bpm_00C0FFEE.wav  (")) << kept.out;

    expectNoUserFiles();
}

TEST_P (ProgramHeadless, AutoExportRendersTheAskedBarsAtMost256)
{
    writeClickTrack (work.getChildFile ("loop.wav"), 8.0);

    const auto four = run ({ "--export", "out", "--load", "loop.wav", "--auto", "--bars", "4", "--seed", "5eed1234" });
    ASSERT_EQ (four.exitCode, 0) << four.err;
    // The file name lies between "Exported " and the two spaces before "(".
    const auto name = four.out.fromFirstOccurrenceOf ("Exported ", false, false).upToFirstOccurrenceOf ("  (", false, false);
    EXPECT_TRUE (name.contains ("_4bars_120bpm_5EED1234")) << four.out;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (work.getChildFile ("out").getChildFile (name).createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // 4 bars of 4 beats at 0.5 s each is 8 s, plus the 1 s tail makes 9 s; 9 × 48000 = 432000
    // frames.
    EXPECT_EQ (reader->lengthInSamples, 432000) << "4 bars at 120 BPM and a 1 s tail at 48 kHz";

    // The long render is the same with or without a display: it runs once.
    if (GetParam())
        return;
    const auto many = run ({ "--export", "many", "--load", "loop.wav", "--auto", "--bars", "300" });
    ASSERT_EQ (many.exitCode, 0) << many.err;
    EXPECT_TRUE (many.out.contains ("_256bars_")) << many.out;
    // 300 bars are capped at 256: 256 × 2 s + 1 s tail = 513.00 s.
    EXPECT_TRUE (many.out.contains ("  (513.00 s, WAV 24-bit)")) << many.out;
}

TEST_P (ProgramHeadless, ExportWithNothingLoadedFailsWithoutMakingTheFolder)
{
    const auto result = run ({ "--export", "out" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.out, "");
    EXPECT_TRUE (result.err.contains ("Nothing to render yet")) << result.err;
    // The output folder is not made when there is nothing to export.
    EXPECT_FALSE (work.getChildFile ("out").exists());

    // A file that does not decode: the log's ERROR line still reaches standard error.
    ASSERT_TRUE (work.getChildFile ("broken.wav").replaceWithText ("not audio at all"));
    const auto broken = run ({ "--export", "out", "--load", "broken.wav" });
    EXPECT_EQ (broken.exitCode, 1);
    EXPECT_EQ (broken.out, "");
    // The log line, with its level column, reaches standard error.
    EXPECT_TRUE (broken.err.contains ("  ERROR    Load failed: No audio format reader accepted "
                                      + work.getChildFile ("broken.wav").getFullPathName() + "\n")) << broken.err;
    // Only errors reach standard error; INFO lines do not.
    EXPECT_FALSE (broken.err.contains ("INFO")) << broken.err;
    EXPECT_FALSE (work.getChildFile ("out").exists());
    expectNoUserFiles();
}

// The parameter's name in the test names is NoDisplay or Xvfb.
INSTANTIATE_TEST_SUITE_P (Display, ProgramHeadless, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& info) { return info.param ? "Xvfb" : "NoDisplay"; });
} // namespace
} // namespace qv::test

namespace qv::test
{
namespace
{
TEST (ProgramWithoutDisplay, AnInteractiveStartSaysItNeedsOneAndWritesNothing)
{
    TempHome home;
    TempFolder temp;
    // No arguments means an interactive start, bounded here at 30 s.
    const auto result = runMainProgram ({}, temp.folder(), { { "DISPLAY", noDisplay } }, 30000);
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains ("needs a graphical display")) << result.err;
    // Nothing is created under the temporary home's .config/orvek.
    EXPECT_FALSE (home.folder().getChildFile (".config/orvek").exists()) << "no log, settings or lock";
}
} // namespace
} // namespace qv::test
