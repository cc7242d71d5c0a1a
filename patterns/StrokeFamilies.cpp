/*
 * Builds the constant table of stroke families and looks rows up by id. Each row gives a cycle
 * length in shape units, how the generator's stroke count applies, and a shape of timed strokes.
 * Each stroke's signed speed is a share of the full reach, and each stroke carries its own fader
 * cut. Small helpers build the shape points and rows. The table is built on first lookup and then
 * kept, while display names come from a separate list in the same order.
 */
#include "patterns/StrokeFamilies.h"

#include <array>

namespace qv
{

namespace
{
using K = PatternEventKind;
using C = CutMode;

// Makes a moving stroke: start and length are shape units within the cycle, and a positive speed
// pushes forward while a negative one pulls back.
StrokeShape point (float start, float length, float speed, CutMode cut, float cutParam = 0.0f)
{
    StrokeShape s;
    s.start = start;
    s.length = length;
    s.kind = K::Stroke;
    s.speed = speed;
    s.cut = cut;
    s.cutParam = cutParam;
    return s;
}

// Makes a standstill with the fader closed, used for rests inside a cycle such as the last half of
// a Stab cycle.
StrokeShape hold (float start, float length)
{
    StrokeShape s;
    s.start = start;
    s.length = length;
    s.kind = K::Hold;
    s.cut = C::Closed;
    return s;
}

// Adds eight sub-strokes of 0.14 extra reach each, as Scribble uses.
StrokeShape wobbling (StrokeShape s)
{
    s.wobbles = 8;
    s.wobbleDepth = 0.14f;
    return s;
}

StrokeShape wholeSound (StrokeShape s)
{
    s.wholeSound = true;
    return s;
}

// description is kept as a pointer, so the text must outlive the table; the string literals passed
// below do.
StrokeFamily row (StrokeFamilyId id, float cycleUnits, StrokeCountMode mode, int factor,
                  std::vector<StrokeShape> shape, const char* description)
{
    StrokeFamily f;
    f.id = static_cast<std::int32_t> (id);
    f.cycleUnits = cycleUnits;
    f.countMode = mode;
    f.countFactor = factor;
    f.shape = std::move (shape);
    f.description = description;
    return f;
}

std::array<StrokeFamily, strokeFamilyCount> buildTable()
{
    using F = StrokeFamilyId;
    const auto repeats = StrokeCountMode::Repeats;
    const auto cutCount = StrokeCountMode::CutCount;

    // strokeFamily indexes this table by position while each row stores its own id, so rows must
    // stay in enum order for the two to agree. Baby, for example, fills a 1-unit cycle with a push
    // over 0..0.5 and a pull back over 0.5..1, fader open for both. Combo and Random carry no
    // shape.
    return { {
        row (F::Baby, 1, repeats, 1,
             { point (0, 0.5f, +1, C::Open), point (0.5f, 0.5f, -1, C::Open) },
             "Record pushed forward and pulled back, fader open."),
        row (F::Forward, 1, repeats, 1,
             { point (0, 0.5f, +1, C::Open), point (0.5f, 0.5f, -1, C::Closed) },
             "Only the forward stroke is heard; the fader closes for the return."),
        row (F::Reverse, 1, repeats, 1,
             { point (0, 0.5f, +1, C::Closed), point (0.5f, 0.5f, -1, C::Open) },
             "Only the backward stroke is heard."),
        row (F::FwdRev, 2, repeats, 1,
             { point (0, 0.5f, +1, C::Open), point (0.5f, 0.5f, -1, C::Closed),
               point (1, 0.5f, +1, C::Closed), point (1.5f, 0.5f, -1, C::Open) },
             "A forward cut followed by a reverse cut."),
        row (F::Transformer, 2, cutCount, 2,
             { point (0, 1, +1, C::Transformer, 4), point (1, 1, -1, C::Transformer, 4) },
             "Slow strokes chopped by rhythmic fader openings."),
        row (F::Chirp, 1, repeats, 1,
             { point (0, 0.5f, +1, C::OpenThenClosed, 0.5f), point (0.5f, 0.5f, -1, C::ClosedThenOpen, 0.5f) },
             "Fader closes while pushing, opens while pulling back."),
        row (F::Flare, 1, cutCount, 1,
             { point (0, 0.5f, +1, C::Clicks, 1), point (0.5f, 0.5f, -1, C::Clicks, 1) },
             "Open fader with short click-cuts inside every stroke (1-click, 2-click...)."),
        row (F::Stab, 0.5f, repeats, 1,
             { point (0, 0.125f, +0.85f, C::OpenThenClosed, 0.8f), point (0.125f, 0.125f, -0.85f, C::Closed),
               hold (0.25f, 0.25f) },
             "Very short, fast forward stabs of the sound's attack."),
        row (F::Tear, 1, StrokeCountMode::Parts, 1,
             { point (0, 0.5f, +1, C::Open), point (0.5f, 0.5f, -1, C::Open) },
             "Forward stroke broken into parts with tiny pauses."),
        row (F::Scribble, 1, repeats, 1,
             { wobbling (point (0, 0.5f, +0.35f, C::Open)), wobbling (point (0.5f, 0.5f, -0.35f, C::Open)) },
             "Tense, fast vibrations of the record while it drifts."),
        row (F::Orbit, 1, cutCount, 1,
             { point (0, 0.25f, +0.7f, C::Clicks, 1), point (0.25f, 0.25f, -0.7f, C::Clicks, 1),
               point (0.5f, 0.25f, +0.7f, C::Clicks, 1), point (0.75f, 0.25f, -0.7f, C::Clicks, 1) },
             "The same cut repeated forwards and backwards (orbit)."),
        row (F::Combo, 1, repeats, 1, {}, "A sequence of different scratches."),
        row (F::Random, 1, repeats, 1, {}, "A randomly assembled performance."),
        row (F::WordCut, 2, repeats, 1,
             { wholeSound (point (0, 1, +1, C::Open)), point (1, 0.25f, -1, C::Closed),
               point (1.25f, 0.25f, +0.45f, C::OpenThenClosed, 0.55f),
               point (1.5f, 0.25f, -0.45f, C::ClosedThenOpen, 0.45f), hold (1.75f, 0.25f) },
             "The whole word played on the beat, snapped back silently, answered with a chirp (cut-up hooks)."),
    } };
}
} // namespace

const StrokeFamily& strokeFamily (std::int32_t id)
{
    // Built on the first call; C++ runs this static's initialisation once even when threads race
    // to it.
    static const auto table = buildTable();
    // Out-of-range ids clamp to the nearest row: -3 gives Baby and 20 gives Word Cut.
    const int index = id < 0 ? 0 : (id >= strokeFamilyCount ? strokeFamilyCount - 1 : id);
    return table[static_cast<std::size_t> (index)];
}

const char* strokeFamilyName (std::int32_t id) noexcept
{
    static constexpr const char* names[strokeFamilyCount] = { "Baby",  "Forward", "Reverse",  "Fwd/Rev", "Transformer",
                                                              "Chirp", "Flare",   "Stab",     "Tear",    "Scribble",
                                                              "Orbit", "Combo",   "Random",   "Word Cut" };
    // Unlike strokeFamily, this does not clamp out-of-range ids.
    return id >= 0 && id < strokeFamilyCount ? names[id] : "?";
}

} // namespace qv
