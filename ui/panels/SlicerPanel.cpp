/*
 * Builds the SLICER panel: free helpers turn slice counts, lengths and click heights into page
 * text, status text, pad rectangles and velocities, SlicePads draws and plays one page of sixteen
 * slices, and SlicerPanel lays out the slicing, pad and playback sections around it. Both
 * SlicePads and SlicerPanel listen to the controller's slicerModel, and SlicePads also calls the
 * panel's onChange so the page label and status follow model changes. The owner is expected to
 * call SlicerPanel::tick once per frame; it passes the engine's sounding-slice mask to the pads
 * and syncs the resolution and mode buttons with their parameters. Controls write parameters, and
 * clicks on pads post slicerPad commands to the engine host.
 */
#include "ui/panels/SlicerPanel.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "engine/ParamTable.h"
#include "ui/look/Palette.h"
#include "ui/panels/PresetMenu.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// Tint of the REV toggle.
const juce::Colour amber { 0xffffa21au };
// Tint of the RETRIG toggle.
const juce::Colour signalGreen { 0xff9dff3cu };
// Fill of a pad that holds a slice; padEmpty fills pads past the last slice.
const juce::Colour padBody { 0xff2a2d32u };
const juce::Colour padEmpty { 0xff1c1e21u };

/** Places a control drawn 4 px narrower than its share and 2 px in. */
void placeInShare (juce::Component& c, int x, int y, int share, int height)
{
    // Both sizes are clamped at zero so a share or height narrower than the inset never gives a
    // negative size.
    c.setBounds (x + 2, y, std::max (share - 4, 0), std::max (height, 0));
}

} // namespace

juce::String sliceBeatsText (double beats)
{
    // The precision follows the value as shown, not as computed: a beat that sums to 0.9999999
    // reads as the beat beside it does.
    const auto hundredths = std::round (beats * 100.0);
    // Rounding to hundredths first picks the precision on the displayed value: 0.994 gives 99 and
    // reads "0.99 b", while 0.9999999 gives 100 and reads "1.0 b".
    return juce::String (beats, hundredths < 100.0 ? 2 : 1) + " b";
}

//==============================================================================
int slicePageCount (int slices) noexcept
{
    // Ceiling division with negative counts taken as zero, so 0 slices give 1 page and 17 slices
    // give (17 + 15) / 16 = 2.
    return std::max (1, (std::max (slices, 0) + padsPerPage - 1) / padsPerPage);
}

juce::String slicePageText (int page, int slices)
{
    if (slices <= 0)
        return "--";
    // Numbers are 1-based and the end is capped at the slice count: page 1 of 20 slices gives 17
    // and min(32, 20) = 20, so "17-20".
    return juce::String (page * padsPerPage + 1) + "-" + juce::String (std::min (page * padsPerPage + padsPerPage, slices));
}

juce::String sliceStatusText (int slices, float baseNote)
{
    if (slices <= 0)
        return "No slices - load audio";

    // The base note parameter is a float; it is rounded before note names are built from it.
    const auto base = (int) std::lround (baseNote);
    const auto last = base + slices - 1;
    // The shown range stops at note 127; for example base 120 with 16 slices ends at 135, so the
    // text ends at 127.
    auto text = juce::String (slices) + " slices  |  " + midiNoteName (base) + " - " + midiNoteName (std::min (last, 127));
    // Slices mapped past 127 cannot be reached by note number, so the text flags them.
    if (last >= 128)
        text << "  (slices above note 127 are pad-only)";
    return text;
}

juce::Rectangle<float> slicePadBounds (int pad, float w, float h) noexcept
{
    // Each pad gets a quarter of the width and height, inset 3 px on every side (6 px smaller
    // overall).
    const auto cv = w / 4.0f;
    const auto ru = h / 4.0f;
    // Column is pad % 4 and row is 3 - pad / 4, so pad 0 sits at the bottom left; with w = 200,
    // pad 5 starts at x = 53 in the third row from the top.
    return { (float) (pad % 4) * cv + 3.0f, (float) (3 - pad / 4) * ru + 3.0f,
             std::max (cv - 6.0f, 0.0f), std::max (ru - 6.0f, 0.0f) };
}

