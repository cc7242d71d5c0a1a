/*
 * Runs the app headless from command-line options. parseRunnerOptions turns the arguments into
 * RunnerOptions. The constructor builds a controller and main component and applies the size, dual
 * deck, looks, mode and loads. A 100 ms timer then waits for both decks to finish loading and
 * analysing, for up to 30 s. In snapshot mode the runner advances the audio engine and writes the
 * painted main component as a PNG. In export mode it starts an export on one tick and polls on
 * later ticks until the export ends. In both modes done passes the exit code 0 or 1 to the finish
 * callback.
 */
#include "ui/views/SnapshotRunner.h"

#include "platform/Files.h"
#include "ui/views/TornadiskApplication.h"
#include "update/UpdateOverlay.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv
{
namespace
{
/** The value after the option's first occurrence, quotes removed; "" when missing or last. */
juce::String optionValue (const juce::StringArray& arguments, const char* option)
{
    // indexOf finds only the first occurrence, so a repeated option keeps its first value.
    const auto index = arguments.indexOf (option);
    return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1].unquoted() : juce::String();
}

// Expects "WxH" such as "1280x720". Each side is read by leadingDecimal and must lie in
// 1..maxSnapshotSide. An empty value has no 'x' and gives nullopt, which leaves the component's
// size unchanged.
std::optional<juce::Point<int>> snapshotSize (const juce::String& value)
{
    if (! value.containsChar ('x'))
        return std::nullopt;

    const auto w = leadingDecimal (value.upToFirstOccurrenceOf ("x", false, false));
    const auto h = leadingDecimal (value.fromFirstOccurrenceOf ("x", false, false));
    if (w < 1 || h < 1 || w > maxSnapshotSide || h > maxSnapshotSide)
        return std::nullopt;
    return juce::Point<int> ((int) w, (int) h);
}

// Needs exactly two comma-separated parts; a part without leading digits reads as 0.
std::optional<juce::Point<int>> recordLookOption (const juce::String& value)
{
    juce::StringArray parts;
    parts.addTokens (value, ",", "");
    if (parts.size() != 2)
        return std::nullopt;
    return juce::Point<int> ((int) leadingDecimal (parts[0]), (int) leadingDecimal (parts[1]));
}

// The names are matched exactly and are case-sensitive; anything else gives nullopt and keeps the
// controller's mode.
std::optional<AppMode> modeOption (const juce::String& value)
{
    if (value == "scratch") return AppMode::Scratch;
    if (value == "slicer")  return AppMode::Slicer;
    if (value == "auto")    return AppMode::Auto;
    if (value == "fx")      return AppMode::Fx;
    return std::nullopt;
}

// An absent option gives a default File, which the constructor compares against juce::File() to
// skip loading.
juce::File pathOption (const juce::StringArray& arguments, const char* option, const juce::File& workingFolder)
{
    const auto value = optionValue (arguments, option);
    return value.isEmpty() ? juce::File() : platform::fileAtPath (workingFolder, value);
}

// Limits the value in 64 bits before narrowing, so a huge value becomes hi rather than wrapping.
int clampedInt (juce::int64 value, int lo, int hi)
{
    return (int) juce::jlimit<juce::int64> (lo, hi, value);
}

// An absent or blank value means 0 s. A value that does not parse, or that is infinite or NaN,
// gives nullopt, which takeSnapshot reports as a failure. Any other value is clamped to
// 0..maxAdvanceSeconds, so "-3" gives 0. from_chars accepts a numeric prefix, so "2.5s" reads as
// 2.5.
std::optional<double> advanceOption (const juce::String& value)
{
    const auto text = value.trim().toStdString();
    if (text.empty())
        return 0.0;

    double seconds = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end == text.data() || ! std::isfinite (seconds))
        return std::nullopt;
    return juce::jlimit (0.0, maxAdvanceSeconds, seconds);
}

// The seed text is read as hexadecimal.
std::uint32_t seedValue (const juce::String& text)
{
    return (std::uint32_t) text.getHexValue32();
}
} // namespace

// Uses strtoll in base 10, so leading whitespace and a sign are accepted, reading stops at the
// first non-digit ("12ab" gives 12), no digits give 0, and an out-of-range value saturates.
juce::int64 leadingDecimal (const juce::String& text)
{
    return (juce::int64) std::strtoll (text.toRawUTF8(), nullptr, 10);
}

