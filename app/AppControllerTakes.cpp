// REC: starting a take, asking the engine to finish it, and the finished take.

#include "app/AppController.h"

#include "app/Log.h"

namespace qv
{
// While a take records, a press only asks the engine to stop it; otherwise a new take is started,
// provided there is audio to record from.
void AppController::toggleRecording()
{
    if (engine.recordingTake() != nullptr)
    {
        // setStopRequested stores whether the post succeeded, so a stop is posted once per take
        // and a post that failed is tried again on the next press.
        if (! engine.isStopRequested())
            engine.setStopRequested (engine.host().post (EngineCommand::takeStop()));
        setStatus (StatusKind::Info, "Finishing take...");
        return;
    }

    // Deck A must be loaded, or deck B must be loaded while deckBMode is 1; a deck B source counts
    // for nothing in any other deckBMode.
    if (decks[0].source == nullptr && ! (deckBMode == 1 && decks[1].source != nullptr))
    {
        setStatus (StatusKind::Error, "Load audio before recording a take.");
        return;
    }

    auto take = std::make_shared<PerformanceTake> (engine.host().sampleRate(), engine.currentResources());
    // The take becomes the engine's recording take only after takeStart was posted; when the post
    // fails, the new take is dropped and the engine's state is left as it was.
    if (! engine.host().post (EngineCommand::takeStart (take->snapshotBuffer())))
    {
        setStatus (StatusKind::Error, "Could not start recording (engine busy) - try again.");
        return;
    }

    engine.setRecordingTake (std::move (take));
    // Clears the stop flag left by the previous take, so the first REC press of this take posts a
    // stop.
    engine.setStopRequested (false);
    setStatus (StatusKind::Recording, "Recording take - scratch, trigger slices, play patterns; press REC again to stop");
}

void AppController::handleTakeFinished (const std::shared_ptr<PerformanceTake>& take)
{
    renderSettings.source = RenderSource::Take;
    renderSettingsChanged();

    // Samples over rate, e.g. 96000 samples at 48000 Hz give 2.00 s; a rate of 0 gives 0 s rather
    // than a division by zero.
    const double seconds = take->sampleRate > 0.0 ? (double) take->length / take->sampleRate : 0.0;
    auto line = "Take recorded: " + juce::String (seconds, 2) + " s, " + juce::String ((juce::int64) take->commands.size())
                + " events";
    if (take->dropped != 0)
        line << ", " << take->dropped << " events dropped";
    writeLog (LogLevel::info, line);

    setStatus (StatusKind::Ready, "Take recorded (" + juce::String (seconds, 1)
                                      + " s) - RENDER, EXPORT and DRAG TO DAW now use this take");
}
} // namespace qv
