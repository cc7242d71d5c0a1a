#pragma once

#include "engine/ParamTable.h"

#include <cstdint>
#include <type_traits>

namespace qv
{
/** What an engine command does. Codes above ClearPatternQueue are ignored by the engine. */
enum class EngineCommandType : std::uint8_t
{
    SetParam = 0,
    SetDeckSource = 1,
    SetDeckPattern = 2,
    SetSliceMap = 3,
    Transport = 4,
    Seek = 5,
    SetCuePoint = 6,
    PlatterTouch = 7,
    PlatterMove = 8,
    Nudge = 9,
    PatternPlay = 10,
    SlicerNoteOn = 11,
    SlicerNoteOff = 12,
    SlicerPitchBend = 13,
    SlicerAllOff = 14,
    SlicerPad = 15,
    TakeStart = 16,
    TakeStop = 17,
    SetTempo = 18,
    QueuePatternEvent = 19,
    ClearPatternQueue = 20
};

/** The transport operation carried in `arg` of a Transport command; values above Restart are ignored. */
enum class TransportOp : std::uint8_t
{
    Play = 0,
    Stop = 1,
    Toggle = 2,
    Brake = 3,
    CuePress = 4,
    CueRelease = 5,
    Restart = 6
};

/** One change to the engine's state: a plain record copied byte for byte through the command ring,
    into recorded takes and into the offline renderer. Every field starts at zero; a command fills
    only the fields its type uses, and the engine ignores the rest.

    Deck 0 is deck A; any other value is deck B. `pointer` refers to an immutable object (a source,
    a compiled pattern, a slice map or a take snapshot) that the engine borrows and never frees. */
struct EngineCommand
{
    EngineCommandType type = EngineCommandType::SetParam;
    std::uint8_t deck = 0;          // 0 = deck A, anything else = deck B
    std::uint8_t arg = 0;           // an operation, an on/off flag or a MIDI note
    std::uint8_t flag = 0;          // a loop flag or a MIDI velocity
    std::int32_t index = 0;         // a ParamId or a pad number
    float value = 0.0f;             // a parameter value, a bend or a reference speed
    double amount = 0.0;            // seconds, beats or tempo
    double extra = 0.0;             // a grid offset (seconds) or an event offset (beats)
    const void* pointer = nullptr;  // borrowed immutable object, by type
    std::int64_t resourceId = 0;    // the id the owner gave the object in `pointer`
    std::int64_t sampleOffset = 0;  // only inside a recorded take: samples from the take's start

