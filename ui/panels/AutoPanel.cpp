/*
 * Builds the AUTO mode panel and the free helpers that turn parameter values and deck state into
 * its texts. The constructor binds each control either to a parameter id or to a controller call,
 * so the panel keeps no model state and reads everything back from the controller. Each frame,
 * tick compares cached inputs (bar counter inputs, routing, cuts signature, render source) with
 * the controller and repaints only the rectangle that changed; the listener callbacks repaint on
 * analysis, state and AUTO changes. resized computes the column and row rectangles that paint,
 * paintBackground and the partial repaints use, so those rectangles stay empty until the first
 * resized.
 */
#include "ui/panels/AutoPanel.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "engine/ParamTable.h"
#include "patterns/AutoPlanner.h"
#include "patterns/AutoStyles.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/panels/PresetMenu.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// Matches the six descriptions below; autoStyleChoices asks autoStyleName for each index 0..5.
constexpr int autoStyleCount = 6;
// Upper bound on sound chips in the cuts row, however wide the row is.
constexpr int maximumChips = 8;
/** The chops order that cuts only the best sounds ("auto.chops" 2). */
constexpr int bestCutsChops = 2;

// Keeps table lookups in range by clamping to 0..count-1; count must be at least 1.
int clampedIndex (int i, int count) noexcept
{
    return std::clamp (i, 0, count - 1);
}
} // namespace

//==============================================================================
std::vector<ChoiceList::Item> autoStyleChoices()
{
    // Indexed by style number, so the order must follow autoStyleName's indices because name and
    // description are paired by position.
    static const char* const descriptions[autoStyleCount] = {
        "words on the beat, chirps between - the rap chorus cut-up",
        "babies, chirps & forwards in the pocket - echo throws",
        "fast flares, orbits & tears - no mercy",
        "lazy strokes, swing, dub space",
        "transformers, orbits, pitched cuts",
        "stabs jumping between samples",
    };

    std::vector<ChoiceList::Item> items;
    for (int i = 0; i < autoStyleCount; ++i)
        items.emplace_back (juce::String (autoStyleName (i)).toUpperCase(), descriptions[i]);
    return items;
}

juce::String autoAmountLevelText (int level)
{
    // One line per level 0..5; a level outside that range shows the nearest end, so -3 gives the
    // first line and 9 the last.
    static const char* const texts[] = {
        "one cut at the end of every 4 bars",
        "bars 2 and 4 answer the beat",
        "words on the beat, every bar - the chorus",
        "eighth-note cut-ups that build",
        "1/16 routines, more fills",
        "all-out: flares, crabs, scribbles",
    };
    return texts[clampedIndex (level, 6)];
}

juce::String autoRoutingLine (int routing)
{
    // One line per routing 0..3, in the same order as the routing selector's labels OVER BEAT,
    // FILLS, BEAT+FILLS, SOLO.
    static const char* const texts[] = {
        "A plays the beat, B cuts on top",
        "A cuts its own break, lands on the one",
        "B cuts, A does spinbacks & drops",
        "only the cuts - a clean stem",
    };
    return texts[clampedIndex (routing, 4)];
}

juce::String autoBarCounterText (double position, double offset, double bpm)
{
    // Counts whole beats since the grid offset, floored so that positions before the offset give
    // negative beats. Example: position 10 s, offset 2 s, 120 bpm gives 8 s * 2 beats/s = 16
    // beats, bar 4, text BAR 5.1.
    const auto beats = static_cast<juce::int64> (std::floor ((position - offset) * bpm / 60.0));
    // Floor rather than truncation keeps the beat-in-bar at 1..4 for negative beats: beats -2
    // gives bar -1 and BAR 0.3, beats -1 gives BAR 0.4.
    const auto bar = static_cast<juce::int64> (std::floor (static_cast<double> (beats) / 4.0));
    return "BAR " + juce::String (bar + 1) + "." + juce::String (beats - 4 * bar + 1);
}

