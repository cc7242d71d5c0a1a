// The SCRATCH panel and its dimensions editor: seed texts and the section layout by table, the
// children's bounds at the main window's sizes, and the panel on a real controller (family
// buttons, seed field with undo, sample cells, the Stroke knob's AUTO, lock, the lane while the
// pattern plays, the cached background).

#include "app/ControllerFixture.h"
#include "patterns/StrokeFamilies.h"
#include "art/Paint.h"
#include "support/MessagePump.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/panels/ScratchPanel.h"

#include <cmath>
#include <vector>

namespace qv
{
namespace
{
using Rect = juce::Rectangle<int>;

// seedText always gives eight uppercase hex digits with leading zeros, so 0xA shows as "0000000A".
// parseSeedText, going by these cases, trims spaces, skips a leading "0x", ignores non-hex
// characters such as the "-" in "DEAD-beef", keeps only the low 32 bits of a longer number and
// gives 0 when no hex digit is left.
TEST (ScratchRules, SeedTexts)
{
    // The default seed of the fixture's controller, 0x5EED1234, is one of these cases; the
    // seed-field test below expects the same text.
    EXPECT_EQ (seedText (0xAu), "0000000A");
    EXPECT_EQ (seedText (0x5EED1234u), "5EED1234");
    EXPECT_EQ (seedText (0xFFFFFFFFu), "FFFFFFFF");

    const struct { const char* typed; std::uint32_t seed; } cases[] {
        { "0x1f", 0x1Fu },            // the x is skipped after the leading 0
        { "1F", 0x1Fu },
        { "  00ab  ", 0xABu },
        { "123456789", 0x23456789u }, // the low 32 bits
        { "DEAD-beef", 0xDEADBEEFu },
        { "xyz", 0u },
        { "", 0u },
        { "0000", 0u },
    };
    for (const auto& k : cases)
        EXPECT_EQ (parseSeedText (k.typed), k.seed) << k.typed;
}

// scratchSections returns five rectangles. At 1428 x 223 they start at (12, 8), are h - 16 = 207
// tall and are 16 apart: 12 + 330 = 342, plus 16 gives 358; the last one ends at 1171 + 245 =
// 1416, which leaves 12 on the right.
TEST (ScratchRules, SectionsAtTheWindowSizes)
{
    // Each case is the panel's own size for the window size named in its comment, for example 1428
    // x 223 inside 1440 x 900.
    const struct { int w, h; std::array<Rect, 5> sections; } cases[] {
        // 1440 x 900, the default window.
        { 1428, 223, { Rect (12, 8, 330, 207), Rect (358, 8, 264, 207), Rect (638, 8, 311, 207), Rect (965, 8, 190, 207), Rect (1171, 8, 245, 207) } },
        // 1180 x 760, the smallest window.
        { 1168, 204, { Rect (12, 8, 286, 188), Rect (314, 8, 210, 188), Rect (540, 8, 246, 188), Rect (802, 8, 190, 188), Rect (1008, 8, 148, 188) } },
        // 1600 x 980, a large screen's first size.
        { 1588, 243, { Rect (12, 8, 330, 227), Rect (358, 8, 270, 227), Rect (644, 8, 348, 227), Rect (1008, 8, 190, 227), Rect (1214, 8, 362, 227) } },
        // Too small for anything.
        { 10, 10, { Rect (12, 8, 0, 0), Rect (12, 8, 0, 0), Rect (12, 8, 0, 0), Rect (12, 8, 0, 0), Rect (12, 8, 0, 0) } },
        // Only the pattern and its gap fit.
        { 60, 40, { Rect (12, 8, 9, 24), Rect (37, 8, 2, 24), Rect (48, 8, 0, 24), Rect (48, 8, 0, 24), Rect (48, 8, 0, 24) } },
    };
    for (const auto& k : cases)
        EXPECT_EQ (scratchSections (k.w, k.h), k.sections) << k.w << " x " << k.h;
}

// Builds a quiet controller and a ScratchPanel on it at the default size. The helpers give deck A
// an analysed source, run the engine for whole blocks and paint the panel into an image at a
// chosen scale.
class ScratchPanelTest : public test::ControllerFixture
{
protected:
    ScratchPanelTest()
    {
        c = quietController();
        panel = std::make_unique<ScratchPanel> (*c, nullptr);
        panel->setLookAndFeel (&look);
        // Setting the size runs the layout, so every test starts from the 1428 x 223 bounds listed
        // in the layout test.
        panel->setSize (1428, 223);
    }

