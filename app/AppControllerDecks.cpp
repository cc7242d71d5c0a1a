// Putting audio on the decks: load requests, the loader's three results, the engine's deck
// sources, deck B's mirror mode, the session tempo and the hand-made transport commands.

#include "app/AppController.h"

#include "app/Log.h"
#include "patterns/PatternDocument.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// Any even deck number is A and any odd one B.
const char* deckLetter (int deck) noexcept  { return (deck & 1) == 0 ? "A" : "B"; }

juce::String fileNameOf (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path).getFileName() : path.fromLastOccurrenceOf ("/", false, false);
}

/** The deck's load under way has ended with this result, unless a newer one was asked for since. */
void endLoad (DeckSlot& slot, const SourceLoader::Result& r)
{
    // Tokens tell requests apart: a result for an older request leaves the newer one's loading
    // path in place.
    if (r.token == slot.loadToken)
        slot.loading = {};
}
} // namespace

double sourceMegabytes (const SourceAudio& source) noexcept
{
    // Counts stored values over all levels and at most two channels.
    double values = 0.0;
    for (int l = 0; l < source.numLevels && l < SourceAudio::maxLevels; ++l)
        for (int c = 0; c < source.numChannels && c < 2; ++c)
            values += (double) source.levels[(size_t) l].channels[(size_t) c].size();
    // At 4 bytes per value: one level of two channels, 1,048,576 values each, gives 8 MB.
    return values * 4.0 / 1048576.0;
}

double userTempo (double bpm) noexcept
{
    // Clamped to 40 to 240 BPM, then rounded to hundredths: 123.456 gives 123.46, 300 gives 240.
    const double v = juce::jlimit (40.0, 240.0, bpm);
    return std::round (v * 100.0) / 100.0;  // halves away from zero
}

juce::String refusedDropLogText (const juce::String& firstPath, bool firstIsFolder, int others)
{
    auto text = juce::String (firstIsFolder ? "Rejected folder: " : "Rejected unsupported file: ") + firstPath;
    // The other refused paths are only counted, not named.
    if (others > 0)
        text << " (and " << others << " more)";
    return text;
}

juce::String estimatedTempoText (const AnalysisResult& analysis)
{
    // Also catches a NaN tempo, which the comparison rejects.
    if (! (analysis.bpm > 0.0))
        return "tempo unknown";
    return juce::String (analysis.bpm, 2) + " BPM (estimated" + (analysis.reliable ? ")" : ", low confidence - please check)");
}

SliceLayout restoredSliceLayout (const juce::ValueTree& slices, double& duration)
{
    // The duration only grows: a stored duration shorter than the current one is ignored.
    duration = std::max (duration, varToDouble (slices.getProperty ("duration"), duration));

    SliceLayout layout;
    for (const auto& piece : juce::StringArray::fromTokens (slices.getProperty ("boundaries").toString(), " ", ""))
        if (piece.isNotEmpty())
            layout.boundaries.push_back (varToDouble (piece, 0.0));
    // Boundaries are sorted whatever order they were stored in; a piece that does not parse takes
    // the 0.0 fallback.
    std::sort (layout.boundaries.begin(), layout.boundaries.end());

    // One pad more than boundaries; child entries with an index outside the pads are skipped, and
    // a repeated index overwrites the earlier one.
    layout.pads.assign (layout.boundaries.size() + 1, SlicePad {});
    for (const auto& child : slices)
    {
        const int index = child.getProperty ("index", -1);
        if (index < 0 || index >= (int) layout.pads.size())
            continue;
        auto& pad = layout.pads[(size_t) index];
        // Stored values are clamped: gain -48 to 24, pitch -48 to 48, choke group 0 to 16.
        pad.gain = (float) juce::jlimit (-48.0, 24.0, varToDouble (child.getProperty ("gain"), 0.0));
        pad.pitch = (float) juce::jlimit (-48.0, 48.0, varToDouble (child.getProperty ("pitch"), 0.0));
        pad.reverse = (bool) child.getProperty ("reverse", false);
        pad.choke = juce::jlimit (0, 16, (int) child.getProperty ("choke", 0));
    }
    return layout;
}

