/*
 * Builds the scratch generator's control panel: five sections side by side (pattern family and
 * length, cut settings, feel knobs, randomize, lane) placed by scratchSections, plus
 * DimensionsEditor, the call-out that picks which bits of randomDimensions RANDOMIZE may change.
 * The parameter controls are built on the controller's parameter store; the panel's own buttons
 * write to the controller directly for family, seed, lock and play, and call notifyChanged where
 * they change session fields. tick polls what the panel shows of playback and the generated
 * pattern, while stateChanged refreshes seed and lock when the controller reports a change. The
 * section frames and headings are cached and dropped on each resize.
 */
#include "ui/panels/ScratchPanel.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "patterns/StrokeFamilies.h"
#include "ui/look/ControlMenu.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/panels/PresetMenu.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
/** The texts of the dimension toggles, in bit order. */
const char* const dimensionNames[] {
    "Pattern family", "Density", "Stroke length", "Stroke count", "Timing", "Spacing", "Direction", "Speed",
    "Pitch", "Cut pattern", "Source offset", "Repetitions", "Swing", "Humanize", "Crossfader", "Deck assignment",
};
// Toggle i stands for bit i of randomDimensions, so these 16 names match the 16 bits loadPreset
// keeps.
constexpr int dimensionCount = (int) std::size (dimensionNames);

/** Takes up to `size` px from what is left and returns what was taken. */
int take (int& left, int size) noexcept
{
    // Never takes more than is left nor less than 0: with left 10, take (left, 26) returns 10 and
    // leaves 0; a negative size takes nothing.
    const auto t = std::clamp (size, 0, std::max (left, 0));
    left -= t;
    return t;
}

/** Cuts full-width rows from the top of a section, under its 26 px heading, each clamped to the
    height that is left. */
struct SectionRows
{
    // The first row starts 26 px below the top with no height yet; left never goes below 0, e.g. a
    // section 200 px high leaves 174.
    explicit SectionRows (juce::Rectangle<int> section) noexcept
        : area (section.getX(), section.getY() + 26, section.getWidth(), 0), left (std::max (section.getHeight() - 26, 0))
    {
    }

    /** The next row, up to height px high. */
    juce::Rectangle<int> next (int height) noexcept
    {
        // Once left runs out, each further row has zero height at the bottom of the used area.
        const auto row = area.withHeight (take (left, height));
        area.setY (row.getBottom());
        return row;
    }

    /** Leaves a gap of up to size px. */
    void skip (int size) noexcept  { area.setY (area.getY() + take (left, size)); }

    juce::Rectangle<int> area;  // x, width and the top of the next row
    int left;                   // height still free
};

void setProperty (juce::Component& c, const char* name, bool value)
{
    c.getProperties().set (name, value);
}

/** A toggle's tooltip: what it does, then the help line the toggle shares with the knobs. */
void describeToggle (ParamToggle& toggle, const char* description)
{
    // Each toggle's tooltip ends with the knob help line.
    toggle.getButton().setTooltip (juce::String (description) + "\n" + ControlHelp::knob);
}
} // namespace

//==============================================================================
std::uint32_t parseSeedText (const juce::String& text)
{
    // Trimmed hex text; text with no hex digits gives 0, which applyTypedSeed ignores.
    return (std::uint32_t) text.trim().getHexValue32();
}

std::array<juce::Rectangle<int>, 5> scratchSections (int w, int h) noexcept
{
    // 12 px margins left and right, 8 px top and bottom; every section has the full height b.
    const auto a = std::max (w - 24, 0);
    const auto b = std::max (h - 16, 0);

    auto left = a;
    auto x = 12;
    std::array<juce::Rectangle<int>, 5> s;
    // Each section takes what it asks for from what is left, then a 16 px gap; sections past the
    // width get 0 px.
    const auto place = [&] (int index, int width)
    {
        const auto taken = take (left, width);
        s[(size_t) index] = { x, 8, taken, b };
        x += taken + take (left, 16);
    };

    // Trace for w = 1224: a = 1200; widths 300, 221, 258, 190 and the last 167, starting at x =
    // 12, 328, 565, 839 and 1045, so the last ends at 1212, 12 px in from the right.
    place (0, std::min (a / 4, 330));
    place (1, std::min (left / 4, 270));
    place (2, std::min (left * 2 / 5, 348));
    place (3, std::min (left, 190));
    place (4, left);
    return s;
}