    ~ScratchPanelTest() override
    {
        // The look-and-feel pointer is cleared, and the panel is destroyed, before the members are
        // torn down, so the panel never refers to a destroyed look.
        panel->setLookAndFeel (nullptr);
        panel.reset();
    }

    /** Deck A gets a source whose analysis found `sounds` sounds; the tempo is the user's. */
    void giveSource (int sounds, double bpm = 92.0)
    {
        c->bpm = bpm;
        // The file lies in the fixture's home folder; only the sound count varies between the
        // tests.
        test::giveAnalysedSource (*c, home.folder().getChildFile ("a.wav").getFullPathName(), 8.0, true, sounds);
    }

    // Each block renders 512 stereo frames into scratch buffers whose contents are thrown away;
    // only the engine's state and the deck status matter to the tests.
    void process (int blocks = 1)
    {
        std::vector<float> left (512), right (512);
        float* outs[] { left.data(), right.data() };
        for (int i = 0; i < blocks; ++i)
        {
            c->engine.pump();
            c->engine.host().process (outs, 2, 512);
        }
    }

    juce::Image paintPanel (float scale = 1.0f)
    {
        // The image is the panel's size times the scale, rounded, so at scale 2 a 1428 x 223 panel
        // gives 2856 x 446, which is the size the cache test expects of the background.
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) panel->getWidth() * scale),
                           juce::roundToInt ((float) panel->getHeight() * scale), true);
        juce::Graphics g (image);
        // The transform makes the panel draw at the scale without any change to its own bounds.
        g.addTransform (juce::AffineTransform::scale (scale));
        panel->paintEntireComponent (g, false);
        return image;
    }

    // This is the raw parameter value, not a button index: clicking button 4 gives 5.0, while 12.0
    // lights button 13.
    float family() const  { return c->parameters().get (ParamId::GenFamily); }

    // look is declared before panel, so it is built first and outlives the panel even without the
    // destructor's reset.
    QvLookAndFeel look;
    std::unique_ptr<AppController> c;
    std::unique_ptr<ScratchPanel> panel;
};