int autoBarsCell (int bars) noexcept
{
    // Inverse of autoBarsOfCell for the four valid counts; 8 and any other count select cell 1.
    switch (bars)
    {
        case 4:  return 0;
        case 16: return 2;
        case 32: return 3;
        default: return 1;
    }
}

int autoBarsOfCell (int cell) noexcept
{
    // Doubles per cell, so cells 0..3 give 4, 8, 16 and 32 bars; an out-of-range cell is clamped
    // first, so -1 gives 4 and 9 gives 32.
    return 4 << clampedIndex (cell, 4);
}

AutoCutsRow autoCutsRow (int routing, int chops, const std::vector<SourceMarker>& cuts,
                         const std::vector<SourceMarker>& sounds, int width)
{
    AutoCutsRow row;
    // Under FILLS deck A scratches its own music, so the row shows a fixed line and ignores cuts
    // and sounds.
    if (routing == static_cast<int> (AutoRouting::Fills))
    {
        row.kind = AutoCutsRow::Kind::musicInPlace;
        row.text = "cuts the music in place";
        return row;
    }

    // IN ORDER and RANDOM cut every chop, so the row sums the chop lengths. BEST CUTS, or a sample
    // with no chops yet, falls through to the chips of detected sounds.
    if (chops != bestCutsChops && ! cuts.empty())
    {
        double seconds = 0.0;
        for (const auto& cut : cuts)
            seconds += cut.length;
        row.kind = AutoCutsRow::Kind::chopsLine;
        // Example: 12 chops summing 31.46 s read "12 CHOPS  /  31.5 s  -  the whole sample".
        row.text = juce::String (static_cast<int> (cuts.size())) + " CHOPS  /  " + juce::String (seconds, 1)
                 + " s  -  the whole sample";
        return row;
    }

    row.kind = AutoCutsRow::Kind::chips;
    // The waiting note is set, but the chip count below is still computed; with no sounds it is 0,
    // so the chip list stays empty.
    if (sounds.empty())
        row.text = "(waiting for the analysis)";
    // Chips fit only in the width left after the label: width 300 leaves 216 px and 216 / 44 = 4
    // chips. A width below the label width leaves 0.
    const auto fitting = std::max (width - std::min (width, cutsLabelWidth), 0) / cutsChipStep;
    // count never exceeds sounds.size(), so the assign below stays inside the sounds vector.
    const auto count = std::min ({ static_cast<int> (sounds.size()), maximumChips, fitting });
    row.chips.assign (sounds.begin(), sounds.begin() + count);
    return row;
}