int slicePadVelocity (float y, float top, float bottom) noexcept
{
    // A zero, inverted or NaN span fails this test and yields the bottom-edge velocity.
    if (! (bottom > top))
        return 40;
    // Linear from 40 at the bottom to 127 at the top: a click halfway up gives 40 + 43.5,
    // truncated to 83.
    const auto v = (int) (40.0f + 87.0f * (bottom - y) / (bottom - top));
    // Clicks outside the span are clamped to 20..127.
    return std::clamp (v, 20, 127);
}

//==============================================================================
SlicePads::SlicePads (AppController& c) : controller (c)
{
    // Registers for model changes; the destructor removes the listener again.
    controller.slicerModel.addChangeListener (this);
}

SlicePads::~SlicePads()
{
    controller.slicerModel.removeChangeListener (this);
    // Drops the owner's callback, so nothing further is called through it.
    onChange = nullptr;
}

int SlicePads::sliceCount() const noexcept
{
    return controller.slicerModel.sliceCount();
}

void SlicePads::setPage (int p)
{
    // pageCount() is at least 1, so the clamp range is never empty.
    page = std::clamp (p, 0, pageCount() - 1);
    repaint();
}

void SlicePads::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A model change can remove slices, leaving the current page past the last one; it is pulled
    // back before the owner is told.
    if (page >= pageCount())
        page = pageCount() - 1;
    if (onChange)
        onChange();
    repaint();
}

void SlicePads::tick()
{
    const auto& host = controller.engine.host();
    // Two 64-bit words, one from activeSlices(0) and one from activeSlices(1), cover slices
    // 0..127; slice s is bit s % 64 of word s / 64.
    const std::array<std::uint64_t, 2> mask { host.activeSlices (0), host.activeSlices (1) };
    // Repaints only when a bit changed, so an idle frame costs no redraw.
    if (mask != lastMask)
    {
        lastMask = mask;
        repaint();
    }
}

int SlicePads::padAt (juce::Point<int> position) const noexcept
{
    // Pad rectangles are recomputed from the current size; a click in the 6 px gaps between pads
    // returns -1.
    for (int i = 0; i < padsPerPage; ++i)
        if (slicePadBounds (i, (float) getWidth(), (float) getHeight()).contains (position.toFloat()))
            return i;
    return -1;
}

void SlicePads::mouseDown (const juce::MouseEvent& e)
{
    const auto pad = padAt (e.getPosition());
    if (pad < 0)
        return;
    const auto slice = page * padsPerPage + pad;
    // Pads on the last page beyond the slice count are inert.
    if (slice >= sliceCount())
        return;

    const auto r = slicePadBounds (pad, (float) getWidth(), (float) getHeight());
    // Velocity depends on how high inside the pad the click landed.
    const auto velocity = slicePadVelocity (e.position.y, r.getY(), r.getBottom());
    // The slice is kept so that mouseUp releases the same slice wherever the mouse is let go.
    heldSlice = slice;
    controller.engine.host().post (EngineCommand::slicerPad (slice, true, (std::uint8_t) velocity));
}

void SlicePads::mouseUp (const juce::MouseEvent&)
{
    // A release is posted only when a press was posted, and heldSlice is reset so a second mouseUp
    // sends nothing.
    if (heldSlice >= 0)
        controller.engine.host().post (EngineCommand::slicerPad (heldSlice, false, 0));
    heldSlice = -1;
}

