// The AUTO panel in a real window, used as a new user would: a beat on deck A, deck B mirroring
// it, AUTO started with a click on its button through the window's peer, audio rendered block by
// block and the panel ticked as the main component does; the ticker then shows deck B's lane
// with the current cell lit and the bar counter moves on. An idle panel repaints nothing.
// Needs a display (the test suite runs under Xvfb); skipped without one.

#include "look/LookTestSupport.h"
#include "support/ViewWindowFixture.h"
#include "support/EngineTestSources.h"
#include "ui/look/Palette.h"
#include "ui/panels/AutoPanel.h"

#include <cmath>
#include <memory>
#include <vector>

namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;
using test::sendMouse;

using CountingPanel = test::PaintCounting<AutoPanel>;

/** The bar and beat of a counter text such as "BAR 3.2" as one beat count. */
int beatsOf (const juce::String& barText)
{
    const auto numbers = barText.fromFirstOccurrenceOf ("BAR ", false, false);
    return 4 * (numbers.upToFirstOccurrenceOf (".", false, false).getIntValue() - 1)
         + numbers.fromFirstOccurrenceOf (".", false, false).getIntValue() - 1;
}

class AutoPanelWindow : public test::ViewWindowFixture
{
protected:
    void SetUp() override
    {
        ViewWindowFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        panel = std::make_unique<CountingPanel> (*controller, controller.get());
        panel->setBounds (20, 60, 1428, 223);
        panel->addToDesktop (0);
        panel->setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return panel->paints > 0; }, 5000));
    }

    void closeWindows() override  { panel.reset(); }

    /** A 16 s beat at 120 BPM on deck A (a click on every beat), analysed, with a few sounds to cut. */
    void loadBeat()
    {
        SourceLoader::Result r;
        r.deck = 0;
        r.path = "/music/beat.wav";
        r.source = test::makeSource (16.0, 48000.0, 2, [] (int i, int)
        {
            const auto inBeat = i % 24000;
            return inBeat < 2400 ? 0.8f * (float) std::sin (0.05 * inBeat) * (1.0f - (float) inBeat / 2400.0f) : 0.0f;
        });
        controller->handleSourceDecoded (r);
        controller->bpmUserSet = true;
        controller->bpm = 120.0;
        auto analysis = std::make_shared<AnalysisResult>();
        for (int beat = 0; beat < 32; ++beat)
            analysis->onsets.push_back ({ 0.5 * beat, beat % 4 == 0 ? 1.0f : 0.6f });
        for (int i = 0; i < 4; ++i)
            analysis->sounds.push_back ({ 2.0 * i, 0.4, 1.0f - 0.1f * (float) i, 0.8f, 0.3f, 0.9f });
        r.analysis = analysis;
        controller->handleSourceAnalysed (r);
    }

    /** Renders audio for a while as the device would, with the controller's 16 ms timer and the
        frame tick of the main component in between. */
    void play (double seconds)
    {
        std::vector<float> left (256), right (256);
        float* outs[] { left.data(), right.data() };
        const auto blocks = (int) std::lround (seconds * 48000.0 / 256.0);
        for (int b = 0; b < blocks; ++b)
        {
            controller->engine.host().process (outs, 2, 256);
            if (b % 3 == 0)
            {
                controller->timerCallback();
                panel->tick();
            }
        }
        pumpFor (20);
    }

    std::unique_ptr<CountingPanel> panel;
};

TEST_F (AutoPanelWindow, AutoStartedFromItsButtonCutsOnDeckBAndCountsBars)
{
    loadBeat();
    ASSERT_EQ (controller->deckBMode, 0) << "deck B mirrors deck A";
    panel->tick();
    EXPECT_EQ (panel->ticker.idleText(), AutoTicker::instructionsText);

    auto* peer = panel->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto centre = panel->autoButton.getBounds().getCentre().toFloat();
    sendMouse (*peer, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    sendMouse (*peer, centre, juce::ModifierKeys());
    pumpFor (20);
    ASSERT_TRUE (controller->autoRunning) << controller->statusText;

    play (0.2);
    const auto startBeats = beatsOf (panel->getBarText());
    ASSERT_TRUE (panel->getBarText().startsWith ("BAR ")) << panel->getBarText();

    // Play into the performance until deck B runs one of its events.
    bool lit = false;
    for (int i = 0; i < 40 && ! lit; ++i)
    {
        play (0.25);
        const auto& items = panel->ticker.getItems();
        lit = panel->ticker.getProgress() >= 0
           && std::any_of (items.begin(), items.end(), [] (const auto& e) { return e.playing && (e.deck & 1) == 1; });
    }
    ASSERT_TRUE (lit) << "deck B never played an AUTO event";
    EXPECT_EQ (panel->ticker.idleText(), "");

    // The lit cell is deck B's, yellow on the screen.
    const auto layout = layoutTicker (panel->ticker.getItems(), panel->ticker.getProgress(), panel->ticker.getWidth(),
                                      panel->ticker.getHeight());
    ASSERT_FALSE (layout.badges.empty());
    EXPECT_EQ (layout.badges[0].deck, 1) << "deck B's lane on top";
    const auto current = std::find_if (layout.cells.begin(), layout.cells.end(), [] (const auto& cell) { return cell.current; });
    ASSERT_NE (current, layout.cells.end());
    EXPECT_EQ (current->deck, 1);

    const auto shot = panel->createComponentSnapshot (panel->ticker.getBounds(), true, 1.0f);
    EXPECT_TRUE (test::sameColour (test::pixelAt (shot, current->box.getX() + 1.0f, current->box.getY() + 1.0f), Palette::accent));

    // Two seconds on, four beats later.
    const auto litBeats = beatsOf (panel->getBarText());
    play (2.0);
    EXPECT_GE (beatsOf (panel->getBarText()), litBeats + 3) << panel->getBarText();
    EXPECT_LE (beatsOf (panel->getBarText()), litBeats + 4) << panel->getBarText();
    EXPECT_GE (litBeats, startBeats);

    // Its button stops it on the spot.
    sendMouse (*peer, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    sendMouse (*peer, centre, juce::ModifierKeys());
    pumpFor (20);
    EXPECT_FALSE (controller->autoRunning);
    panel->tick();
    EXPECT_EQ (panel->ticker.idleText(), AutoTicker::instructionsText);
}

TEST_F (AutoPanelWindow, AnIdleTickRepaintsNothing)
{
    loadBeat();
    const auto painted = test::settlePaints (*panel);
    for (int i = 0; i < 5; ++i)
    {
        panel->tick();
        pumpFor (20);
    }
    EXPECT_EQ (panel->paints, painted);

    controller->parameters().set (ParamId::AutoRouting, 1.0f);
    panel->tick();
    EXPECT_TRUE (pumpUntil ([&] { return panel->paints > painted; }, 2000)) << "a change does repaint";
}
} // namespace
} // namespace qv
