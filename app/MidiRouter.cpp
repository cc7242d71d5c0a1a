/*
 * Turns each incoming MIDI message into parameter writes, engine commands or slicer notes.
 * handleIncomingMidiMessage decodes the raw bytes into an Incoming and, under the spin lock,
 * either captures it for learn or passes it to route, which runs every matching mapping. A routed
 * message that no mapping handled goes to playSlicer after the lock is dropped. Button edges and
 * absolute jog positions are kept per source slot under the lock, and the message-thread editors
 * swap mappings under it and then call mappingsChanged. Jogs mark the platter touched through
 * atomics that releaseIdleJogs reads on the timer to lift it again.
 */
#include "app/MidiRouter.h"

#include "platform/Clock.h"

#include <algorithm>

namespace qv
{
namespace
{
/** One platter revolution at 33 1/3 RPM, in seconds of audio. */
constexpr double revolutionSeconds = 60.0 / (100.0 / 3.0);

// Each relative step posts a nudge of step times 0.003, so a step of -2 posts -0.006.
constexpr double nudgePerStep = 0.003;

bool isJogAction (std::int32_t id) noexcept
{
    return id == midiActionId (MidiAction::PlatterScratchA) || id == midiActionId (MidiAction::PlatterScratchB);
}

bool isNudgeAction (std::int32_t id) noexcept
{
    return id == midiActionId (MidiAction::NudgeA) || id == midiActionId (MidiAction::NudgeB);
}

bool isRelative (MidiCcMode mode) noexcept
{
    return mode == MidiCcMode::RelativeTwosComplement || mode == MidiCcMode::RelativeOffset64
        || mode == MidiCcMode::RelativeSignBit;
}

/** The mode a learnt controller gets: jogs and nudges are relative, read as offset 64 when the
    first value sits just beside 64 and as two's complement otherwise. */
MidiCcMode learntCcMode (MidiTarget target, int value) noexcept
{
    // Only the Platter Scratch and Nudge actions get a relative mode. A first value in 60..63 or
    // 65..68 picks offset 64, so 65 reads as +1. Any other value, such as 1 or 127, picks two's
    // complement, where those read as +1 and -1.
    if (target.kind != MidiTargetKind::Action || ! (isJogAction (target.id) || isNudgeAction (target.id)))
        return MidiCcMode::Absolute;

    const bool besideCentre = (value >= 60 && value <= 63) || (value >= 65 && value <= 68);
    return besideCentre ? MidiCcMode::RelativeOffset64 : MidiCcMode::RelativeTwosComplement;
}

bool sameSource (const MidiMapping& a, const MidiMapping& b) noexcept
{
    // Follows route's matching rule, so pitch bend ignores the number. Channels compare exactly,
    // so an any-channel binding and a channel-1 binding of the same number count as different
    // sources.
    return a.source == b.source && a.channel == b.channel
        && (a.source == MidiSourceKind::PitchBend || a.number == b.number);
}
} // namespace

struct MidiRouter::Incoming
{
    MidiSourceKind kind = MidiSourceKind::Cc;
    int channel = 0;       // 1..16
    int number = 0;
    int value = 0;         // 0..127, or 0..16383 for pitch bend
    bool noteOn = false;
};

MidiRouter::MidiRouter (Output& out) noexcept
    : output (out)
{
    // -1 means there is no previous absolute jog position, so the first absolute jog message only
    // records where the control sits.
    lastValue.fill (-1);
}

int MidiRouter::slotOf (int channel, int number) noexcept
{
    // Each channel owns 128 slots, so channel 3, number 60 gives 60 + 256 = 316. Channel 0 uses
    // the bare number and shares channel 1's slots. The clamp keeps any number over 127 inside the
    // arrays.
    const int slot = channel >= 1 && channel <= 16 ? number + 128 * (channel - 1) : number;
    return std::clamp (slot, 0, slotCount - 1);
}

//==============================================================================
void MidiRouter::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    messageCount.fetch_add (1, std::memory_order_relaxed);

    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    const int status = size > 0 ? data[0] : 0;
    const int type = status & 0xF0;
    const int data1 = size > 1 ? data[1] & 127 : 0;
    const int data2 = size > 2 ? data[2] & 127 : 0;

    Incoming in;
    in.channel = status < 0xF0 ? (status & 15) + 1 : 0;