void SlicePads::paint (juce::Graphics& g)
{
    const auto slices = sliceCount();
    const auto base = controller.parameters().getRounded (ParamId::SlicerBaseNote);
    const auto& model = controller.slicerModel;
    // Deck 0's tempo converts slice seconds into beats; 120 is used when that tempo is not
    // positive.
    const auto tempo = controller.deckTempo (0) > 0.0 ? controller.deckTempo (0) : 120.0;
    const auto numberFont = makeFont (TypefaceSlot::uiBold, 16.2f);
    const auto noteFont = makeFont (TypefaceSlot::mono, 11.0f);

    for (int i = 0; i < padsPerPage; ++i)
    {
        const auto r = slicePadBounds (i, (float) getWidth(), (float) getHeight());
        const auto s = page * padsPerPage + i;
        const auto exists = s < slices;
        // Slices from 128 on have no bit in the mask and never light up.
        const auto sounding = exists && s < 128 && ((lastMask[(size_t) (s / 64)] >> (s % 64)) & 1u) != 0;

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        // A half-transparent black copy offset 1.5 px down draws the pad's shadow.
        g.fillRoundedRectangle (r.translated (0.0f, 1.5f), 4.0f);

        auto body = exists ? padBody : padEmpty;
        // A sounding pad's body is blended 55% toward the accent colour.
        if (sounding)
            body = body.interpolatedWith (Palette::accent, 0.55f);
        g.setColour (body);
        g.fillRoundedRectangle (r, 4.0f);

        g.setColour (sounding ? Palette::accent : juce::Colour (0xff000000u));
        // The outline is inset by half a pixel so a 1 px stroke stays inside the pad rectangle.
        g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (r.getWidth() - 1.0f, 0.0f),
                                std::max (r.getHeight() - 1.0f, 0.0f), 4.0f, 1.0f);

        if (! exists)
            continue;

        const juce::Rectangle<float> numberArea { r.getX() + 6.0f, r.getY() + 3.0f, std::max (r.getWidth() - 12.0f, 0.0f),
                                                  std::max (r.getHeight() - 6.0f, 0.0f) };
        const juce::Rectangle<float> infoArea { r.getX() + 6.0f, r.getY() + 4.0f, std::max (r.getWidth() - 12.0f, 0.0f),
                                                std::max (r.getHeight() - 8.0f, 0.0f) };
        g.setColour (sounding ? Palette::text : Palette::textSoft);
        g.setFont (numberFont);
        g.drawText (juce::String (s + 1), numberArea, juce::Justification::topLeft, false);
        g.setFont (noteFont);
        const auto note = base + s;
        // Slices whose note would pass 127 show "--", matching the status line's pad-only note.
        g.drawText (note > 127 ? juce::String ("--") : midiNoteName (note), infoArea, juce::Justification::topRight, false);

        // A slice ends where the next one starts; the last slice ends at the model's duration.
        const auto end = s + 1 < slices ? model.sliceStart (s + 1) : model.duration;
        g.setColour (Palette::textDim);
        // Seconds times tempo / 60 gives beats: a 0.5 s slice at 120 gives 1 beat, "1.0 b".
        g.drawText (sliceBeatsText ((end - model.sliceStart (s)) * tempo / 60.0), infoArea, juce::Justification::bottomLeft, false);
    }
}