TEST_F (ScratchPanelTest, ChildrenAreLaidOutInTheirSections)
{
    auto& p = *panel;
    // Both counts are checked first because the indices used below, up to familyButtons[13] and
    // knobs[10], would otherwise be out of range.
    ASSERT_EQ (p.familyButtons.size(), 14);
    ASSERT_EQ (p.knobs.size(), 11);

    // These are the bounds at the default size, and each one falls inside its section: the lane
    // starts at 1171, where the fifth section starts, and knobs[10] ends at 893, before the third
    // section's right edge at 949.
    const std::vector<std::pair<juce::Component*, Rect>> expected {
        { &p.presetsButton, Rect (264, 8, 78, 19) },
        { p.targetButton.get(), Rect (260, 189, 82, 26) },
        { p.lengthSelector.get(), Rect (12, 173, 242, 42) },
        { p.familyButtons[0], Rect (14, 36, 62, 30) },
        { p.familyButtons[4], Rect (278, 36, 62, 30) },
        { p.familyButtons[13], Rect (212, 104, 62, 30) },
        { p.speedSelector.get(), Rect (358, 34, 264, 42) },
        { p.strokeStepper.get(), Rect (358, 82, 126, 42) },
        { p.reverseToggle.get(), Rect (490, 98, 52, 26) },
        { p.sampleSelector.get(), Rect (358, 130, 264, 42) },
        { p.autoStrokeToggle.get(), Rect (358, 178, 264, 28) },
        { p.knobs[0], Rect (638, 30, 51, 90) },
        { p.knobs[5], Rect (893, 30, 51, 90) },
        { p.knobs[10], Rect (842, 122, 51, 90) },
        { &p.randomizeButton, Rect (965, 34, 190, 44) },
        { p.amountKnob.get(), Rect (965, 84, 84, 84) },
        { &p.seedField, Rect (1055, 84, 100, 26) },
        { &p.lockButton, Rect (1055, 114, 100, 26) },
        { &p.dimensionsButton, Rect (965, 172, 190, 26) },
        { &p.playButton, Rect (1322, 98, 92, 52) },
        { &p.lane, Rect (1171, 34, 141, 181) },
    };
    for (const auto& [child, bounds] : expected)
        EXPECT_EQ (child->getBounds(), bounds) << child->getName() << " / " << child->getTitle();

    // The Stroke knob is the fourth knob, so the AUTO test can read it through either name.
    EXPECT_EQ (p.strokeKnob, p.knobs[3]);
    // The two labels fix the order of the family buttons that the later tests rely on.
    EXPECT_EQ (p.familyButtons[4]->getButtonText(), "CHIRP");
    EXPECT_EQ (p.familyButtons[5]->getButtonText(), "WORD CUT");

    // Every size down to nothing: no child gets a negative size, and none leaves its section.
    for (const auto& [w, h] : { std::pair { 1168, 204 }, std::pair { 1588, 243 }, std::pair { 8180, 264 }, std::pair { 300, 60 },
                                std::pair { 40, 30 }, std::pair { 10, 10 }, std::pair { 0, 0 } })
    {
        // Each setSize lays the children out again, down to a 0 x 0 panel.
        p.setSize (w, h);
        for (auto* child : p.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << w << " x " << h;
            EXPECT_GE (child->getHeight(), 0) << w << " x " << h;
            // The presets button is left out of the containment check, and empty children are
            // skipped because a collapsed child may sit at the section origin.
            if (child != &p.presetsButton && ! child->getBounds().isEmpty())
            {
                // The area is at least 12 x 8 because the sections start at (12, 8) even when the
                // panel is smaller than that.
                EXPECT_TRUE (juce::Rectangle<int> (0, 0, std::max (w, 12), std::max (h, 8)).contains (child->getBounds()))
                    << w << " x " << h << ": " << child->getBounds().toString();
            }
        }
    }
}

TEST_F (ScratchPanelTest, EveryFamilyNameIsShownWholeAtTheSmallestWindow)
{
    // The longest names (TRANSFORMER, WORD CUT) in the narrowest buttons: the label's font gives
    // way before the text is cut.
    auto& p = *panel;
    p.setSize (1168, 204);
    for (auto* b : p.familyButtons)
    {
        const auto font = b->getLookAndFeel().getTextButtonFont (*b, b->getHeight());
        // The text must fit in 8 px less than the button's width, with the font that the look
        // picks for the button's height.
        EXPECT_TRUE (labelFitsWhole (font, b->getButtonText(), static_cast<float> (b->getWidth() - 8)))
            << b->getButtonText() << " in " << b->getBounds().toString();
    }
}

