/*
 * Deck panel code: text readouts for time and tempo, the geometry of one deck (deckLayout, built
 * with fitBarParts), a scrolling plot of record speed, and the deck component itself.
 * VelocityScope keeps a fixed ring of samples read from the controller's atomic deck status and
 * repaints only when the plot would change. DeckComponent owns the deck's controls and posts
 * transport commands to the engine. It listens to the controller, measures its labels in
 * buttonNeeds to feed deckLayout in resized, and on each tick drives the platter and scope and
 * reformats the readouts only when their inputs change.
 */
#include "ui/views/DeckComponent.h"

#include "app/Log.h"
#include "art/Paint.h"
#include "art/Typefaces.h"
#include "engine/AudioFormats.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv
{
namespace
{
// Deck 0 is "A"; any other value reads as "B".
const char* deckLetter (int deck)  { return deck == 0 ? "A" : "B"; }

juce::Font timeFont()  { return makeFont (TypefaceSlot::mono, 15.0f); }

MidiTarget deckAction (MidiAction a, MidiAction b, int deck)
{
    return MidiTarget::action (deck == 0 ? a : b);
}

/** Sign, value with the given decimals and a unit: "+0.00%" or "-1.25x". */
juce::String signedText (double v, int decimals)
{
    // A "+" is added for zero and positive values only; negative values carry their own minus from
    // juce::String.
    return (v >= 0.0 ? "+" : "") + juce::String (v, decimals);
}
} // namespace

//==============================================================================
juce::String formatTime (double seconds)
{
    // Non-finite and negative inputs show as zero.
    const auto s = std::isfinite (seconds) ? std::max (0.0, seconds) : 0.0;
    // Rounding to whole tenths comes before the split into minutes, so 59.96 s becomes 600 tenths
    // and shows "01:00.0" rather than "00:60.0".
    const auto tenths = (std::int64_t) std::llround (s * 10.0);
    const auto minutes = tenths / 600;
    const auto rest = (double) (tenths - minutes * 600) / 10.0;
    // Minutes are padded to at least two digits and seconds to at least four characters, so 65.3 s
    // shows "01:05.3".
    return juce::String (minutes).paddedLeft ('0', 2) + ":" + juce::String (rest, 1).paddedLeft ('0', 4);
}

juce::String timeReadout (bool hasSource, double position, double duration)
{
    if (! hasSource)
        return "--:--.-  ---:--.-";
    // The remaining time is prefixed with "-". A position past the duration gives a negative
    // remainder, which formatTime shows as zero.
    return formatTime (position) + "  -" + formatTime (duration - position);
}

juce::String tempoReadout (float pitch, float rangeIndex, float fine, double baseBpm)
{
    static constexpr double ranges[] = { 0.08, 0.16, 0.5, 1.0 };
    // The range parameter is rounded to an index into ranges and clamped to 0..3; a NaN falls back
    // to index 0.
    const auto index = std::isfinite (rangeIndex) ? std::clamp ((int) std::lround (rangeIndex), 0, 3) : 0;
    // For pitch 0.5 at range index 1 (0.16) with no fine offset, the factor is 0.08. That shows
    // "+8.00%", and a base of 120 BPM becomes 129.6 BPM.
    const auto factor = (double) pitch * ranges[index] + (double) fine * 0.01;
    const auto bpm = baseBpm * (1.0 + factor);
    // With no base tempo, or a factor of -1 or below, the BPM is not positive and "--- BPM" is
    // shown instead.
    return signedText (factor * 100.0, 2) + "%\n" + (bpm > 0.0 ? juce::String (bpm, 1) + " BPM" : juce::String ("--- BPM"));
}

DeckLayout deckLayout (int w, int h, bool deckB, const DeckButtonNeeds& needs)
{
    DeckLayout l;
    // 10 px margins at the sides and 8 px at the top and bottom.
    juce::Rectangle<int> area (10, 8, std::max (0, w - 20), std::max (0, h - 16));

    // The header, left to right: the title, [gap, MIRROR A,] gap, VINYL, gap, LOAD, gap, EJECT, gap,
    // the time. The gaps and the time's spare room give way first, then the buttons down to their
    // labels, so that the title keeps deckTitleLeast; it takes whatever is left.
    auto header = area.removeFromTop (26);
    std::vector<BarPart> headerParts;
    headerParts.reserve (11);
    // The title is a fixed part whose full width equals its least, so it never shrinks below
    // deckTitleLeast.
    headerParts.push_back ({ deckTitleLeast, deckTitleLeast, false });
    if (deckB)
        for (const auto& p : { BarPart { 4, 2, true }, BarPart { 76, needs.mirror, false } })
            headerParts.push_back (p);
    for (const auto& p : { BarPart { 4, 2, true }, BarPart { 52, needs.vinyl, false }, BarPart { 3, 2, true }, BarPart { 46, needs.load, false },
                           BarPart { 3, 2, true }, BarPart { 50, needs.eject, false }, BarPart { 8, 2, true }, BarPart { 136, needs.time, true } })
        headerParts.push_back (p);
    // The title's width from this fit is replaced on the next line.
    auto headerWidths = fitBarParts (headerParts, header.getWidth());
    // The title takes whatever the other parts leave, clamped at zero.
    headerWidths[0] = std::max (header.getWidth() - std::accumulate (headerWidths.begin() + 1, headerWidths.end(), 0), 0);

    // This iterator walks the widths in the same order as headerParts was filled. The removals
    // below must follow that order, including the mirror pair only for deck B.
    auto part = headerWidths.begin();
    l.title = header.removeFromLeft (*part++);
    // Each call skips a gap, then takes a button inset 2 px vertically, so the buttons are 22 px
    // high in the 26 px header.
    const auto button = [&header, &part]
    {
        header.removeFromLeft (*part++);
        return header.removeFromLeft (*part++).reduced (0, 2);
    };
    if (deckB)
        l.mirror = button();
    l.vinyl = button();
    l.load = button();
    l.eject = button();
    // This skips the gap before the time; the time takes whatever is left of the header.
    header.removeFromLeft (*part++);
    l.time = header;

    // The badge is a square of up to 26 px, inset 3 px at the top and bottom, at the title's left.
    const auto side = std::min (26, l.title.getWidth());
    l.badge = { l.title.getX(), l.title.getY() + 3, side, std::max (0, l.title.getHeight() - 6) };
    l.name = l.title.withTrimmedLeft (side);
    // The space between the badge and the name is 8 px, or a quarter of the name's width when that
    // is smaller.
    l.name.removeFromLeft (std::min (8, l.name.getWidth() / 4));

    auto body = area;
    body.removeFromTop (6);
    auto bottom = body.removeFromBottom (56);
    body.removeFromBottom (6);
    auto middle = body;

    // A right-hand column of 84 px holds, from the top, the pitch range, a 4 px gap, the pitch
    // fader, the tempo readout (34 px) and the fine knob (58 px).
    auto column = middle.removeFromRight (84);
    l.pitchRange = column.removeFromTop (24).reduced (6, 0);
    column.removeFromTop (4);
    l.fine = column.removeFromBottom (58).reduced (12, 0);
    l.tempo = column.removeFromBottom (34);
    l.pitchFader = column.reduced (14, 2);

    auto main = middle;
    main.removeFromRight (6);
    // The platter is 1.16 times as wide as the middle area is high.
    const auto platterWidth = (int) (1.16 * middle.getHeight());
    // The scope appears only when more than 260 px would remain beside the platter. Otherwise the
    // platter takes the whole area and l.scope stays empty.
    l.scopeVisible = main.getWidth() - platterWidth > 260;
    if (l.scopeVisible)
    {
        l.platter = main.removeFromLeft (platterWidth);
        main.removeFromLeft (12);
        l.scope = main.reduced (0, 4);
    }
    else
    {
        l.platter = main;
    }

    // The buttons' shares of the row, then the gap and the knobs; the knobs give way down to their dials.
    const auto rowWidth = std::clamp (bottom.getWidth() - 158, 0, 640);
    // The shares are 2, 2, 1.4, 1 and 1 of x, and BRAKE takes the remainder, including the
    // rounding loss. At 640 px, x is about 76.2, the shares are 152, 152, 106, 76 and 76, and
    // BRAKE gets 78.
    const auto x = rowWidth / 8.4;
    const int shares[] = { (int) (2.0 * x), (int) (2.0 * x), (int) (1.4 * x), (int) x, (int) x };
    auto brakeShare = rowWidth;
    for (const auto share : shares)
        brakeShare -= share;
    std::vector<BarPart> parts;
    for (size_t i = 0; i < 5; ++i)
        parts.push_back ({ shares[i], needs.buttons[i], false });
    parts.push_back ({ brakeShare, needs.buttons[5], false });
    const auto knobHeight = bottom.getHeight();
    // A knob may shrink to ParamKnob::faceSize for a 50 px knob at this row height, but never
    // below 50 if that is larger.
    const auto knobLeast = std::min (50, ParamKnob::faceSize (50, knobHeight));
    parts.push_back ({ 8, 2, true });
    for (int i = 0; i < 3; ++i)
        parts.push_back ({ 50, knobLeast, true });
    // The buttons are fixed and the knobs and gap are elastic, so the knobs give way first.
    const auto widths = fitBarParts (parts, bottom.getWidth());

    auto row = bottom;
    // PLAY and CUE are inset 4 px vertically and the others 8 px, matching the 48 and 40 px
    // heights buttonNeeds measures with.
    l.play = row.removeFromLeft (widths[0]).reduced (2, 4);
    l.cue = row.removeFromLeft (widths[1]).reduced (2, 4);
    l.restart = row.removeFromLeft (widths[2]).reduced (2, 8);
    l.rev = row.removeFromLeft (widths[3]).reduced (2, 8);
    l.loop = row.removeFromLeft (widths[4]).reduced (2, 8);
    l.brake = row.removeFromLeft (widths[5]).reduced (2, 8);
    // The knobs are cut from the right end of the whole bottom row, from widths 9, 8 and 7 in that
    // order; width 6 is the gap.
    auto knobs = bottom;
    l.brakeTime = knobs.removeFromRight (widths[9]);
    l.stop = knobs.removeFromRight (widths[8]);
    l.start = knobs.removeFromRight (widths[7]);
    return l;
}

//==============================================================================
VelocityScope::VelocityScope (AppController& c, int d) : controller (c), deck (d & 1) {}

// Reads the deck's atomic status without ordering. A slightly stale value only shifts the plot by
// one frame.
bool VelocityScope::appendSample()
{
    const auto& s = controller.deckStatus (deck);
    Sample sample;
    sample.speed = (float) s.velocity.load (std::memory_order_relaxed);
    // The fader lane shows the gain only while a pattern plays; otherwise it reads as fully open.
    sample.fader = s.patternPlaying.load (std::memory_order_relaxed) ? s.faderGain.load (std::memory_order_relaxed) : 1.0f;
    sample.touched = s.touching.load (std::memory_order_relaxed);

    // Exact comparison: a NaN never equals itself, so it counts as a change.
    const auto unchanged = sameSamples == ringSize && sample == newest();
    // sameSamples counts how many identical samples end the ring, capped at ringSize; a different
    // sample resets it to 1.
    sameSamples = sample == newest() ? std::min (sameSamples + 1, ringSize) : 1;
    // This overwrites the oldest sample. writeIndex then points at the new oldest, which paint
    // reads first.
    ring[(size_t) writeIndex] = sample;
    writeIndex = (writeIndex + 1) % ringSize;
    return ! unchanged;
}

void VelocityScope::tick()
{
    if (appendSample())
        repaint();
}

void VelocityScope::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    drawWell (g, getLocalBounds().toFloat(), 3.0f);

    const auto colour = deck == 0 ? Palette::accent : Palette::accentB;
    // The plot is inset 6 px at each side. The top 16 px hold the label; the lowest 16% of the
    // space below holds the fader lane.
    const auto pw = std::max (0.0f, w - 12.0f);
    const auto e = std::max (0.0f, h - 32.0f);
    const auto fb = 0.16f * e;
    const auto ph = std::max (0.0f, e - fb - 4.0f);
    const auto centre = 16.0f + ph / 2.0f;
    const auto yOf = [&] (float v) {
        const auto sign = v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
        // The scale is logarithmic and symmetric: log2(|v| + 1) / log2(5) reaches 1 at ±4x and is
        // clamped beyond. A speed of 1x sits at about 0.43 of the half height, and a non-finite
        // speed plots at the centre.
        const auto k = std::isfinite (v) ? std::clamp (sign * std::log2 (std::abs (v) + 1.0f) / std::log2 (5.0f), -1.0f, 1.0f) : 0.0f;
        return centre - k * ph / 2.0f;
    };

    if (w > 12.0f)
    {
        g.setFont (makeFont (TypefaceSlot::mono, 9.5f));
        for (const auto v : { -4, -2, -1, 0, 1, 2, 4 })
        {
            const auto y = yOf ((float) v);
            g.setColour (v == 0 ? Palette::outlineStrong.brighter (0.4f) : Palette::outlineStrong);
            // The gridline's y is truncated to a whole pixel so the 1 px line stays sharp.
            g.fillRect (6.0f, (float) (int) y, w - 12.0f, 1.0f);
            g.setColour (Palette::textDim);
            g.drawText ((v > 0 ? "+" : "") + juce::String (v) + "x", juce::Rectangle<float> (w - 36.0f, y - 6.0f, 30.0f, 12.0f),
                        juce::Justification::centredRight, false);
        }
    }

    const auto step = pw / (float) (ringSize - 1);
    juce::Path trace;
    for (int i = 0; i < ringSize; ++i)
    {
        // Starting at writeIndex walks from the oldest sample to the newest, so the newest is
        // drawn at the right edge.
        const auto& s = ring[(size_t) ((writeIndex + i) % ringSize)];
        const auto x = 6.0f + (float) i * step;
        if (s.fader > 0.01f)
        {
            g.setColour (Palette::signalGreen.withAlpha (std::clamp (0.2f + 0.6f * s.fader, 0.0f, 1.0f)));
            // The fader bars grow upward from the lane's bottom in proportion to the gain, and
            // grow more opaque as it rises.
            g.fillRect (x, e + 16.0f - fb * s.fader, step + 0.5f, fb * s.fader);
        }
        if (s.touched)
        {
            // Samples where the record was being touched get a faint wash in the deck's colour
            // over the plot.
            g.setColour (colour.withAlpha ((juce::uint8) 0x1a));
            g.fillRect (x, 16.0f, step + 0.5f, ph);
        }
        const juce::Point<float> p { x, yOf (s.speed) };
        if (i == 0)
            trace.startNewSubPath (p);
        else
            trace.lineTo (p);
    }
    g.setColour (colour);
    g.strokePath (trace, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const juce::Rectangle<int> labelArea (8, 2, std::max (0, getWidth() - 16), 14);
    drawSectionLabel (g, "Record speed", labelArea, juce::Justification::centredLeft);
    g.setColour (Palette::text);
    g.setFont (makeFont (TypefaceSlot::mono, 12.0f));
    g.drawText (signedText (newest().speed, 2) + "x", labelArea, juce::Justification::centredRight, false);
}

//==============================================================================
DeckComponent::DeckComponent (AppController& c, int d, MidiLearnHost* h)
    : controller (c),
      deck (d & 1),
      platter (c, deck, h),
      scope (c, deck),
      pitchFader (c.parameters(), deckParam (ParamId::DeckAPitch, deck), h, false, {}),
      pitchRange (c.parameters(), deckParam (ParamId::DeckAPitchRange, deck), h, "+/-"),
      fine (c.parameters(), deckParam (ParamId::DeckAPitchFine, deck), h, "Fine"),
      startTime (c.parameters(), deckParam (ParamId::DeckAStartTime, deck), h, "Start"),
      stopTime (c.parameters(), deckParam (ParamId::DeckAStopTime, deck), h, "Stop"),
      brakeTime (c.parameters(), deckParam (ParamId::DeckABrakeTime, deck), h, "Brake T"),
      play ("PLAY", deckAction (MidiAction::PlayStopA, MidiAction::PlayStopB, deck), h),
      cue ("CUE", deckAction (MidiAction::CueA, MidiAction::CueB, deck), h),
      restart ("RESTART", deckAction (MidiAction::RestartA, MidiAction::RestartB, deck), h),
      brake ("BRAKE", deckAction (MidiAction::BrakeA, MidiAction::BrakeB, deck), h),
      reverse (c.parameters(), deckParam (ParamId::DeckAReverse, deck), h, "REV", Palette::amber),
      loop (c.parameters(), deckParam (ParamId::DeckALoop, deck), h, "LOOP", deckColour())
{
    // The fader is drawn upside down. The accent and centre-detent settings travel as component
    // properties on the slider.
    pitchFader.inverted = true;
    pitchFader.getSlider().getProperties().set ("accent", (int) deckColour().getARGB());
    pitchFader.getSlider().getProperties().set ("centreDetent", true);
    // Called once with the parameter's current value so the fader starts in step with it.
    pitchFader.valueChanged (c.parameters().get (pitchFader.parameter()));

    setLed (play, Palette::signalGreen);
    play.getProperties().set ("big", true);
    play.setTooltip ("Start / stop the platter motor (Space for deck A)");
    setLed (cue, Palette::amber);
    cue.getProperties().set ("big", true);
    // Enables CUE's release callback, which sends the CueRelease used by hold-to-preview.
    cue.releaseEnabled = true;
    cue.setTooltip (juce::String ("Playing: return to the cue point and stop.") + "\n"
                    + "Stopped: set the cue point, or hold to preview from it.");
    restart.setTooltip ("Jump to the start and play");
    brake.setTooltip ("Vinyl brake: the platter slows down over the Brake Time");
    loadButton.setTooltip ("Load an audio file onto this deck");
    ejectButton.setTooltip ("Unload this deck");
    vinylButton.setTooltip ("Record look: vinyl colour and label style (also on a right-click on the record)");
    mirrorButton.setClickingTogglesState (true);
    setLed (mirrorButton, Palette::accentB);
    mirrorButton.setTooltip (juce::String ("Mirror: deck B plays a second copy of deck A's record (independent transport).") + "\n"
                             + "Off: deck B has its own source.");

    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &platter, &scope, &pitchFader, &pitchRange, &fine, &startTime, &stopTime, &brakeTime, &play, &cue,
             &restart, &brake, &reverse, &loop, &loadButton, &ejectButton })
        addAndMakeVisible (child);
    // Only deck B shows the mirror button, although deckLayout reserves its space only for deck B
    // too.
    if (deck == 1)
        addAndMakeVisible (mirrorButton);
    addAndMakeVisible (vinylButton);

    play.onPress = [this] { post (TransportOp::Toggle); };
    cue.onPress = [this] { post (TransportOp::CuePress); };
    cue.onRelease = [this] { post (TransportOp::CueRelease); };
    restart.onPress = [this] { post (TransportOp::Restart); };
    brake.onPress = [this] { post (TransportOp::Brake); };
    loadButton.onClick = [this] { launchChooser(); };
    ejectButton.onClick = [this] { eject(); };
    // A lit mirror button selects deck B mode 0, which the rest of this file treats as a mirror of
    // deck A; unlit selects mode 1, its own source.
    mirrorButton.onClick = [this] { controller.setDeckBMode (mirrorButton.getToggleState() ? 0 : 1); };
    vinylButton.onClick = [this] { platter.showLookMenuAt (vinylButton); };

    // Registers before the first refresh so no change between the two is missed.
    controller.addListener (this);
    refresh();
}

