// The pattern lane: header text and record line as pure functions, the cached drawing, and the
// lane on a real controller (click to play, playhead after the engine has run).

#include "app/ControllerFixture.h"
#include "patterns/StrokeFamilies.h"
#include "support/EngineTestSources.h"
#include "support/PatternFixtures.h"
#include "ui/panels/PatternLane.h"

#include <cmath>
#include <vector>

namespace qv
{
namespace
{
// Builds a six-stroke back-and-forth pattern marked as the Chirp family and compiles it at the
// given tempo, giving the header checked below: "CHIRP | 6 strokes | 4 beats @ 92.0".
CompiledPatternPtr chirpPattern (double bpm)
{
    auto p = test::backAndForthPattern (6, 0.5, 0.3, 4.0);
    p.family = (std::int32_t) StrokeFamilyId::Chirp;
    return compilePattern (p, bpm, 8.0);
}

TEST (PatternLaneRules, HeaderAndRecordLine)
{
    const auto chirp = chirpPattern (92.0);
    EXPECT_EQ (patternLaneHeader (*chirp), "CHIRP | 6 strokes | 4 beats @ 92.0");

    // A width of 100 gives 101 points, one per pixel column from x = 6 to x = 106 (a 6 px margin),
    // and a height of 50 keeps y between 18 and 18 + 50 = 68.
    const auto points = patternLanePoints (*chirp, 100, 50.0f);
    ASSERT_EQ (points.size(), 101u);
    EXPECT_EQ (points.front().x, 6.0f);
    EXPECT_EQ (points.back().x, 106.0f);
    for (const auto& pt : points)
        EXPECT_TRUE (pt.y >= 18.0f && pt.y <= 68.0f) << pt.y;

    // A lane 12 px wide or less has no track: one point at time 0, never 0/0.
    const auto none = patternLanePoints (*chirp, 0, 0.0f);
    ASSERT_EQ (none.size(), 1u);
    EXPECT_TRUE (std::isfinite (none[0].y));
    EXPECT_EQ (none[0].y, 18.0f);

    const auto flat = test::makeStrokePattern (120.0, 8.0, 4.0, 1.0, 0.0);
    // Twenty pixels wide and 30 high: a motionless pattern gives y = 18 + 30 = 48 for every point.
    for (const auto& pt : patternLanePoints (*flat, 20, 30.0f))
        EXPECT_EQ (pt.y, 48.0f) << "a motionless pattern lies at the bottom of the curve area";
}

// Fixture with a quiet controller and a 400 by 120 lane painted off screen, so no display is
// needed.
class PatternLaneTest : public test::ControllerFixture
{
protected:
    PatternLaneTest()
    {
        c = quietController();
        lane = std::make_unique<PatternLane> (*c);
        lane->setSize (400, 120);
    }

    // The lane was built on *c and is released before the controller.
    ~PatternLaneTest() override  { lane.reset(); }

    // Sets up an analysed 4.0 source and sends the generated pattern to deck 0, the deck the
    // drawing and playhead tests read.
    void giveSource()
    {
        giveAnalysedSource (*c, home.folder().getChildFile ("a.wav").getFullPathName(), 4.0, false);
        // GenTargetDeck 0 makes regeneratePattern fill deckPatterns[0], which the playhead test
        // asserts is non-null.
        c->parameters().set (ParamId::GenTargetDeck, 0.0f);
        c->regeneratePattern (false);
    }

    // Hands pending changes to the engine with pump(), then renders one 512-frame stereo block,
    // which is what moves the pattern time forward.
    void process()
    {
        std::vector<float> left (512), right (512);
        float* outs[] { left.data(), right.data() };
        c->engine.pump();
        c->engine.host().process (outs, 2, 512);
    }

    // Paints the whole lane into a cleared ARGB image of the lane's size, without needing a
    // window.
    juce::Image paintLane()
    {
        juce::Image image (juce::Image::ARGB, lane->getWidth(), lane->getHeight(), true);
        juce::Graphics g (image);
        lane->paintEntireComponent (g, false);
        return image;
    }

    std::unique_ptr<AppController> c;
    std::unique_ptr<PatternLane> lane;
};

TEST_F (PatternLaneTest, DrawsThePatternAndThePlayheadWhilePlaying)
{
    const auto empty = paintLane();
    // With no pattern the lane shows only its dark well; the pixel at (200, 110) lies inside it.
    EXPECT_EQ (empty.getPixelAt (200, 110).getARGB(), 0xff050505u) << "the well without a pattern";

    giveSource();
    ASSERT_NE (c->engine.deckPatterns[0], nullptr);
    process();

    // Before playing: no playhead, the tick repaints nothing new.
    lane->tick();
    // Before playback starts the deck does not report playing, so no playhead is drawn.
    EXPECT_FALSE (c->deckStatus (0).patternPlaying.load());

    // A right-button press at (1, 0): the lane toggles playback for any button, not only the left
    // one.
    lane->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::rightButtonModifier,
                                       1.0f, 0.0f, 0.0f, 0.0f, 0.0f, lane.get(), lane.get(), juce::Time(), {}, juce::Time(), 1, false));
    // Ten blocks let the engine pick up the toggle and move the pattern time forward.
    for (int i = 0; i < 10; ++i)
        process();
    ASSERT_TRUE (c->isPatternPlaying()) << "any button toggles playback";

    const auto time = c->deckStatus (0).patternTime.load();
    const auto length = c->engine.deckPatterns[0]->lengthSeconds;
    // The track runs from x = 6 to 400 - 6; e.g. at half the pattern's length x = floor (0.5 * 388
    // + 6) = 200.
    const auto x = (int) std::floor (time / length * (400 - 12) + 6.0);
    const auto image = paintLane();
    // The playhead is a vertical line, so its colour shows at mid-height, y = 60.
    EXPECT_EQ (image.getPixelAt (x, 60).getARGB(), 0xfff1ece1u) << "the playhead at x " << x;
}

TEST_F (PatternLaneTest, ANarrowLaneStillRenders)
{
    giveSource();
    // Widths at or under 12 px leave no track (10, 12), and 1 is the narrowest possible; the
    // cached image must still match each new size.
    for (int width : { 10, 12, 1 })
    {
        lane->setSize (width, 30);
        const auto& image = lane->renderedImage();
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), 30);
    }
}
} // namespace
} // namespace qv