//==============================================================================
bool AppController::loadFile (const juce::File& file, int deck)
{
    const auto path = file.getFullPathName();
    // Folders and unsupported files are refused before any deck state is touched.
    if (file.isDirectory())
    {
        writeLog (LogLevel::warning, refusedDropLogText (path, true, 0));
        setStatus (StatusKind::Error, folderMessage);
        return false;
    }
    if (! SourceLoader::canLoad (path))
    {
        writeLog (LogLevel::warning, "Rejected unsupported file: " + path);
        setStatus (StatusKind::Error, unsupportedFileMessage);
        return false;
    }

    const int d = deck & 1;
    // Loading onto deck B moves it out of mode 0 first.
    if (d == 1 && deckBMode == 0)
        setDeckBMode (1);

    // A deck keeps the file it plays until the new one is decoded; a failure leaves it so.
    auto& slot = decks[d];
    slot.error = {};
    if (slot.source == nullptr)
    {
        slot.state = DeckLoadState::Loading;
        slot.path = path;
    }

    writeLog (LogLevel::info, "Loading " + path + " into deck " + deckLetter (d));
    // While an output loss is on screen, the loading text is stored to come back when the loss
    // ends rather than replacing it.
    if (const auto loading = "Loading " + file.getFileName() + "..."; ! keepLossInView (StatusKind::Loading, loading))
        setStatus (StatusKind::Loading, loading);
    slot.loading = path;
    // The loader's token for this request; endLoad compares each result's token with it.
    slot.loadToken = loader.request (path, d);
    listeners.call ([d] (Listener& l) { l.deckSourceChanged (d); });
    return true;
}

void AppController::refuseDrop (const juce::StringArray& paths)
{
    const auto first = paths.isEmpty() ? juce::String() : paths[0];
    // Only an absolute path is checked as a folder; an empty list logs an empty path with no
    // others.
    const bool folder = juce::File::isAbsolutePath (first) && juce::File (first).isDirectory();
    writeLog (LogLevel::warning, refusedDropLogText (first, folder, std::max (paths.size() - 1, 0)));
    setStatus (StatusKind::Error, folder ? folderMessage : unsupportedFileMessage);
}

void AppController::handleLoadFailed (const SourceLoader::Result& r)
{
    const int d = r.deck & 1;
    auto& slot = decks[d];
    endLoad (slot, r);
    slot.error = r.userMessage;
    // A deck that already has a source keeps it and its state; only an empty deck shows Failed.
    if (slot.source == nullptr)
        slot.state = DeckLoadState::Failed;

    if (projectOpening[d])
        endProjectOpening (d);

    writeLog (LogLevel::error, "Load failed: " + r.logDetail);
    setStatus (StatusKind::Error, r.userMessage);
    listeners.call ([d] (Listener& l) { l.deckSourceChanged (d); });
}

void AppController::handleSourceDecoded (const SourceLoader::Result& r)
{
    const int d = r.deck & 1;
    auto& slot = decks[d];
    endLoad (slot, r);
    slot.state = DeckLoadState::Loaded;
    slot.path = r.path;
    slot.source = r.source;
    slot.waveform = r.waveform;
    // The new source has no analysis until handleSourceAnalysed; analysing stays true until then.
    slot.analysis = nullptr;
    slot.analysing = true;
    slot.error = {};

    const auto name = fileNameOf (r.path);
    const auto& s = *r.source;
    writeLog (LogLevel::info, "Decoded " + name + ": " + juce::String (s.duration, 2) + " s, "
                              + juce::String ((juce::int64) std::llround (s.sampleRate)) + " Hz, "
                              + juce::String (s.numChannels) + " ch, " + juce::String (sourceMegabytes (s), 1) + " MB, "
                              + juce::String (r.loadSeconds, 2) + " s");

    // An opened project's grid offset stays until the analysis (which replaces it unless the
    // tempo is the user's).
    if (d == 0 && ! projectOpening[0])
        gridOffset = 0.0;

    // The engine gets the new source before the pattern and slices are rebuilt from it.
    syncDeckSources();
    regeneratePattern (false);
    syncSlices (false, false);

    // A project's own load never starts playback; the opening flag ends here, so the deck's next
    // load is the user's.
    if (autoPlayOnLoad && ! projectOpening[d])
        sendTransport (d, TransportOp::Play);
    projectOpening[d] = false;

    setLoadStatus (StatusKind::Analysing, "Analysing " + name + "...");
    listeners.call ([d] (Listener& l) { l.deckSourceChanged (d); });
    if (d == 0 && deckBMode == 0)
        listeners.call ([] (Listener& l) { l.deckSourceChanged (1); });
}