    if (type == 0xB0)
    {
        in.kind = MidiSourceKind::Cc;
        in.number = data1;
        in.value = data2;
    }
    else if (type == 0x90 && data2 > 0)
    {
        in.kind = MidiSourceKind::Note;
        in.number = data1;
        in.value = data2;
        in.noteOn = true;
    }
    else if (type == 0x80 || type == 0x90)
    {
        in.kind = MidiSourceKind::Note;
        in.number = data1;
    }
    else if (type == 0xE0)
    {
        in.kind = MidiSourceKind::PitchBend;
        in.value = data2 * 128 + data1;
    }
    else
    {
        // Other messages, such as channel pressure, system and sysex, only update the last message
        // text. The text is built before taking the spin lock, and the old text is swapped out and
        // freed after the lock is released, so no string work happens under it.
        auto text = describeMidiMessage (message);
        const juce::SpinLock::ScopedLockType sl (lock);
        lastMessageText.swapWith (text);
        return;
    }

    auto text = describeMidiMessage (message);
    bool handled = false;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        lastMessageText.swapWith (text);

        if (! learnTarget.isNone())
        {
            // While learn is armed, nothing is routed or sent to the slicer. A note-off neither
            // captures nor disarms, so releasing a key never becomes the binding; the next
            // note-on, CC or pitch bend does.
            if (in.kind == MidiSourceKind::Note && ! in.noteOn)
                return;

            learned.source = in.kind;
            learned.channel = in.channel;
            learned.number = in.kind == MidiSourceKind::PitchBend ? 0 : in.number;
            // A controller gets its mode from the target and its first value; notes and pitch bend
            // are always Absolute.
            learned.mode = in.kind == MidiSourceKind::Cc ? learntCcMode (learnTarget, in.value) : MidiCcMode::Absolute;
            learned.target = learnTarget;
            learned.invert = false;
            learnedReady = true;
            // Learn disarms after one capture, and takeLearned later hands that capture to the
            // message thread.
            learnTarget = {};
            return;
        }

        handled = route (in);
    }

    // The slicer runs outside the lock, and only for messages that no mapping handled. A parameter
    // mapping whose index is outside the table leaves the message unhandled.
    if (! handled)
        playSlicer (in);
}

bool MidiRouter::route (const Incoming& in)
{
    bool handled = false;

    for (const auto& m : mappings)
    {
        if (m.source != in.kind || (m.channel != 0 && m.channel != in.channel)
            || (in.kind != MidiSourceKind::PitchBend && m.number != in.number))
            continue;

        const int slot = slotOf (m.channel, m.number);
        // Normalised to 0..1, so CC 64 gives 0.504 and pitch bend 8192 gives 0.5; invert turns v
        // into 1 - v.
        float v = in.kind == MidiSourceKind::PitchBend ? (float) in.value / 16383.0f : (float) in.value / 127.0f;
        if (m.invert)
            v = 1.0f - v;

        if (m.target.kind == MidiTargetKind::Parameter)
        {
            // The call comes first so that every matching mapping runs, even after an earlier one
            // has handled the message; with handled first, short-circuiting would skip it.
            handled = routeToParameter (m, in, slot, v) || handled;
        }
        else if (m.target.kind == MidiTargetKind::Action)
        {
            routeToAction (m, in, slot, v);
            handled = true;
        }
    }

    return handled;
}

bool MidiRouter::routeToParameter (const MidiMapping& m, const Incoming& in, int slot, float v)
{
    if (! isParamIndex (m.target.id))
        return false;

    auto& store = output.parameters();
    const auto id = static_cast<ParamId> (m.target.id);
    const auto& info = paramInfo (id);
    const float current = store.get (id);
    const bool toggleOn = current >= 0.5f;

    if (in.kind == MidiSourceKind::Note)
    {
        // A note-off counts as handled so that a mapped key never reaches the slicer; only presses
        // change the parameter.
        if (! in.noteOn)
            return true;

        switch (info.kind)
        {
            case ParamKind::Toggle:
                store.set (id, toggleOn ? 0.0f : 1.0f);
                break;
            case ParamKind::Integer:
            case ParamKind::Choice:
                // Integer and Choice step up by one and wrap: with a range of 0..3, 3 goes to 0.
                store.set (id, current + 1.0f > info.maxValue ? info.minValue : current + 1.0f);
                break;
            case ParamKind::Continuous:
                store.setNormalised (id, v);
                break;
        }
        return true;
    }

    if (in.kind == MidiSourceKind::Cc && isRelative (m.mode))
    {
        const int d = m.invert ? -relativeDelta (in.value, m.mode) : relativeDelta (in.value, m.mode);

        if (info.kind == ParamKind::Continuous)
        {
            // The current value as 0..1 plus d/128: with a range of 0..10, current 5 and d = +2
            // give 0.5 + 0.015625. When max equals min the position counts as 0, which avoids
            // dividing by zero.
            const float n = info.maxValue > info.minValue
                              ? (info.sanitise (current) - info.minValue) / (info.maxValue - info.minValue)
                              : 0.0f;
            store.setNormalised (id, n + (float) d / 128.0f);
        }
        else if (d != 0)
        {
            // Stepped kinds move one unit per message, whatever the size of d.
            store.set (id, d < 0 ? current - 1.0f : current + 1.0f);
        }
        return true;
    }

    if (in.kind == MidiSourceKind::Cc && info.kind == ParamKind::Toggle)
    {
        // A CC toggle flips only on a rising edge through 64, tracked per slot: 0 then 127 flips
        // it, and a second 127 does not.
        const bool high = in.value >= 64;
        if (high && buttonState[(size_t) slot] == 0)
            store.set (id, toggleOn ? 0.0f : 1.0f);
        buttonState[(size_t) slot] = high ? 1 : 0;
        return true;
    }

    store.setNormalised (id, v);
    return true;
}