//==============================================================================
SlicerPanel::SlicerPanel (AppController& c, MidiLearnHost* learn)
    : controller (c), pads (c)
{
    auto& store = controller.parameters();

    // Index i of these tables is the value written to SlicerResolution when button i is clicked.
    static const char* const resolutionTexts[] { "1/16", "1/8", "1/4", "1/2", "1", "2", "4" };
    static const char* const resolutionTips[] { "1/16 Beat", "1/8 Beat", "1/4 Beat", "1/2 Beat", "1 Beat", "2 Beats", "4 Beats" };
    static const char* const modeTips[] {
        "Grid: slices exactly on the beat grid",
        "Transient: slices at detected attacks (Sensitivity sets how many)",
        "Manual: keep and edit your own markers (double-click the waveform to add/remove)",
        "Hybrid: beat-grid slices snapped to nearby attacks, then freely editable",
    };

    for (int i = 0; i < 7; ++i)
    {
        auto* b = resolutionButtons.add (new juce::TextButton (resolutionTexts[i]));
        // Each button carries its light colour in the "led" property, accent for resolution and
        // accentB for mode.
        b->getProperties().set ("led", (juce::int64) Palette::accent.getARGB());
        b->setTooltip (juce::String ("Slice every ") + resolutionTips[i]);
        // A click only writes the parameter; tick lights the matching button when it sees the new
        // value.
        b->onClick = [this, i] { controller.parameters().set (ParamId::SlicerResolution, (float) i); };
    }

    const auto modeLabels = paramChoiceLabels (ParamId::SlicerMode);
    for (int i = 0; i < 4; ++i)
    {
        auto* b = modeButtons.add (new juce::TextButton (modeLabels[i].toUpperCase()));
        b->getProperties().set ("led", (juce::int64) Palette::accentB.getARGB());
        b->setTooltip (modeTips[i]);
        // The button index is written as the SlicerMode value, in the order of the parameter's
        // choice labels.
        b->onClick = [this, i] { controller.parameters().set (ParamId::SlicerMode, (float) i); };
    }

    sensitivityKnob = std::make_unique<ParamKnob> (store, ParamId::SlicerSensitivity, learn, "Sensitivity");
    baseNoteKnob = std::make_unique<ParamKnob> (store, ParamId::SlicerBaseNote, learn, "Base Note");

    resliceButton.setTooltip ("Rebuild the slices from the current resolution and mode (undoable)");
    clearButton.setTooltip ("Remove all slice markers (undoable)");
    presetsButton.setTooltip ("Slicer presets (Slicer Starter) and your own presets");
    resliceButton.onClick = [this] { controller.syncSlices (true, true); };
    clearButton.onClick = [this] { controller.slicerModel.setLayout (SliceLayout {}, true); };
    presetsButton.onClick = [this] { showPresetMenu (presetsButton, controller); };

    // The model listener on the pads calls this after its page clamp, so the page label reflects
    // the clamped page.
    pads.onChange = [this] { refreshStatus(); };
    // setPage clamps, so stepping below page 0 or past the last page stays put; refreshStatus then
    // updates the label and button states.
    previousButton.onClick = [this] { pads.setPage (pads.getPage() - 1); refreshStatus(); };
    nextButton.onClick = [this] { pads.setPage (pads.getPage() + 1); refreshStatus(); };
    pageLabel.setJustificationType (juce::Justification::centred);
    pageLabel.setFont (makeFont (TypefaceSlot::mono, 12.0f));

    playModeButton = std::make_unique<ParamChoiceButton> (store, ParamId::SlicerPlayMode, learn, juce::String());
    voicesButton = std::make_unique<ParamChoiceButton> (store, ParamId::SlicerPoly, learn, juce::String());
    loopToggle = std::make_unique<ParamToggle> (store, ParamId::SlicerLoop, learn, "LOOP", Palette::accent);
    reverseToggle = std::make_unique<ParamToggle> (store, ParamId::SlicerReverse, learn, "REV", amber);
    retriggerToggle = std::make_unique<ParamToggle> (store, ParamId::SlicerRetrigger, learn, "RETRIG", signalGreen);

    // The order here is the left-to-right order of the knobs, one per slot in resized.
    const std::pair<ParamId, const char*> knobs[] {
        { ParamId::SlicerAttack, "Attack" }, { ParamId::SlicerRelease, "Release" }, { ParamId::SlicerPitch, "Pitch" },
        { ParamId::SlicerBendRange, "Bend" }, { ParamId::SlicerVelSens, "Velocity" }, { ParamId::SlicerGain, "Gain" },
    };
    for (const auto& [id, label] : knobs)
        playbackKnobs.add (new ParamKnob (store, id, learn, label));

    for (juce::Component* child : { (juce::Component*) &resliceButton, (juce::Component*) &clearButton,
                                    (juce::Component*) &presetsButton, (juce::Component*) &pads,
                                    (juce::Component*) &previousButton, (juce::Component*) &nextButton,
                                    (juce::Component*) &pageLabel })
        addAndMakeVisible (child);
    for (auto* b : resolutionButtons)
        addAndMakeVisible (b);
    for (auto* b : modeButtons)
        addAndMakeVisible (b);
    for (juce::Component* child : { (juce::Component*) sensitivityKnob.get(), (juce::Component*) baseNoteKnob.get(),
                                    (juce::Component*) playModeButton.get(), (juce::Component*) voicesButton.get(),
                                    (juce::Component*) loopToggle.get(), (juce::Component*) reverseToggle.get(),
                                    (juce::Component*) retriggerToggle.get() })
        addAndMakeVisible (child);
    for (auto* k : playbackKnobs)
        addAndMakeVisible (k);

    // The panel listens to the model itself as well, to refresh its status and repaint.
    controller.slicerModel.addChangeListener (this);
    // Fills the page label, button states and status text before the first model change.
    refreshStatus();
}

