// Render and export settings of the session, the scene and settings of a render job, and
// EXPORT: what can be rendered, the export file's name, the request and its outcome.

#include "app/AppController.h"

#include "app/Log.h"
#include "engine/ParamTable.h"
#include "patterns/AutoStyles.h"
#include "patterns/StrokeFamilies.h"
#include "platform/Files.h"

#include <cmath>
#include <string>

namespace qv
{
namespace
{
// The fallback applies only when the key is missing. A stored value that is not a number reads
// through juce's getLargeIntValue, and the clamps applied by the callers then bound the result.
std::int64_t readInteger (const SettingsFile& s, const char* key, std::int64_t fallback)
{
    return s.containsKey (key) ? s.getValue (key).getLargeIntValue() : fallback;
}

// A stored NaN or infinity is replaced by the fallback.
double readFinite (const SettingsFile& s, const char* key, double fallback)
{
    const auto v = s.getDoubleValue (key, fallback);
    return std::isfinite (v) ? v : fallback;
}

} // namespace

// Gives eight uppercase hex digits padded with zeros, so seed 42 becomes "0000002A".
juce::String seedText (std::uint32_t seed)
{
    return juce::String::toHexString ((juce::int64) seed).paddedLeft ('0', 8).toUpperCase();
}

//==============================================================================
void AppController::loadRenderSettings()
{
    // Every stored value is clamped or validated before use. The render source is set to Pattern
    // at each load.
    const auto& s = *settings;
    auto& r = renderSettings;
    auto& f = r.exportFormat;

    r.source = RenderSource::Pattern;
    // A rate of 0 stands for the engine's rate: jobSettings replaces it with the scene's rate for
    // MP3.
    r.sampleRate = readFinite (s, "renderRate", 0.0);
    // Any stored channel count other than 1 gives stereo.
    r.channels = readInteger (s, "renderChannels", 2) == 1 ? 1 : 2;
    // Loops are clamped to 1..64, so a stored 100 becomes 64.
    r.loops = (std::int32_t) juce::jlimit<std::int64_t> (1, 64, readInteger (s, "renderLoops", 1));
    r.tailSeconds = juce::jlimit (0.0, 4.0, readFinite (s, "renderTail", 0.25));
    r.normalise = s.getBoolValue ("renderNormalise", false);
    r.autoBars = (std::int32_t) juce::jlimit<std::int64_t> (1, 256, readInteger (s, "renderAutoBars", 8));
    r.autoStem = s.getBoolValue ("renderAutoStem", false);
    // The format index is clamped to the 0..3 range of ExportFileType.
    f.format = (ExportFileType) juce::jlimit<std::int64_t> (0, 3, readInteger (s, "exportFormat", 0));
    f.bits = validExportBits (readInteger (s, "exportBits", 24));
    f.kbps = validExportKbps (readInteger (s, "exportKbps", 320));
    f.dither = s.getBoolValue ("exportDither", true);

    // An empty or relative stored folder falls back to an "Exports" folder under the documents
    // folder.
    const auto folder = s.getValue ("exportFolder");
    // Only a full path: one starting with "~" would name a home folder nobody chose.
    exportFolder = folder.startsWithChar ('/') ? platform::fileAtPath ({}, folder) : documentsFolder().getChildFile ("Exports");
}

// Marks the session as edited before writing, unlike setExportFolder, which writes without
// marking.
void AppController::saveRenderSettings()
{
    markEdited();
    writeRenderSettings();
}

// Does nothing in a non-persistent controller. Otherwise it writes every field and saves the file
// if it changed.
void AppController::writeRenderSettings()
{
    if (! persistent)
        return;

    auto& s = *settings;
    const auto& r = renderSettings;
    const auto& f = r.exportFormat;
    s.setValue ("renderSource", (int) r.source);
    s.setValue ("renderRate", r.sampleRate);
    s.setValue ("renderChannels", r.channels);
    s.setValue ("renderLoops", r.loops);
    s.setValue ("renderTail", r.tailSeconds);
    s.setValue ("renderNormalise", r.normalise);
    s.setValue ("renderAutoBars", r.autoBars);
    s.setValue ("renderAutoStem", r.autoStem);
    s.setValue ("exportFormat", (int) f.format);
    s.setValue ("exportBits", f.bits);
    s.setValue ("exportKbps", f.kbps);
    s.setValue ("exportDither", f.dither);
    s.setValue ("exportFolder", exportFolder.getFullPathName());
    s.saveIfNeeded();
}

void AppController::renderSettingsChanged()
{
    saveRenderSettings();
    notifyChanged();
}

void AppController::setExportFolder (const juce::File& folder)
{
    // Where a file is exported to changes nothing in what is rendered: the drag file stays.
    exportFolder = folder;
    // Goes straight to writeRenderSettings, so no markEdited call is made.
    writeRenderSettings();
    notifyChanged();
}

// Takes deck A's own source, but deck B's effective slot, so a mirroring deck B renders deck A's
// audio. The patterns are the ones the engine currently holds, not freshly compiled ones.
RenderScene AppController::buildRenderJob() const
{
    RenderScene scene;
    scene.sources[0] = decks[0].source;
    scene.sources[1] = effectiveSlot (1).source;
    scene.patterns[0] = engine.deckPatterns[0];
    scene.patterns[1] = engine.deckPatterns[1];

    const auto target = store.getRounded (ParamId::GenTargetDeck);
    // Uses the same mapping as the target mask: 1 is deck B, 2 is both decks, and anything else is
    // deck A.
    scene.patternDecks = target == 1 ? PatternDecks::B : target == 2 ? PatternDecks::Both : PatternDecks::A;

    // Parameter values are copied in paramTable order, so index i of the scene matches row i of
    // the table.
    for (size_t i = 0; i < scene.params.size(); ++i)
        scene.params[i] = store.get (paramTable()[i].id);

    scene.sampleRate = engine.host().sampleRate();
    scene.tempo = bpm;
    scene.take = lastTake();
    scene.autoSettings = buildAutoSettings();

    for (size_t d = 0; d < 2; ++d)
    {
        // A deck with no tempo sent yet (0 or less) uses the session bpm. A negative sent offset
        // falls back to the session grid offset.
        scene.deckTempo[d] = sentTempo[d] > 0.0 ? sentTempo[d] : bpm;
        scene.gridOffset[d] = sentGridOffset[d] >= 0.0 ? sentGridOffset[d] : gridOffset;
    }
    return scene;
}

RenderSettings AppController::jobSettings (const RenderScene& scene) const
{
    auto s = renderSettings;
    auto& f = s.exportFormat;

    // The MP3 rate goes through mp3SampleRateFor. A setting of 0 uses the scene's engine rate as
    // its input.
    if (f.format == ExportFileType::Mp3)
        s.sampleRate = mp3SampleRateFor (s.sampleRate > 0.0 ? s.sampleRate : scene.sampleRate);

    f.tempoBpm = bpm;

    switch (s.source)
    {
        case RenderSource::Take:
        {
            // The take's length in beats is seconds × bpm / 60, rounded. For example, 441000
            // samples at 44100 Hz is 10 s, which is 20 beats at 120 bpm. A take with no sample
            // rate counts as 0 beats.
            double seconds = 0.0;
            if (const auto& take = scene.take; take != nullptr && take->sampleRate > 0.0)
                seconds = (double) take->length / take->sampleRate;
            f.lengthBeats = scene.take != nullptr ? std::round (seconds * bpm / 60.0) : 0.0;
            break;
        }
        case RenderSource::Auto:
            // Counts four beats per bar, so 8 bars give 32 beats.
            f.lengthBeats = s.autoBars * 4.0;
            break;
        case RenderSource::Pattern:
        default:
            // For example, 2 loops of a 16-beat pattern give 32 beats.
            f.lengthBeats = s.loops * pattern.lengthBeats;
            break;
    }
    return s;
}

//==============================================================================
bool AppController::checkRenderable (juce::String* message) const
{
    // Writes the reason only when a message pointer was passed, and always returns false.
    const auto fail = [message] (const char* text)
    {
        if (message != nullptr)
            *message = text;
        return false;
    };

    switch (renderSettings.source)
    {
        case RenderSource::Take:
            // A take counts only once its recording has finished.
            if (const auto& take = lastTake(); take != nullptr && take->finished)
                return true;
            return fail ("No take recorded yet: press REC, perform, press REC again.");

        case RenderSource::Auto:
        {
            // Routing 3 needs no beat on deck A, and routing 1 needs no source on deck B. Routings
            // 0 and 2 need both decks.
            const auto routing = juce::jlimit (0, 3, store.getRounded (ParamId::AutoRouting));
            const bool beatOk = routing == 3 || decks[0].source != nullptr;
            const bool cutsOk = routing == 1 || effectiveSlot (1).source != nullptr;
            if (beatOk && cutsOk)
                return true;
            return fail ("Nothing to render yet: load a beat on deck A (and a scratch sample on deck B, or mirror A).");
        }

        case RenderSource::Pattern:
        default:
        {
            const auto target = store.getRounded (ParamId::GenTargetDeck);
            // Renderable when any targeted deck has both a source and a pattern in the engine.
            const int mask = target == 1 ? 2 : target == 2 ? 3 : 1;
            for (int d = 0; d < 2; ++d)
                if ((mask & (1 << d)) != 0 && effectiveSlot (d).source != nullptr && engine.deckPatterns[d] != nullptr)
                    return true;
            return fail ("Nothing to render yet: load audio first (the pattern is generated automatically).");
        }
    }
}

juce::String AppController::exportBaseName() const
{
    const auto& source = decks[0].source;
    const juce::String name = source != nullptr ? source->name : juce::String ("orvek Tornadisk");
    // The tempo in the name is bpm rounded to the nearest whole number, so 92.6 gives "93".
    const auto tempo = juce::String ((juce::int64) std::nearbyint (bpm));

    switch (renderSettings.source)
    {
        case RenderSource::Take:
            // The timestamp has one-second resolution. Two takes in the same second are kept apart
            // by nonexistentChildFile in exportNow.
            return name + "_take_" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");

        case RenderSource::Auto:
        {
            // The style name loses its spaces, '&' and '-' characters. Both the style and amount
            // indices are clamped to 0..5.
            const auto style = juce::String (autoStyleName (juce::jlimit (0, 5, store.getRounded (ParamId::AutoStyle))))
                                   .removeCharacters (" &-");
            const auto amount = paramChoiceLabels (ParamId::AutoAmount)[juce::jlimit (0, 5, store.getRounded (ParamId::AutoAmount))];
            return name + "_AUTO-" + style + "-" + amount + (renderSettings.autoStem ? "_cuts_" : "_")
                   + juce::String (renderSettings.autoBars) + "bars_" + tempo + "bpm_" + seedText (autoSeed);
        }

        case RenderSource::Pattern:
        default:
            // For example, a source "loop" at 120 bpm with seed 42 gives "loop_<family
            // name>_120bpm_0000002A".
            return name + "_" + strokeFamilyName (pattern.family) + "_" + tempo + "bpm_" + seedText (seed);
    }
}

void AppController::exportNow()
{
    // Cleared first, so an end recorded by endExport belongs to this attempt.
    lastExportEnd = {};

    juce::String problem;
    // The checks run in order: something to render, then an MP3 encoder when MP3 is chosen, then
    // the folder. The first failure ends the export before any job is submitted.
    if (! checkRenderable (&problem))
    {
        endExport (StatusKind::Error, problem);
        return;
    }

    const auto& format = renderSettings.exportFormat;
    if (format.format == ExportFileType::Mp3 && ! mp3EncoderAvailable())
    {
        endExport (StatusKind::Error, mp3UnavailableMessage());
        return;
    }

    // juce's createDirectory also returns true when the folder already exists.
    if (! exportFolder.createDirectory())
    {
        endExport (StatusKind::Error, "Cannot create the export folder: " + exportFolder.getFullPathName());
        return;
    }

    // A tempo changed since the last tick (a typed tempo, an analysis that just arrived) goes to
    // the engine first, so the render plays the tempo the file is named for.
    syncTempo (false);

    RenderService::Job job;
    job.kind = RenderRequestKind::Export;
    job.scene = buildRenderJob();
    job.settings = jobSettings (job.scene);
    job.hash = 0;
    // The name leaves room for what it still gets: a number that keeps it apart from an earlier
    // export, and the extension.
    constexpr size_t roomBytes = 12 + std::char_traits<char>::length (".flac");
    // Returns a file in the export folder whose name is not taken yet, so an earlier export is
    // never overwritten.
    job.target = platform::nonexistentChildFile (exportFolder, platform::legalFileName (exportBaseName(), roomBytes),
                                                 exportFileExtension (format.format));

    // The job's own format names the result, whatever the settings say by the time it is done.
    const auto label = job.settings.exportFormat.label();
    setStatus (StatusKind::Rendering, "Rendering " + job.target.getFileName() + "...");
    writeLog (LogLevel::info, "Export started: " + job.target.getFullPathName() + " (" + label + ")");

    // The callback captures the label by value and reports through handleExportOutcome.
    renderService.submit (std::move (job), [this, label] (const RenderService::Outcome& outcome)
                          { handleExportOutcome (outcome, label); });
}

// A success remembers the file and reports its rendered length and folder. A cancellation is
// reported as information. Any other outcome is logged and shown as an error.
void AppController::handleExportOutcome (const RenderService::Outcome& outcome, const juce::String& formatLabel)
{
    if (outcome.ok)
    {
        lastExportFile = juce::File (outcome.file);
        writeLog (LogLevel::info, "Exported " + outcome.file + " in " + juce::String (outcome.elapsed, 2) + " s");
        endExport (StatusKind::Exported, "Exported " + lastExportFile.getFileName() + "  (" + juce::String (outcome.seconds, 2)
                                             + " s, " + formatLabel + ")  -  "
                                             + lastExportFile.getParentDirectory().getFullPathName());
    }
    else if (outcome.cancelled)
    {
        endExport (StatusKind::Info, "Export cancelled");
    }
    else
    {
        writeLog (LogLevel::error, "Export failed: " + outcome.error);
        endExport (StatusKind::Error, "Export failed: " + outcome.error);
    }
}

void AppController::endExport (StatusKind kind, const juce::String& text)
{
    // Recorded alongside the status, so the export's end stays readable after later status
    // changes.
    lastExportEnd = { kind, text };
    setStatus (kind, text);
}
} // namespace qv