void MidiRouter::routeToAction (const MidiMapping& m, const Incoming& in, int slot, float v)
{
    const auto a = m.target.id;
    const int deck = actionDeck (a);
    const bool relativeCc = in.kind == MidiSourceKind::Cc && isRelative (m.mode);
    const int step = relativeCc ? (m.invert ? -relativeDelta (in.value, m.mode) : relativeDelta (in.value, m.mode)) : 0;

    if (isJogAction (a))
    {
        double seconds = 0.0;
        if (relativeCc)
        {
            // For a relative control, step counts ticks out of jogTicks per 1.8 s revolution; with
            // 256 ticks, +1 moves 1.8 / 256, about 0.00703 s.
            seconds = (double) step / (double) jogTicks.load (std::memory_order_relaxed) * revolutionSeconds;
        }
        else
        {
            // For an absolute control, the position is rescaled to 0..16383 and compared with the
            // last one on this slot. A full sweep moves half a revolution, 0.9 s.
            const int position = roundHalfToEven (v * 16383.0f);
            const int previous = lastValue[(size_t) slot];
            lastValue[(size_t) slot] = position;
            if (previous >= 0)
                seconds = (double) (position - previous) / 16383.0 * revolutionSeconds / 2.0;
        }

        if (seconds != 0.0)
            jog (deck, seconds);
        return;
    }

    switch (static_cast<MidiAction> (a))
    {
        case MidiAction::PlatterTouchA:
        case MidiAction::PlatterTouchB:
        {
            // Clearing the router's own touch flag stops releaseIdleJogs from later posting its
            // own release for a touch this mapping now drives. Every message posts a command;
            // there is no edge detection here.
            const bool down = in.kind == MidiSourceKind::Note ? in.noteOn : in.value >= 64;
            jogTouching[(size_t) deck].store (false, std::memory_order_release);
            post (EngineCommand::platterTouch (deck, down));
            return;
        }

        case MidiAction::NudgeA:
        case MidiAction::NudgeB:
            // Only relative controllers nudge; a note or an absolute CC mapped here does nothing.
            if (relativeCc)
                post (EngineCommand::nudge (deck, step * nudgePerStep));
            return;

        case MidiAction::PatternSelect:
        {
            const auto& info = paramInfo (ParamId::GenFamily);
            // v spreads over the GenFamily range: with 0..7, v = 0.5 gives 3.5, which rounds to 4.
            output.parameters().set (ParamId::GenFamily,
                                     roundHalfAwayFromZero (info.minValue + (info.maxValue - info.minValue) * v));
            return;
        }

        default:
            break;
    }

    bool on = false;
    switch (in.kind)
    {
        case MidiSourceKind::Note:      on = in.noteOn; break;
        case MidiSourceKind::PitchBend: on = v > 0.5f; break;
        case MidiSourceKind::Cc:        on = in.value >= 64; break;
    }

    auto& state = buttonState[(size_t) slot];
    // Only changes of state act, so a controller that keeps sending 127 while held presses once.
    if (on == (state != 0))
        return;

    state = on ? 1 : 0;

    // Play/Stop toggles on press only. Cue sends both press and release. Restart and Brake act on
    // press. Every other id goes to the output with its press state.
    switch (static_cast<MidiAction> (a))
    {
        case MidiAction::PlayStopA:
        case MidiAction::PlayStopB:
            if (on)
                post (EngineCommand::transport (deck, TransportOp::Toggle));
            break;

        case MidiAction::CueA:
        case MidiAction::CueB:
            post (EngineCommand::transport (deck, on ? TransportOp::CuePress : TransportOp::CueRelease));
            break;

        case MidiAction::RestartA:
        case MidiAction::RestartB:
            if (on)
                post (EngineCommand::transport (deck, TransportOp::Restart));
            break;

        case MidiAction::BrakeA:
        case MidiAction::BrakeB:
            if (on)
                post (EngineCommand::transport (deck, TransportOp::Brake));
            break;

        default:
            output.triggerAction (a, on);
            break;
    }
}

