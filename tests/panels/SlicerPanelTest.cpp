// The SLICER panel and its pads: texts and velocities by table, the panel on a real controller
// (status, pages, undo steps, layout), and pad presses reaching the engine's sounding mask.

#include "app/ControllerFixture.h"
#include "engine/SlicerVoices.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"
#include "ui/panels/SlicerPanel.h"

#include <vector>

namespace qv
{
namespace
{
// Sixteen pads make one page, so 17 slices need a second page, and zero slices still count as one
// page.
TEST (SlicerTexts, PagesStatusAndVelocity)
{
    EXPECT_EQ (slicePageCount (0), 1);
    EXPECT_EQ (slicePageCount (16), 1);
    EXPECT_EQ (slicePageCount (17), 2);

    // With no slices the page text is a placeholder. Otherwise it names the first and last slice
    // of the page, so page 1 of 20 slices stops at 17-20.
    EXPECT_EQ (slicePageText (0, 0), "--");
    EXPECT_EQ (slicePageText (0, 20), "1-16");
    EXPECT_EQ (slicePageText (1, 20), "17-20");

    // The status gives the note range from the base note: base 36 reads C1, and 16 slices end 15
    // notes higher at D#2. From base 120, 12 slices reach note 131, past 127, so the pad-only
    // remark is added. 8 slices end exactly on 127 and get no remark.
    EXPECT_EQ (sliceStatusText (0, 36.0f), "No slices - load audio");
    EXPECT_EQ (sliceStatusText (16, 36.0f), "16 slices  |  C1 - D#2");
    EXPECT_EQ (sliceStatusText (12, 120.0f), "12 slices  |  C8 - G8  (slices above note 127 are pad-only)");
    EXPECT_EQ (sliceStatusText (8, 120.0f), "8 slices  |  C8 - G8") << "last note 127 is still playable";

    // With the pad from top 0 to bottom 100, the top gives 127 and the bottom 40, and 25 lands
    // between at 105. Points below the pad keep falling (120 gives 22, 130 gives 20), and points
    // above the top stay at 127.
    struct { float y; int velocity; } cases[] = { { 100.0f, 40 }, { 0.0f, 127 }, { 25.0f, 105 }, { 130.0f, 20 }, { 120.0f, 22 }, { -50.0f, 127 } };
    for (const auto& k : cases)
        EXPECT_EQ (slicePadVelocity (k.y, 0.0f, 100.0f), k.velocity) << k.y;
    // A pad of zero height gives the bottom velocity, 40.
    EXPECT_EQ (slicePadVelocity (5.0f, 5.0f, 5.0f), 40) << "a flat pad";
}

// Lengths within a hair of a whole beat must read alike. A value that rounds to 1.00 is shown in
// the one-decimal form used from one beat upward, while shorter lengths keep two decimals.
TEST (SlicerTexts, EqualSliceLengthsReadTheSame)
{
    struct Case { double beats; const char* text; };
    const Case cases[] = {
        { 1.0, "1.0 b" },
        { 1.0 - 1e-9, "1.0 b" },   // a beat summed from sample positions
        { 1.0 + 1e-9, "1.0 b" },
        { 0.996, "1.0 b" },        // shown as a whole beat, then written as one
        { 0.994, "0.99 b" },
        { 0.5, "0.50 b" },
        { 0.126, "0.13 b" },
        { 2.5, "2.5 b" },
        { 4.0 - 1e-9, "4.0 b" },
        { 0.0, "0.00 b" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (sliceBeatsText (k.beats), k.text) << k.beats;
}

// In a 400 by 400 grid each cell is 100 wide with a 3 inset, so a pad is 94. Pad 0 is bottom-left,
// pad 3 bottom-right and pad 12 top-left. In a 4 by 4 grid the insets eat the whole cell and leave
// width 0.
TEST (SlicerTexts, PadGridRunsFromTheBottomLeft)
{
    EXPECT_EQ (slicePadBounds (0, 400.0f, 400.0f), (juce::Rectangle<float> (3.0f, 303.0f, 94.0f, 94.0f)));
    EXPECT_EQ (slicePadBounds (3, 400.0f, 400.0f), (juce::Rectangle<float> (303.0f, 303.0f, 94.0f, 94.0f)));
    EXPECT_EQ (slicePadBounds (12, 400.0f, 400.0f), (juce::Rectangle<float> (3.0f, 3.0f, 94.0f, 94.0f)));
    EXPECT_EQ (slicePadBounds (5, 4.0f, 4.0f).getWidth(), 0.0f);
}

// Builds a single-click mouse event at p on c, with no modifiers, so a test can call mouseDown and
// mouseUp directly without a window peer.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent (source, p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(),
                             p, juce::Time::getCurrentTime(), 1, false);
}

// Fixture with a quiet controller and a SLICER panel at the larger window size checked by the
// layout test.
class SlicerPanelTest : public test::ControllerFixture
{
protected:
    // Fixes mode, resolution and tempo first, so every test starts from the same parameters the
    // panel reads when it is built.
    SlicerPanelTest()
    {
        c = quietController();
        c->parameters().set (ParamId::SlicerMode, 0.0f);
        c->parameters().set (ParamId::SlicerResolution, 4.0f);
        c->bpm = 120.0;
        panel = std::make_unique<SlicerPanel> (*c, nullptr);
        panel->setSize (1428, 223);
    }

