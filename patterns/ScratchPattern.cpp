/*
 * Compiles a beat-based ScratchPattern into a CompiledPattern bound to a tempo and a source
 * length, then evaluates it per deck during playback. compilePattern hands off to PatternCompiler,
 * which sorts the playable events and turns each one into a MotionSegment with raised-cosine
 * ramps. Each event also adds fader and echo-send step points, and spans without events become
 * standing gaps. The lists are built in thread_local working buffers whose capacity survives
 * between compilations, and the result receives copies of what was used. evaluate walks the
 * segments and curves with a forward-only PatternCursor and blends each curve step in over a few
 * milliseconds.
 */
#include "patterns/ScratchPattern.h"

#include "patterns/PatternMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv
{

namespace
{
using std::numbers::pi;
// Seconds: curve points closer than this merge, and holes shorter than this between strokes are
// not filled with a gap.
constexpr double mergeWindow = 1.0e-9;
// Strokes shorter than this many seconds, after trimming to the cursor and the pattern end, are
// dropped whole and leave no segment or fader points.
constexpr double shortestStroke = 1.0e-5;
// Seconds over which evaluate blends from one gain step to the next; the send uses the slower
// constant below.
constexpr double gainBlendSeconds = 0.0012;
constexpr double sendBlendSeconds = 0.004;

// The fastest and farthest a stroke may move the record: a million times normal speed and
// about 30 years of audio, far beyond any hand, yet small enough that evaluating the
// stroke's ramps can never overflow.
constexpr double fastestStroke = 1.0e6;
constexpr double farthestTravel = 1.0e9;

// A NaN speed fails the first comparison, so it also counts as unplayable.
bool isPlayable (const MotionSegment& segment, double travel, double endPosition) noexcept
{
    return std::abs (segment.speed) <= fastestStroke && std::abs (travel) <= farthestTravel && std::isfinite (endPosition);
}
} // namespace

bool operator== (const PatternEvent& a, const PatternEvent& b) noexcept
{
    return a.start == b.start && a.duration == b.duration && a.from == b.from && a.to == b.to
           && a.pitch == b.pitch && a.kind == b.kind && a.cut == b.cut && a.cutParam == b.cutParam
           && a.accel == b.accel && a.decel == b.decel && a.accent == b.accent
           && a.deckMask == b.deckMask && a.drop == b.drop && a.echo == b.echo;
}

bool operator== (const ScratchPattern& a, const ScratchPattern& b) noexcept
{
    return a.family == b.family && a.seed == b.seed && a.lengthBeats == b.lengthBeats
           && a.anchor == b.anchor && a.closedLevel == b.closedLevel && a.events == b.events;
}

//==============================================================================
double MotionSegment::velocityAt (double t) const noexcept
{
    const double length = end - start;

    // Rises from 0 to speed as half a cosine wave over rampUp; at t = rampUp / 2 the velocity is
    // speed / 2.
    if (rampUp > t)
        return speed * 0.5 * (1.0 - std::cos (pi * t / rampUp));

    const double rampDownStart = length - rampDown;

    // Falls from speed back to 0 over the last rampDown seconds and reaches 0 at t = length; with
    // a zero rampDown the plateau runs to the end.
    if (rampDown > 0.0 && t > rampDownStart)
        return (std::cos (pi * (t - rampDownStart) / rampDown) + 1.0) * speed * 0.5;

    return speed;
}

double MotionSegment::positionAt (double t) const noexcept
{
    const double length = end - start;
    // Clamping t to the segment makes earlier times give 0 and later times give the full travel.
    const double b = t < 0.0 ? 0.0 : std::min (length, t);

    if (b <= rampUp)
        return rampUp > 0.0 ? (b - std::sin (pi * b / rampUp) * rampUp / pi) * speed * 0.5 : 0.0;

    const double plateauEnd = length - rampDown;

    if (b <= plateauEnd)
        return (b - rampUp / 2.0) * speed;

    const double e = b - plateauEnd;
    // At b = length this gives speed * (length - (rampUp + rampDown) / 2); for length 1, ramps of
    // 0.25 each and speed 2, the travel is 1.5.
    return ((std::sin (pi * e / rampDown) * rampDown / pi + e) * 0.5 + (plateauEnd - rampUp / 2.0)) * speed;
}

//==============================================================================
void addCurvePoint (Curve& curve, double t, float v)
{
    if (curve.empty())
    {
        curve.push_back ({ t, v });
        return;
    }

    // A point at or before the last time, within mergeWindow, replaces the last value instead of
    // adding a step, so times never go back. If the new value then equals the one before, the last
    // point changes nothing and is dropped. For example, {(0,0),(1,1)} plus (1,0) leaves {(0,0)}.
    if (curve.back().time >= t - mergeWindow)
    {
        curve.back().value = v;

        if (curve.size() >= 2 && curve[curve.size() - 2].value == v)
            curve.pop_back();

        return;
    }

    // The same value as the current step adds nothing.
    if (curve.back().value == v)
        return;

    curve.push_back ({ t, v });
}

//==============================================================================
void CompiledPattern::appendGap (double from, double to, double position, float closedLevel)
{
    // A default segment has speed 0 and no ramps, so the record stands at position for the whole
    // gap.
    MotionSegment gap;
    gap.start = from;
    gap.end = to;
    gap.startPosition = position;
    gap.kind = PatternEventKind::Hold;
    segments.push_back (gap);

    // Both decks close to closedLevel and lose their send from the gap's start.
    for (auto& curve : gainCurves)
        addCurvePoint (curve, from, closedLevel);

    for (auto& curve : sendCurves)
        addCurvePoint (curve, from, 0.0f);
}

namespace
{
// Expects a non-empty curve, since count - 1 would wrap otherwise. It moves index forward to the
// last point at or before t, then blends linearly from the previous step's value over
// blendSeconds. For example, with previous 0, target 1, the point at 2.0 s, t = 2.0006 s and a
// 0.0012 s blend, the result is 0.5. The first point is never blended.
double seekStep (const Curve& curve, std::uint64_t& index, double t, double blendSeconds) noexcept
{
    const std::uint64_t count = curve.size();
    // Clamping keeps an index left over from a longer curve inside this one.
    std::uint64_t k = std::min (index, count - 1);

    while (k + 1 < count && t >= curve[k + 1].time)
        ++k;

    index = k;
    const float target = curve[k].value;

    if (k > 0 && t - curve[k].time < blendSeconds)
    {
        const float previous = curve[k - 1].value;
        const auto f = static_cast<float> ((t - curve[k].time) / blendSeconds);
        return previous + f * (target - previous);
    }

    return target;
}
} // namespace

PatternFrame CompiledPattern::evaluate (double time, int deck, PatternCursor& cursor) const noexcept
{
    PatternFrame frame;

    if (! segments.empty())
    {
        const std::uint64_t count = segments.size();
        // Starts from the cursor's segment, clamped to this pattern, and only steps past segments
        // that have already ended.
        std::uint64_t i = std::min (cursor.segment, count - 1);

        while (i + 1 < count && time >= segments[i].end)
            ++i;

        cursor.segment = i;
        const auto& segment = segments[i];

        // Outside the segment the cursor stopped at, for example before 0 or at or past the last
        // end, speed stays 0 while frame.segment still names that segment.
        if (segment.start <= time && time < segment.end)
            frame.speed = segment.velocityAt (time - segment.start);

        frame.segment = i;
    }

    // Only bit 0 of deck picks the curves, so 2 reads deck A and 3 reads deck B.
    const auto d = static_cast<std::size_t> (deck & 1);
    frame.gain = static_cast<float> (seekStep (gainCurves[d], cursor.gain[d], time, gainBlendSeconds));
    frame.send = static_cast<float> (seekStep (sendCurves[d], cursor.send[d], time, sendBlendSeconds));
    return frame;
}

//==============================================================================
/** The compiler's working lists. Each thread keeps one set between compilations: the motion and
    curves are built in them, with room for the most the events can add, and the compiled
    pattern then takes copies of exactly the size used. */
struct CompilerBuffers
{
    std::vector<const PatternEvent*> playable;
    std::vector<MotionSegment> segments;
    Curve gainCurves[2], sendCurves[2];
};

CompilerBuffers& compilerBuffers() noexcept
{
    // Each thread has its own set, so compilations on different threads never share lists; the set
    // lives as long as its thread.
    thread_local CompilerBuffers buffers;
    return buffers;
}

/** Leaves an exact-size copy of what was built in `built` and hands the roomy list it was built
    in back to `working` for the next time. */
template <typename T>
void keepExactCopy (std::vector<T>& built, std::vector<T>& working)
{
    // Swapping rather than assigning lets working keep the grown capacity. After the two swaps,
    // built holds the copy, working holds the roomy list, and the vector working held before is
    // freed together with exact.
    std::vector<T> exact (built.begin(), built.end());
    built.swap (working);
    built.swap (exact);
}

class PatternCompiler
{
public:
    static CompiledPatternPtr compile (const ScratchPattern& pattern, double bpm, double sourceSeconds)
    {
        // The constructor is private and PatternCompiler is a friend, so the object is created
        // with new here; the result converts to a pointer to const on return.
        std::shared_ptr<CompiledPattern> compiled (new CompiledPattern());
        auto& buffers = compilerBuffers();

        // Build in the working lists, then hand exact copies to the compiled pattern.
        compiled->segments.swap (buffers.segments);
        for (std::size_t deck = 0; deck < 2; ++deck)
        {
            compiled->gainCurves[deck].swap (buffers.gainCurves[deck]);
            compiled->sendCurves[deck].swap (buffers.sendCurves[deck]);
        }

        // The compiler's constructor clears the swapped-in lists, which drops the previous
        // compilation's contents but keeps their capacity.
        PatternCompiler compiler (*compiled);
        // run sorts pointers to pattern's events into the thread's reusable playable list.
        compiler.run (pattern, bpm, sourceSeconds, buffers.playable);

        keepExactCopy (compiled->segments, buffers.segments);
        for (std::size_t deck = 0; deck < 2; ++deck)
        {
            keepExactCopy (compiled->gainCurves[deck], buffers.gainCurves[deck]);
            keepExactCopy (compiled->sendCurves[deck], buffers.sendCurves[deck]);
        }
        return compiled;
    }

private:
    explicit PatternCompiler (CompiledPattern& target) : out (target)
    {
        out.segments.clear();
        for (std::size_t deck = 0; deck < 2; ++deck)
        {
            out.gainCurves[deck].clear();
            out.sendCurves[deck].clear();
        }
    }

    void run (const ScratchPattern& pattern, double bpm, double sourceSeconds, std::vector<const PatternEvent*>& events)
    {
        // The compiled pattern keeps its own copy of the input pattern.
        out.pattern = pattern;
        bindTempo (pattern, bpm, sourceSeconds);

        // Sorting must come before reserveRoom, which sizes the lists from the filtered events.
        sortPlayableEvents (pattern.events, events);
        reserveRoom (events);

        // Clamped to 0..1; this is the gain of every closed fader and of every gap.
        closedLevel = static_cast<float> (clampNumber (pattern.closedLevel, 0.0f, 1.0f));

        for (std::size_t deck = 0; deck < 2; ++deck)
        {
            // These time-0 points keep every curve non-empty, which seekStep relies on.
            out.gainCurves[deck].push_back ({ 0.0, closedLevel });
            out.sendCurves[deck].push_back ({ 0.0, 0.0f });
        }

        for (const auto* event : events)
            addEvent (*event);

        // A trailing gap runs from the last stroke to the pattern end, so the segments run back to
        // back up to lengthSeconds. With no playable events, this single gap is the whole pattern.
        if (cursor < out.lengthSeconds - mergeWindow)
            out.appendGap (cursor, out.lengthSeconds, position, closedLevel);

        measurePathExtent();
    }

    void bindTempo (const ScratchPattern& pattern, double bpm, double sourceSeconds)
    {
        // Non-finite tempos fall back to 120 bpm and others clamp to 20..400; at 120 bpm a beat
        // lasts 0.5 s, so 4 beats last 2 s.
        out.bpm = std::isfinite (bpm) ? std::clamp (bpm, 20.0, 400.0) : 120.0;
        secondsPerBeat = 60.0 / out.bpm;

        // An infinite or overflowing length is as unusable as a NaN one.
        const double length = secondsPerBeat * pattern.lengthBeats;
        // The 0.01 s floor also covers zero and negative lengths.
        out.lengthSeconds = std::isfinite (length) ? std::max (length, 0.01) : 0.01;

        const double source = std::isfinite (sourceSeconds) ? std::max (sourceSeconds, 0.0) : 0.0;
        // The anchor is a share of the source: a 10 s source with anchor 0.25 puts it at 2.5 s.
        out.anchorSeconds = source * clampNumber (pattern.anchor, 0.0, 1.0);
    }

    /** Room for the most segments and curve points the events can add, so nothing grows twice. */
    void reserveRoom (const std::vector<const PatternEvent*>& events)
    {
        // The 2 counts each curve's time-0 point and a possible trailing-gap point; each event may
        // add one gap point plus its own fader points.
        std::size_t gainPoints = 2;
        for (const auto* event : events)
            gainPoints += 1 + maxFaderPoints (*event);

        // Each event adds at most one gap and one stroke, plus one trailing gap for the pattern.
        out.segments.reserve (2 * events.size() + 1);

        for (std::size_t deck = 0; deck < 2; ++deck)
        {
            out.gainCurves[deck].reserve (gainPoints);
            // Each event adds at most one send point and one gap point.
            out.sendCurves[deck].reserve (2 * events.size() + 2);
        }
    }

    static std::size_t maxFaderPoints (const PatternEvent& event)
    {
        // Upper bounds that match addFaderPoints: a transformer adds two points per pair, and
        // clicks add an opening plus two points per click. Unknown cut values add none.
        switch (event.cut)
        {
            case CutMode::Open:
            case CutMode::Closed: return 1;
            case CutMode::OpenThenClosed:
            case CutMode::ClosedThenOpen: return 2;
            case CutMode::Transformer: return 2 * static_cast<std::size_t> (cutCount (event.cutParam));
            case CutMode::Clicks: return 1 + 2 * static_cast<std::size_t> (cutCount (event.cutParam));
            default: return 0;
        }
    }

    /** The events that can play, in order of their starts (equal starts keep their list order).
        Events that are skipped anyway are left out before sorting, so a NaN start never reaches
        the comparison. */
    static void sortPlayableEvents (const std::vector<PatternEvent>& events, std::vector<const PatternEvent*>& playable)
    {
        playable.clear();
        playable.reserve (events.size());

        for (const auto& event : events)
            if (event.duration > 0.0 && std::isfinite (event.start))
                playable.push_back (&event);

        const auto earlier = [] (const PatternEvent* a, const PatternEvent* b) { return a->start < b->start; };

        // Already ordered lists skip the sort; stable_sort keeps events with equal starts in list
        // order.
        if (! std::is_sorted (playable.begin(), playable.end(), earlier))
            std::stable_sort (playable.begin(), playable.end(), earlier);
    }

    void addEvent (const PatternEvent& event)
    {
        const double length = out.lengthSeconds;
        const double a = event.start * secondsPerBeat;
        // Beats become seconds, and the start is clipped to the pattern end but never placed
        // before the cursor, so overlapping events are trimmed at the front. With 0.5 s beats, the
        // cursor at 1.0 s and an event at 1.5 beats lasting 1 beat, b = 1.0, c = 1.25 and d =
        // 0.25.
        const double b = cursor > a ? cursor : std::min (a, length);
        const double z = (event.start + event.duration) * secondsPerBeat;
        // c never precedes b, so d is never negative.
        const double c = b > z ? b : std::min (z, length);
        const double d = c - b;

        // Events lying wholly before the cursor or past the pattern end arrive here with d near 0
        // and leave no trace.
        if (d < shortestStroke)
            return;

        // A hole longer than mergeWindow before the stroke becomes a standing gap.
        if (b > cursor + mergeWindow)
            out.appendGap (cursor, b, position, closedLevel);

        // Only a drop moves the platter to from; otherwise the stroke continues from the current
        // position, and from only counts through to - from.
        if (event.drop && std::isfinite (event.from))
            position = event.from;

        // shapeMotion sets only the speed and ramps for length d; timing and start position are
        // set here.
        MotionSegment segment = shapeMotion (event, d);
        segment.start = b;
        segment.end = c;
        segment.startPosition = position;
        segment.kind = event.kind;
        segment.drop = event.drop;

        // A stroke too fast or too far to play stands still rather than handing the
        // engine a speed or position that overflows.
        const double travel = segment.positionAt (d);
        const double endPosition = position + travel;

        if (! isPlayable (segment, travel, endPosition))
        {
            segment.speed = 0.0;
            segment.rampUp = 0.0;
            segment.rampDown = 0.0;
        }

        out.segments.push_back (segment);
        // This is recomputed after the possible zeroing, so an unplayable stroke leaves position
        // unchanged.
        position += segment.positionAt (d);

        for (std::size_t deck = 0; deck < 2; ++deck)
            addFaderPoints (event, deck, b, d);

        cursor = c;
    }

    static MotionSegment shapeMotion (const PatternEvent& event, double d)
    {
        // A non-finite travel makes the stroke stand still.
        const double travel = std::isfinite (event.to - event.from) ? event.to - event.from : 0.0;
        MotionSegment segment;

        switch (event.kind)
        {
            case PatternEventKind::Stroke:
            {
                const double accel = clampNumber (event.accel, 0.0f, 1.0f);
                const double decel = clampNumber (event.decel, 0.0f, 1.0f);
                segment.rampUp = rampShare (accel) * d;
                segment.rampDown = rampShare (decel) * d;
                // Speed is chosen so that positionAt(d) equals travel, since each ramp loses half
                // its length. For d = 0.5 s, ramps of 0.1 s each and travel 0.4 s, the speed is
                // 1.0.
                segment.speed = travel / (d - (segment.rampUp + segment.rampDown) / 2.0);
                break;
            }

            case PatternEventKind::Glide:
                // An accel of about 1 means no ramp; otherwise the ramp is 30% of the stroke,
                // capped at 25 ms. For d = 0.2 s the ramp is 0.025 s, and a travel of 0.2 s gives
                // a speed of about 1.067.
                segment.rampUp = event.accel >= 0.999f ? 0.0 : std::min (0.3 * d, 0.025);
                segment.speed = travel / (d - segment.rampUp / 2.0);
                break;

            case PatternEventKind::Hold:
            // Hold and unknown kinds keep speed 0.
            default:
                break;
        }

        return segment;
    }

    void addFaderPoints (const PatternEvent& event, std::size_t deck, double b, double d)
    {
        auto& gain = out.gainCurves[deck];
        // A deck outside deckMask gets 0 for both open and closed and no send. The same cut points
        // are still written for it, but it stays silent through the stroke.
        float open = 0.0f;
        float closed = 0.0f;

        if ((event.deckMask >> deck) & 1u)
        {
            addCurvePoint (out.sendCurves[deck], b, clampNumber (event.echo, 0.0f, 1.0f));
            open = clampNumber (event.accent, 0.0f, 1.0f);
            closed = closedLevel;
        }
        else
        {
            addCurvePoint (out.sendCurves[deck], b, 0.0f);
        }

        switch (event.cut)
        {
            case CutMode::Open:
                addCurvePoint (gain, b, open);
                break;

            case CutMode::Closed:
                addCurvePoint (gain, b, closed);
                break;

            case CutMode::OpenThenClosed:
            {
                // q is the share of the stroke before the switch; with q = 0 both points fall at
                // b, and the second replaces the first.
                const double q = clampNumber (event.cutParam, 0.0f, 1.0f);
                addCurvePoint (gain, b, open);
                addCurvePoint (gain, b + q * d, closed);
                break;
            }

            case CutMode::ClosedThenOpen:
            {
                const double q = clampNumber (event.cutParam, 0.0f, 1.0f);
                addCurvePoint (gain, b, closed);
                addCurvePoint (gain, b + q * d, open);
                break;
            }

            case CutMode::Transformer:
            {
                // Writes n pairs, each open for its first half. For n = 4 over 1 s, the fader
                // opens at 0, 0.25, 0.5 and 0.75 s and closes 0.125 s after each opening.
                const double n = cutCount (event.cutParam);

                for (int j = 0; j < static_cast<int> (n); ++j)
                {
                    addCurvePoint (gain, b + j * d / n, open);
                    addCurvePoint (gain, b + (j + 0.5) * d / n, closed);
                }
                break;
            }

            case CutMode::Clicks:
            {
                const double n = cutCount (event.cutParam);
                // Writes n closures, each w wide, centred at even splits of the stroke; capping w
                // at 0.4 of the spacing keeps closures from touching. For n = 1 over 0.5 s, the
                // centre is b + 0.25 and w = min(0.05, 0.1) = 0.05, so the fader is closed from b
                // + 0.225 to b + 0.275.
                const double w = std::min (0.05, 0.4 * d / (n + 1.0));
                addCurvePoint (gain, b, open);

                for (int j = 1; j <= static_cast<int> (n); ++j)
                {
                    const double centre = b + j * d / (n + 1.0);
                    addCurvePoint (gain, centre - w / 2.0, closed);
                    addCurvePoint (gain, centre + w / 2.0, open);
                }
                break;
            }

            default:
                break;
        }
    }

    /** Number of transformer pairs or clicks: the parameter to the nearest integer, halves to even, 1..16. */
    static double cutCount (float cutParam)
    {
        return roundHalfToEven (clampNumber (static_cast<double> (cutParam), 1.0, 16.0));
    }

    void measurePathExtent()
    {
        // With no segments, minPosition and maxPosition stay 0.
        if (out.segments.empty())
            return;

        out.minPosition = out.maxPosition = out.segments.front().startPosition;

        // velocityAt only scales speed by factors between 0 and 1, so each segment moves one way
        // and its two end positions bound it.
        for (const auto& segment : out.segments)
        {
            const double x = segment.startPosition;
            const double y = x + segment.positionAt (segment.end - segment.start);
            out.minPosition = std::min ({ out.minPosition, x, y });
            out.maxPosition = std::max ({ out.maxPosition, x, y });
        }
    }

    CompiledPattern& out;
    // bindTempo overwrites this before use; 0.5 s is one beat at 120 bpm.
    double secondsPerBeat = 0.5;
    // Clamped copy of the pattern's closedLevel, used for closed faders and gaps.
    float closedLevel = 0.0f;
    double cursor = 0.0;   // end of the last segment, seconds
    double position = 0.0; // platter position relative to the anchor
};

CompiledPatternPtr compilePattern (const ScratchPattern& pattern, double bpm, double sourceSeconds)
{
    return PatternCompiler::compile (pattern, bpm, sourceSeconds);
}

} // namespace qv
