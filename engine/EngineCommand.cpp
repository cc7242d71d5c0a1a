/*
 * Builds engine commands through static factories, then mends or screens their numbers before the
 * engine core acts on them. Every factory starts from make, which sets the type and folds the deck
 * to 0 or 1. withAmount also stores the seconds, beats or tempo. A factory fills only the fields
 * its type uses and leaves the rest at the record's zero defaults. The repair functions clamp
 * values or replace non-finite ones. repairCommand applies them by type to a copy, and
 * engineIgnores reports the commands the core would change nothing for.
 */
#include "engine/EngineCommand.h"

#include <cmath>

namespace qv
{
namespace
{
using Type = EngineCommandType;

EngineCommand make (Type type, int deckIndex = 0) noexcept
{
    EngineCommand c;
    c.type = type;
    // Any non-zero index, negative ones included, selects deck B: -1 and 7 both give 1.
    c.deck = deckIndex == 0 ? 0 : 1;
    return c;
}

EngineCommand withAmount (Type type, int deckIndex, double amount) noexcept
{
    auto c = make (type, deckIndex);
    c.amount = amount;
    return c;
}
} // namespace

//==============================================================================
EngineCommand EngineCommand::setParam (ParamId id, float v) noexcept
{
    // SetParam names no deck, so make's default leaves deck at 0.
    auto c = make (Type::SetParam);
    c.index = paramIndex (id);
    c.value = v;
    return c;
}

EngineCommand EngineCommand::withResource (EngineCommandType t, int deckIndex, const void* object, std::int64_t id) noexcept
{
    auto c = make (t, deckIndex);
    c.pointer = object;
    c.resourceId = id;
    return c;
}

EngineCommand EngineCommand::transport (int deckIndex, TransportOp op) noexcept
{
    auto c = make (Type::Transport, deckIndex);
    // The operation is stored as a raw byte, unchecked; engineIgnores rejects values above Restart
    // (6).
    c.arg = static_cast<std::uint8_t> (op);
    return c;
}

EngineCommand EngineCommand::seek (int deckIndex, double seconds) noexcept        { return withAmount (Type::Seek, deckIndex, seconds); }
EngineCommand EngineCommand::setCuePoint (int deckIndex, double seconds) noexcept { return withAmount (Type::SetCuePoint, deckIndex, seconds); }
EngineCommand EngineCommand::platterMove (int deckIndex, double seconds) noexcept { return withAmount (Type::PlatterMove, deckIndex, seconds); }
EngineCommand EngineCommand::nudge (int deckIndex, double seconds) noexcept       { return withAmount (Type::Nudge, deckIndex, seconds); }

EngineCommand EngineCommand::platterTouch (int deckIndex, bool handOn) noexcept
{
    auto c = make (Type::PlatterTouch, deckIndex);
    c.arg = handOn ? 1 : 0;
    return c;
}

EngineCommand EngineCommand::patternPlay (int deckIndex, bool play, bool loop) noexcept
{
    auto c = make (Type::PatternPlay, deckIndex);
    c.arg = play ? 1 : 0;
    c.flag = loop ? 1 : 0;
    return c;
}

EngineCommand EngineCommand::slicerNoteOn (std::uint8_t note, std::uint8_t velocity) noexcept
{
    auto c = make (Type::SlicerNoteOn);
    c.arg = note;
    // The velocity is not repaired here: a velocity of 0 stays 0, and engineIgnores then reports
    // the note-on as ignored.
    c.flag = velocity;
    return c;
}

EngineCommand EngineCommand::slicerNoteOff (std::uint8_t note) noexcept
{
    auto c = make (Type::SlicerNoteOff);
    c.arg = note;
    return c;
}

EngineCommand EngineCommand::slicerPitchBend (float bend) noexcept
{
    auto c = make (Type::SlicerPitchBend);
    c.value = bend;
    return c;
}

EngineCommand EngineCommand::slicerAllOff() noexcept  { return make (Type::SlicerAllOff); }

EngineCommand EngineCommand::slicerPad (int pad, bool press, std::uint8_t velocity) noexcept
{
    auto c = make (Type::SlicerPad);
    // A pad travels in index, not arg, because arg already holds press or release.
    c.index = pad;
    c.arg = press ? 1 : 0;
    c.flag = velocity;
    return c;
}

EngineCommand EngineCommand::takeStart (void* snapshot) noexcept
{
    auto c = make (Type::TakeStart);
    c.pointer = snapshot;
    return c;
}

EngineCommand EngineCommand::takeStop() noexcept  { return make (Type::TakeStop); }

EngineCommand EngineCommand::setTempo (int deckIndex, double bpm, double gridOffsetSeconds) noexcept
{
    auto c = withAmount (Type::SetTempo, deckIndex, bpm);
    // Neither number is repaired here; repairCommand clamps the tempo and replaces a non-finite
    // offset.
    c.extra = gridOffsetSeconds;
    return c;
}

EngineCommand EngineCommand::queuePatternEvent (int deckIndex, const void* pattern, std::int64_t id, double lengthBeats,
                                                double offsetBeats, float referenceSpeed, bool resume) noexcept
{
    // withResource stores the pattern pointer and its id, so the resource-id bookkeeping sees this
    // command like the other resource types.
    auto c = withResource (Type::QueuePatternEvent, deckIndex, pattern, id);
    c.amount = lengthBeats;
    c.extra = offsetBeats;
    c.value = referenceSpeed;
    c.arg = resume ? 1 : 0;
    return c;
}

EngineCommand EngineCommand::clearPatternQueue (int deckIndex, bool endRunningEvent) noexcept
{
    auto c = make (Type::ClearPatternQueue, deckIndex);
    c.arg = endRunningEvent ? 1 : 0;
    return c;
}

//==============================================================================
bool isFiniteNumber (double v) noexcept
{
    return std::isfinite (v);
}

double repairTempo (double bpm) noexcept
{
    if (! isFiniteNumber (bpm))
        return 120.0;
    // Example: NaN or infinity gives 120 and is never clamped; 10 gives 20, 500 gives 400, and 128
    // stays 128.
    return bpm < 20.0 ? 20.0 : (bpm > 400.0 ? 400.0 : bpm);
}

double repairGridOffset (double seconds) noexcept  { return isFiniteNumber (seconds) ? seconds : 0.0; }
double repairEventLength (double beats) noexcept   { return isFiniteNumber (beats) ? beats : 8.0; }
double repairEventOffset (double beats) noexcept   { return isFiniteNumber (beats) ? beats : 0.0; }

double repairMotion (double seconds) noexcept
{
    // A non-finite amount comes back unchanged so that engineIgnores can still see it after
    // repair. A finite one is clamped: 4e7 becomes 3.2e7, and -5e7 becomes -3.2e7.
    if (! isFiniteNumber (seconds))
        return seconds;
    return seconds < -largestMotionSeconds ? -largestMotionSeconds
                                           : (seconds > largestMotionSeconds ? largestMotionSeconds : seconds);
}

float repairReferenceSpeed (float speed) noexcept
{
    // The float widens to double for the finite test. NaN, infinities, 0 and negative speeds all
    // give 1, so the speed can safely divide later.
    return isFiniteNumber (speed) && speed > 0.0f ? speed : 1.0f;
}

float repairPitchBend (float bend) noexcept
{
    // NaN is tested first because every comparison with NaN is false, so the clamp below would let
    // it through. Infinities are clamped to -1 or 1.
    if (std::isnan (bend))
        return 0.0f;
    return bend < -1.0f ? -1.0f : (bend > 1.0f ? 1.0f : bend);
}

std::uint8_t repairPadVelocity (std::uint8_t velocity) noexcept
{
    // A press must sound, so 0 becomes 1. 200 becomes 127, and 64 stays 64.
    if (velocity == 0)
        return 1;
    return velocity > 127 ? 127 : velocity;
}

EngineCommand repairCommand (const EngineCommand& c) noexcept
{
    auto r = c;
    // The deck is folded for every type, even those that name no deck.
    r.deck = static_cast<std::uint8_t> (commandDeck (c.deck));

    switch (c.type)
    {
        case Type::SetParam:
            // An index outside the table leaves the value untouched; engineIgnores flags the
            // command instead.
            if (isParamIndex (c.index))
                r.value = paramTable()[c.index].sanitise (c.value);
            break;

        case Type::SlicerPitchBend:
            r.value = repairPitchBend (c.value);
            break;

        case Type::SlicerPad:
            // Only a press (arg non-zero) has its velocity mended; a release keeps its flag byte
            // as sent.
            if (c.arg != 0)
                r.flag = repairPadVelocity (c.flag);
            break;

        case Type::PlatterMove:
        case Type::Nudge:
            r.amount = repairMotion (c.amount);
            break;

        case Type::SetTempo:
            r.amount = repairTempo (c.amount);
            r.extra = repairGridOffset (c.extra);
            break;

        case Type::QueuePatternEvent:
            r.amount = repairEventLength (c.amount);
            r.extra = repairEventOffset (c.extra);
            r.value = repairReferenceSpeed (c.value);
            break;

        default:
            break;
    }

    return r;
}

bool engineIgnores (const EngineCommand& c) noexcept
{
    switch (c.type)
    {
        // The parameter index must be in the table, and a Transport arg above 6 is ignored.
        case Type::SetParam:          return ! isParamIndex (c.index);
        case Type::Transport:         return ! isTransportOp (c.arg);
        case Type::Seek:
        case Type::SetCuePoint:
        case Type::PlatterMove:
        // These four only need a finite amount; repairMotion keeps non-finite amounts, so this
        // test gives the same answer before and after repair.
        case Type::Nudge:             return ! isFiniteNumber (c.amount);
        case Type::SlicerNoteOn:      return c.flag == 0;
        case Type::QueuePatternEvent: return c.pointer == nullptr;
        case Type::TakeStart:
        // The take commands never reach the core's state.
        case Type::TakeStop:          return true;
        // Known types without a case here, such as SetDeckSource or PlatterTouch, are never
        // ignored; codes above ClearPatternQueue (20) always are.
        default:                      return ! isKnownCommandType (c.type);
    }
}
} // namespace qv