//==============================================================================
DimensionsEditor::DimensionsEditor (AppController& c) : controller (c)
{
    // Each toggle starts from its bit of the controller's current randomDimensions.
    for (int i = 0; i < dimensionCount; ++i)
    {
        auto* t = toggles.add (new juce::ToggleButton (dimensionNames[i]));
        t->setClickingTogglesState (true);
        t->setToggleState (((controller.randomDimensions >> i) & 1u) != 0, juce::dontSendNotification);
        t->onClick = [this] { apply(); };
        addAndMakeVisible (t);
    }

    allButton.onClick = [this] { setAll (true); };
    noneButton.onClick = [this] { setAll (false); };
    addAndMakeVisible (allButton);
    addAndMakeVisible (noneButton);
    // Size before it is launched, so the call-out knows how big to be.
    setSize (defaultWidth, defaultHeight);
}

DimensionsEditor::~DimensionsEditor()
{
    // Clears the handlers that capture this, so none can run on a half-destroyed editor.
    for (auto* t : toggles)
        t->onClick = nullptr;
    allButton.onClick = nullptr;
    noneButton.onClick = nullptr;
}

void DimensionsEditor::setAll (bool on)
{
    // States are set without notification, so the mask is applied and the pattern regenerated
    // once, not once per toggle.
    for (auto* t : toggles)
        t->setToggleState (on, juce::dontSendNotification);
    apply();
}

void DimensionsEditor::apply()
{
    // Rebuilds the whole mask from the toggles, e.g. only the first and third on gives 5, and
    // replaces randomDimensions with it.
    std::uint32_t mask = 0;
    for (int i = 0; i < toggles.size(); ++i)
        if (toggles[i]->getToggleState())
            mask |= 1u << i;

    controller.randomDimensions = mask;
    // The pattern is regenerated before listeners are notified, so they see the new pattern.
    controller.regeneratePattern (false);
    controller.notifyChanged();
}

void DimensionsEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::panel);
}

void DimensionsEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto bw = std::max (w - 16, 0);
    // The bottom button row is at most 28 px, less when the editor is short.
    const auto c = std::min (std::max (h - 16, 0), 28);

    for (int i = 0; i < toggles.size(); ++i)
        toggles[i]->setBounds ((bw / 2) * (i / 8) + 8, 26 * (i % 8) + 8, bw / 2, 24);

    const auto y = h - 6 - c;
    // Buttons vanish when the row has under 5 px; otherwise 4 px of it is a gap.
    const auto buttonHeight = c < 5 ? 0 : c - 4;
    const auto allWidth = std::min (bw, 80);
    allButton.setBounds (10, y, std::max (allWidth - 4, 0), buttonHeight);
    // None starts after All's width of up to 80 px and is at most 76 px wide.
    noneButton.setBounds (allWidth + 10, y, std::min (std::max (bw - allWidth - 4, 0), 76), buttonHeight);
}

