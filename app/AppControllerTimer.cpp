// The controller's periodic work, its status, listeners and small settings operations.

#include "app/AppController.h"

#include "platform/Clock.h"
#include "platform/Files.h"

#include <cmath>

namespace qv
{
float clampUiScale (double value) noexcept
{
    if (! std::isfinite (value))
        return 1.0f;
    return (float) juce::jlimit (0.75, 1.5, value);
}

//==============================================================================
void AppController::setStatus (StatusKind kind, const juce::String& text)
{
    statusKind = kind;
    statusText = text;
    // Each new status clears the hint flag, so a hint protects itself only until the next status
    // replaces it.
    hintShown = false;
    listeners.call ([] (Listener& l) { l.statusChanged(); });
}

void AppController::showHint (const juce::String& text)
{
    setStatus (StatusKind::Info, text);
    // Set after setStatus, which clears the flag.
    hintShown = true;
}

void AppController::setLoadStatus (StatusKind kind, const juce::String& text)
{
    // A load message does not replace a hint on screen, nor a message that keepLossInView chooses
    // to keep; otherwise it becomes the status.
    if (! hintShown && ! keepLossInView (kind, text))
        setStatus (kind, text);
}

void AppController::notifyChanged()
{
    regeneratePattern (false);
    syncSlices (false, true);
    ++changeCounter;
    listeners.call ([] (Listener& l) { l.stateChanged(); });
}

bool AppController::saveSettings()
{
    // Without persistence there is nothing to write, and that counts as success.
    if (! persistent)
        return true;

    if (auto state = chosenDeviceState())  // only once a device was chosen
        settings->setValue ("audioDevice", state.get());
    settings->setValue ("autoPlayOnLoad", autoPlayOnLoad);

    // A write into the settings' folder cut short since the start (another instance killed during
    // it) left its temporary file there: where a write would take it away (its writer is gone, or
    // it is old), saving again, even what is already there, does.
    if (platform::hasReplacementLeftover (settingsFile()))
        settings->setNeedsToBeSaved (true);
    // Settings over no file (a damaged one that could not be moved aside) are never saved: by
    // design, not a failure.
    return settings->saveIfNeeded() || settings->getFile() == juce::File();
}

float AppController::uiScale() const
{
    // The stored value (default 1) passes through clampUiScale, so a hand-edited setting cannot
    // push the scale out of range.
    return clampUiScale (settings->getDoubleValue ("uiScale", 1.0));
}

void AppController::setRecordLook (int deck, juce::Point<int> look)
{
    // deck & 1 uses only index 0 or 1, e.g. deck 3 lands on B's look and B's key.
    recordLooks[deck & 1] = look;
    if (! persistent)
        return;

    settings->setValue ((deck & 1) == 0 ? "recordLookA" : "recordLookB", juce::String (look.x) + "," + juce::String (look.y));
    settings->saveIfNeeded();
}

//==============================================================================
void AppController::triggerAction (int actionId, bool pressed) noexcept
{
    // The lock keeps callers from racing for the same write slot; drainActions takes no lock and
    // synchronises through the two indices alone.
    const juce::SpinLock::ScopedLockType hold (actionLock);
    const auto write = actionWriteIndex.load (std::memory_order_relaxed);
    // The indices only grow and a slot is index % actionRingSize; the ring is full when the writer
    // is actionRingSize ahead, e.g. with a size of 8, write 10 and read 2.
    if (write - actionReadIndex.load (std::memory_order_acquire) >= actionRingSize)
        return;  // full: dropped without notice

    actionRing[write % actionRingSize] = { actionId, pressed };
    // The release store publishes the slot's contents before drainActions can see the new index.
    actionWriteIndex.store (write + 1, std::memory_order_release);
}

//==============================================================================
void AppController::tick()
{
    // Actions queued by triggerAction are performed here, in drainActions, on the thread that runs
    // tick rather than on the thread that queued them.
    engine.pump();
    watchAudioDevice();
    syncTempo (false);
    updateAuto();
    drainActions();
    midiRouter.releaseIdleJogs (platform::millisecondCounterHiRes());
    completeMidiLearn();
    noticeParameterEdits();
    autosaveIfDue();
    preRenderDragFile();
}

void AppController::drainActions()
{
    auto read = actionReadIndex.load (std::memory_order_relaxed);
    while (read != actionWriteIndex.load (std::memory_order_acquire))
    {
        const auto action = actionRing[read % actionRingSize];
        // The read index moves on before the action runs, so the slot is free for new writes even
        // while performAction is busy; releases (pressed false) are taken off the ring and
        // ignored.
        actionReadIndex.store (++read, std::memory_order_release);  // the slot may be written again
        if (action.pressed)
            performAction (action.id);
    }
}

void AppController::performAction (int actionId)
{
    switch (static_cast<MidiAction> (actionId))
    {
        case MidiAction::Randomize:        randomize(); break;
        case MidiAction::NextPattern:      stepPatternFamily (1); break;
        case MidiAction::PreviousPattern:  stepPatternFamily (-1); break;

        case MidiAction::PlayPatternA:
        case MidiAction::PlayPatternB:
            setPatternPlaying (! isPatternPlaying());
            break;

        case MidiAction::SeedLock:
            seedLocked = ! seedLocked;
            notifyChanged();
            break;

        case MidiAction::ScratchMode:
        case MidiAction::SlicerMode:
        case MidiAction::AutoMode:
        case MidiAction::FxMode:
        {
            // The four mode actions map onto AppMode by their offset from ScratchMode's id, e.g.
            // an id one past it gives AppMode value 1; an unchanged mode sends no notification.
            const auto wanted = (AppMode) (actionId - midiActionId (MidiAction::ScratchMode));
            if (mode != wanted)
            {
                mode = wanted;
                notifyChanged();
            }
            break;
        }

        case MidiAction::AutoStartStop:    toggleAuto(); break;
        case MidiAction::AutoNewTake:      newAutoTake(); break;

        case MidiAction::AutoNextStyle:
            // The style is rounded, moved up by one and wrapped at 6, so 5 goes to 0 and the
            // styles cycle through 0..5.
            store.set (ParamId::AutoStyle, (float) ((std::lround (store.get (ParamId::AutoStyle)) + 1) % 6));
            break;

        case MidiAction::Rpm3345A:
        case MidiAction::Rpm3345B:
        {
            const auto id = actionId == midiActionId (MidiAction::Rpm3345A) ? ParamId::DeckARpm45 : ParamId::DeckBRpm45;
            // A value of 0.5 or above counts as on and becomes 0; any lower value becomes 1.
            store.set (id, store.get (id) >= 0.5f ? 0.0f : 1.0f);
            break;
        }

        case MidiAction::RecordTake:  toggleRecording(); break;
        case MidiAction::Render:      exportNow(); break;

        default:
            break;  // unknown ids do nothing
    }
}

// Runs the same regeneration and counter step as notifyChanged, but only when the store's revision
// moved, and it marks the edit instead of calling the listeners.
void AppController::noticeParameterEdits()
{
    const auto revision = store.revision();
    if (revision == lastSeenRevision)
        return;

    lastSeenRevision = revision;
    regeneratePattern (false);
    syncSlices (false, true);
    markEdited();
    ++changeCounter;
}

void AppController::markEdited()
{
    lastEditMs = platform::millisecondCounterHiRes();
    // After an edit, a drag file that was ready or had failed becomes Stale, unless a drag is in
    // progress; any other drag state is left as it is.
    if (! dragBusy && (dragState == DragFileState::Ready || dragState == DragFileState::Failed))
        dragState = DragFileState::Stale;
}
} // namespace qv