SlicerPanel::~SlicerPanel()
{
    controller.slicerModel.removeChangeListener (this);
    pads.onChange = nullptr;
}

void SlicerPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshStatus();
    repaint();
}

void SlicerPanel::refreshStatus()
{
    const auto slices = pads.sliceCount();
    const auto page = pads.getPage();
    pageLabel.setText (slicePageText (page, slices), juce::dontSendNotification);
    previousButton.setEnabled (page > 0);
    nextButton.setEnabled (page + 1 < pads.pageCount());
    // With no audio duration the status reads as if there were no slices, whatever the slice
    // count.
    statusText = controller.slicerModel.duration > 0.0
                     ? sliceStatusText (slices, controller.parameters().get (ParamId::SlicerBaseNote))
                     : sliceStatusText (0, 0.0f);
}

void SlicerPanel::tick()
{
    pads.tick();

    const auto r = controller.parameters().getRounded (ParamId::SlicerResolution);
    const auto m = controller.parameters().getRounded (ParamId::SlicerMode);
    // shownResolution and shownMode start at -1, so the first tick always sets the button states.
    if (r == shownResolution && m == shownMode)
        return;

    shownResolution = r;
    shownMode = m;
    for (int i = 0; i < resolutionButtons.size(); ++i)
        resolutionButtons[i]->setToggleState (i == r, juce::dontSendNotification);
    for (int i = 0; i < modeButtons.size(); ++i)
        modeButtons[i]->setToggleState (i == m, juce::dontSendNotification);
    refreshStatus();
    repaint();
}