    //==============================================================================
    static EngineCommand setParam (ParamId id, float v) noexcept;
    /** SetDeckSource, SetDeckPattern or SetSliceMap with the object and its resource id. */
    static EngineCommand withResource (EngineCommandType t, int deckIndex, const void* object, std::int64_t id) noexcept;
    static EngineCommand transport (int deckIndex, TransportOp op) noexcept;
    static EngineCommand seek (int deckIndex, double seconds) noexcept;
    static EngineCommand setCuePoint (int deckIndex, double seconds) noexcept;
    static EngineCommand platterTouch (int deckIndex, bool handOn) noexcept;
    static EngineCommand platterMove (int deckIndex, double seconds) noexcept;
    static EngineCommand nudge (int deckIndex, double seconds) noexcept;
    static EngineCommand patternPlay (int deckIndex, bool play, bool loop) noexcept;
    static EngineCommand slicerNoteOn (std::uint8_t note, std::uint8_t velocity) noexcept;
    static EngineCommand slicerNoteOff (std::uint8_t note) noexcept;
    static EngineCommand slicerPitchBend (float bend) noexcept;
    static EngineCommand slicerAllOff() noexcept;
    static EngineCommand slicerPad (int pad, bool press, std::uint8_t velocity) noexcept;
    static EngineCommand takeStart (void* snapshot) noexcept;
    static EngineCommand takeStop() noexcept;
    static EngineCommand setTempo (int deckIndex, double bpm, double gridOffsetSeconds) noexcept;
    static EngineCommand queuePatternEvent (int deckIndex, const void* pattern, std::int64_t id, double lengthBeats,
                                            double offsetBeats, float referenceSpeed, bool resume) noexcept;
    static EngineCommand clearPatternQueue (int deckIndex, bool endRunningEvent) noexcept;
};

static_assert (std::is_trivially_copyable_v<EngineCommand>);
static_assert (std::is_standard_layout_v<EngineCommand>);

//==============================================================================
// The repair rules the engine applies to the numbers of a command. Pure; safe on the audio thread.

/** 0 for deck A; every other value is deck B (1). */
constexpr int commandDeck (std::uint8_t deck) noexcept  { return deck == 0 ? 0 : 1; }

constexpr bool isKnownCommandType (EngineCommandType t) noexcept
{
    return static_cast<std::uint8_t> (t) <= static_cast<std::uint8_t> (EngineCommandType::ClearPatternQueue);
}

constexpr bool isTransportOp (std::uint8_t arg) noexcept
{
    return arg <= static_cast<std::uint8_t> (TransportOp::Restart);
}

/** Types whose resource id raises the engine's highest applied resource id, whatever their outcome. */
constexpr bool carriesResource (EngineCommandType t) noexcept
{
    return t == EngineCommandType::SetDeckSource || t == EngineCommandType::SetDeckPattern
        || t == EngineCommandType::SetSliceMap || t == EngineCommandType::QueuePatternEvent;
}

/** The larger of the two ids, compared unsigned. */
constexpr std::uint64_t raiseResourceId (std::uint64_t highest, std::int64_t resourceId) noexcept
{
    const auto id = static_cast<std::uint64_t> (resourceId);
    return id > highest ? id : highest;
}

bool isFiniteNumber (double v) noexcept;

/** Tempo in BPM: non-finite gives 120, then clamped to 20..400. */
double repairTempo (double bpm) noexcept;

/** Grid offset in seconds: non-finite gives 0. */
double repairGridOffset (double seconds) noexcept;

/** Length of a queued pattern event in beats: non-finite gives 8. */
double repairEventLength (double beats) noexcept;

/** Offset of a queued pattern event in beats: non-finite gives 0. */
double repairEventOffset (double beats) noexcept;

/** The largest hand move or nudge, in seconds of audio (a year): far beyond any record, and
    small enough that the deck's spring and position never overflow. */
inline constexpr double largestMotionSeconds = 3.2e7;

/** A platter move or nudge in seconds: clamped to +-largestMotionSeconds; a non-finite amount
    stays as it is, and the engine ignores it. */
double repairMotion (double seconds) noexcept;

/** Reference speed of a queued pattern event: non-finite or not above 0 gives 1. */
float repairReferenceSpeed (float speed) noexcept;

/** Slicer pitch bend: clamped to [-1, 1]; a NaN gives 0 (no bend). */
float repairPitchBend (float bend) noexcept;

/** Velocity of a pad press: 0 gives 1, above 127 gives 127. */
std::uint8_t repairPadVelocity (std::uint8_t velocity) noexcept;

/** The command with every repairable number mended: deck folded to 0 or 1, a SetParam value
    sanitised by its table row, tempo and grid offset, event length, offset and reference speed,
    platter move and nudge, pitch bend and pad velocity. Fields the type does not use are left as they are. */
EngineCommand repairCommand (const EngineCommand& c) noexcept;

/** True when the engine core changes nothing for the command (it may still raise the highest
    applied resource id, see carriesResource): an unknown type, a parameter index outside 0..98,
    a transport operation above Restart, a non-finite position, cue point, platter move or nudge,
    a note-on of velocity 0, a pattern event without a pattern, and the take commands, which the
    host handles itself. */
bool engineIgnores (const EngineCommand& c) noexcept;
} // namespace qv
