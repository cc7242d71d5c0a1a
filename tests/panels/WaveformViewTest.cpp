// The waveform view against a real controller with a click track loaded from a file: the
// static layer by mode, the overlay, the tick, and the mouse (scrub, cue, start offset, marker
// drags with undo, double-clicks, the slice menu and its removals after a re-slice).

#include "app/ControllerFixture.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "look/LookTestSupport.h"
#include "support/MessagePump.h"
#include "ui/look/Palette.h"
#include "ui/panels/WaveformView.h"

namespace qv
{
namespace
{
// Drives a WaveformView over a real AppController whose deck 0 holds a generated 8 s click track
// at 120 BPM sliced on every beat, and checks painted pixels and controller state after hand-built
// mouse events. The fixture loads and analyses the file, stops the controller's timer and prepares
// the engine host, so each test itself calls stateChanged, tick, paint and process in the order it
// needs.
constexpr int viewWidth = 700, viewHeight = 167;   // W = 688, T = 26, M = 117

/** An 8 s mono WAV with a 5 ms burst every half second, from 0. */
juce::File writeClickTrack (const juce::File& file)
{
    constexpr double rate = 44100.0;
    // Eight seconds at 44.1 kHz is 352800 samples, silent until the bursts are written.
    juce::AudioBuffer<float> buffer (1, (int) (8 * rate));
    buffer.clear();
    // Sixteen bursts half a second apart fall on every beat at 120 BPM; each is 220 samples, about
    // 5 ms, alternating in sign and fading linearly from 0.8.
    for (int beat = 0; beat < 16; ++beat)
        for (int i = 0; i < 220; ++i)
            buffer.setSample (0, (int) (beat * 0.5 * rate) + i, (i % 2 == 0 ? 0.8f : -0.8f) * (1.0f - (float) i / 220.0f));

    // JUCE's FileOutputStream appends to an existing file, so a file left by an earlier run is
    // removed first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    // The writer owns the stream; destroying it at the end of this function finishes the WAV
    // before loadFile reads it.
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p (x, y);
    // The event is its own mouse-down: same position, time and component, never marked as dragged,
    // with the click count passed in for double-clicks.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, clicks, false);
}

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
const juce::ModifierKeys leftAlt (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
const juce::ModifierKeys leftShift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

class WaveformViewTest : public test::ControllerFixture
{
protected:
    WaveformViewTest()
    {
        // Persistence and auto-play are off so loading neither saves state nor starts the deck;
        // 120 BPM puts each grid beat on a click.
        c = std::make_unique<AppController>();
        c->persistent = false;
        c->autoPlayOnLoad = false;
        c->setTempo (120.0);
        c->parameters().set (ParamId::SlicerMode, 0.0f);        // grid
        c->parameters().set (ParamId::SlicerResolution, 4.0f);  // one beat
        c->loadFile (writeClickTrack (home.folder().getChildFile ("click.wav")), 0);
        // Analysis finishes off the test thread, so the message loop is pumped until deck 0 has a
        // result; slice and pixel positions below depend on it.
        const bool loaded = test::pumpUntil ([this] { return c->deckSlot (0).analysis != nullptr; });
        EXPECT_TRUE (loaded);
        // With the timer stopped nothing changes the controller between a test's steps; the grid
        // offset is then pinned to 0 so beats sit at multiples of 0.5 s.
        c->stopTimer();
        c->gridOffset = 0.0;
        // Builds the one-beat slices, 15 boundaries over 16 beats; the undo history is cleared
        // afterwards so tests see only their own steps.
        c->syncSlices (true, false);
        c->undoManager.clearUndoHistory();
        // The host is prepared at 48 kHz before process() runs any blocks.
        c->engine.host().prepareForDevice (48000.0);

        view = std::make_unique<WaveformView> (*c, &c->slicerModel);
        view->setSize (viewWidth, viewHeight);
        view->resetView();
    }

    ~WaveformViewTest() override { view.reset(); }

    // Each block runs 256 stereo frames through the host, about 5.3 ms at 48 kHz; deck status such
    // as touching and position is read only after blocks have run.
    void process (int blocks = 4)
    {
        float left[256], rightChannel[256];
        float* outs[] { left, rightChannel };
        for (int i = 0; i < blocks; ++i)
            c->engine.host().process (outs, 2, 256);
    }

    juce::Image paint() { return test::paintComponent (*view); }

    static constexpr float T = 26.0f, M = 117.0f;
    std::unique_ptr<AppController> c;
    std::unique_ptr<WaveformView> view;
};

TEST_F (WaveformViewTest, BeatAndBarLinesAtTheirX)
{
    c->mode = AppMode::Fx;
    view->stateChanged();
    const auto image = paint();
    const float y = T + M + 2.0f;   // below the detail waveform, inside the well

    int lines = 0;
    for (int i = 1; i < 16; ++i)
    {
        const float x = view->xOf (i * 0.5);
        // Every fourth beat starts a bar and is drawn brighter. With 16 beats on 688 px the lines
        // are 43 px apart, so 20 px to the right lies between them.
        const auto expected = i % 4 == 0 ? Palette::outlineStrong.brighter (0.35f) : Palette::outlineStrong;
        EXPECT_TRUE (test::sameColour (test::pixelAt (image, (float) (int) x, y), expected)) << "beat " << i;
        EXPECT_TRUE (test::sameColour (test::pixelAt (image, x + 20.0f, y), Palette::well)) << "between beats " << i;
        ++lines;
    }
    EXPECT_EQ (lines, 15);

    // 300 BPM on 8 s over 88 px: 2.2 px a beat, no lines (at 120 BPM, 5.5 px, there are).
    view->setSize (100, viewHeight);
    view->stateChanged();
    // At 100 px and 120 BPM a line still shows at 1 s, so only the tempo change below removes the
    // lines.
    EXPECT_TRUE (test::sameColour (test::pixelAt (paint(), (float) (int) view->xOf (1.0), y), Palette::outlineStrong));
    c->bpm = 300.0;
    view->stateChanged();
    const auto dense = paint();
    for (int x = 12; x < 100 - 12; ++x)
        ASSERT_TRUE (test::sameColour (dense.getPixelAt (x, (int) y), Palette::well)) << x;
}

TEST_F (WaveformViewTest, SlicesOnlyInSlicerAndScratch)
{
    // One-beat slices on 16 beats give 15 inner boundaries; b[2] is at 1.5 s.
    const auto& b = c->slicerModel.layout.boundaries;
    ASSERT_EQ (b.size(), 15u);
    const float x = (float) (int) view->xOf (b[2]);   // a beat boundary
    const float y = T + 6.0f;                         // the SLICER marker's triangle

    for (auto [mode, drawn] : { std::pair { AppMode::Slicer, true }, { AppMode::Auto, false }, { AppMode::Fx, false } })
    {
        c->mode = mode;
        view->stateChanged();
        const auto colour = test::pixelAt (paint(), x, y);
        // A bright pixel at the triangle's row means a marker is drawn; of these three modes only
        // Slicer draws it.
        EXPECT_EQ (colour.getBrightness() > 0.5f, drawn) << (int) mode;
    }

    c->mode = AppMode::Scratch;
    view->stateChanged();
    EXPECT_GT (test::pixelAt (paint(), x, T + M + 2.0f).getBrightness(), Palette::outlineStrong.getBrightness() + 0.1f)
        << "a dim full-height line in SCRATCH";
}

TEST_F (WaveformViewTest, SoundsByModeAndRoutingAtMostEight)
{
    // A copy of the analysis is edited and swapped in, so the loaded result itself is left
    // unchanged.
    auto analysis = std::make_shared<AnalysisResult> (*c->deckSlot (0).analysis);
    analysis->sounds.clear();
    analysis->onsets.clear();
    // Ten sounds from 0.1 s to 6.85 s, more than the eight the view badges.
    for (int k = 0; k < 10; ++k)
        analysis->sounds.push_back ({ 0.1 + 0.75 * k, 0.2, 1.0f, 1.0f, 0.0f, 0.0f });
    c->deckSlot (0).analysis = analysis;

    const auto badges = [&]
    {
        view->stateChanged();
        const auto image = paint();
        int n = 0;
        // A badge is counted when the accent colour is found 21 px right of its sound's start at T
        // + 18.
        for (int k = 0; k < 10; ++k)
            n += test::sameColour (test::pixelAt (image, view->xOf (analysis->sounds[(size_t) k].start) + 21.0f, T + 18.0f),
                                   Palette::accentB) ? 1 : 0;
        return n;
    };

    c->mode = AppMode::Scratch;
    EXPECT_EQ (badges(), 8);
    c->mode = AppMode::Auto;
    c->parameters().set (ParamId::AutoRouting, 0.0f);
    EXPECT_EQ (badges(), 8) << "deck B mirrors deck A";
    c->parameters().set (ParamId::AutoRouting, 1.0f);
    EXPECT_EQ (badges(), 0);
    c->mode = AppMode::Slicer;
    EXPECT_EQ (badges(), 0);
}

TEST_F (WaveformViewTest, AnIdleTickKeepsTheCacheAndStoresNothingNew)
{
    c->mode = AppMode::Fx;
    view->tick();
    paint();
    // The first paint after a tick fills the cache.
    ASSERT_TRUE (view->cacheValid);
    const auto image = view->cache;
    const auto position = view->lastPositionA;
    view->tick();
    EXPECT_TRUE (view->cacheValid);
    EXPECT_EQ (view->lastPositionA, position);
    // juce::Image equality compares the shared pixel data, so a newly allocated cache would fail
    // even with identical pixels.
    EXPECT_EQ (view->cache, image) << "the same image, not redrawn";
}

//==============================================================================
TEST_F (WaveformViewTest, ScrubHoldsDeckAAndFollowsTheDrag)
{
    c->mode = AppMode::Auto;
    // T + 40 lies in the detail waveform, where clicks act; the last part of the next test shows
    // the edges doing nothing.
    const float y = T + 40.0f;
    const float x1 = view->xOf (2.0), x2 = view->xOf (3.0);

    view->mouseDown (mouseAt (*view, x1, y, left));
    process();
    EXPECT_TRUE (c->deckStatus (0).touching.load());
    EXPECT_NEAR (c->deckStatus (0).position.load(), 2.0, 0.01);

    view->mouseDrag (mouseAt (*view, x2, y, left));
    // 40 blocks, about 0.21 s at 48 kHz, give the held deck time to reach the dragged time within
    // 0.05 s.
    process (40);
    EXPECT_NEAR (c->deckStatus (0).position.load(), view->timeAt (x2), 0.05);

    view->mouseUp (mouseAt (*view, x2, y, left));
    process();
    EXPECT_FALSE (c->deckStatus (0).touching.load());
    EXPECT_EQ (view->dragMode, 0);
}

TEST_F (WaveformViewTest, AltSetsTheCueAndShiftTheStartOffset)
{
    c->mode = AppMode::Auto;
    const float x = view->xOf (4.0);
    view->mouseDown (mouseAt (*view, x, T + 40.0f, leftAlt));
    view->mouseUp (mouseAt (*view, x, T + 40.0f, leftAlt));
    process();
    EXPECT_NEAR (c->deckStatus (0).cuePoint.load(), 4.0, 0.01);
    // An Alt click only sets the cue and does not hold the deck.
    EXPECT_FALSE (c->deckStatus (0).touching.load());

    c->mode = AppMode::Scratch;
    view->mouseDown (mouseAt (*view, view->xOf (2.0), T + 40.0f, leftShift));
    view->mouseUp (mouseAt (*view, view->xOf (2.0), T + 40.0f, leftShift));
    // Shift at 2 s of the 8 s track sets the start offset to the fraction 0.25.
    EXPECT_NEAR (c->parameters().get (ParamId::GenStartOffset), 0.25f, 0.002f);

    // Outside the zones nothing happens.
    view->mouseDown (mouseAt (*view, 3.0f, T + 40.0f, leftAlt));
    // With the click at x = 3 px these hit the band above the waveform and the strip at the
    // bottom; none of them moves the cue.
    view->mouseDown (mouseAt (*view, x, T + 1.0f, leftAlt));
    view->mouseDown (mouseAt (*view, x, viewHeight - 5.0f, leftAlt));
    process();
    EXPECT_NEAR (c->deckStatus (0).cuePoint.load(), 4.0, 0.01);
}

TEST_F (WaveformViewTest, OneUndoStepPerMarkerDrag)
{
    c->mode = AppMode::Slicer;
    const auto before = c->slicerModel.layout;
    const float y = T + 40.0f;
    const float x = view->xOf (before.boundaries[3]);

    view->mouseDown (mouseAt (*view, x, y, left));
    // Pressing on a marker starts drag mode 3, and each drag writes the layout at once.
    EXPECT_EQ (view->dragMode, 3);
    view->mouseDrag (mouseAt (*view, x + 12.0f, y, left));
    view->mouseDrag (mouseAt (*view, x + 18.0f, y, left));
    EXPECT_NEAR (c->slicerModel.layout.boundaries[3], view->timeAt (x + 18.0f), 1e-6);
    view->mouseUp (mouseAt (*view, x + 18.0f, y, left));
    // Two drag events still make a single undo step, named at mouse-up; undoing it gives back the
    // exact starting layout.
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Move slice marker");
    c->undoManager.undo();
    EXPECT_EQ (c->slicerModel.layout, before);

    // Near a grid line it snaps, not with Shift.
    c->undoManager.clearUndoHistory();
    view->mouseDown (mouseAt (*view, x, y, left));
    // 4 px from a grid line is within the 7 px snap, so the marker stays on it; with Shift held
    // the raw time is used.
    view->mouseDrag (mouseAt (*view, x + 4.0f, y, left));
    EXPECT_DOUBLE_EQ (c->slicerModel.layout.boundaries[3], before.boundaries[3]);
    view->mouseDrag (mouseAt (*view, x + 4.0f, y, leftShift));
    EXPECT_NEAR (c->slicerModel.layout.boundaries[3], view->timeAt (x + 4.0f), 1e-6);
    view->mouseDrag (mouseAt (*view, x, y, left));
    view->mouseUp (mouseAt (*view, x, y, left));
    EXPECT_FALSE (c->undoManager.canUndo()) << "dropped where it started";
}

TEST_F (WaveformViewTest, AReSliceDuringADragEndsIt)
{
    c->mode = AppMode::Slicer;
    const float y = T + 40.0f;
    const float x = view->xOf (c->slicerModel.layout.boundaries[3]);
    view->mouseDown (mouseAt (*view, x, y, left));
    view->mouseDrag (mouseAt (*view, x + 12.0f, y, leftShift));

    // Two-beat slices leave 7 boundaries over 16 beats.
    c->parameters().set (ParamId::SlicerResolution, 5.0f);  // two beats
    c->syncSlices (false, true);
    const auto resliced = c->slicerModel.layout;
    ASSERT_EQ (resliced.boundaries.size(), 7u);

    view->mouseDrag (mouseAt (*view, x + 30.0f, y, leftShift));
    view->mouseUp (mouseAt (*view, x + 30.0f, y, leftShift));
    EXPECT_EQ (c->slicerModel.layout, resliced) << "the drag no longer writes";
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Edit slices");
    c->undoManager.undo();
    EXPECT_FALSE (c->undoManager.canUndo()) << "no step restores the dragged layout";
}

TEST_F (WaveformViewTest, DoubleClicksAddAndRemove)
{
    c->mode = AppMode::Slicer;
    auto layout = c->slicerModel.layout;
    // Slice 2, from 1.0 to 1.5 s, gets a pad unlike the defaults so the split can be traced.
    layout.pads[2] = { -6.0f, 3.0f, true, 2 };
    c->slicerModel.setLayout (layout, false);
    const float y = T + 40.0f;

    view->mouseDoubleClick (mouseAt (*view, view->xOf (1.25), y, left, 2));
    // b refers to the live boundary vector, so the sizes read later follow each edit.
    const auto& b = c->slicerModel.layout.boundaries;
    ASSERT_EQ (b.size(), 16u);
    // 1.25 s falls in slice 2, so the new boundary lands at index 2, after 0.5 and 1.0.
    EXPECT_NEAR (b[2], view->timeAt (view->xOf (1.25)), 1e-9);
    EXPECT_EQ (c->slicerModel.layout.pads[2], layout.pads[2]);
    EXPECT_EQ (c->slicerModel.layout.pads[3], layout.pads[2]) << "both halves keep the split slice's pad";
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Edit slices");

    // A double-click 2 px from a boundary removes it instead of adding one.
    view->mouseDoubleClick (mouseAt (*view, view->xOf (1.25) + 2.0f, y, left, 2));
    EXPECT_EQ (b.size(), 15u);
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Edit slices");

    // Too near the end adds nothing.
    view->mouseDoubleClick (mouseAt (*view, view->xOf (7.998), y, left, 2));
    EXPECT_EQ (b.size(), 15u);
}

TEST_F (WaveformViewTest, SliceMenu)
{
    c->mode = AppMode::Slicer;
    auto items = [&] (int slice)
    {
        std::map<int, std::pair<bool, bool>> found;   // id -> enabled, ticked
        const auto menu = view->buildSliceMenu (slice);
        // The iterator is recursive, so items inside submenus are collected too; separators with
        // id 0 are skipped.
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID != 0)
                found[it.getItem().itemID] = { it.getItem().isEnabled, it.getItem().isTicked };
        return found;
    };

    auto first = items (0);
    EXPECT_FALSE (first[3].first);
    EXPECT_TRUE (first[4].first);
    EXPECT_TRUE (first[1100].second) << "0 st ticked";
    EXPECT_FALSE (items (15)[4].first);

    const auto captured = c->slicerModel.layout.pads[4];
    // 1107 is seven above 1100, the item ticked at 0 semitones, and sets pitch 7; the pad passed
    // in is the one captured when the menu opened.
    view->applySliceMenuResult (4, 1107, captured, 1.5, 2.0);
    EXPECT_EQ (c->slicerModel.layout.pads[4].pitch, 7.0f);
    EXPECT_TRUE (items (4)[1107].second);
    view->applySliceMenuResult (4, 2094, c->slicerModel.layout.pads[4], 1.5, 2.0);
    EXPECT_EQ (c->slicerModel.layout.pads[4].gain, -6.0f);
    view->applySliceMenuResult (4, 3003, c->slicerModel.layout.pads[4], 1.5, 2.0);
    EXPECT_EQ (c->slicerModel.layout.pads[4].choke, 3);
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Edit slices");

    // A re-slice between the opening and the choice: the remembered boundary has gone.
    c->parameters().set (ParamId::SlicerResolution, 5.0f);
    c->syncSlices (false, true);
    const auto resliced = c->slicerModel.layout;
    view->applySliceMenuResult (4, 3, captured, 1.5, 2.0);
    view->applySliceMenuResult (4, 4, captured, 1.5, 2.0);
    EXPECT_EQ (c->slicerModel.layout, resliced);

    // Where it is still there, it goes.
    view->applySliceMenuResult (1, 4, {}, 1.0, 2.0);
    EXPECT_EQ (c->slicerModel.layout.boundaries.size(), resliced.boundaries.size() - 1);
}

TEST_F (WaveformViewTest, WheelZoomsAboutTheMouse)
{
    view->viewStart = 0.0;
    view->viewLength = 8.0;
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    view->mouseWheelMove (mouseAt (*view, view->xOf (4.0), T + 40.0f, {}), wheel);
    // Zoom 0.25 at 4 s: 8 s becomes 6.4 s and the start becomes 4 - 0.5 x 6.4 = 0.8 s, keeping 4 s
    // mid-view; following stays on.
    EXPECT_NEAR (view->viewStart, 0.8, 1e-6);
    EXPECT_NEAR (view->viewLength, 6.4, 1e-6);
    EXPECT_TRUE (view->follow);

    wheel.deltaY = 0.0f;
    wheel.deltaX = -0.195f;   // one X11 notch sideways
    view->mouseWheelMove (mouseAt (*view, 100.0f, T + 40.0f, {}), wheel);
    // Sideways scrolling moves the start by 0.195 x 6.4 x 0.5 = 0.624 s, to 1.424 s, and turns
    // following off.
    EXPECT_NEAR (view->viewStart, 0.8 + 0.195 * 6.4 * 0.5, 1e-6);
    EXPECT_FALSE (view->follow);
}
} // namespace
} // namespace qv