void MidiRouter::jog (int deck, double seconds)
{
    const auto d = (size_t) deck;

    // The time goes first: the timer must never see the flag with the previous jog's time.
    lastJogMs[d].store (platform::millisecondCounterHiRes(), std::memory_order_release);

    // The router touches the platter itself only when the deck has no Platter Touch mapping, and
    // only at the start of a run of jog messages.
    if (! touchMapped[d] && ! jogTouching[d].load (std::memory_order_acquire))
    {
        jogTouching[d].store (true, std::memory_order_release);
        post (EngineCommand::platterTouch (deck, true));
    }

    post (EngineCommand::platterMove (deck, seconds));
}

void MidiRouter::playSlicer (const Incoming& in)
{
    const int channel = noteChannel.load (std::memory_order_relaxed);
    if (channel != 0 && channel != in.channel)
        return;

    switch (in.kind)
    {
        case MidiSourceKind::Note:
        {
            const auto note = (std::uint8_t) in.number;
            // A note-off has value 0, so its flag reads 1; the clamp keeps the byte in 1..127.
            const auto flag = (std::uint8_t) std::clamp (in.value, 1, 127);
            auto command = in.noteOn ? EngineCommand::slicerNoteOn (note, flag) : EngineCommand::slicerNoteOff (note);
            command.flag = flag;
            post (command);
            break;
        }

        case MidiSourceKind::PitchBend:
            // Centred pitch bend: 0 gives about -1.0001, which is clamped to -1; 8192 gives 0, and
            // 16383 gives 1.
            post (EngineCommand::slicerPitchBend (std::clamp ((float) (in.value - 8192) / 8191.0f, -1.0f, 1.0f)));
            break;

        case MidiSourceKind::Cc:
            // Controllers 120 and 123 are MIDI's All Sound Off and All Notes Off; every other
            // unmapped CC is ignored.
            if (in.number == 120 || in.number == 123)
                post (EngineCommand::slicerAllOff());
            break;
    }
}

//==============================================================================
void MidiRouter::mappingsChanged() noexcept
{
    const auto touches = [this] (MidiAction touch)
    {
        return std::any_of (mappings.begin(), mappings.end(),
                            [touch] (const MidiMapping& m) { return m.target == MidiTarget::action (touch); });
    };

    touchMapped[0] = touches (MidiAction::PlatterTouchA);
    touchMapped[1] = touches (MidiAction::PlatterTouchB);
    // Forgetting the absolute positions keeps a slot's old position from turning into one large
    // jump for a new mapping.
    lastValue.fill (-1);
}

void MidiRouter::setMappings (std::vector<MidiMapping> newMappings)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    mappings.swap (newMappings);
    mappingsChanged();
}

void MidiRouter::setLearnTarget (MidiTarget target)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    learnTarget = target;
    learnedReady = false;
}

std::optional<MidiMapping> MidiRouter::takeLearned()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (! learnedReady)
        return std::nullopt;

    learnedReady = false;
    return learned;
}

void MidiRouter::addLearnedMapping (const MidiMapping& mapping)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    // Replacing by source means one control drives one target after learn; other bindings of the
    // same target are kept.
    std::erase_if (mappings, [&mapping] (const MidiMapping& m) { return sameSource (m, mapping); });
    mappings.push_back (mapping);
    mappingsChanged();
}

void MidiRouter::removeMappingsOf (MidiTarget target)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    std::erase_if (mappings, [target] (const MidiMapping& m) { return m.target == target; });
    mappingsChanged();
}

juce::String MidiRouter::mappingSummary (MidiTarget target) const
{
    juce::StringArray sources;
    const juce::SpinLock::ScopedLockType sl (lock);
    for (const auto& m : mappings)
        if (m.target == target)
            sources.add (m.sourceText());
    return sources.joinIntoString (", ");
}

std::vector<MidiMapping> MidiRouter::copyMappings() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return mappings;
}

juce::String MidiRouter::lastMessage() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return lastMessageText;
}

void MidiRouter::releaseIdleJogs (double nowMs)
{
    for (int deck = 0; deck < 2; ++deck)
    {
        const auto d = (size_t) deck;
        const auto due = [this, d, nowMs]
        {
            return jogTouching[d].load (std::memory_order_acquire)
                && nowMs - lastJogMs[d].load (std::memory_order_acquire) > jogReleaseMs;
        };

        if (! due())
            continue;

        // Checked again under the router's lock, so a jog that starts right now is never
        // released by a command posted after its own touch.
        const juce::SpinLock::ScopedLockType sl (lock);
        // The exchange posts the release only if the flag was still set, so each touch the router
        // made gets exactly one release.
        if (due() && jogTouching[d].exchange (false, std::memory_order_acq_rel))
            post (EngineCommand::platterTouch (deck, false));
    }
}
} // namespace qv
