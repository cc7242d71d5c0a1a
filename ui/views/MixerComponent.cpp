/*
 * Lays out and draws the mixer panel: two channel strips, a master column between them and a
 * crossfader row along the bottom. mixerLayout turns the component's size into rectangles, and
 * channelStripLayout chooses one or two knob columns for each strip. resized() copies those
 * rectangles onto the child controls. It also keeps each strip's bounds and the master and
 * crossfader areas, because paint() draws the section labels there. The constructor binds every
 * control to its parameter and adds it as a child. tick() pulls only the level meters, and skips
 * channel B's while twoDecks is false.
 */
#include "ui/views/MixerComponent.h"

#include "art/Paint.h"
#include "ui/look/Palette.h"

namespace qv
{
namespace
{
// Deck 0 gets the first accent; any other deck gets accentB.
juce::Colour deckColour (int deck)  { return deck == 0 ? Palette::accent : Palette::accentB; }
} // namespace

namespace
{
/** One column of knobs at the left with CUE under them; the fader ends level with CUE's top. */
ChannelStripLayout oneKnobColumn (juce::Rectangle<int> strip)
{
    ChannelStripLayout l;
    l.strip = strip;
    const auto w = strip.getWidth(), h = strip.getHeight();
    auto body = strip;
    body.removeFromTop (18);
    // Half the strip plus 6 while half is under 56, otherwise 62, and never wider than the strip:
    // w = 100 gives 56, w = 140 gives 62, w = 40 gives 26.
    const auto columnWidth = std::min (w, w / 2 < 56 ? w / 2 + 6 : 62);
    auto column = body.removeFromLeft (columnWidth);
    // CUE takes the column's bottom 24 px, and a 4 px gap separates it from the knobs.
    l.cue = column.removeFromBottom (24).reduced (4, 0);
    column.removeFromBottom (4);
    // Integer division gives each of the five knobs an equal share; the remainder of up to 4 px
    // stays unused at the column's foot.
    const auto share = column.getHeight() / 5;
    for (auto& knob : l.knobs)
        knob = column.removeFromTop (share).reduced (2, 1);
    body.removeFromLeft (2);
    auto meterColumn = body.removeFromRight (9);
    // The meter starts 6 px below the 18 px label row and ends 6 px above the strip's bottom; its
    // height is clamped at zero for tiny strips.
    l.meter = { meterColumn.getX(), strip.getY() + 18 + 6, meterColumn.getWidth(), std::max (0, h - 18 - 12) };
    // The fader runs from the label row to 28 px above the strip's bottom, which is the 24 px of
    // CUE plus its 4 px gap.
    const auto faderHeight = std::max (0, h - 18 - 28);
    l.fader = juce::Rectangle<int> (body.getX(), strip.getY() + 18, body.getWidth(), faderHeight).reduced (2, 0);
    return l;
}

/** For a low strip: the knobs in two columns (Gain High, Mid Low, Filter centred) with CUE under
    them across both, a narrower fader that runs the strip's whole height below the label row. */
ChannelStripLayout twoKnobColumns (juce::Rectangle<int> strip)
{
    ChannelStripLayout l;
    l.strip = strip;
    const auto h = strip.getHeight();
    auto body = strip;
    body.removeFromTop (18);
    auto meterColumn = body.removeFromRight (9);
    l.meter = { meterColumn.getX(), strip.getY() + 18 + 6, meterColumn.getWidth(), std::max (0, h - 18 - 12) };
    body.removeFromRight (2);
    // The fader sits right of the knobs, 2 px from the meter, and is at most 30 px wide; the knobs
    // share whatever width is left.
    l.fader = body.removeFromRight (std::min (30, body.getWidth())).reduced (2, 0);
    auto knobs = body;
    l.cue = knobs.removeFromBottom (24).reduced (4, 0);
    knobs.removeFromBottom (4);
    // The knobs are laid out in three rows of a third each: two pairs, then Filter alone. Each
    // cell is half the knob area wide.
    const auto rowHeight = knobs.getHeight() / 3, cellWidth = knobs.getWidth() / 2;
    for (int row = 0; row < 2; ++row)
    {
        auto cells = knobs.removeFromTop (rowHeight);
        l.knobs[2 * row] = cells.removeFromLeft (cellWidth).reduced (1);
        l.knobs[2 * row + 1] = cells.removeFromLeft (cellWidth).reduced (1);
    }
    // Filter keeps the same cell size as the others, centred in the third row, so knobs[0] stands
    // for all five when dials are compared.
    l.knobs[4] = knobs.removeFromTop (rowHeight).withSizeKeepingCentre (cellWidth, rowHeight).reduced (1);
    return l;
}

// The dial diameter ParamKnob would draw in this rectangle, used to compare the two layouts.
int dialOf (const juce::Rectangle<int>& knob) noexcept
{
    return ParamKnob::faceSize (knob.getWidth(), knob.getHeight());
}
} // namespace

ChannelStripLayout channelStripLayout (juce::Rectangle<int> strip)
{
    // A strip too low for five good-sized knobs one above the other takes them in two columns
    // when their dials come out larger that way.
    const auto column = oneKnobColumn (strip);
    if (dialOf (column.knobs[0]) >= smallestOneColumnDial)
        return column;
    const auto columns = twoKnobColumns (strip);
    // Two columns win only if their dial is strictly larger; a tie keeps the single column.
    return dialOf (columns.knobs[0]) > dialOf (column.knobs[0]) ? columns : column;
}

MixerLayout mixerLayout (int w, int h, bool twoDecks)
{
    MixerLayout l;
    // Margins of 10 px at each side and 8 px at top and bottom, clamped so a tiny component yields
    // an empty area rather than a negative one.
    juce::Rectangle<int> area (10, 8, std::max (0, w - 20), std::max (0, h - 16));

    // The crossfader row is the bottom 66 px; its top 14 px are left for the "Crossfader" label
    // that paint() draws.
    l.crossfaderArea = area.removeFromBottom (66);
    auto xf = l.crossfaderArea;
    xf.removeFromTop (14);
    // The Curve knob no wider than its dial, which the row's height sets: the crossfader gets the rest.
    l.curve = xf.removeFromLeft (std::min (52, ParamKnob::faceSize (52, xf.getHeight()) + 4));
    // The hamster toggle is a fixed 70 x 24 box centred in the row's rightmost 70 px.
    l.hamster = juce::Rectangle<int> (70, 24).withCentre (xf.removeFromRight (70).getCentre());
    l.crossfader = xf.reduced (6);

    area.removeFromBottom (8);
    auto strips = area;
    // With two decks each strip takes 37% of the width, A at the left and B at the right, and
    // master gets the middle. For example, 780 px gives two 288 px strips and 204 px between them.
    // With one deck, channels[1] keeps default empty rectangles.
    const auto stripWidth = (int) ((twoDecks ? 0.37 : 0.55) * strips.getWidth());
    l.channels[0] = channelStripLayout (strips.removeFromLeft (stripWidth));
    if (twoDecks)
        l.channels[1] = channelStripLayout (strips.removeFromRight (stripWidth));

    // The master column starts at y = 8, the area's top, and is inset 6 px on each side of the
    // space the strips leave.
    l.master = { strips.getX() + 6, 8, std::max (0, strips.getWidth() - 12), strips.getHeight() };
    auto master = l.master;
    master.removeFromTop (18);
    // Below its label row the master column stacks the knob at the top, and from the bottom up
    // LIMIT (24 px), a 4 px gap and the Cue Lvl knob (56 px). The meter fills what remains.
    l.masterKnob = master.removeFromTop (60);
    l.limit = master.removeFromBottom (24).reduced (6, 0);
    master.removeFromBottom (4);
    l.cueLevel = master.removeFromBottom (56);
    const auto meterArea = master.reduced (0, 5);
    // The meter's left edge sits 9 px left of the centre and its width is at most 18 px, so it is
    // centred only at full width.
    l.masterMeter = { meterArea.getCentreX() - 9, meterArea.getY(), std::min (18, std::max (0, meterArea.getWidth())),
                      meterArea.getHeight() };
    return l;
}

//==============================================================================
std::array<juce::Component*, 8> MixerComponent::ChannelStrip::children() const
{
    // This order is the order in which the constructor adds the children, so later entries sit
    // above earlier ones.
    return { gain.get(), high.get(), mid.get(), low.get(), filter.get(), cue.get(), fader.get(), meter.get() };
}

MixerComponent::MixerComponent (AppController& c, MidiLearnHost* h)
    : master (c.parameters(), ParamId::MixMaster, h, "Master"),
      cueLevel (c.parameters(), ParamId::MixCueLevel, h, "Cue Lvl"),
      curve (c.parameters(), ParamId::MixXfCurve, h, "Curve"),
      limit (c.parameters(), ParamId::MixLimiter, h, "LIMIT", Palette::signalGreen),
      hamster (c.parameters(), ParamId::MixXfReverse, h, "HAMSTER", Palette::amber),
      crossfader (c.parameters(), ParamId::MixCrossfader, h, true, {}),
      masterMeter ([&host = c.engine.host()] { return host.takeMasterMeterLeft(); },
                   [&host = c.engine.host()] { return host.takeMasterMeterRight(); })
{
    auto& store = c.parameters();
    for (int d = 0; d < 2; ++d)
    {
        auto& s = channels[d];
        // Maps a deck A parameter id to deck d's counterpart.
        const auto id = [d] (ParamId a) { return deckParam (a, d); };
        s.gain = std::make_unique<ParamKnob> (store, id (ParamId::DeckATrim), h, "Gain");
        s.high = std::make_unique<ParamKnob> (store, id (ParamId::DeckAEqHigh), h, "High");
        s.mid = std::make_unique<ParamKnob> (store, id (ParamId::DeckAEqMid), h, "Mid");
        s.low = std::make_unique<ParamKnob> (store, id (ParamId::DeckAEqLow), h, "Low");
        s.filter = std::make_unique<ParamKnob> (store, id (ParamId::DeckAFilter), h, "Filter");
        s.filter->setAccent (deckColour (d));
        s.cue = std::make_unique<ParamToggle> (store, id (ParamId::DeckAPfl), h, "CUE", Palette::amber);
        s.cue->getButton().setTooltip ("Pre-fader listen on the headphone output (outputs 3/4 of the audio device)");
        s.fader = std::make_unique<ParamFader> (store, id (ParamId::DeckALevel), h, false, juce::String());
        // The fader is built without a label; its deck colour is handed to the look through the
        // slider's "accent" property as an ARGB int.
        s.fader->getSlider().getProperties().set ("accent", (int) deckColour (d).getARGB());
        auto& host = c.engine.host();
        // Each meter's callbacks capture the engine host by reference and the deck by value, so
        // the host must outlive this component.
        s.meter = std::make_unique<LevelMeter> ([&host, d] { return host.takeDeckMeterLeft (d); },
                                                [&host, d] { return host.takeDeckMeterRight (d); });
        for (auto* child : s.children())
            addAndMakeVisible (child);
    }
    master.setAccent (Palette::text);
    limit.getButton().setTooltip ("Soft limiter on the master output");
    hamster.getButton().setTooltip ("Hamster switch: reverses the crossfader direction");
    for (juce::Component* child : std::initializer_list<juce::Component*> { &master, &cueLevel, &curve, &limit, &hamster, &crossfader, &masterMeter })
        addAndMakeVisible (child);
}

void MixerComponent::tick()
{
    channels[0].meter->tick();
    // Channel B's strip exists even with one deck, but its meter is not pulled then.
    if (twoDecks)
        channels[1].meter->tick();
    masterMeter.tick();
}

void MixerComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    drawPanel (g, juce::Rectangle<int> (2, 2, std::max (0, w - 4), std::max (0, h - 4)).toFloat(), Palette::panel, 2.0f);

