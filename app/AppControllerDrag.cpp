// Drag to DAW: the drag file for the current performance, rendered in the background once the
// edits have settled, kept in the drag cache under a name that carries its fingerprint.

#include "app/AppController.h"

#include "app/DragCache.h"
#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <utility>

namespace qv
{
void AppController::requestDragFile()
{
    // While a drag is in progress the current drag file is left as it is; dragFinished clears this
    // flag.
    if (dragBusy)
        return;

    // When nothing can be rendered, or MP3 is chosen without an encoder, the state drops to None
    // so no drag file is offered.
    if (! checkRenderable (nullptr)
        || (renderSettings.exportFormat.format == ExportFileType::Mp3 && ! mp3EncoderAvailable()))
    {
        dragState = DragFileState::None;
        return;
    }

    syncTempo (false);  // as for an export: the tempo of this moment, not of the last tick
    auto scene = buildRenderJob();
    auto jobSettingsCopy = jobSettings (scene);
    // The fingerprint covers the scene and its settings, so unchanged edits give the same file
    // name and a file already in the cache is found again.
    const auto hash = dragRenderHash (scene, jobSettingsCopy);

    dragCacheFolder.createDirectory();
    const auto file = platform::childFile (dragCacheFolder, dragFileName (exportBaseName(), hash, jobSettingsCopy.exportFormat.format));

    // For the same fingerprint, a render in progress or a Ready file still on disk means there is
    // nothing to do; a Ready file deleted from disk falls through and is looked up or rendered
    // again.
    if (hash == dragJobHash
        && (dragState == DragFileState::Rendering || (dragState == DragFileState::Ready && dragFile.existsAsFile())))
        return;

    dragJobHash = hash;
    dragFile = file;

    // A file with this fingerprint may already be in the cache from an earlier render, and it is
    // reused without rendering.
    if (file.existsAsFile())
    {
        dragState = DragFileState::Ready;
        return;
    }

    dragState = DragFileState::Rendering;
    RenderService::Job job;
    job.kind = RenderRequestKind::Drag;
    job.scene = std::move (scene);
    job.settings = std::move (jobSettingsCopy);
    job.target = file;
    job.hash = hash;
    renderService.submit (std::move (job), [this] (const RenderService::Outcome& outcome) { handleDragOutcome (outcome); });
}

void AppController::handleDragOutcome (const RenderService::Outcome& outcome)
{
    // Results for a superseded fingerprint are dropped, so the state only ever follows the latest
    // request.
    if (outcome.hash != dragJobHash)
        return;  // a newer request has taken over

    if (outcome.ok)
    {
        dragState = DragFileState::Ready;
    }
    else if (outcome.cancelled)
    {
        dragState = DragFileState::Stale;
    }
    else
    {
        dragState = DragFileState::Failed;
        writeLog (LogLevel::error, "Drag render failed: " + outcome.error);
        setStatus (StatusKind::Error, "Render for Drag to DAW failed: " + outcome.error);
    }
}

void AppController::dragFinished (bool delivered)
{
    dragBusy = false;
    // std::exchange empties dragIndexFailure, so the failure is reported once; it takes precedence
    // over the delivered message.
    if (dragIndexFailure.isNotEmpty())
        setStatus (StatusKind::Error, "Drag not recorded: " + std::exchange (dragIndexFailure, {}) + "; "
                                          + dragFile.getFileName() + " is kept while the program runs");
    else if (delivered)
        setStatus (StatusKind::Ready, "Delivered " + dragFile.getFileName() + "  (kept in "
                                          + dragCacheFolder.getFullPathName() + ")");
}

void AppController::preRenderDragFile()
{
    // A negative lastEditMs means no edit is pending. With a delay of 500 ms and an edit at 1000
    // ms, a call at 1300 ms returns and a call at 1600 ms renders.
    if (lastEditMs < 0.0 || dragBusy || platform::millisecondCounterHiRes() - lastEditMs < dragPreRenderDelayMs)
        return;

    // The pending mark is cleared first, so a burst of edits leads to one render.
    lastEditMs = -1.0;
    requestDragFile();
}

void AppController::pruneDragCacheAtStart()
{
    // Renders older than "dragKeepDays" days are pruned, with 30 days when the setting is absent.
    const auto removed = draggedIndex.prune (dragCacheFolder, settings->getIntValue ("dragKeepDays", 30));
    if (removed > 0)
        writeLog (LogLevel::info, "Drag cache: removed " + juce::String (removed) + " old renders");
}
} // namespace qv