DeckComponent::~DeckComponent()
{
    controller.removeListener (this);
}

juce::Colour DeckComponent::deckColour() const noexcept
{
    return deck == 0 ? Palette::accent : Palette::accentB;
}

void DeckComponent::post (TransportOp op)
{
    controller.engine.host().post (EngineCommand::transport (deck, op));
}

void DeckComponent::launchChooser()
{
    // The dialog is kept in a member so it stays alive while it is open asynchronously.
    chooser = std::make_unique<platform::FileDialog> (juce::String ("Load audio onto deck ") + deckLetter (deck), juce::File(),
                                                      loadableFilePatterns());
    // The callback may run after this component is gone; the SafePointer then reads null and the
    // result is dropped.
    juce::Component::SafePointer<DeckComponent> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe] (const juce::File& file) {
                              if (safe != nullptr)
                                  safe->loadChosenFile (file);
                          });
}

void DeckComponent::loadChosenFile (const juce::File& file)
{
    // An empty File or a path that is not an existing file loads nothing.
    if (file == juce::File() || ! file.existsAsFile())
        return;
    controller.loadFile (file, deck);
}

void DeckComponent::eject()
{
    controller.ejectDeck (deck);
}

void DeckComponent::refresh()
{
    mirrorButton.setToggleState (deck == 1 && controller.deckBMode == 0, juce::dontSendNotification);
    // EJECT needs a source on this deck and is disabled while deck B mirrors A, since that record
    // belongs to A.
    ejectButton.setEnabled (controller.deckSource (deck) != nullptr && ! (deck == 1 && controller.deckBMode == 0));
}