TEST_F (ScratchPanelTest, FamilyButtonsSetAndFollowTheFamily)
{
    // The toggles only follow the family on tick, so one tick is needed before the default can be
    // seen.
    panel->tick();
    EXPECT_TRUE (panel->familyButtons[0]->getToggleState()) << "Baby is the default";

    panel->familyButtons[4]->triggerClick();  // CHIRP
    // triggerClick posts its click asynchronously, so the message loop has to run before the
    // parameter changes.
    test::pumpFor (20);
    EXPECT_EQ (family(), 5.0f);
    // The timer callback generates the pattern again, and the tick that follows lights the new
    // family's button.
    c->timerCallback();  // the pattern is generated anew
    panel->tick();
    EXPECT_TRUE (panel->familyButtons[4]->getToggleState());
    EXPECT_FALSE (panel->familyButtons[0]->getToggleState());

    // Changed elsewhere (MIDI, a preset): lit once the pattern is generated, at the next tick.
    c->parameters().set (ParamId::GenFamily, 12.0f);
    c->timerCallback();
    // Before the tick the old button stays lit: regenerating the pattern alone does not update the
    // toggles.
    EXPECT_TRUE (panel->familyButtons[4]->getToggleState());
    panel->tick();
    // Exactly one button is lit, the one for family 12.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (panel->familyButtons[i]->getToggleState(), i == 13) << i;
}

TEST_F (ScratchPanelTest, TheLitFamilyIsTheOnePlayingAfterRandomize)
{
    // RANDOMIZE may play another family than the one chosen: the lane names it, and it is lit.
    c->parameters().set (ParamId::GenFamily, (float) StrokeFamilyId::Chirp);
    // A random amount of 1.0 lets RANDOMIZE change the family that plays.
    c->parameters().set (ParamId::GenRandomAmount, 1.0f);
    giveSource (0);
    c->timerCallback();
    panel->tick();

    // Joining the lit labels makes two lit buttons show up as a mismatch with the single playing
    // name.
    const auto litFamilies = [&]
    {
        juce::StringArray lit;
        for (auto* b : panel->familyButtons)
            if (b->getToggleState())
                lit.add (b->getButtonText());
        return lit.joinIntoString (", ");
    };
    // The family is the header text before " |", so "CHIRP | 6 strokes | 4 beats @ 92.0" gives
    // "CHIRP".
    const auto playing = [&] { return patternLaneHeader (*c->engine.deckPatterns[0]).upToFirstOccurrenceOf (" |", false, false); };

    int otherFamilies = 0;
    // The loop tries up to 40 times and stops once three runs have played a family other than
    // CHIRP.
    for (int i = 0; i < 40 && otherFamilies < 3; ++i)
    {
        c->randomize();
        panel->tick();
        ASSERT_NE (c->engine.deckPatterns[0], nullptr);
        EXPECT_EQ (litFamilies(), playing()) << "after RANDOMIZE " << i;
        if (c->pattern.family != (int) StrokeFamilyId::Chirp)
            ++otherFamilies;
    }
    EXPECT_EQ (family(), (float) StrokeFamilyId::Chirp) << "the chosen family stays";
    EXPECT_GE (otherFamilies, 3) << "RANDOMIZE did not pick another family: the case is not shown";
}

TEST_F (ScratchPanelTest, TypedSeedsAreReadAsHexAndCanBeUndone)
{
    auto& field = panel->seedField;
    EXPECT_EQ (field.getText(), "5EED1234");
    // The field opens for editing only on a double click.
    EXPECT_FALSE (field.isEditableOnSingleClick());
    EXPECT_TRUE (field.isEditableOnDoubleClick());
    EXPECT_FALSE (field.doesLossOfFocusDiscardChanges()) << "leaving the field applies the text";

    // With the history cleared, the two undos below step back through exactly the edits made here.
    c->undoManager.clearUndoHistory();
    // A synchronous notification applies the text before the next check runs.
    field.setText ("0x1f", juce::sendNotificationSync);
    EXPECT_EQ (c->seed, 0x1Fu);
    EXPECT_EQ (field.getText(), "0000001F");
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Set seed");

    // Unreadable text adds no undo step: the two undos below go from 0x23456789 to 0x1F and then
    // to the default seed.
    field.setText ("xyz", juce::sendNotificationSync);
    EXPECT_EQ (c->seed, 0x1Fu);
    EXPECT_EQ (field.getText(), "0000001F") << "a text without a seed shows the seed again";

    field.setText ("123456789", juce::sendNotificationSync);
    EXPECT_EQ (c->seed, 0x23456789u);
    EXPECT_EQ (field.getText(), "23456789");

    ASSERT_TRUE (c->undoManager.undo());
    EXPECT_EQ (c->seed, 0x1Fu);
    EXPECT_EQ (field.getText(), "0000001F") << "the undo told the panel";
    ASSERT_TRUE (c->undoManager.undo());
    EXPECT_EQ (field.getText(), "5EED1234");

    // The field also follows seeds that the controller sets itself, not only the ones typed into
    // it.
    c->setSeed (0xA, false);
    EXPECT_EQ (field.getText(), "0000000A");
}