//==============================================================================
ScratchPanel::ScratchPanel (AppController& c, MidiLearnHost* learnHost)
    : controller (c),
      host (learnHost),
      randomizeButton ("RANDOMIZE", MidiTarget::action (MidiAction::Randomize), learnHost),
      playButton ("PLAY", MidiTarget::action (MidiAction::PlayPatternA), learnHost),
      lane (c)
{
    // The listener registration is undone in the destructor.
    controller.addListener (this);
    auto& store = controller.parameters();

    // Button i stands for scratchFamilyOrder[i]; tick relies on that order to light the playing
    // family.
    for (const auto id : scratchFamilyOrder)
    {
        const juce::String name (strokeFamilyName (id));
        auto* b = familyButtons.add (new RightClickTextButton (name.toUpperCase()));
        setLed (*b, Palette::accent);
        b->setTooltip (name + "\nRight-click any pattern button: MIDI Learn (a CC selects the pattern)");
        b->onClick = [this, id] { controller.setPatternFamily (id); };
        // The panel listens to each family button so its own mouseDown sees right-clicks on them.
        b->addMouseListener (this, false);
    }

    lengthSelector = std::make_unique<ParamSegmented> (store, ParamId::GenLength, host,
                                                       juce::StringArray { "1b", "2b", "1 bar", "2 bars", "4 bars" }, Palette::accent);
    lengthSelector->setCaption ("length");

    targetButton = std::make_unique<ParamChoiceButton> (store, ParamId::GenTargetDeck, host, "ON ");

    speedSelector = std::make_unique<ParamSegmented> (store, ParamId::GenSpeed, host,
                                                      juce::StringArray { "1/4", "1/2", "1x", "2x", "4x" }, Palette::accent);
    speedSelector->setCaption ("speed");
    speedSelector->setTooltip ("Rhythmic speed of the pattern (half time ... double time)");

    strokeStepper = std::make_unique<ParamStepper> (store, ParamId::GenStrokeCount, host, "strokes / clicks");

    // Cell 0 is MAN and cells 1 to 8 the detected sounds; refreshSampleCells limits how many can
    // be chosen.
    sampleSelector = std::make_unique<ParamSegmented> (store, ParamId::GenSample, host,
                                                       juce::StringArray { "MAN", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8" },
                                                       Palette::accentB);
    sampleSelector->setCaption ("cut this sound");
    sampleSelector->setTooltip ("Which detected sound the pattern scratches (S1 = the best one; see the red S marks on the waveform).\n"
                                "MAN: the Start Offset knob (or Shift+click on the waveform) decides.");

    autoStrokeToggle = std::make_unique<ParamToggle> (store, ParamId::GenAutoStroke, host, "AUTO STROKE", Palette::accent);
    describeToggle (*autoStrokeToggle, "AUTO STROKE: strokes are sized to the sound, kept at an audible speed and always\n"
                                       "come back to it - no more silent or muddy scratches. Off: Stroke knob decides.");
    reverseToggle = std::make_unique<ParamToggle> (store, ParamId::GenReverse, host, "REV", Palette::amber);
    describeToggle (*reverseToggle, "Reverse: every stroke starts backwards (mirror image of the pattern)");

    // Row order is the order in the Feel grid, six knobs to a row.
    const struct { const char* label; ParamId id; const char* description; } knobRows[] {
        { "Scratch", ParamId::GenScratchAmount, "How far the hand moves the record (stroke size)" },
        { "Attack", ParamId::GenAcceleration, "How hard each stroke starts (soft ... snappy)" },
        { "Stop", ParamId::GenDeceleration, "How each stroke ends (smooth ... abrupt)" },
        { "Stroke", ParamId::GenStrokeLength, "Record per stroke (AUTO STROKE sizes it to the sound)" },
        { "Fwd / Rev", ParamId::GenDirection, "Forward-heavy (right) or backward-heavy (left) strokes" },
        { "Cut", ParamId::GenCut, "Fader cut depth: how silent the closed fader is" },
        { "Density", ParamId::GenDensity, "Fewer strokes: the weakest beats are left out first" },
        { "Humanize", ParamId::GenHumanize, "Small human timing / distance / level variations" },
        { "Swing", ParamId::GenSwing, "Shuffle the off-beats (boom bap pocket)" },
        { "Pitch", ParamId::GenPitchRange, "Random pitch per stroke in semitones" },
        { "Start", ParamId::GenStartOffset, "Start position in the record (MAN sample mode)" },
    };
    for (const auto& row : knobRows)
    {
        auto* k = knobs.add (new ParamKnob (store, row.id, host, row.label));
        k->setDescription (row.description);
        // Kept to show AUTO on the Stroke knob from tick.
        if (row.id == ParamId::GenStrokeLength)
            strokeKnob = k;
    }

    setLed (randomizeButton, Palette::accent);
    setProperty (randomizeButton, "big", true);
    setProperty (randomizeButton, "ledHint", true);
    randomizeButton.setTooltip ("Generate a new variation from the current settings (R).\n"
                                "With LOCK on, the same seed is re-applied.");
    randomizeButton.onPress = [this] { controller.randomize(); };

    amountKnob = std::make_unique<ParamKnob> (store, ParamId::GenRandomAmount, host, "Amount");
    amountKnob->setDescription ("How far RANDOMIZE may move away from your settings");

    seedField.setFont (makeFont (TypefaceSlot::monoBold, 13.0f));
    seedField.setJustificationType (juce::Justification::centred);
    seedField.setColour (juce::Label::backgroundColourId, Palette::well);
    seedField.setColour (juce::Label::outlineColourId, Palette::outline);
    seedField.setTooltip ("Random seed (hex). Same seed + same settings = same performance.\nDouble-click to type a seed.");
    // Edits start on a double-click, and leaving the editor keeps the typed text.
    seedField.setEditable (false, true, false);
    seedField.onTextChange = [this] { applyTypedSeed(); };

    lockButton.setClickingTogglesState (true);
    setLed (lockButton, Palette::amber);
    lockButton.setTooltip ("Seed lock: RANDOMIZE keeps the seed (only the settings change the result)");
    // The lock is a session field, not a parameter, so it is written to the controller and then
    // announced.
    lockButton.onClick = [this]
    {
        controller.seedLocked = lockButton.getToggleState();
        controller.notifyChanged();
    };

    dimensionsButton.setTooltip ("Choose which aspects RANDOMIZE may change");
    dimensionsButton.onClick = [this] { showDimensionsEditor(); };

    presetsButton.setTooltip ("Factory and user scratch presets; save the current settings");
    presetsButton.onClick = [this] { showPresetMenu (presetsButton, controller); };

    setLed (playButton, Palette::signalGreen);
    setProperty (playButton, "big", true);
    playButton.setTooltip ("Play / stop the generated pattern on the target deck (P).\n"
                           "Grab the platter while it plays to take over by hand - the fader cuts continue.");
    // Each press flips playback from the controller's current state, not from the button's.
    playButton.onPress = [this] { controller.setPatternPlaying (! controller.isPatternPlaying()); };

    for (auto* b : familyButtons)
        addAndMakeVisible (b);
    for (juce::Component* child : { (juce::Component*) lengthSelector.get(), (juce::Component*) targetButton.get(),
                                    (juce::Component*) speedSelector.get(), (juce::Component*) strokeStepper.get(),
                                    (juce::Component*) sampleSelector.get(), (juce::Component*) autoStrokeToggle.get(),
                                    (juce::Component*) reverseToggle.get() })
        addAndMakeVisible (child);
    for (auto* k : knobs)
        addAndMakeVisible (k);
    for (juce::Component* child : { (juce::Component*) &randomizeButton, (juce::Component*) amountKnob.get(),
                                    (juce::Component*) &seedField, (juce::Component*) &lockButton,
                                    (juce::Component*) &dimensionsButton, (juce::Component*) &presetsButton,
                                    (juce::Component*) &playButton, (juce::Component*) &lane })
        addAndMakeVisible (child);

    // Brings the seed, lock and sample cells into line with the controller before the first paint.
    refreshSeed();
    lockButton.setToggleState (controller.seedLocked, juce::dontSendNotification);
    refreshSampleCells();
}

ScratchPanel::~ScratchPanel()
{
    controller.removeListener (this);
    // Undoes the mouse listeners the constructor added to the family buttons.
    for (auto* b : familyButtons)
        b->removeMouseListener (this);
}

//==============================================================================
void ScratchPanel::refreshSeed()
{
    seedField.setText (seedText (controller.seed), juce::dontSendNotification);
}

void ScratchPanel::applyTypedSeed()
{
    // A seed of 0 is never applied; refreshSeed then rewrites the field from the controller, so
    // rejected text disappears.
    if (const auto value = parseSeedText (seedField.getText()); value != 0)
        controller.setSeed (value, true);
    refreshSeed();
}

void ScratchPanel::refreshSampleCells()
{
    // Deck B only when the target rounds to 1, so "A + B" counts deck A's sounds.
    const auto deck = controller.parameters().getRounded (ParamId::GenTargetDeck) == 1 ? 1 : 0;
    // One cell more than the deck has sounds, for MAN: three sounds give four cells, MAN and S1 to
    // S3.
    const auto limit = (int) controller.deckSoundCount (deck) + 1;
    // Repainted only when the limit changes, since this runs on every tick.
    if (sampleSelector->cellLimit != limit)
    {
        sampleSelector->cellLimit = limit;
        sampleSelector->repaint();
    }
}

void ScratchPanel::stateChanged()
{
    refreshSeed();
    lockButton.setToggleState (controller.seedLocked, juce::dontSendNotification);
}

void ScratchPanel::showDimensionsEditor()
{
    // A new editor each time, so it starts from the current randomDimensions; the call-out takes
    // ownership of it.
    juce::CallOutBox::launchAsynchronously (std::make_unique<DimensionsEditor> (controller),
                                            dimensionsButton.getScreenBounds(), nullptr);
}

void ScratchPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;
    for (auto* b : familyButtons)
        if (e.eventComponent == b)
        {
            // Every family button opens the menu of the one family parameter, so a learned CC
            // picks the family.
            showControlMenu (*b, host, MidiTarget::parameter (ParamId::GenFamily), {}, {}, {});
            return;
        }
}