void DeckComponent::deckSourceChanged (int changed)
{
    // Deck B also reacts to changes on deck A, whose record it may be mirroring.
    if (changed != deck && ! (deck == 1 && changed == 0))
        return;
    refresh();
    platter.repaint();
    repaint();
}

void DeckComponent::stateChanged()
{
    refresh();
    repaint();
}

double DeckComponent::baseTempo() const
{
    // Deck B with its own source uses its own analysed BPM, or 0 when there is none. Deck A and a
    // mirroring deck B use the controller's bpm.
    if (deck == 1 && controller.deckBMode == 1)
    {
        const auto& analysis = controller.deckSlot (1).analysis;
        const auto bpm = analysis != nullptr ? analysis->bpm : 0.0;
        return bpm > 0.0 ? bpm : 0.0;
    }
    return controller.bpm;
}

void DeckComponent::tick()
{
    platter.tick();

    const auto& s = controller.deckStatus (deck);
    // A hidden scope is not sampled, so its ring does not advance behind the platter.
    if (scope.isVisible())
        scope.tick();

    // PLAY lights while the deck plays through an output: with none, nothing plays.
    play.setToggleState (s.playing.load (std::memory_order_relaxed) && controller.audioOutputRuns(), juce::dontSendNotification);

    // The readouts are only formatted again when what they show changed.
    const auto& source = controller.deckSource (deck);
    const auto& p = controller.parameters();
    const ReadoutInputs inputs { source != nullptr, s.position.load (std::memory_order_relaxed),
                                 source != nullptr ? source->duration : 0.0, p.get (deckParam (ParamId::DeckAPitch, deck)),
                                 p.get (deckParam (ParamId::DeckAPitchRange, deck)), p.get (deckParam (ParamId::DeckAPitchFine, deck)),
                                 baseTempo() };
    // Identical inputs since the last tick mean neither readout can change.
    if (inputs == shownInputs)
        return;
    shownInputs = inputs;

    const auto newTime = timeReadout (inputs.hasSource, inputs.position, inputs.duration);
    const auto newTempo = tempoReadout (inputs.pitch, inputs.range, inputs.fine, inputs.baseTempo);
    // The formatted texts are compared as well: a position change under a tenth of a second
    // changes the inputs but not the text, and then nothing is repainted.
    if (newTime != timeText || newTempo != tempoText)
    {
        timeText = newTime;
        tempoText = newTempo;
        repaint (timeArea);
        repaint (tempoArea);
    }
}