//==============================================================================
AutoPanel::AutoPanel (AppController& c, MidiLearnHost* learn)
    : controller (c),
      autoButton ("AUTO", MidiTarget::action (MidiAction::AutoStartStop), learn, c),
      newTakeButton ("NEW TAKE", MidiTarget::action (MidiAction::AutoNewTake), learn),
      amountKnob (c.parameters(), ParamId::AutoAmount, learn, autoAmountLevelText),
      styleList (c.parameters(), ParamId::AutoStyle, learn, autoStyleChoices(), Palette::accent),
      routingSelector (c.parameters(), ParamId::AutoRouting, learn, { "OVER BEAT", "FILLS", "BEAT+FILLS", "SOLO" }, Palette::accent),
      energyKnob (c.parameters(), ParamId::AutoEnergy, learn, "Energy"),
      varietyKnob (c.parameters(), ParamId::AutoVariety, learn, "Variety"),
      spaceKnob (c.parameters(), ParamId::AutoSpace, learn, "Space"),
      fxKnob (c.parameters(), ParamId::AutoFx, learn, "FX Throws"),
      phraseSelector (c.parameters(), ParamId::AutoPhraseBars, learn, { "1", "2", "4" }, Palette::accent),
      fillSelector (c.parameters(), ParamId::AutoFillEvery, learn, { "2", "4", "8" }, Palette::accentB),
      chopsSelector (c.parameters(), ParamId::AutoChops, learn, { "IN ORDER", "RANDOM", "BEST CUTS" }, Palette::accent),
      ticker (c),
      barsSelector ({ "4", "8", "16", "32" }, {})
{
    // Registered here and removed in the destructor; the overrides below repaint parts of the
    // panel on controller changes.
    controller.addListener (this);

    autoButton.setTooltip ("AUTO: the program scratches over the beat by itself, on the bar - every chop of the sample\n"
                           "with its own scratch, slower and faster. Press again to stop (it stops on the spot).");
    // These lambdas capture this; the destructor clears the ones held by autoButton, newTakeButton
    // and barsSelector.
    autoButton.onPress = [this] { controller.toggleAuto(); };
    addAndMakeVisible (autoButton);

    setLed (newTakeButton, Palette::accentB);
    newTakeButton.getProperties().set ("ledHint", true);
    newTakeButton.setTooltip ("A new performance: new seed, new choices of cuts and samples.\n"
                              "While AUTO runs it takes over on the next phrase.");
    newTakeButton.onPress = [this] { controller.newAutoTake(); };
    addAndMakeVisible (newTakeButton);

    amountKnob.setTooltip ("HOW MUCH it scratches by itself:\n1 TOUCH - one cut at the end of every 4 bars\n"
                           "2 ANSWER - bars 2 and 4 answer the beat\n3 HOOK - words on the beat every bar (the chorus)\n"
                           "4 GROOVE - eighth-note cut-ups\n5 ROUTINE - 1/16 work, more fills\n6 BATTLE - all-out\n"
                           "Drag, mouse wheel or click a number  |  Right-click: MIDI Learn");
    addAndMakeVisible (amountKnob);
    addAndMakeVisible (styleList);

    routingSelector.setCaption ("who plays");
    routingSelector.setTooltip ("OVER BEAT: A plays the beat, B cuts on top (the beat never stops)\n"
                                "FILLS: A scratches its own break at phrase ends and lands back on the one\n"
                                "BEAT+FILLS: B cuts, A throws spinbacks, drops, brakes, stutters\n"
                                "SOLO: only the cuts - a clean stem");
    addAndMakeVisible (routingSelector);

    energyKnob.setDescription ("Energy: speed, density and stroke count of the cuts - faster hands");
    varietyKnob.setDescription ("Variety: how much the scratches and the hand speed change from chop to chop (slower ... faster)");
    spaceKnob.setDescription ("Space: room to breathe - shorter strokes, rests and call & response");
    fxKnob.setDescription ("FX throws: echo throws on the last hit, beat tricks (spinback, drop-out, brake, stutter)");
    for (auto* knob : { &energyKnob, &varietyKnob, &spaceKnob, &fxKnob })
        addAndMakeVisible (knob);

    phraseSelector.setCaption ("phrase (bars)");
    phraseSelector.setTooltip ("Length of a phrase. New phrases start on the bar line of the beat deck.");
    fillSelector.setCaption ("fill every (bars)");
    fillSelector.setTooltip ("A fill (faster family, or a beat trick) closes every N bars");
    addAndMakeVisible (phraseSelector);
    addAndMakeVisible (fillSelector);
    chopsSelector.setTooltip ("What B cuts:\nIN ORDER - the whole sample, chop after chop, start to end and again; "
                              "every chop gets its own scratch\nRANDOM - every chop in a new random order on each pass "
                              "(none is left out)\nBEST CUTS - only the best words and hits, the hook repeating like a "
                              "chorus\nRight-click: MIDI Learn");
    addAndMakeVisible (chopsSelector);
    addAndMakeVisible (ticker);

    // barsSelector is not bound to a parameter. A click writes the bar count into the controller's
    // render settings and makes AUTO the render source. SegmentedButtons fires onChange even for
    // the cell that is already selected, so clicking it again still switches the source.
    barsSelector.onChange = [this] (int cell)
    {
        controller.renderSettings.autoBars = autoBarsOfCell (cell);
        renderSettingChanged();
    };
    addAndMakeVisible (barsSelector);

    cutsOnlyButton.setClickingTogglesState (true);
    setLed (cutsOnlyButton, Palette::accentB);
    cutsOnlyButton.setTooltip ("Render only the cuts (the beat deck is muted) - a stem to drop next to your beat.\n"
                               "The render starts at the first downbeat of the beat, so it lines up in the DAW.");
    // The toggle state has already flipped when onClick runs, so it is copied as the new stem
    // setting.
    cutsOnlyButton.onClick = [this]
    {
        controller.renderSettings.autoStem = cutsOnlyButton.getToggleState();
        renderSettingChanged();
    };
    addAndMakeVisible (cutsOnlyButton);

    renderThisButton.setClickingTogglesState (false);
    setLed (renderThisButton, Palette::accent);
    renderThisButton.setTooltip ("EXPORT and DRAG TO DAW render this AUTO performance\n(same seed = the same cuts, every time)");
    // This button does not toggle on a click. refreshRenderButton sets its lit state from the
    // render source, which this click sets to AUTO.
    renderThisButton.onClick = [this] { renderSettingChanged(); };
    addAndMakeVisible (renderThisButton);

    presetsButton.setTooltip ("AUTO and FX presets (category Auto) - or save your own vibe");
    presetsButton.onClick = [this] { showPresetMenu (presetsButton, controller); };
    addAndMakeVisible (presetsButton);

    // Brings the bars cell, both toggles and the button text in line with render settings that may
    // already differ from the defaults.
    refreshRenderButton();
}