//==============================================================================
void ScratchPanel::tick()
{
    lane.tick();
    // PLAY is lit only while the pattern plays and audio output runs.
    playButton.setToggleState (controller.isPatternPlaying() && controller.audioOutputRuns(), juce::dontSendNotification);

    // The family lit is the one the generated pattern plays (and the lane names): RANDOMIZE may
    // pick another than "gen.family" asks for.
    if (const auto f = controller.pattern.family; f != shownFamily)
    {
        shownFamily = f;
        for (int i = 0; i < familyButtons.size(); ++i)
            familyButtons[i]->setToggleState (scratchFamilyOrder[(size_t) i] == f, juce::dontSendNotification);
    }

    // AUTO is shown when AUTO STROKE is on and a detected sound, not MAN, is chosen.
    const auto cutsASound = controller.parameters().get (ParamId::GenAutoStroke) >= 0.5f
                            && controller.parameters().getRounded (ParamId::GenSample) > 0;
    // The label's presence is compared with the wanted state, so it is set and repainted only on a
    // change.
    if (strokeKnob->valueText.isNotEmpty() != cutsASound)
    {
        strokeKnob->valueText = cutsASound ? juce::String ("AUTO") : juce::String();
        strokeKnob->repaint();
    }

    refreshSampleCells();
}