void AppController::handleSourceAnalysed (const SourceLoader::Result& r)
{
    const int d = r.deck & 1;
    auto& slot = decks[d];
    // Also ignores a result without analysis; the deck then keeps analysing set.
    if (r.source != slot.source || r.analysis == nullptr)
        return;  // stale: a newer source has been decoded since

    slot.analysis = r.analysis;
    slot.analysing = false;

    // Each deck's status names its own estimate; only deck A's sets the session tempo.
    const auto& a = *r.analysis;
    if (d == 0)
    {
        // A tempo the user set is kept, and then so is the grid offset.
        if (! bpmUserSet && a.bpm > 0.0)
        {
            bpm = a.bpm;
            gridOffset = a.firstBeatOffset;
        }
        notifyChanged();
    }

    const auto name = fileNameOf (r.path);
    writeLog (LogLevel::info, "Analysis of " + name + ": bpm " + juce::String (a.bpm, 2) + ", confidence "
                              + juce::String (a.confidence, 2) + ", transients " + juce::String ((int) a.onsets.size()));

    regeneratePattern (false);
    syncSlices (false, false);

    // Slices saved with a project wait for deck A's analysis and are applied once; anything but a
    // Slices tree is dropped unapplied.
    if (d == 0 && pendingSlices.isValid())
    {
        if (pendingSlices.hasType ("Slices"))
        {
            auto duration = slicerModel.duration;
            const auto layout = restoredSliceLayout (pendingSlices, duration);
            slicerModel.duration = duration;
            slicerModel.applyLayout (layout);
        }
        pendingSlices = {};
        // The undo history is cleared after the restore, so it cannot be undone.
        undoManager.clearUndoHistory();
    }

    setLoadStatus (StatusKind::Ready, "Ready - " + name + "  |  " + estimatedTempoText (a));
    listeners.call ([d] (Listener& l) { l.deckAnalysed (d); });
    if (d == 0 && deckBMode == 0)
        listeners.call ([] (Listener& l) { l.deckAnalysed (1); });
}

void AppController::endProjectOpening (int deck)
{
    // The opening's load of the deck ended without a source: its slice layout has none to wait
    // for, and the deck's next load is the user's own.
    projectOpening[deck & 1] = false;
    if ((deck & 1) == 0)
        pendingSlices = {};
}

//==============================================================================
void AppController::syncDeckSources()
{
    for (int d = 0; d < 2; ++d)
    {
        const auto& wanted = effectiveSlot (d).source;
        // Compared by pointer: only a deck whose effective source changed is sent to the engine.
        if (wanted == engine.deckSources[d])
            continue;

        // Recorded before posting, so the next sync sees it as sent.
        engine.deckSources[d] = wanted;
        engine.postWithResource (d == 0 ? ResourceKind::DeckASource : ResourceKind::DeckBSource, wanted,
                                 EngineCommandType::SetDeckSource, d);
    }
}

void AppController::ejectDeck (int deck)
{
    const auto d = deck & 1;
    sendTransport (d, TransportOp::Stop);
    // The slot is reset to defaults, dropping any load under way, so a late result for it no
    // longer matches.
    deckSlot (d) = DeckSlot {};
    syncDeckSources();
    regeneratePattern (false);
    syncSlices (false, false);
    writeLog (LogLevel::info, juce::String ("Ejected deck ") + deckLetter (d));
    // AUTO stops only if its running routing needed the ejected deck.
    const auto autoStopped = stopAutoWithoutItsDecks();
    setStatus (StatusKind::Empty, juce::String ("Deck ") + deckLetter (d) + " is empty" + (autoStopped ? " - AUTO stopped" : ""));
    listeners.call ([d] (Listener& l) { l.deckSourceChanged (d); });
    if (d == 0 && deckBMode == 0)
        listeners.call ([] (Listener& l) { l.deckSourceChanged (1); });
}

void AppController::setDeckBMode (int newMode)
{
    // Setting the current mode does nothing and notifies nobody.
    if (newMode == deckBMode)
        return;

    deckBMode = newMode;
    syncDeckSources();
    notifyChanged();
    listeners.call ([] (Listener& l) { l.deckSourceChanged (1); });
}

void AppController::setTempo (double newBpm)
{
    // A non-finite tempo is ignored; any finite one is clamped and rounded.
    if (! std::isfinite (newBpm))
        return;

    bpm = userTempo (newBpm);
    // Marks the tempo as the user's, so later analyses of deck A leave it and the grid offset
    // alone.
    bpmUserSet = true;
    notifyChanged();
}

bool AppController::sendTransport (int deck, TransportOp op)
{
    // These helpers keep the deck to 0 or 1 and return what the host's post returns.
    return engine.host().post (EngineCommand::transport (deck & 1, op));
}

bool AppController::touchPlatter (int deck, bool down)
{
    return engine.host().post (EngineCommand::platterTouch (deck & 1, down));
}

bool AppController::scratchBy (int deck, double seconds)
{
    return engine.host().post (EngineCommand::platterMove (deck & 1, seconds));
}

bool AppController::nudge (int deck, double amount)
{
    return engine.host().post (EngineCommand::nudge (deck & 1, amount));
}
} // namespace qv