AutoPanel::~AutoPanel()
{
    // Detaches from the controller first, then clears the lambdas that capture this.
    controller.removeListener (this);
    autoButton.onPress = nullptr;
    newTakeButton.onPress = nullptr;
    barsSelector.onChange = nullptr;
}

int AutoPanel::routingValue() const
{
    // The routing is read from the store, rounded, on each call; lastRouting is kept only for
    // change detection.
    return controller.parameters().getRounded (ParamId::AutoRouting);
}

void AutoPanel::renderSettingChanged()
{
    // Every AUTO render edit also makes AUTO the render source before it notifies the controller.
    controller.renderSettings.source = RenderSource::Auto;
    controller.renderSettingsChanged();
}

void AutoPanel::refreshRenderButton()
{
    const auto& settings = controller.renderSettings;
    const auto cell = autoBarsCell (settings.autoBars);
    // Sets selected directly instead of simulating a click, so onChange does not fire and the
    // settings are not written back. It repaints only on a real change.
    if (barsSelector.selected != cell)
    {
        barsSelector.selected = cell;
        barsSelector.repaint();
    }

    const auto rendersAuto = settings.source == RenderSource::Auto;
    // dontSendNotification keeps these updates from running onClick, which would write the
    // settings again.
    cutsOnlyButton.setToggleState (settings.autoStem, juce::dontSendNotification);
    renderThisButton.setToggleState (rendersAuto, juce::dontSendNotification);
    const juce::String text (rendersAuto ? "RENDERING AUTO" : "RENDER THIS");
    // Sets the text only when it differs, so repeated calls from tick cause no work.
    if (renderThisButton.getButtonText() != text)
        renderThisButton.setButtonText (text);
}

//==============================================================================
void AutoPanel::deckAnalysed (int)
{
    // A new analysis can change deck B's sounds and cuts, which the cuts row shows, so the whole
    // panel is repainted.
    repaint();
}

void AutoPanel::stateChanged()
{
    refreshRenderButton();
    // The render settings and the take seed may have changed; the seed is drawn in the take strip.
    repaint (takeStrip);
}

void AutoPanel::autoChanged()
{
    // The AUTO button paints a different face while running, and the bar counter's colour in the
    // take strip follows autoRunning.
    autoButton.repaint();
    repaint (takeStrip);
}