juce::String DeckComponent::recordName() const
{
    const auto& source = controller.deckSource (deck);
    // With no source, the name shows "Loading..." while the effective slot is loading and "No
    // record" otherwise.
    if (source == nullptr)
        return controller.effectiveSlot (deck).state == DeckLoadState::Loading ? "Loading..." : "No record";
    if (deck == 1 && controller.deckBMode == 0)
        return "Copy of A: " + source->name;
    return source->name;
}

FittedLines DeckComponent::nameLines() const
{
    // The name is fitted into nameArea, shrinking no smaller than smallestNameHeight.
    return fitLines (recordName(), makeFont (TypefaceSlot::uiBold, 15.66f), smallestNameHeight, nameArea.toFloat());
}

void DeckComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    drawPanel (g, juce::Rectangle<int> (2, 2, std::max (0, w - 4), std::max (0, h - 4)).toFloat(), Palette::panel, 2.0f);

    g.setColour (deckColour());
    g.fillRect (badgeArea);
    // The letter is drawn in ink on deck A's accent and in the text colour on deck B's.
    g.setColour (deck == 0 ? Palette::ink : Palette::text);
    g.setFont (makeFont (TypefaceSlot::display, 15.0f));
    g.drawText (deckLetter (deck), badgeArea, juce::Justification::centred, false);

    g.setColour (Palette::text);
    g.setFont (timeFont());
    g.drawText (timeText, timeArea, juce::Justification::centredRight, false);

    if (g.clipRegionIntersects (nameArea))  // not for the readouts' own repaints while playing
    {
        const auto hasSource = controller.deckSource (deck) != nullptr;
        g.setColour (hasSource ? Palette::text : Palette::textDim);
        drawLines (g, nameLines(), juce::Justification::left);
    }

    g.setColour (Palette::textSoft);
    g.setFont (makeFont (TypefaceSlot::mono, 13.0f));
    g.drawFittedText (tempoText, tempoArea, juce::Justification::centred, 2);
}