TEST_F (ScratchPanelTest, LockFollowsAndSetsTheController)
{
    EXPECT_FALSE (panel->lockButton.getToggleState());
    // The click is asynchronous, so the message loop runs before the controller is checked.
    panel->lockButton.triggerClick();
    test::pumpFor (20);
    EXPECT_TRUE (c->seedLocked);
    EXPECT_TRUE (panel->lockButton.getToggleState());

    c->seedLocked = false;
    // A direct change to the controller reaches the button only through notifyChanged.
    c->notifyChanged();
    EXPECT_FALSE (panel->lockButton.getToggleState());

    // RANDOMIZE with the lock on keeps the seed; without it the seed changes.
    giveSource (0);
    c->seedLocked = true;
    // onPress is called directly, so it runs synchronously and the seed can be checked at once.
    panel->randomizeButton.onPress();
    EXPECT_EQ (c->seed, 0x5EED1234u);
    c->seedLocked = false;
    panel->randomizeButton.onPress();
    EXPECT_NE (c->seed, 0x5EED1234u);
    // After RANDOMIZE the field shows the new seed in the same eight-digit form.
    EXPECT_EQ (panel->seedField.getText(), seedText (c->seed));
}

TEST_F (ScratchPanelTest, SampleCellsFollowTheDetectedSounds)
{
    // The cell limit is one more than the number of detected sounds: 0 gives 1, 3 gives 4 and 8
    // gives 9. The extra cell is MAN.
    EXPECT_EQ (panel->sampleSelector->cellLimit, 1) << "only MAN without analysis";

    giveSource (3);
    EXPECT_EQ (panel->sampleSelector->cellLimit, 4);

    giveSource (8);
    EXPECT_EQ (panel->sampleSelector->cellLimit, 9);

    // Deck B mirrors deck A: its target shows deck A's sounds; with its own empty source, none.
    c->parameters().set (ParamId::GenTargetDeck, 1.0f);
    panel->tick();
    EXPECT_EQ (panel->sampleSelector->cellLimit, 9);
    // With this mode deck B uses its own source, which is empty, so only the MAN cell remains.
    c->deckBMode = 1;
    panel->tick();
    EXPECT_EQ (panel->sampleSelector->cellLimit, 1);
}

TEST_F (ScratchPanelTest, StrokeKnobShowsAutoWhileASoundIsSizedAutomatically)
{
    // AUTO shows only when auto stroke is on and a cell other than 0, MAN, is chosen; every other
    // combination leaves the text empty.
    const struct { float autoStroke, sample; const char* text; } cases[] {
        { 1.0f, 2.0f, "AUTO" }, { 1.0f, 0.0f, "" }, { 0.0f, 2.0f, "" }, { 1.0f, 8.0f, "AUTO" }, { 0.0f, 0.0f, "" },
    };
    for (const auto& k : cases)
    {
        c->parameters().set (ParamId::GenAutoStroke, k.autoStroke);
        c->parameters().set (ParamId::GenSample, k.sample);
        panel->tick();
        EXPECT_EQ (panel->strokeKnob->valueText, k.text) << k.autoStroke << " " << k.sample;
    }
}