RunnerOptions parseRunnerOptions (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    RunnerOptions o;
    o.exportMode = arguments.contains ("--export");
    // The value after --export or --snapshot: an export uses it as the export folder, while a
    // snapshot writes the PNG file there.
    o.output = platform::fileAtPath (workingFolder, optionValue (arguments, o.exportMode ? "--export" : "--snapshot"));
    o.advanceSeconds = advanceOption (optionValue (arguments, "--advance"));
    o.playPattern = arguments.contains ("--pattern");
    o.autoMode = arguments.contains ("--auto");
    o.showAbout = arguments.contains ("--about");
    o.stem = arguments.contains ("--stem");
    o.dual = arguments.contains ("--dual");

    if (arguments.contains ("--update-stage"))
    {
        const auto stage = leadingDecimal (optionValue (arguments, "--update-stage"));
        // A stage below 10, or one that does not parse, gives -1, meaning no update card; values
        // above 13 become 13.
        o.updateStage = stage >= 10 ? clampedInt (stage, 10, 13) : -1;
    }

    o.family = optionValue (arguments, "--family");
    o.seed = optionValue (arguments, "--seed");
    o.format = optionValue (arguments, "--format").toLowerCase();
    o.style = optionValue (arguments, "--style");
    o.routing = optionValue (arguments, "--routing");
    o.amount = optionValue (arguments, "--amount");

    const auto bars = leadingDecimal (optionValue (arguments, "--bars"));
    // Zero, a negative value or an unparseable value gives 8 bars.
    o.autoBars = bars > 0 ? clampedInt (bars, 1, maxAutoBars) : 8;

    o.size = snapshotSize (optionValue (arguments, "--size"));
    o.lookA = recordLookOption (optionValue (arguments, "--look-a"));
    o.lookB = recordLookOption (optionValue (arguments, "--look-b"));
    o.mode = modeOption (optionValue (arguments, "--mode"));
    o.load = pathOption (arguments, "--load", workingFolder);
    o.loadB = pathOption (arguments, "--load-b", workingFolder);
    return o;
}

//==============================================================================
SnapshotRunner::SnapshotRunner (const juce::StringArray& arguments, std::function<void (int)> onFinish)
    : options (parseRunnerOptions (arguments, juce::File::getCurrentWorkingDirectory())), finish (std::move (onFinish))
{
    controller = std::make_unique<AppController>();
    controller->persistent = false;

    mainComponent = std::make_unique<MainComponent> (*controller, controller.get(), false);

    if (options.size)
        mainComponent->setSize (options.size->x, options.size->y);

    // Change notifications are sent only when a value actually changes.
    if (options.dual && ! controller->dualDeck)
    {
        controller->dualDeck = true;
        controller->notifyChanged();
    }

    if (options.lookA)
        controller->setRecordLook (0, *options.lookA);
    if (options.lookB)
        controller->setRecordLook (1, *options.lookB);

    if (options.mode && *options.mode != controller->mode)
    {
        controller->mode = *options.mode;
        controller->notifyChanged();
    }

    if (options.load != juce::File())
        controller->loadFile (options.load, 0);
    if (options.loadB != juce::File())
        controller->loadFile (options.loadB, 1);

    startTimer (100);
}

SnapshotRunner::~SnapshotRunner()
{
    stopTimer();
    mainComponent.reset();
    controller.reset();
}

void SnapshotRunner::timerCallback()
{
    // Elapsed time is counted in timer ticks, not read from a clock.
    elapsedMs += 100;

    const auto waiting = [this]
    {
        for (int d = 0; d < 2; ++d)
        {
            const auto& slot = controller->deckSlot (d);
            if (slot.state == DeckLoadState::Loading || slot.analysing)
                return true;
        }
        return false;
    };

    // After 30000 ms the run goes ahead even if a deck is still loading or analysing.
    if (waiting() && elapsedMs < 30000)
        return;

    if (! options.exportMode)
    {
        takeSnapshot();
        return;
    }

    // The first tick with ready decks starts the export, and every later tick polls finishExport.
    if (! exportStarted)
    {
        exportStarted = true;
        startExport();
        return;
    }

    finishExport();
}

void SnapshotRunner::startExport()
{
    auto& c = *controller;

    // The family text is read as a decimal and clamped to -1..14.
    if (options.family.isNotEmpty())
        c.setPatternFamily ((int) juce::jlimit<juce::int64> (-1, 14, leadingDecimal (options.family)));

    if (options.seed.isNotEmpty())
        c.setSeed (seedValue (options.seed), false);

    if (options.autoMode)
    {
        // Only the options that were given are set, each as a decimal clamped to ±1000.
        const auto setDecimal = [&c] (ParamId id, const juce::String& text)
        {
            if (text.isNotEmpty())
                c.parameters().set (id, (float) juce::jlimit<juce::int64> (-1000, 1000, leadingDecimal (text)));
        };
        setDecimal (ParamId::AutoStyle, options.style);
        setDecimal (ParamId::AutoAmount, options.amount);
        setDecimal (ParamId::AutoRouting, options.routing);

        if (options.seed.isNotEmpty())
            c.setAutoSeed (seedValue (options.seed));

        c.renderSettings.source = RenderSource::Auto;
        c.renderSettings.tailSeconds = 1.0;
        c.renderSettings.autoBars = options.autoBars;
        c.renderSettings.autoStem = options.stem;
    }

    auto& format = c.renderSettings.exportFormat.format;
    // An absent or unknown format keeps the format already in the settings.
    if (options.format == "mp3")       format = ExportFileType::Mp3;
    else if (options.format == "flac") format = ExportFileType::Flac;
    else if (options.format == "aiff") format = ExportFileType::Aiff;
    else if (options.format == "wav")  format = ExportFileType::Wav;
    // Announced before setExportFolder and exportNow, so the export starts with these settings.
    c.renderSettingsChanged();

    c.setExportFolder (options.output);
    c.exportNow();
}

