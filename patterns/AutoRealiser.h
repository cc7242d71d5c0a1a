#pragma once

#include "patterns/AutoRoutines.h"
#include "patterns/ScratchPattern.h"
#include "patterns/SourceMarker.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qv
{

/** What realising one routine bar needs; the planner fills it. */
struct RoutineContext
{
    double bpm = 120.0;   // effective tempo of the beat, clamped to 20..400 when used
    float energy = 0.5f;  // clamped to 0..1 when used
    float swing = 0.0f;   // the style's swing
    float humanize = 0.0f; // clamped to 0..1 when used
    uint64_t seed = 0;    // key of this bar's randomness
    std::array<SourceMarker, 4> slots { defaultSlot(), defaultSlot(), defaultSlot(), defaultSlot() };
    bool cutMode = false; // the slots are cuts: the cut-list stroke rules apply
    std::array<float, 4> slotSpeed { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, 4> slotLevel { 1.0f, 1.0f, 1.0f, 1.0f };
    float space = 0.0f;   // cut-list mode: shortens the time a step may use by up to 35%

    /** The marker an unfilled slot plays: the first 0.3 s of the sample. */
    static SourceMarker defaultSlot() { return SourceMarker { 0.0, 0.3, 0.5f, 0.5f }; }
};

/** How a stroke moves and what the fader does during it: the event's cut, cut parameter,
    acceleration and deceleration. */
struct StrokeFeel
{
    CutMode cut = CutMode::Open;
    float cutParam = 0.0f;
    float accel = 0.5f;
    float decel = 0.5f;
};

/** Appends the events of one bar to a pattern's event list. Times given to it are beats from
    the bar's start; the platter position it keeps is shared with the planner across the bars
    of a phrase. Every event gets pitch 0, both decks in its mask and no echo. */
class RoutineWriter
{
public:
    RoutineWriter (double barStart, std::vector<PatternEvent>& events, double& position);

    /** One event unless duration <= 1e-6; a Hold stays at from. The position becomes its end. */
    void addStroke (double start, double duration, PatternEventKind kind, double from, double to,
                    const StrokeFeel& feel, float level, bool drop);

    /** A motionless, closed hold from one beat to another at the current position. */
    void addHold (double from, double to);

    /** One step by the cut-list rules; returns the beats the step actually used. */
    double addStep (const RoutineStep& step, double start, double length, double usableSeconds,
                    double secondsPerBeat, double soundStart, double soundLength,
                    double speed, float energy, float level);

    /** One step by the sound rules; returns the beats the step actually used. */
    double addSoundStep (const RoutineStep& step, double start, double length, double secondsPerBeat,
                         double soundStart, double soundLength, double jitter, float energy, float level);

private:
    void addPushPulls (bool chirp, double start, double pairSpacing, int pairs, double strokeBeats,
                       double holdBeats, double soundStart, double distance, float level);

    double barStart;
    std::vector<PatternEvent>& events;
    double& position;
};

/** Writes one routine as the events of the bar starting at barStart, covering it to its end
    without gaps, and leaves position where the record ends. */
void realiseRoutine (const AutoRoutine& routine, const RoutineContext& context, double barStart,
                     std::vector<PatternEvent>& events, double& position);

/** Where each step of a routine starts and ends in the bar, in beats (swing, humanized timing,
    overlaps trimmed). */
struct StepSlot
{
    double start = 0.0;
    double end = 0.0;
};

std::vector<StepSlot> routineStepSlots (const AutoRoutine& routine, float swing, float humanize, uint64_t seed);

} // namespace qv