DeckButtonNeeds DeckComponent::buttonNeeds()
{
    // PLAY and CUE are 4 px shorter than the 56 px row at either end, the others 8. The 2 px
    // between neighbours stand for the air either side of the label.
    DeckButtonNeeds n;
    // The order must match deckLayout's buttons[0..5]: PLAY, CUE, RESTART, REV, LOOP, BRAKE.
    std::pair<juce::TextButton*, int> buttons[] = { { &play, 48 }, { &cue, 48 }, { &restart, 40 },
                                                    { &reverse.getButton(), 40 }, { &loop.getButton(), 40 }, { &brake, 40 } };
    for (size_t i = 0; i < 6; ++i)
        n.buttons[i] = buttonLabelWidth (*buttons[i].first, buttons[i].second);
    // The header's buttons are 22 px high; the time readout's widest text has 20 minutes.
    n.vinyl = buttonLabelWidth (vinylButton, 22);
    n.load = buttonLabelWidth (loadButton, 22);
    n.eject = buttonLabelWidth (ejectButton, 22);
    n.mirror = buttonLabelWidth (mirrorButton, 22);
    // The widest time text is measured with a 20-minute duration, plus 2 px.
    n.time = textWidth (timeFont(), timeReadout (true, 0.0, 20.0 * 60.0)) + 2;
    return n;
}

void DeckComponent::resized()
{
    // The badge, name, time and tempo areas are painted by this component rather than being child
    // components, so only their rectangles are stored.
    const auto l = deckLayout (getWidth(), getHeight(), deck == 1, buttonNeeds());
    badgeArea = l.badge;
    nameArea = l.name;
    timeArea = l.time;
    tempoArea = l.tempo;
    ejectButton.setBounds (l.eject);
    loadButton.setBounds (l.load);
    vinylButton.setBounds (l.vinyl);
    mirrorButton.setBounds (l.mirror);
    pitchRange.setBounds (l.pitchRange);
    fine.setBounds (l.fine);
    pitchFader.setBounds (l.pitchFader);
    platter.setBounds (l.platter);
    // Visibility is set here because tick samples the scope only while it is visible.
    scope.setVisible (l.scopeVisible);
    scope.setBounds (l.scope);
    startTime.setBounds (l.start);
    stopTime.setBounds (l.stop);
    brakeTime.setBounds (l.brakeTime);
    play.setBounds (l.play);
    cue.setBounds (l.cue);
    restart.setBounds (l.restart);
    reverse.setBounds (l.rev);
    loop.setBounds (l.loop);
    brake.setBounds (l.brake);
}
} // namespace qv