void SnapshotRunner::finishExport()
{
    auto& c = *controller;
    // Keeps waiting while the export is busy or has not yet recorded its end.
    if (c.renderService.isBusy (RenderRequestKind::Export) || c.lastExportEnd.kind == StatusKind::Empty)
        return;

    // The export's own end, whatever took the status line since (a drag render's failure).
    stopTimer();
    const bool exported = c.lastExportEnd.kind == StatusKind::Exported;
    // The export's status text goes to stdout on success and to stderr otherwise.
    std::fprintf (exported ? stdout : stderr, "%s\n", c.lastExportEnd.text.toRawUTF8());
    std::fflush (exported ? stdout : stderr);
    done (exported ? 0 : 1);
}

void SnapshotRunner::takeSnapshot()
{
    // Stopping the timer first means no further tick runs this again while the blocking render and
    // write below are in progress.
    stopTimer();

    // A nullopt here comes from an unparseable --advance value.
    if (! options.advanceSeconds)
    {
        std::fprintf (stderr, "%s\n", "Snapshot failed: --advance needs a finite number of seconds.");
        std::fflush (stderr);
        done (1);
        return;
    }

    auto& c = *controller;
    auto& host = c.engine.host();

    if (options.playPattern)
        c.setPatternPlaying (true);

    // Stereo blocks of 512 frames are rendered into scratch and then thrown away; only the
    // engine's state advancing matters.
    juce::AudioBuffer<float> scratch (2, 512);
    const auto renderBlock = [&]
    {
        scratch.clear();
        host.process (scratch.getArrayOfWritePointers(), 2, 512);
    };

    if (options.autoMode)
    {
        renderBlock();
        c.startAuto();
    }

    // Each block adds 512 / sampleRate seconds, and the engine is pumped after every block. For
    // example, 2 s at 48 kHz takes 188 blocks, ending at about 2.005 s.
    for (double elapsed = 0.0; elapsed < *options.advanceSeconds;)
    {
        renderBlock();
        c.engine.pump();
        elapsed += 512.0 / host.sampleRate();
    }

    mainComponent->resized();

    if (options.showAbout)
        mainComponent->showAbout();

    if (options.updateStage >= 10)
        stageUpdateCard();

    mainComponent->tickFrame();

    // The component is painted at scale 1.0 into an image the size of its local bounds.
    const auto image = mainComponent->createComponentSnapshot (mainComponent->getLocalBounds(), true, 1.0f);
    const auto path = options.output.getFullPathName();

    // Cleared so that a leftover errno from earlier calls is not reported as the reason the write
    // failed.
    errno = 0;
    if (writePngFile (options.output, image))
    {
        std::fprintf (stdout, "%s %s\n", "Snapshot written:", path.toRawUTF8());
        std::fflush (stdout);
        done (0);
    }
    else
    {
        // The write's own errno says why (a full or read-only disk, a missing folder, a name
        // too long, the file-size limit); none means the image itself could not be made.
        const auto error = errno;
        const auto reason = error != 0 ? platform::writeErrorText (error) : juce::String ("the image could not be made");
        std::fprintf (stderr, "%s %s: %s.\n", "Snapshot failed:", path.toRawUTF8(), reason.toRawUTF8());
        std::fflush (stderr);
        done (1);
    }
}

void SnapshotRunner::stageUpdateCard()
{
    const auto stage = options.updateStage;
    // Maps stage 10 to update available, 11 to downloading, 12 to ready to install, and 13 to
    // failed.
    const int state = stage == 10 ? UpdateManager::updateAvailable
                    : stage == 11 ? UpdateManager::downloading
                    : stage == 12 ? UpdateManager::readyToInstall
                                  : UpdateManager::failed;

    // A fixed release fills the card's text, file name and size, so snapshots of it stay the same.
    UpdateRelease release;
    release.version = "1.0.1";
    release.released = "2026-11-02T12:00:00Z";
    release.notes = "AUTO: smoother hand speed between chops.\n"
                    "DRAG TO DAW: the tile shows the length of the render.\n"
                    "Fixes: the record label keeps its colour after undo.";
    release.file = "orvek-Tornadisk-1.0.1-Setup";
    release.size = 22020096;

    const auto manager = sharedUpdateManager();
    manager->setRelease (release);
    manager->setLastError (state == UpdateManager::failed ? "The download was incomplete. Try again." : "");
    // An installer path is set only in the ready-to-install stage, and is cleared in every other
    // stage.
    manager->setInstallerPath (state == UpdateManager::readyToInstall
                                   ? manager->downloadFolder().getChildFile (release.file).getFullPathName()
                                   : juce::String());
    manager->setProgress (0.42);
    manager->announced = true;
    manager->setState (state);

    // The card is shown only if the main component has one.
    if (auto* card = mainComponent->getUpdateCard())
        card->show();
}

void SnapshotRunner::done (int exitCode)
{
    // With no finish callback set, the exit code is dropped.
    if (finish)
        finish (exitCode);
}
} // namespace qv