//==============================================================================
void ScratchPanel::resized()
{
    // The cached background is dropped because the headings move with the sections.
    sections = scratchSections (getWidth(), getHeight());
    background.drop();

    // Pattern: PRESETS at the top right, the family buttons in rows of five, length and target at the bottom.
    {
        const auto& s = sections[0];
        const auto x = s.getX();
        const auto y = s.getY();
        const auto c = s.getWidth();
        const auto bottom = s.getBottom();
        // r is the height below the 26 px heading; the bottom strip for length and target takes up
        // to 42 px of it.
        const auto r = std::max (s.getHeight() - 26, 0);
        const auto low = std::min (r, 42);

        const auto presetsWidth = std::min (c, 78);
        // Placed at the section's top, where the heading would otherwise run; paintBackground
        // shortens that heading.
        presetsButton.setBounds (x + c - presetsWidth, 8, presetsWidth, 19);

        const auto u = std::min (c, 82);
        const auto targetHeight = std::max (low - 16, 0);
        targetButton->setBounds (x + c - u, bottom - targetHeight, u, targetHeight);
        // The length selector fills the width left of the target button, less a gap of up to 6 px.
        lengthSelector->setBounds (x, bottom - low, c - u - std::min (c - u, 6), low);

        auto space = r - low;
        space -= std::min (space, 6);
        // Rows of five rounded up: twelve families need three rows.
        const auto rows = (familyButtons.size() + 4) / 5;
        // Rows share the space left above the bottom strip, each at most 34 px.
        const auto pitch = std::min (space / rows, 34);
        const auto share = c / 5;
        for (int i = 0; i < familyButtons.size(); ++i)
            familyButtons[i]->setBounds (x + 2 + share * (i % 5), y + 28 + pitch * (i / 5), share < 5 ? 0 : share - 4,
                                         std::max (pitch - 4, 0));
    }

    // Cut: speed; strokes with REV beside them; the sound to cut; AUTO STROKE.
    {
        SectionRows rows (sections[1]);
        speedSelector->setBounds (rows.next (42));
        rows.skip (6);

        const auto strokes = rows.next (42);
        const auto half = strokes.getWidth() / 2;
        strokeStepper->setBounds (strokes.withWidth (std::max (half - 6, 0)));
        // REV sits 16 px down, beside the stroke stepper, at most 52 px wide.
        reverseToggle->setBounds (strokes.getX() + half, strokes.getY() + 16, std::min (strokes.getWidth() - half, 52),
                                  std::max (strokes.getHeight() - 16, 0));
        rows.skip (6);

        sampleSelector->setBounds (rows.next (42));
        rows.skip (6);
        autoStrokeToggle->setBounds (rows.next (28));
    }

    // Feel: two rows of six knobs under the heading.
    {
        const auto& s = sections[2];
        const auto column = s.getWidth() / 6;
        // Two rows below a 22 px heading; knob j goes to column j % 6, row j / 6, so the eighth
        // knob, Humanize, sits at column 1, row 1.
        const auto row = std::max (s.getHeight() - 22, 0) / 2;
        for (int j = 0; j < knobs.size(); ++j)
            knobs[j]->setBounds (s.getX() + column * (j % 6), s.getY() + 22 + row * (j / 6), column, std::max (row - 2, 0));
    }

    // Randomize: RANDOMIZE; the Amount knob with the seed and LOCK beside it; DIMENSIONS under them.
    {
        SectionRows rows (sections[3]);
        randomizeButton.setBounds (rows.next (44));
        rows.skip (6);

        // Leaves 30 px for the 4 px gap and DIMENSIONS, and is at most 84 px: 120 px left gives
        // 84, 60 gives 30.
        const auto knobRow = rows.next (std::clamp (rows.left - 30, 0, 84));
        const auto width = knobRow.getWidth();
        const auto knobWidth = std::min (width, 84);
        amountKnob->setBounds (knobRow.withWidth (knobWidth));

        const auto sideX = knobRow.getX() + std::min (knobWidth + 6, width);
        const auto sideWidth = std::max (width - knobWidth - 6, 0);
        const auto seedHeight = std::min (knobRow.getHeight(), 26);
        seedField.setBounds (sideX, knobRow.getY(), sideWidth, seedHeight);
        // LOCK sits under the seed field in the column beside the knob, at most 26 px high.
        lockButton.setBounds (sideX, knobRow.getY() + seedHeight + 4, sideWidth, std::clamp (knobRow.getHeight() - seedHeight - 4, 0, 26));

        rows.skip (4);
        dimensionsButton.setBounds (rows.next (26));
    }

    // Lane: the lane, and PLAY centred in a column at its right.
    {
        const auto& s = sections[4];
        const auto width = s.getWidth();
        const auto room = std::max (s.getHeight() - 26, 0);
        // PLAY's column is up to 96 px at the right; the lane takes the rest less a gap of up to 8
        // px.
        const auto column = std::min (width, 96);
        const auto top = s.getY() + 26;

        const auto playWidth = std::min (92, column);
        const auto playHeight = std::min (52, room);
        // PLAY is centred in its column and in the height under the heading.
        playButton.setBounds (s.getRight() - column + (column - playWidth) / 2, top + (room - playHeight) / 2, playWidth, playHeight);
        lane.setBounds (s.getX(), top, width - column - std::min (width - column, 8), room);
    }
}

//==============================================================================
void ScratchPanel::paintBackground (juce::Graphics& g) const
{
    drawPanel (g, getLocalBounds().toFloat(), Palette::panel, 2.0f);

    static const char* const titles[] { "Pattern", "Cut", "Feel", "Randomize", "Lane" };
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const auto& s = sections[i];
        // 84 px keeps the first heading clear of PRESETS, 78 px wide at that section's top right.
        const auto trim = i == 0 ? 84 : 0;  // room for PRESETS
        // Headings are numbered "01" to "05".
        drawHeading (g, { s.getX(), s.getY(), std::max (s.getWidth() - trim, 0), 18 }, "0" + juce::String ((int) i + 1),
                     titles[i], Palette::accent);
    }
}

void ScratchPanel::paint (juce::Graphics& g)
{
    // The frame and headings are painted into the cached layer through paintBackground; resized
    // drops it whenever the sections move.
    background.draw (g, getWidth(), getHeight(), [this] (juce::Graphics& layer) { paintBackground (layer); });
}
} // namespace qv