void SlicerPanel::resized()
{
    // a is the width inside 12 px side margins and c the height inside 8 px top and bottom.
    const auto a = std::max (getWidth() - 24, 0);
    const auto c = std::max (getHeight() - 16, 0);

    auto rest = a;
    // Slicing takes a third up to 440 px, gaps up to 16 px, pads up to 2c and 330 px, and playback
    // what remains: at 1200 × 200 that is 392, 330 and 422 px.
    const auto d = std::min (a / 3, 440);
    rest -= d;
    const auto gap1 = std::min (rest, 16);
    rest -= gap1;
    const auto padsWidth = std::min ({ 2 * c, 330, rest });
    rest -= padsWidth;
    const auto gap2 = std::min (rest, 16);
    rest -= gap2;

    sections[0] = { 12, 8, d, c };
    sections[1] = { sections[0].getRight() + gap1, 8, padsWidth, c };
    sections[2] = { sections[1].getRight() + gap2, 8, rest, c };

    // PRESETS is right-aligned in the slicing section's heading row, up to 78 px wide.
    presetsButton.setBounds (12 + d - std::min (d, 78), 7, std::min (d, 78), 17);

    // Slicing: knobs in the right column, three rows of buttons to their left.
    {
        const auto x = sections[0].getX();
        const auto k = std::min (d, 80);
        // The knob column splits the height below the 26 px heading band between two knobs; the
        // second takes any odd pixel.
        const auto m = std::max (c - 36, 0);
        sensitivityKnob->setBounds (12 + d - k, 26, k, m / 2);
        baseNoteKnob->setBounds (12 + d - k, 26 + m / 2, k, m - m / 2);

        const auto bw = d - k - std::min (d - k, 8);
        auto left = m;
        auto y = 26;
        // Each row and gap is taken from what is left, so 30 + 8 + 30 + 10 + 28 px never run past
        // the knob column's height.
        const auto t = std::min (left, 30);
        left -= t;
        // Integer shares leave any leftover pixels unused at the right of the row.
        const auto resolutionShare = bw / resolutionButtons.size();
        for (int i = 0; i < resolutionButtons.size(); ++i)
            placeInShare (*resolutionButtons[i], x + i * resolutionShare, y, resolutionShare, t);
        y += t;

        auto gap = std::min (left, 8);
        left -= gap;
        y += gap;
        const auto t2 = std::min (left, 30);
        left -= t2;
        const auto modeShare = bw / modeButtons.size();
        for (int i = 0; i < modeButtons.size(); ++i)
            placeInShare (*modeButtons[i], x + i * modeShare, y, modeShare, t2);
        y += t2;

        gap = std::min (left, 10);
        left -= gap;
        y += gap;
        const auto t3 = std::min (left, 28);
        resliceButton.setBounds (x + 2, y, std::max (bw / 2 - 4, 0), t3);
        clearButton.setBounds (x + 2 + bw / 2, y, std::max (bw - bw / 2 - 4, 0), t3);
    }

    // Pads above the page row.
    {
        const auto s = sections[1];
        // The page row is up to 24 px high at the section's bottom; the pads fill from y = 24 down
        // to 4 px above it.
        const auto row = std::min (std::max (c - 16, 0), 24);
        const auto rowY = s.getBottom() - row;
        const auto padsHeight = std::max (rowY - 24, 0);
        pads.setBounds (s.getX(), 24, s.getWidth(), padsHeight - std::min (padsHeight, 4));

        const auto previousWidth = std::min (s.getWidth(), 34);
        // The next button gets only what the previous button left, up to 34 px, so the two never
        // overlap; the label takes the middle.
        const auto nextWidth = std::clamp (s.getWidth() - 34, 0, 34);
        previousButton.setBounds (s.getX(), rowY, previousWidth, row);
        nextButton.setBounds (s.getRight() - nextWidth, rowY, nextWidth, row);
        pageLabel.setBounds (s.getX() + previousWidth, rowY, s.getWidth() - previousWidth - nextWidth, row);
    }

    // Slice playback: a row of choices and toggles, then the knobs.
    {
        const auto s = sections[2];
        const auto q = std::min (std::max (c - 18, 0), 28);
        // Five equal shares up to 110 px for the choice and toggle row.
        const auto share = std::min (s.getWidth() / 5, 110);
        juce::Component* row[] { playModeButton.get(), voicesButton.get(), loopToggle.get(), reverseToggle.get(), retriggerToggle.get() };
        for (int i = 0; i < 5; ++i)
            placeInShare (*row[i], s.getX() + i * share, 26, share, q);

        auto left = std::max (s.getBottom() - (26 + q), 0);
        const auto gap = std::min (left, 8);
        left -= gap;
        // Six knobs of up to 76 px each; their height, up to 84 px, is centred in the space below
        // the row and its gap.
        const auto knobWidth = std::min (s.getWidth() / 6, 76);
        const auto knobHeight = std::min (left, 84);
        const auto y = 26 + q + gap + (left - knobHeight) / 2;
        for (int i = 0; i < playbackKnobs.size(); ++i)
            playbackKnobs[i]->setBounds (s.getX() + i * knobWidth, y, knobWidth, knobHeight);
    }
}

void SlicerPanel::paint (juce::Graphics& g)
{
    drawPanel (g, getLocalBounds().toFloat(), Palette::panel, 2.0f);

    const auto heading = [&g] (juce::Rectangle<int> s, int trim, const char* badge, const char* title)
    {
        drawHeading (g, { s.getX(), s.getY(), std::max (s.getWidth() - trim, 0), 16 }, badge, title, Palette::accent);
    };
    // The slicing heading is trimmed by 84 px to leave room for the PRESETS button.
    heading (sections[0], 84, "01", "Slicing");
    heading (sections[1], 0, "02", "Pads");
    heading (sections[2], 0, "03", "Slice playback");

    const auto& slicing = sections[0];
    g.setColour (Palette::textSoft);
    g.setFont (makeFont (TypefaceSlot::mono, 11.5f));
    // The status text fills the bottom 16 px of the slicing section.
    g.drawText (statusText, slicing.withTop (slicing.getBottom() - 16), juce::Justification::centredLeft, true);

    const auto h = getHeight();
    // Dividers are drawn only when the panel is taller than 20 px, 8 px left of the pads and
    // playback sections, from y = 10 to 10 px above the bottom.
    if (h - 10 > 10)
    {
        g.setColour (Palette::outline);
        for (const auto& s : { sections[1], sections[2] })
            g.fillRect (s.getX() - 8, 10, 1, h - 20);
    }
}
} // namespace qv