int AutoPanel::cutsSignature() const
{
    const auto routing = routingValue();
    // -2 marks the FILLS row, which ignores deck B's material. It differs from the initial -1, so
    // the first tick still repaints.
    if (routing == static_cast<int> (AutoRouting::Fills))
        return -2;
    const auto chops = controller.parameters().getRounded (ParamId::AutoChops);
    // Packs sound count, chops order and cut count into one int for change detection: 5 sounds,
    // chops 1 and 12 cuts give (5 + 100) * 1000 + 12 = 105012.
    return (static_cast<int> (controller.deckSoundCount (1)) + 100 * chops) * 1000
         + static_cast<int> (controller.deckCutCount (1));
}

void AutoPanel::tick()
{
    ticker.tick();

    // While running, the button's pulsing inset depends on the clock, so it is repainted every
    // frame.
    if (controller.autoRunning)
        autoButton.repaint();

    const auto routing = routingValue();
    BarCounterInputs inputs;
    // SOLO has no beat to count, and a deck without a source has no position. Both leave the
    // inputs at their defaults with shown false, which gives an empty counter text.
    if (routing != static_cast<int> (AutoRouting::Solo) && controller.deckSource (0) != nullptr)
    {
        inputs.shown = true;
        // The deck's own tempo and grid offset win when set. A tempo of 0 or a negative offset
        // falls back to the controller's global values.
        inputs.bpm = controller.deckTempo (0) > 0.0 ? controller.deckTempo (0) : controller.bpm;
        inputs.offset = controller.deckGridOffset (0) >= 0.0 ? controller.deckGridOffset (0) : controller.gridOffset;
        // A relaxed atomic load is enough for a value that is only displayed once per frame.
        inputs.position = controller.deckStatus (0).position.load (std::memory_order_relaxed);
    }
    // A stopped deck's counter is not made again every frame.
    if (inputs != barInputs)
    {
        barInputs = inputs;
        const auto text = inputs.shown ? autoBarCounterText (inputs.position, inputs.offset, inputs.bpm) : juce::String();
        // Inputs change while the text stays the same, for example within one beat, so only a new
        // text repaints the strip.
        if (text != barText)
        {
            barText = text;
            repaint (takeStrip);
        }
    }

    // lastRouting starts at -1, so the first tick always repaints the routing line.
    if (routing != lastRouting)
    {
        lastRouting = routing;
        repaint (routingLine);
    }

    if (const auto signature = cutsSignature(); signature != lastCutsSignature)
    {
        lastCutsSignature = signature;
        repaint (cutsRow);
    }

    // Catches a render source that has changed while the button still shows the old state.
    if ((controller.renderSettings.source == RenderSource::Auto) != renderThisButton.getToggleState())
        refreshRenderButton();
}

