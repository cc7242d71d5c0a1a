/*
 * Turns an AUTO routine, a list of lettered steps placed on the sixteenths of a four-beat bar,
 * into pattern events. routineStepSlots first gives each step a swung, humanized slot in beats,
 * with no slot overlapping the one before it. realiseRoutine then walks those slots and hands each
 * step to a RoutineWriter, which applies either the cut-mode rules (addStep) or the sound-step
 * rules (addSoundStep). Holds fill every gap, so the bar is covered up to beat 4. The writer
 * appends to the caller's event list and moves the caller's position to where each event ends, so
 * every hold stays at the point the last stroke reached. All random variation comes from
 * jitterDraw, which is keyed by the context seed and the step index.
 */
#include "patterns/AutoRealiser.h"

#include "patterns/KeyedRandom.h"

#include <algorithm>
#include <cmath>

namespace qv
{

namespace
{

// The fixed dimension key that every jitter draw in this file passes to hashUniform.
constexpr uint64_t realiserDimension = 77;
// Durations and gaps of this many beats or fewer count as empty, and no event is written for them.
constexpr double minimumBeats = 1e-6;
// realiseRoutine skips slots shorter than this many beats, including slots that the overlap pass
// left with a negative length.
constexpr double shortestSlotBeats = 0.03;
// The floor for a sound slot's length, so the stroke rules always have a nonzero length to divide
// by and travel across.
constexpr double shortestSound = 0.06;

// std::round rounds halves away from zero, so a baby in 0.75 beats gets round(1.5) = 2 pairs.
int nearestInteger (double x) { return (int) std::round (x); }

double jitterDraw (uint64_t seed, uint64_t i, uint64_t j)
{
    // 2u − 1 makes the draw signed: 0.75 becomes 0.5 and 0.25 becomes −0.5.
    return 2.0 * hashUniform (seed, realiserDimension, i, j) - 1.0;
}

/** The duration a stroke may take: lo when lo exceeds the time to cross the sound, otherwise
    the budget, never longer than the crossing. */
double boundTime (double lo, double budget, double cross)
{
    // With lo 0.03, budget 0.2 and cross 0.1 this gives 0.1. With lo 0.06 and cross 0.04 the floor
    // wins and gives 0.06, even though that is longer than the crossing.
    return lo > cross ? lo : std::min (budget, cross);
}

/** The swing and humanize shift of a sixteenth boundary at beats x = sixteenth / 4. */
double shiftBoundary (int sixteenth, float swing, float humanize, uint64_t seed, uint64_t draw)
{
    double beats = sixteenth / 4.0;
    // Odd (offbeat) sixteenths move later by swing × 0.0825 beats, so swing 1 moves sixteenth 3
    // from 0.75 to 0.8325.
    if (sixteenth % 2 != 0)
        beats += (double) swing * 0.33 * 0.25;
    // Only interior boundaries are humanized, by up to ±0.012 × humanize beats, so the bar's start
    // and beat 4 stay fixed.
    if (sixteenth > 0 && sixteenth < 16)
        beats += jitterDraw (seed, draw, 1) * (double) humanize * 0.012;
    return std::clamp (beats, 0.0, 4.0);
}

} // namespace

// Returns one slot per step, in beats from the bar start, in the same order as routine.steps.
std::vector<StepSlot> routineStepSlots (const AutoRoutine& routine, float swing, float humanize, uint64_t seed)
{
    const size_t count = routine.steps.size();
    std::vector<StepSlot> raw (count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& step = routine.steps[i];
        // A step that runs past the bar is cut at sixteenth 16.
        const int end = std::min (step.start + step.length, 16);
        // A step's start and end use different draw indices (i and i + 100), so one step's end and
        // the next step's start on the same sixteenth can jitter apart. The pass below reconciles
        // them.
        raw[i].start = shiftBoundary (step.start, swing, humanize, seed, i);
        raw[i].end = shiftBoundary (end, swing, humanize, seed, i + 100);
    }

    // raw keeps the shifted boundaries as they were, so each end is compared with the next step's
    // own start rather than with one the loop has already moved.
    std::vector<StepSlot> slots (raw);
    for (size_t i = 0; i < count; ++i)
    {
        // A start is pushed up to the previous slot's adjusted end, so slots never overlap. If
        // that carries the start past the slot's end, the slot gets a negative length.
        if (i > 0 && slots[i - 1].end > slots[i].start)
            slots[i].start = slots[i - 1].end;
        // An end is pulled back to the next step's raw start, so a slot also stops where its
        // neighbour's unadjusted start lies.
        if (i + 1 < count && raw[i + 1].start < slots[i].end)
            slots[i].end = raw[i + 1].start;
        slots[i].end = std::min (slots[i].end, 4.0);
    }
    return slots;
}

// Holds references to the caller's event list and position, so the writer must not outlive them.
// Every event it writes is offset by barStart.
RoutineWriter::RoutineWriter (double barStart, std::vector<PatternEvent>& events, double& position)
    : barStart (barStart), events (events), position (position)
{
}

void RoutineWriter::addStroke (double start, double duration, PatternEventKind kind, double from, double to,
                               const StrokeFeel& feel, float level, bool drop)
{
    // The negated test also rejects a NaN duration.
    if (! (duration > minimumBeats))
        return;

    PatternEvent event;
    event.start = barStart + start;
    event.duration = duration;
    event.from = from;
    // A hold never moves the platter, whatever value is passed for to.
    event.to = kind == PatternEventKind::Hold ? from : to;
    event.pitch = 0.0;
    event.kind = kind;
    event.cut = feel.cut;
    event.cutParam = feel.cutParam;
    event.accel = feel.accel;
    event.decel = feel.decel;
    // Every event gets an accent clamped to [0, 1], deckMask 3, pitch 0 and echo 0.
    event.accent = std::clamp (level, 0.0f, 1.0f);
    event.deckMask = 3;
    event.drop = drop;
    event.echo = 0.0f;
    events.push_back (event);
    // position follows each event's end point, so the next hold sits where this stroke left the
    // sound.
    position = event.to;
}

void RoutineWriter::addHold (double from, double to)
{
    if (! (to - from > minimumBeats))
        return;

    // The hold stays wherever the last event ended, with a Closed cut and accent 1.
    const double here = position;
    addStroke (from, to - from, PatternEventKind::Hold, here, here,
               { .cut = CutMode::Closed, .accel = 0.5f, .decel = 0.5f }, 1.0f, false);
}

void RoutineWriter::addPushPulls (bool chirp, double start, double pairSpacing, int pairs, double strokeBeats,
                                  double holdBeats, double soundStart, double distance, float level)
{
    const CutMode pushCut = chirp ? CutMode::OpenThenClosed : CutMode::Open;
    const CutMode pullCut = chirp ? CutMode::ClosedThenOpen : CutMode::Open;

    // Each pair is a push out by distance followed by a pull back by the same distance, so every
    // pair ends where it began. Only the first push is marked drop, and pulls play at 0.92 of the
    // level.
    for (int k = 0; k < pairs; ++k)
    {
        const double pairStart = start + k * pairSpacing;
        // Callers pass holdBeats = spacing − 2 × strokeBeats, so this hold starts exactly where
        // the previous pull ended.
        if (k > 0)
            addHold (pairStart - holdBeats, pairStart);

        addStroke (pairStart, strokeBeats, PatternEventKind::Stroke, soundStart, soundStart + distance,
                   { .cut = pushCut, .cutParam = 0.55f, .accel = 0.85f, .decel = 0.6f }, level, k == 0);
        addStroke (pairStart + strokeBeats, strokeBeats, PatternEventKind::Stroke, soundStart + distance, soundStart,
                   { .cut = pullCut, .cutParam = 0.45f, .accel = 0.85f, .decel = 0.6f }, 0.92f * level, false);
    }
}

// Returns the beats the step's strokes occupy. t and S are in beats, and Q converts beats to
// seconds. The T values are seconds, so T / Q is a duration in beats, while Z and A place the
// stroke within the sound.
double RoutineWriter::addSoundStep (const RoutineStep& step, double start, double length, double secondsPerBeat,
                                    double soundStart, double soundLength, double jitter, float energy, float level)
{
    // The short names the stroke rules are written in.
    const double t = start, S = length, Q = secondsPerBeat, Z = soundStart, A = soundLength, j = jitter;
    const double e = energy;
    const double t70 = 0.7 * S * Q;
    // t70 is 70% of the slot in seconds. shortest, at most 0.06, is the floor that Reverse and
    // Forward strokes keep.
    const double shortest = std::min (t70, 0.06);
    const auto stroke = PatternEventKind::Stroke;

    switch (step.letter)
    {
        case StepLetter::Word:
        {
            // At 120 bpm (Q = 0.5) with S = 1 and A = 0.3: 0.74 × 0.5 = 0.37, so T = 0.3 s. That
            // is 0.6 beats, with 0.27855 of travel.
            const double T = std::min ({ 0.74 * S * Q, 0.45, A });
            addStroke (t, T / Q, stroke, Z, Z + T * 0.9285,
                       { .cut = CutMode::Open, .accel = 1.0f, .decel = 0.85f }, level, true);
            return T / Q;
        }
        case StepLetter::Chirp:
        case StepLetter::Baby:
        {
            const bool chirp = step.letter == StepLetter::Chirp;
            // A chirp plays 2 pairs in a slot of at least 0.74 beats and 1 otherwise. A baby plays
            // about two pairs per beat and at least one, so S = 1.3 gives round(2.6) = 3.
            const int pairs = chirp ? (S >= 0.74 ? 2 : 1) : std::max (1, nearestInteger (2.0 * S));
            const double p = S / pairs;
            // p is each pair's spacing and o the part of it that is played, capped at 0.5 beats
            // for a chirp and 0.75 for a baby. o is halved into m per stroke, and p − o becomes
            // the hold between pairs.
            const double o = std::min (chirp ? 0.5 : 0.75, p);
            const double w = (chirp ? 0.6 * e + 1.5 : 0.5 * e + 1.2) * j;
            const double cap = (chirp ? 0.7 : 0.6) * A;
            const double m = o / 2.0;
            // Baby with S = 1, energy 0, jitter 1 and Q = 0.5: pairs 2, p 0.5, o 0.5, m 0.25 and w
            // 1.2. D is then min(0.1267, 0.6 × A), and the step uses 1.0 beat.
            const double D = std::min (w * m * Q * 0.8445, cap);
            addPushPulls (chirp, t, p, pairs, m, p - o, Z, D, level);
            return (pairs - 1) * p + o;
        }
        case StepLetter::Stab:
        {
            const double T = std::min (t70, 0.09);
            const double w = (0.5 * e + 1.7) * j;
            addStroke (t, T / Q, stroke, Z, Z + std::min (T * w * 0.897, A),
                       { .cut = CutMode::OpenThenClosed, .cutParam = 0.9f, .accel = 1.0f, .decel = 0.7f }, level, true);
            return T / Q;
        }
        case StepLetter::Drag:
        {
            const double f = 0.85 * S;
            const double w = (0.15 * e + 0.6) * j;
            // Travel may reach 1.4 sound lengths, past the end of the sound.
            addStroke (t, f, stroke, Z, Z + std::min (w * f * Q * 0.7185, 1.4 * A),
                       { .cut = CutMode::Open, .accel = 0.35f, .decel = 0.5f }, level, true);
            return f;
        }
        case StepLetter::Reverse:
        {
            const double w = 1.25 * j;
            const double g = A / w;
            // g is the time to cross the sound at speed w. The stroke lasts that long, capped by
            // t70, but never less than shortest.
            const double T = shortest > g ? shortest : std::min (t70, g);
            // The stroke starts up to one travel into the sound and runs back to Z, mirroring
            // Forward.
            addStroke (t, T / Q, stroke, Z + std::min (T * w * 0.8025, A), Z,
                       { .cut = CutMode::Open, .accel = 0.9f, .decel = 0.35f }, level, true);
            return T / Q;
        }
        case StepLetter::Transformer:
        {
            const double f = 0.9 * S;
            // One tap per sixteenth of the step, at least one, so S = 0.5 gives 2.
            const int taps = std::max (1, nearestInteger (4.0 * S));
            addStroke (t, f, stroke, Z, Z + std::min (f * Q * 0.75 * 0.75, 1.5 * A),
                       { .cut = CutMode::Transformer, .cutParam = (float) taps, .accel = 0.5f, .decel = 0.5f }, level, true);
            return f;
        }
        case StepLetter::Flare:
        {
            const double f = 0.86 * S;
            const int clicks = S >= 0.5 ? 2 : 1;
            const double w = 1.3 * j;
            addStroke (t, f, stroke, Z, Z + std::min (w * f * Q * 0.813, 1.2 * A),
                       { .cut = CutMode::Clicks, .cutParam = (float) clicks, .accel = 0.8f, .decel = 0.5f }, level, true);
            return f;
        }
        case StepLetter::Tear:
        {
            // With S = 1 this writes a 0.4-beat stroke to Z + D, a 0.08-beat hold, then a second
            // 0.4-beat stroke on to Z + 2D, using 0.88 beats in all.
            const double g = 0.4 * S;
            const double p = 0.08 * S;
            const double w = 1.25 * j;
            const double D = std::min (w * g * Q * 0.834, 0.55 * A);
            addStroke (t, g, stroke, Z, Z + D, { .cut = CutMode::Open, .accel = 0.9f, .decel = 0.5f }, level, true);
            addStroke (t + g, p, PatternEventKind::Hold, Z + D, Z + D,
                       { .cut = CutMode::Open, .accel = 0.5f, .decel = 0.5f }, level, false);
            addStroke (t + g + p, g, stroke, Z + D, Z + 2.0 * D,
                       { .cut = CutMode::Open, .accel = 0.9f, .decel = 0.5f }, 0.95f * level, false);
            return 2.0 * g + p;
        }
        case StepLetter::Scribble:
        {
            // Four strokes per sixteenth and at least four in all, so S = 0.5 gives n = 8 strokes
            // of 0.06 beats.
            const int n = std::max (4, nearestInteger (16.0 * S));
            const double d = 0.96 * S / n;
            const double centre = Z + 0.25 * A;
            // The scribble wiggles between a point a quarter of the way into the sound and at most
            // 0.03 beyond it.
            const double width = std::min (0.12 * A, 0.03);
            for (int k = 0; k < n; ++k)
            {
                const bool out = k % 2 == 0;
                addStroke (t + k * d, d, stroke, out ? centre : centre + width, out ? centre + width : centre,
                           { .cut = CutMode::Open, .accel = 0.7f, .decel = 0.7f }, level, k == 0);
            }
            return n * d;
        }
        case StepLetter::Forward:
        default:
        {
            const double w = (0.4 * e + 1.12) * j;
            // g is 105% of the time needed to cross the sound at speed w. T is at least shortest
            // and otherwise capped by t70, by 0.38 s and by g.
            const double g = 1.05 * A / w;
            const double T = shortest > g ? shortest : std::min ({ t70, 0.38, g });
            addStroke (t, T / Q, stroke, Z, Z + T * w * 0.8025,
                       { .cut = CutMode::Open, .accel = 0.95f, .decel = 0.3f }, level, true);
            return T / Q;
        }
    }
}

// Cut-mode rules: each stroke time goes through boundTime, so it is at least a small floor and
// otherwise no longer than its budget or its crossing of the sound. c is the usable seconds,
// already shortened by space.
double RoutineWriter::addStep (const RoutineStep& step, double start, double length, double usableSeconds,
                               double secondsPerBeat, double soundStart, double soundLength,
                               double speed, float energy, float level)
{
    // The short names the stroke rules are written in.
    const double t = start, S = length, c = usableSeconds, Q = secondsPerBeat, Z = soundStart, A = soundLength,
                 w0 = speed;
    const double e = energy;
    const auto stroke = PatternEventKind::Stroke;

    switch (step.letter)
    {
        case StepLetter::Chirp:
        case StepLetter::Baby:
        {
            const bool chirp = step.letter == StepLetter::Chirp;
            const double x = (chirp ? 0.6 * e + 1.5 : 0.5 * e + 1.2) * w0;
            const double K = 0.8445;
            const double L = x * K;
            // Counts how many out-and-back pairs fit in 95% of the usable time at speed L. With
            // chirp, energy 0, speed 1, A = 0.2 and c = 0.5, this is floor(0.475 / 0.3158) = 1.
            const double fit = std::floor (0.95 * c / (2.0 * A / L));
            const int pairs = fit < 1.0 ? 1 : (int) std::min (fit, chirp ? 2.0 : 4.0);
            const double p = S / pairs;
            const double budget = 0.48 * p * Q;
            // Continuing that example (S = 1, Q = 0.5): budget is 0.24 and the crossing takes
            // 0.1579 s, so T = 0.1579. q is then 0.3158 beats and D = min(0.4534, 0.2) = 0.2.
            const double T = boundTime (std::min (budget, 0.03), budget, A / std::max (L, 0.05));
            const double q = T / Q;
            const double D = std::min (K * 3.4 * T, A);
            addPushPulls (chirp, t, p, pairs, q, p - 2.0 * q, Z, D, level);
            return (pairs - 1) * p + 2.0 * q;
        }
        case StepLetter::Drag:
        {
            const double K = 0.7185;
            const double budget = 0.85 * S * Q;
            const double T = boundTime (std::min (budget, 0.06), budget, A / std::max ((0.15 * e + 0.6) * w0 * K, 0.05));
            const double D = std::min (1.1 * K * T, A);
            addStroke (t, T / Q, stroke, Z, Z + D,
                       { .cut = CutMode::Open, .accel = 0.35f, .decel = 0.5f }, level, true);
            return T / Q;
        }
        case StepLetter::Transformer:
        case StepLetter::Flare:
        {
            const bool transformer = step.letter == StepLetter::Transformer;
            const float accel = transformer ? 0.5f : 0.8f;
            const double factor = transformer ? 0.75 : 1.3;
            const double budget = (transformer ? 0.9 : 0.86) * S * Q;
            // K comes from handSpeedFactor for the stroke's accel and a 0.5 decel. It scales both
            // the crossing speed and the travel.
            const double K = handSpeedFactor (accel, 0.5f);
            const double T = boundTime (std::min (budget, 0.12), budget, A / std::max (factor * w0 * K, 0.05));
            const double q = T / Q;
            const double D = std::min (2.6 * K * T, A);
            const CutMode cut = transformer ? CutMode::Transformer : CutMode::Clicks;
            // Transformer taps are round(4q), at least 1. A flare clicks twice once the stroke
            // reaches half a beat.
            const float cutParam = transformer ? (float) std::max (1, nearestInteger (4.0 * q)) : (q >= 0.5 ? 2.0f : 1.0f);
            addStroke (t, q, stroke, Z, Z + D,
                       { .cut = cut, .cutParam = cutParam, .accel = accel, .decel = 0.5f }, level, true);
            return q;
        }
        case StepLetter::Tear:
        {
            const double K = 0.834;
            const double budget = 0.4 * S * Q;
            // Each tear stroke crosses half the sound, and D ≤ A / 2, so the two strokes together
            // stay within A.
            const double T = boundTime (std::min (budget, 0.03), budget, (A / 2.0) / std::max (1.25 * w0 * K, 0.05));
            const double q = T / Q;
            const double D = std::min (3.4 * K * T, A / 2.0);
            const double p = 0.08 * S;
            addStroke (t, q, stroke, Z, Z + D, { .cut = CutMode::Open, .accel = 0.9f, .decel = 0.5f }, level, true);
            addStroke (t + q, p, PatternEventKind::Hold, Z + D, Z + D,
                       { .cut = CutMode::Open, .accel = 0.5f, .decel = 0.5f }, level, false);
            addStroke (t + q + p, q, stroke, Z + D, Z + 2.0 * D,
                       { .cut = CutMode::Open, .accel = 0.9f, .decel = 0.5f }, 0.95f * level, false);
            return 2.0 * q + p;
        }
        case StepLetter::Scribble:
        {
            const int n = std::max (4, nearestInteger (16.0 * S));
            const double d = 0.96 * S / n;
            const double width = std::min (0.12 * A, 0.03);
            // Each out-stroke goes width + drift forward and each back-stroke width back, so the
            // scribble creeps through the sound. With A = 0.4 and n = 8, drift is 0.37 / 4 =
            // 0.0925, and the last stroke ends at Z + 0.37.
            const double drift = std::max (A - width, 0.0) / std::max (n / 2, 1);
            if (d > minimumBeats)
            {
                double at = Z;
                for (int k = 0; k < n; ++k)
                {
                    const double next = k % 2 == 0 ? at + width + drift : at - width;
                    addStroke (t + k * d, d, stroke, at, next,
                               { .cut = CutMode::Open, .accel = 0.7f, .decel = 0.7f }, level, k == 0);
                    at = next;
                }
            }
            return n * d;
        }
        case StepLetter::Forward:
        case StepLetter::Word:
        case StepLetter::Stab:
        case StepLetter::Reverse:
        default:
        {
            // Word, Stab, Reverse and any other letter are single strokes that differ only in
            // these figures. share is the part of c used as the budget, travel multiplies K × T,
            // and speed sets the crossing time.
            struct Quick
            {
                float accel, decel;
                double share, travel;
                CutMode cut;
                float cutParam;
                double speed;
            };
            const Quick quick = [&]() -> Quick {
                switch (step.letter)
                {
                    case StepLetter::Word: return { 1.0f, 0.85f, 0.85, 3.4, CutMode::Open, 0.0f, w0 };
                    case StepLetter::Stab: return { 1.0f, 0.7f, 0.7, 3.91, CutMode::OpenThenClosed, 0.9f, (0.5 * e + 1.7) * w0 };
                    case StepLetter::Reverse: return { 0.9f, 0.35f, 0.8, 3.4, CutMode::Open, 0.0f, 1.25 * w0 };
                    default: return { 0.95f, 0.3f, 0.8, 3.4, CutMode::Open, 0.0f, (0.4 * e + 1.12) * w0 };
                }
            }();
            const double K = handSpeedFactor (quick.accel, quick.decel);
            // The budget comes from the usable seconds, not from the raw slot, so space shortens
            // these strokes.
            const double budget = quick.share * c;
            const double T = boundTime (std::min (budget, 0.06), budget, A / std::max (K * quick.speed, 0.05));
            const double D = std::min (K * quick.travel * T, A);
            const bool backwards = step.letter == StepLetter::Reverse;
            addStroke (t, T / Q, stroke, backwards ? Z + D : Z, backwards ? Z : Z + D,
                       { .cut = quick.cut, .cutParam = quick.cutParam, .accel = quick.accel, .decel = quick.decel }, level, true);
            return T / Q;
        }
    }
}

// Writes one bar of events starting at barStart and leaves position where the last event ended.
void realiseRoutine (const AutoRoutine& routine, const RoutineContext& context, double barStart,
                     std::vector<PatternEvent>& events, double& position)
{
    const double bpm = std::clamp (context.bpm, 20.0, 400.0);
    // The tempo is clamped to 20–400 bpm, so Q, the seconds per beat, lies between 0.15 and 3.
    const double Q = 60.0 / bpm;
    const float energy = std::clamp (context.energy, 0.0f, 1.0f);
    const float humanize = std::clamp (context.humanize, 0.0f, 1.0f);
    const double space = std::clamp (context.space, 0.0f, 1.0f);
    const auto slots = routineStepSlots (routine, context.swing, humanize, context.seed);

    RoutineWriter writer (barStart, events, position);
    // cursor is the bar beat up to which events have been written.
    double cursor = 0.0;

    for (size_t i = 0; i < slots.size(); ++i)
    {
        const double t = slots[i].start;
        const double S = slots[i].end - t;
        if (S < shortestSlotBeats)
            continue;

        // Any gap before this slot, whether left by a skipped slot or a shifted start, is filled
        // with a hold.
        if (t - cursor > minimumBeats)
            writer.addHold (cursor, t);

        const RoutineStep& step = routine.steps[i];
        // Variants above 3 use the fourth sound slot.
        const size_t v = std::min<size_t> (step.variant, 3);
        const double Z = context.slots[v].start;
        // Sound lengths below 0.06 are raised to 0.06.
        const double A = std::max (context.slots[v].length, shortestSound);
        // Scales stroke speed by up to ±6% at full humanize.
        const double jitter = 1.0 + jitterDraw (context.seed, i, 2) * humanize * 0.06;
        const double levelDraw = std::abs (jitterDraw (context.seed, i, 3));
        // The level only drops, by up to 12% at full humanize.
        const auto level = (float) ((1.0 - levelDraw * humanize * 0.12) * step.level);

        // Cut mode passes the usable seconds, cut by up to 35% at full space, along with the
        // variant's own speed and level. The sound-step path uses the step level alone.
        const double used = context.cutMode
            ? writer.addStep (step, t, S, S * Q * (1.0 - 0.35 * space), Q, Z, A,
                              context.slotSpeed[v] * jitter, energy, level * context.slotLevel[v])
            : writer.addSoundStep (step, t, S, Q, Z, A, jitter, energy, level);

        // The beats a step reports are clamped into its slot, and a hold fills whatever remains.
        const double reached = t + std::clamp (used, 0.0, S);
        if (t + S - reached > minimumBeats)
            writer.addHold (reached, t + S);
        cursor = std::max (t + S, reached);
    }

    // A final hold carries the bar to beat 4, and nothing is written if the cursor is already
    // there.
    writer.addHold (cursor, 4.0);
}

} // namespace qv