    // The panel is destroyed in the body, before the controller it was built on.
    ~SlicerPanelTest() override
    {
        panel.reset();
    }

    // Gives the controller an analysed source of the given length, which also yields the slice
    // layout the undo test compares against.
    void giveSource (double seconds)  { giveAnalysedSource (*c, "/music/loop.wav", seconds, true); }

    // A layout of count slices needs count - 1 boundaries, here spaced 0.25 apart, so 20 slices
    // put boundaries at 0.25 through 4.75.
    void setSlices (int count)
    {
        SliceLayout layout;
        for (int i = 1; i < count; ++i)
            layout.boundaries.push_back (0.25 * i);
        c->slicerModel.setLayout (layout, false);
        ASSERT_EQ (c->slicerModel.sliceCount(), count);
        test::pumpFor (20);  // the model tells its listeners asynchronously
    }

    // Runs one 256-frame stereo block through the engine host into scratch buffers, so pad events
    // take effect in the sounding mask.
    void process()
    {
        std::vector<float> left (256), right (256);
        float* outs[] { left.data(), right.data() };
        c->engine.host().process (outs, 2, 256);
    }

    // The mask comes in 64-bit words, so slice 18 is bit 18 of word 0 and slice 70 is bit 6 of
    // word 1.
    bool sounding (int slice) const
    {
        return ((c->engine.host().activeSlices (slice / 64) >> (slice % 64)) & 1u) != 0;
    }