//==============================================================================
void AutoPanel::resized()
{
    // Takes 12 px margins at the sides and 8 px at top and bottom, clamped at 0 so a tiny panel
    // gives empty rectangles instead of negative ones.
    auto area = juce::Rectangle<int> (12, 8, std::max (getWidth() - 24, 0), std::max (getHeight() - 16, 0));

    autoColumn = area.removeFromLeft (232);
    area.removeFromLeft (18);
    amountColumn = area.removeFromLeft (196);
    area.removeFromLeft (18);
    // Style takes a third of what remains after the first two columns, at most 300 px.
    styleColumn = area.removeFromLeft (std::min (area.getWidth() / 3, 300));
    area.removeFromLeft (18);
    // Vibe gets half the remaining width when less than 620 px remain, otherwise a fixed 310; the
    // cutting column takes whatever is left.
    vibeColumn = area.removeFromLeft (area.getWidth() < 620 ? area.getWidth() / 2 : 310);
    area.removeFromLeft (18);
    cuttingColumn = area;

    {
        // The top 26 px stay free for the heading that paintBackground draws. The take strip sits
        // at the bottom, New Take above it, and AUTO fills the rest.
        auto content = autoColumn.withTrimmedTop (26);
        takeStrip = content.removeFromBottom (20);
        content.removeFromBottom (4);
        newTakeButton.setBounds (content.removeFromBottom (32));
        autoButton.setBounds (content.withTrimmedBottom (6));
    }

    amountKnob.setBounds (amountColumn.withTrimmedTop (22));
    styleList.setBounds (styleColumn.withTrimmedTop (26));

    const auto p = std::min (vibeColumn.getWidth(), 78);
    // Presets sits at the right end of the vibe heading, which paintBackground shortens by 84 px
    // to leave it room.
    presetsButton.setBounds (vibeColumn.getRight() - p, vibeColumn.getY(), p, 19);

    {
        auto content = vibeColumn.withTrimmedTop (24);
        // A panel too low for the knobs gives them no height and moves what follows up by the shortfall.
        const auto knobRow = std::min (88, content.getHeight() - 112);
        // Example: 150 px of content gives a 38 px knob row. 100 px gives -12, so the knobs get 0
        // height and the selectors start 12 px higher.
        const auto knobHeight = std::max (knobRow, 0);
        const auto knobWidth = vibeColumn.getWidth() / 4;
        auto x = content.getX();
        for (auto* knob : { &energyKnob, &varietyKnob, &spaceKnob, &fxKnob })
        {
            // Each knob takes a quarter of the column width, cut short so the last one never
            // passes the content's right edge.
            const auto w = std::min (knobWidth, content.getRight() - x);
            knob->setBounds (x, content.getY(), std::max (w, 0), knobHeight);
            x += w;
        }
        content = { content.getX(), content.getY() + knobRow, content.getWidth(), content.getHeight() - knobRow };

        content.removeFromTop (2);
        routingSelector.setBounds (content.removeFromTop (44));
        routingLine = content.removeFromTop (18);
        content.removeFromTop (2);
        const auto row = content.removeFromTop (44);
        // The phrase selector takes the left half minus an 8 px gap; the fill selector starts at
        // the column's midpoint.
        phraseSelector.setBounds (row.getX(), row.getY(), std::max (vibeColumn.getWidth() / 2 - 8, 0), row.getHeight());
        const auto fillX = vibeColumn.getX() + vibeColumn.getWidth() / 2;
        fillSelector.setBounds (fillX, row.getY(), std::max (row.getRight() - fillX, 0), row.getHeight());
    }

    {
        auto content = cuttingColumn.withTrimmedTop (26);
        // A panel so low that the ticker would be less than 44 px leaves out the hint under the
        // render row, so that the ticker keeps room for its lines; "Take it home" is then its
        // heading and the row.
        auto home = std::min (content.getHeight() / 2, 74);
        // Example: 200 px of content keeps a 74 px home section and leaves 66 px for the ticker,
        // so the hint stays. 160 px leaves only 26 px, so the home section shrinks to 52 px and
        // the hint goes.
        const auto hint = content.getHeight() - home - 4 - 26 - 26 - 4 >= 44;
        if (! hint)
            home = std::min (home, 52);
        homeSection = content.removeFromBottom (home);
        // The hint is the bottom 18 px of the home section. Without the hint, homeHint is an empty
        // rectangle, so the bars row below subtracts no hint height.
        homeHint = hint ? homeSection.withTrimmedTop (std::max (home - 18, 0)) : juce::Rectangle<int>();
        content.removeFromBottom (4);
        cutsRow = content.removeFromBottom (26);
        chopsRow = content.removeFromBottom (26);
        // The 62 px to the left of the selector are where paint writes the "chops:" label in a 60
        // px box.
        chopsSelector.setBounds (chopsRow.getX() + 62, chopsRow.getY() + 1, std::max (chopsRow.getWidth() - 62, 0),
                                 std::max (chopsRow.getHeight() - 2, 0));
        ticker.setBounds (content.withTrimmedBottom (4));
    }

    {
        // The render row starts 24 px below the home top, under its heading, and is at most 28 px
        // high once the hint is taken off. Example: home 74 with an 18 px hint gives min(50 - 18,
        // 28) = 28.
        const auto free = std::max (homeSection.getHeight() - 24, 0);
        auto row = juce::Rectangle<int> (homeSection.getX(), homeSection.getY() + 24, homeSection.getWidth(),
                                         std::min (free - std::min (free, homeHint.getHeight()), 28));
        barsSelector.setBounds (row.removeFromLeft (std::min (homeSection.getWidth() / 3, 150)));
        row.removeFromLeft (6);
        cutsOnlyButton.setBounds (row.removeFromLeft (std::min (row.getWidth() / 2, 100)));
        row.removeFromLeft (6);
        renderThisButton.setBounds (row.removeFromLeft (std::min (row.getWidth(), 140)));
    }

    // paintBackground draws the headings and the hint from the rectangles just computed, so the
    // cached background is dropped.
    background.drop();
}