    // Only the shown decks get a label, drawn after a 3 px deck-coloured tab (narrower only for
    // strips under 3 px wide).
    for (int d = 0; d < (twoDecks ? 2 : 1); ++d)
    {
        const auto r = channels[d].bounds;
        const auto tab = std::min (3, r.getWidth());
        g.setColour (deckColour (d));
        g.fillRect (r.getX(), r.getY() + 2, tab, 12);
        drawSectionLabel (g, d == 0 ? "Channel A" : "Channel B",
                          { r.getX() + tab + 4, r.getY(), std::max (0, r.getWidth() - tab - 4), 16 }, juce::Justification::centredLeft);
    }
    drawSectionLabel (g, "Master", masterArea.withHeight (std::min (16, masterArea.getHeight())), juce::Justification::centred);
    drawSectionLabel (g, "Crossfader", crossfaderArea.withHeight (std::min (14, crossfaderArea.getHeight())), juce::Justification::centred);
    // A 1 px rule sits 4 px above the crossfader row, drawn only when the row has width.
    if (crossfaderArea.getWidth() > 0)
    {
        g.setColour (Palette::outline);
        g.fillRect (crossfaderArea.getX(), crossfaderArea.getY() - 4, crossfaderArea.getWidth(), 1);
    }
}

void MixerComponent::resized()
{
    const auto l = mixerLayout (getWidth(), getHeight(), twoDecks);
    // Both strips are laid out even with one deck; channel B's controls then receive the empty
    // default rectangles and show nothing.
    for (int d = 0; d < 2; ++d)
    {
        auto& s = channels[d];
        const auto& cl = l.channels[d];
        s.bounds = cl.strip;
        s.gain->setBounds (cl.knobs[0]);
        s.high->setBounds (cl.knobs[1]);
        s.mid->setBounds (cl.knobs[2]);
        s.low->setBounds (cl.knobs[3]);
        s.filter->setBounds (cl.knobs[4]);
        s.cue->setBounds (cl.cue);
        s.fader->setBounds (cl.fader);
        s.meter->setBounds (cl.meter);
    }
    // Stored for paint(), which draws the section labels and the rule from these areas.
    masterArea = l.master;
    crossfaderArea = l.crossfaderArea;
    master.setBounds (l.masterKnob);
    cueLevel.setBounds (l.cueLevel);
    limit.setBounds (l.limit);
    masterMeter.setBounds (l.masterMeter);
    curve.setBounds (l.curve);
    hamster.setBounds (l.hamster);
    crossfader.setBounds (l.crossfader);
}
} // namespace qv