TEST_F (ScratchPanelTest, LaneShowsThePatternAndPlaysWithPlay)
{
    // Six chirps at quarter speed over one bar at 92 BPM.
    c->parameters().set (ParamId::GenFamily, (float) StrokeFamilyId::Chirp);
    c->parameters().set (ParamId::GenLength, 2.0f);
    c->parameters().set (ParamId::GenSpeed, 0.0f);
    c->parameters().set (ParamId::GenStrokeCount, 6.0f);
    giveSource (2, 92.0);
    c->regeneratePattern (true);
    const auto* pattern = c->engine.deckPatterns[0].get();
    ASSERT_NE (pattern, nullptr);
    EXPECT_EQ (patternLaneHeader (*pattern), "CHIRP | 6 strokes | 4 beats @ 92.0");

    const auto lane = panel->lane.getBounds();
    // Counts strongly green pixels (green above 150, red below green, blue under 100) in a box 15
    // rows high near the header's right end, where the PLAYING mark is drawn.
    const auto greenInHeader = [&] (const juce::Image& image)
    {
        int n = 0;
        for (int y = lane.getY() + 2; y < lane.getY() + 17; ++y)
            for (int x = lane.getRight() - 60; x < lane.getRight() - 8; ++x)
                if (const auto p = image.getPixelAt (x, y); p.getGreen() > 150 && p.getRed() < p.getGreen() && p.getBlue() < 100)
                    ++n;
        return n;
    };

    process();
    panel->tick();
    EXPECT_FALSE (panel->playButton.getToggleState());
    EXPECT_EQ (greenInHeader (paintPanel()), 0) << "no PLAYING before playing";

    panel->playButton.onPress();
    // Ten blocks of 512 frames give the pattern time to start and move the playhead.
    process (10);
    panel->tick();
    ASSERT_TRUE (c->isPatternPlaying());
    EXPECT_TRUE (panel->playButton.getToggleState());

    const auto image = paintPanel();
    const auto time = c->deckStatus (0).patternTime.load();
    // The playhead spans the lane's width less 6 px on each side. For example, a 141-px lane gives
    // 129 px, and halfway through the pattern x is the lane's x plus floor(64.5 + 6), that is plus
    // 70.
    const auto x = lane.getX() + (int) std::floor (time / pattern->lengthSeconds * (lane.getWidth() - 12) + 6.0);
    EXPECT_EQ (image.getPixelAt (x, lane.getY() + 60).getARGB(), 0xfff1ece1u) << "the playhead at x " << x;
    EXPECT_GT (greenInHeader (image), 0) << "PLAYING at the header's right";

    // A lane 10 px wide still draws: the well at its centre, nothing undefined.
    panel->lane.setBounds (panel->lane.getX(), panel->lane.getY(), 10, panel->lane.getHeight());
    const auto& narrow = panel->lane.renderedImage();
    EXPECT_EQ (narrow.getWidth(), 10);
    juce::Image small (juce::Image::ARGB, 10, panel->lane.getHeight(), true);
    juce::Graphics g (small);
    panel->lane.paintEntireComponent (g, false);
    // The pixel is read at the lane's centre column, 4 px above its bottom.
    EXPECT_EQ (small.getPixelAt (5, panel->lane.getHeight() - 4).getARGB(), 0xff050505u);

    // A second press stops the pattern, and two blocks let the engine take up the stop.
    panel->playButton.onPress();
    process (2);
    panel->tick();
    EXPECT_FALSE (c->isPatternPlaying());
    EXPECT_FALSE (panel->playButton.getToggleState());
}