    std::unique_ptr<AppController> c;
    std::unique_ptr<SlicerPanel> panel;
};

TEST_F (SlicerPanelTest, WithoutASourceNothingIsOffered)
{
    EXPECT_EQ (panel->getStatusText(), "No slices - load audio");
    EXPECT_EQ (panel->pageLabel.getText(), "--");
    EXPECT_FALSE (panel->previousButton.isEnabled());
    EXPECT_FALSE (panel->nextButton.isEnabled());
}

// Going from 16 to 20 slices enables the next page. Dropping back to 12 slices leaves only one
// page, so the page falls back to 0. Raising the base note to 120 pushes 12 slices past note 127.
TEST_F (SlicerPanelTest, StatusAndPagesFollowTheModel)
{
    giveSource (8.0);
    setSlices (16);
    EXPECT_EQ (panel->getStatusText(), "16 slices  |  C1 - D#2");
    EXPECT_EQ (panel->pageLabel.getText(), "1-16");
    EXPECT_FALSE (panel->nextButton.isEnabled());

    setSlices (20);
    EXPECT_TRUE (panel->nextButton.isEnabled());
    panel->nextButton.triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (panel->pageLabel.getText(), "17-20");
    EXPECT_TRUE (panel->previousButton.isEnabled());
    EXPECT_FALSE (panel->nextButton.isEnabled());

    setSlices (12);
    EXPECT_EQ (panel->pads.getPage(), 0) << "clamped to the last page";
    c->parameters().set (ParamId::SlicerBaseNote, 120.0f);
    panel->refreshStatus();
    EXPECT_TRUE (panel->getStatusText().endsWith ("  (slices above note 127 are pad-only)"));
}

// Clear and reslice each leave one undo step under the same name. Reslicing restores the analysed
// boundaries, and undoing it brings back the cleared, empty layout.
TEST_F (SlicerPanelTest, ResliceAndClearAreOneUndoStepEach)
{
    giveSource (4.0);
    c->undoManager.clearUndoHistory();
    const auto before = c->slicerModel.layout.boundaries;
    ASSERT_FALSE (before.empty());

    panel->clearButton.triggerClick();
    test::pumpFor (20);
    EXPECT_TRUE (c->slicerModel.layout.boundaries.empty());
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Edit slices");

    c->undoManager.clearUndoHistory();
    panel->resliceButton.triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (c->slicerModel.layout.boundaries, before);
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Edit slices");
    c->undoManager.undo();
    EXPECT_TRUE (c->slicerModel.layout.boundaries.empty());
}

// Each button writes its own index as the parameter value, and a tick sets the toggles from the
// parameters, so an outside change to 6 lights only resolution button 6.
TEST_F (SlicerPanelTest, ButtonsWriteAndFollowTheParameters)
{
    panel->resolutionButtons[1]->triggerClick();
    panel->modeButtons[3]->triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (c->parameters().get (ParamId::SlicerResolution), 1.0f);
    EXPECT_EQ (c->parameters().get (ParamId::SlicerMode), 3.0f);

    c->parameters().set (ParamId::SlicerResolution, 6.0f);
    panel->tick();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (panel->resolutionButtons[i]->getToggleState(), i == 6) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (panel->modeButtons[i]->getToggleState(), i == 3) << i;
    EXPECT_EQ (panel->modeButtons[1]->getButtonText(), "TRANSIENT");
}

// The exact bounds hold at 1428 by 223. The sizes in the loop down to 0 by 0 must leave no child
// with a negative size and must paint. The image is at least 1 by 1 because an image cannot be
// empty.
TEST_F (SlicerPanelTest, LayoutAtTheWindowsSizesAndTiny)
{
    EXPECT_EQ (panel->sections[0], juce::Rectangle<int> (12, 8, 440, 207));
    EXPECT_EQ (panel->sections[1], juce::Rectangle<int> (468, 8, 330, 207));
    EXPECT_EQ (panel->sections[2], juce::Rectangle<int> (814, 8, 602, 207));
    EXPECT_EQ (panel->presetsButton.getBounds(), juce::Rectangle<int> (374, 7, 78, 17));
    EXPECT_EQ (panel->sensitivityKnob->getBounds(), juce::Rectangle<int> (372, 26, 80, 85));
    EXPECT_EQ (panel->pads.getBounds(), juce::Rectangle<int> (468, 24, 330, 163));
    EXPECT_EQ (panel->previousButton.getBounds(), juce::Rectangle<int> (468, 191, 34, 24));
    EXPECT_EQ (panel->nextButton.getBounds(), juce::Rectangle<int> (764, 191, 34, 24));
    EXPECT_EQ (panel->resolutionButtons[0]->getBounds(), juce::Rectangle<int> (14, 26, 46, 30));
    EXPECT_EQ (panel->resliceButton.getBounds(), juce::Rectangle<int> (14, 104, 172, 28));
    EXPECT_EQ (panel->clearButton.getBounds(), juce::Rectangle<int> (190, 104, 172, 28));
    EXPECT_EQ (panel->playModeButton->getBounds(), juce::Rectangle<int> (816, 26, 106, 28));
    EXPECT_EQ (panel->playbackKnobs[5]->getBounds().getX(), 814 + 5 * 76);

    for (auto size : { juce::Point<int> (1180, 223), juce::Point<int> (30, 20), juce::Point<int> (0, 0) })
    {
        panel->setSize (size.x, size.y);
        for (auto* child : panel->getChildren())
            EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << size.x << " x " << size.y;
        juce::Image image (juce::Image::ARGB, std::max (size.x, 1), std::max (size.y, 1), true);
        juce::Graphics g (image);
        panel->paintEntireComponent (g, false);
    }
}

// Gate play mode makes the release end the slice. The source must be sliced into the engine's map
// before a pad can reach it.
TEST_F (SlicerPanelTest, APadPressSoundsItsSliceUntilTheRelease)
{
    giveSource (8.0);
    setSlices (20);
    c->parameters().set (ParamId::SlicerPlayMode, 1.0f);  // Gate: a release stops the slice
    c->engine.host().prepareForDevice (48000.0);
    ASSERT_TRUE (test::pumpUntil ([&] { return c->engine.sliceMap != nullptr && c->engine.sliceMap->slices.size() == 20; }));
    process();

    auto& pads = panel->pads;
    // Pad 2 on page 1 is slice 16 + 2 = 18.
    pads.setPage (1);
    const auto r = slicePadBounds (2, (float) pads.getWidth(), (float) pads.getHeight());
    pads.mouseDown (mouseAt (pads, r.getCentre()));
    process();
    EXPECT_TRUE (sounding (18));

    pads.setPage (0);
    pads.mouseUp (mouseAt (pads, r.getCentre()));
    // Blocks run until the release fade ends, up to 400, so a stuck slice still fails the test
    // instead of hanging it.
    for (int block = 0; block < 400 && sounding (18); ++block)  // past the release fade
        process();
    EXPECT_FALSE (sounding (18)) << "the release concerns the pressed slice, whatever the page";

    pads.setPage (1);
    // Pad 5 on page 1 would be slice 21, which does not exist with 20 slices, and point (1, 1)
    // lies in the inset gap around pad 12.
    pads.mouseDown (mouseAt (pads, slicePadBounds (5, (float) pads.getWidth(), (float) pads.getHeight()).getCentre()));
    pads.mouseDown (mouseAt (pads, { 1.0f, 1.0f }));
    process();
    pads.mouseUp (mouseAt (pads, { 1.0f, 1.0f }));
    EXPECT_EQ (c->engine.host().activeSlices (0), 0u) << "an empty pad and a gap play nothing";
}

TEST_F (SlicerPanelTest, AnEmptyPadShowsTheEmptyBody)
{
    auto& pads = panel->pads;
    juce::Image image (juce::Image::ARGB, pads.getWidth(), pads.getHeight(), true);
    {
        juce::Graphics g (image);
        pads.paintEntireComponent (g, false);
    }
    // Without a source every pad is empty, so the centre pixel of pad 0 shows the empty body
    // colour.
    const auto centre = slicePadBounds (0, (float) pads.getWidth(), (float) pads.getHeight()).getCentre().toInt();
    EXPECT_EQ (image.getPixelAt (centre.x, centre.y).getARGB(), 0xff1c1e21u) << "no slice: the empty body";
}
} // namespace
} // namespace qv