//==============================================================================
void AutoPanel::paintBackground (juce::Graphics& cg) const
{
    // Only static parts go into the cached layer: the panel, the halftone, the headings and the
    // hint. Everything that tick can change is drawn in paint.
    drawPanel (cg, getLocalBounds().toFloat(), Palette::panel, 2.0f);

    const auto a = autoColumn.toFloat();
    // The halftone extends back over the 12 px and 8 px margins that resized took off, so it
    // reaches the panel edge around the AUTO column.
    fillHalftone (cg, { a.getX() - 12.0f, a.getY() - 8.0f, a.getWidth() + 24.0f, a.getHeight() + 16.0f },
                  juce::Colour (0xff1a1917u), 5.0f, a.getBottomLeft(), a.getTopRight(), 1.0f);

    const auto heading = [&cg] (juce::Rectangle<int> column, const char* badge, const char* title, int width)
    { drawHeading (cg, column.withHeight (18).withWidth (width), badge, title, Palette::accent); };
    heading (autoColumn, "01", "Auto DJ", autoColumn.getWidth());
    heading (amountColumn, "02", "How much", amountColumn.getWidth());
    heading (styleColumn, "03", "Style", styleColumn.getWidth());
    heading (vibeColumn, "04", "Vibe", std::max (vibeColumn.getWidth() - 84, 0));
    heading (cuttingColumn, "05", "Now cutting", cuttingColumn.getWidth());
    heading (homeSection, "06", "Take it home", homeSection.getWidth());

    cg.setColour (Palette::textSoft);
    drawFittedLines (cg, "drag the tile bottom-right into your DAW  -->", makeFont (TypefaceSlot::marker, 14.5f), 10.5f,
                     homeHint.toFloat(), juce::Justification::right);
}