TEST_F (ScratchPanelTest, BackgroundIsCachedAtThePhysicalScale)
{
    const auto image = paintPanel();
    const auto& cache = panel->backgroundImage();
    // At scale 1 the cache matches the panel's size pixel for pixel.
    EXPECT_EQ (cache.getWidth(), 1428);
    EXPECT_EQ (cache.getHeight(), 223);
    EXPECT_EQ (panel->backgroundImageScale(), 1.0f);

    // The panel fill between the sections and every heading's badge in accent.
    EXPECT_EQ (image.getPixelAt (6, 120).getARGB(), 0xff121212u);
    // Every section's top-left inner pixel must be the heading badge's accent colour.
    for (const auto& s : panel->sections)
        EXPECT_EQ (image.getPixelAt (s.getX() + 1, s.getY() + 1).getARGB(), 0xffffd21fu) << s.toString();

    // Painted again at the same scale: the same image; at twice the scale: a new one twice the size.
    const auto before = cache;
    paintPanel();
    EXPECT_TRUE (panel->backgroundImage() == before);
    // Twice the scale gives 2856 x 446, twice 1428 x 223.
    paintPanel (2.0f);
    EXPECT_EQ (panel->backgroundImage().getWidth(), 2856);
    EXPECT_EQ (panel->backgroundImage().getHeight(), 446);
    EXPECT_EQ (panel->backgroundImageScale(), 2.0f);

    // Resizing empties the cache, and the next paint builds it again at the new size.
    panel->setSize (1168, 204);
    EXPECT_TRUE (panel->backgroundImage().isNull()) << "a resize drops the cache";
    paintPanel();
    EXPECT_EQ (panel->backgroundImage().getWidth(), 1168);
}

//==============================================================================
TEST_F (ScratchPanelTest, DimensionsEditorWritesTheMask)
{
    // 0x7FFF sets bits 0 to 14, so every toggle but the last, deck assignment, starts on.
    c->randomDimensions = 0x7FFF;
    DimensionsEditor editor (*c);
    // Toggle i stands for bit i of the mask, which is why there are 16 toggles.
    ASSERT_EQ (editor.toggles.size(), 16);
    EXPECT_EQ (editor.getWidth(), 360);
    EXPECT_EQ (editor.getHeight(), 254);
    EXPECT_EQ (editor.toggles[0]->getButtonText(), "Pattern family");
    EXPECT_EQ (editor.toggles[15]->getButtonText(), "Deck assignment");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (editor.toggles[i]->getToggleState(), i < 15) << i;

    // The toggles form two columns of eight at a 26-px pitch: the eighth row sits at 8 + 7 * 26 =
    // 190, and the second column starts at x 180.
    EXPECT_EQ (editor.toggles[0]->getBounds(), Rect (8, 8, 172, 24));
    EXPECT_EQ (editor.toggles[7]->getBounds(), Rect (8, 190, 172, 24));
    EXPECT_EQ (editor.toggles[8]->getBounds(), Rect (180, 8, 172, 24));
    EXPECT_EQ (editor.allButton.getBounds(), Rect (10, 220, 76, 24));
    EXPECT_EQ (editor.noneButton.getBounds(), Rect (90, 220, 76, 24));

    // The listener counts state notifications, so the test also checks that NONE tells the
    // controller's listeners.
    test::CountingListener counting;
    c->addListener (&counting);
    editor.noneButton.triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (c->randomDimensions, 0u);
    for (auto* t : editor.toggles)
        EXPECT_FALSE (t->getToggleState());
    EXPECT_GE (counting.states, 1);

    editor.allButton.triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (c->randomDimensions, 0xFFFFu) << "deck assignment too";

    // Clicking toggle 3 clears bit 3: 0xFFFF without 0x8 is 0xFFF7.
    editor.toggles[3]->triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (c->randomDimensions, 0xFFF7u);
    c->removeListener (&counting);

    // A tiny editor: nothing negative.
    for (const auto& [w, h] : { std::pair { 10, 10 }, std::pair { 0, 0 }, std::pair { 90, 20 } })
    {
        // The editor is laid out again at each tiny size, and no child may get a negative width or
        // height.
        editor.setSize (w, h);
        for (auto* child : editor.getChildren())
            EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << w << " x " << h;
    }
}
} // namespace
} // namespace qv