void AutoPanel::paint (juce::Graphics& g)
{
    // paintBackground is handed to the cached layer as the way to redraw it; everything below is
    // painted on every call.
    background.draw (g, getWidth(), getHeight(), [this] (juce::Graphics& layer) { paintBackground (layer); });

    // The take strip: "TAKE", the seed, the bar counter.
    {
        auto strip = takeStrip;
        g.setColour (Palette::textSoft);
        g.setFont (makeFont (TypefaceSlot::uiBold, 14.0f * uiFaceScale).withExtraKerningFactor (0.1f));
        // TAKE gets up to 40 px and the seed up to 90 px; the bar counter is right-aligned in what
        // is left.
        g.drawText ("TAKE", strip.removeFromLeft (std::min (strip.getWidth(), 40)), juce::Justification::centredLeft, false);
        g.setColour (Palette::text);
        g.setFont (makeFont (TypefaceSlot::monoBold, 14.0f));
        g.drawText (seedText (controller.autoSeed), strip.removeFromLeft (std::min (strip.getWidth(), 90)),
                    juce::Justification::centredLeft, false);
        g.setColour (controller.autoRunning ? Palette::accent : Palette::textDim);
        g.drawText (barText, strip, juce::Justification::centredRight, false);
    }

    g.setColour (Palette::text);
    g.setFont (makeFont (TypefaceSlot::marker, 15.0f));
    g.drawText ("chops:", chopsRow.withWidth (60), juce::Justification::centredLeft, false);

    g.setColour (Palette::textSoft);
    drawFittedLines (g, autoRoutingLine (routingValue()), makeFont (TypefaceSlot::marker, 14.0f), 10.5f, routingLine.toFloat(),
                     juce::Justification::left);

    // What deck B offers to cut.
    {
        // Under FILLS empty vectors are passed, so deck B's cuts and sounds are not fetched;
        // autoCutsRow ignores them for that routing anyway.
        const auto routing = routingValue();
        const auto fills = routing == static_cast<int> (AutoRouting::Fills);
        const auto row = autoCutsRow (routing, controller.parameters().getRounded (ParamId::AutoChops),
                                      fills ? std::vector<SourceMarker> {} : controller.deckCuts (1),
                                      fills ? std::vector<SourceMarker> {} : controller.deckSounds (1), cutsRow.getWidth());
        const auto rowFont = makeFont (TypefaceSlot::marker, 15.0f);
        auto rest = cutsRow.toFloat();
        g.setColour (Palette::text);

        if (row.kind == AutoCutsRow::Kind::musicInPlace)
        {
            drawFittedLines (g, row.text, rowFont, smallestCutsRowHeight, rest, juce::Justification::left);
        }
        else
        {
            // The label keeps up to cutsLabelWidth px, the same width autoCutsRow subtracts before
            // counting chips, so every chip it returns fits after the label.
            const auto label = rest.removeFromLeft (std::min (rest.getWidth(), static_cast<float> (cutsLabelWidth)));
            drawFittedLines (g, "cuts from:", rowFont, smallestCutsRowHeight, label.withTrimmedRight (std::min (label.getWidth(), 4.0f)),
                             juce::Justification::left);

            if (row.kind == AutoCutsRow::Kind::chopsLine)
            {
                g.setColour (Palette::accentB);
                drawFittedLines (g, row.text, makeFont (TypefaceSlot::monoBold, 13.0f), 9.5f, rest, juce::Justification::left);
            }
            else
            {
                if (row.text.isNotEmpty())
                {
                    g.setColour (Palette::textDim);
                    drawFittedLines (g, row.text, rowFont, smallestCutsRowHeight, rest, juce::Justification::left);
                }

                // Chips are 40 px wide on a 44 px step with a 2 px offset, leaving a 4 px gap
                // between neighbours.
                const auto chipH = static_cast<float> (std::max (cutsRow.getHeight() - 4, 0));
                auto x = static_cast<float> (rest.getX());
                for (size_t i = 0; i < row.chips.size(); ++i)
                {
                    const juce::Rectangle<float> chip (x + 2.0f, static_cast<float> (cutsRow.getY() + 2), 40.0f, chipH);
                    // Each chip fades by 8 % of full alpha: chip 0 is drawn at 255 and chip 7 at
                    // 112.
                    g.setColour (Palette::accentB.withAlpha (static_cast<juce::uint8> (juce::roundToInt (255.0f * (1.0f - 0.08f * (float) i)))));
                    g.fillRect (chip);
                    g.setColour (Palette::text);
                    g.setFont (makeFont (TypefaceSlot::monoBold, 12.5f));
                    // The chip's number (S1 upwards) fills the top 55 % of the chip, and the sound
                    // length in seconds, with two decimals, fills the lower half.
                    g.drawText ("S" + juce::String ((int) i + 1), chip.withHeight (chipH - 0.45f * chipH), juce::Justification::centred, false);
                    g.setFont (makeFont (TypefaceSlot::mono, 10.0f));
                    g.drawText (juce::String (row.chips[i].length, 2) + "s", chip.withTrimmedTop (chipH / 2.0f),
                                juce::Justification::centred, false);
                    x += static_cast<float> (cutsChipStep);
                }
            }
        }
    }
}
} // namespace qv
