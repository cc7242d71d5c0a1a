// The deck views against a real controller and its engine host: the platter's gestures reach the
// engine as recorded in a take, the deck's buttons post and call what they should, and the views
// paint what the engine publishes.

#include "ui/views/DeckComponent.h"
#include "ui/views/FxPanel.h"
#include "ui/views/MixerComponent.h"
#include "ui/views/PlatterComponent.h"

#include "app/ControllerFixture.h"
#include "views/ViewTestSupport.h"
#include "engine/EngineCore.h"
#include "look/LookTestSupport.h"
#include "platform/Clock.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"
#include "support/RepaintRecorder.h"
#include "ui/look/Palette.h"

#include <cmath>
#include <vector>

namespace qv
{
namespace
{
// Drives the platter, deck, mixer and FX panel views against a quiet controller whose engine host
// is run by hand: the fixture pushes 480-frame audio blocks into two scratch buffers, and the
// tests call mouse handlers and tick() directly, without a window. Gestures are checked by
// starting a take on an engine snapshot and draining the commands the host recorded, filtered by
// type. Engine state is read back through the controller's deck status and parameter store. The
// tests run blocks() after each post or gesture so the host processes what was queued before
// anything is checked.
constexpr double pi = juce::MathConstants<double>::pi;

// Every press and drag carries this modifier, so the views see left-button gestures.
const auto leftButton = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods)
{
    return test::mouseEventOn (c, position, mods);
}

/** Records the order of the deck source calls. */
struct OrderListener : AppController::Listener
{
    // Appends the deck index on each notification, in arrival order; the eject test expects deck A
    // before the mirroring deck B.
    void deckSourceChanged (int deck) override  { calls.push_back (deck); }
    std::vector<int> calls;
};

// Each test gets a fresh controller and engine host; tests must keep to the order post or gesture,
// then blocks(), then check.
class DeckViewsTest : public test::ControllerFixture
{
protected:
    DeckViewsTest()
    {
        c = quietController();
        // A loaded source stays stopped, so a hand on the record moves the position directly; the
        // first platter test checks that one turn moves a stopped deck's position.
        c->autoPlayOnLoad = false;
        // The buffers are sized once and never resized, so the raw pointers in outputs stay valid
        // for every process() call.
        for (auto& b : buffers)
            b.assign (blockSize, 0.0f);
        outputs[0] = buffers[0].data();
        outputs[1] = buffers[1].data();
    }

    ~DeckViewsTest() override
    {
        // Any take still running ends before the snapshot goes.
        c->engine.host().post (EngineCommand::takeStop());
        // One block lets the host act on the posted stop while snapshot, a member destroyed after
        // this body runs, still exists.
        blocks (1);
    }

    // Hands the controller a decoded result as if the loader had finished; deck 0 and every other
    // deck get different paths.
    void giveSource (int deck, double seconds)
    {
        SourceLoader::Result r;
        r.deck = deck;
        r.path = deck == 0 ? "/music/beat.wav" : "/music/voice.wav";
        r.source = test::makeSineSource (seconds);
        c->handleSourceDecoded (r);
        // Two blocks let the engine take on the new source before the test looks at deck status.
        blocks (2);
    }

    void blocks (int n)
    {
        // Each call renders blockSize frames; the circle helper's comment counts two blocks as 20
        // ms.
        for (int i = 0; i < n; ++i)
            c->engine.host().process (outputs, 2, blockSize);
    }

    void startTake()
    {
        // The assertion ends the test if the host refuses the command; the block after it starts
        // the take before any gesture is made.
        ASSERT_TRUE (c->engine.host().post (EngineCommand::takeStart (snapshot.get())));
        blocks (1);
    }

    /** The recorded commands of the given types, oldest first. */
    std::vector<EngineCommand> recorded (std::initializer_list<EngineCommandType> types)
    {
        std::vector<EngineCommand> all, picked;
        // The tests rely on this draining: a later call in the same test sees only commands
        // recorded since the previous one.
        c->engine.host().drainRecorded (all);
        // The outer loop keeps the recorded order; a type listed twice would copy its commands
        // twice.
        for (const auto& command : all)
            for (const auto t : types)
                if (command.type == t)
                    picked.push_back (command);
        return picked;
    }

    /** A drag around the platter's centre at radius r (in R), from angle a0 through a turn of
        `turn` radians, with two audio blocks (20 ms) between the steps as in real time. */
    void circle (PlatterComponent& p, float r, double a0, double turn, int steps)
    {
        const auto& g = p.geometry();
        // Screen y grows downwards, so increasing angles run clockwise on screen; r is a fraction
        // of the platter radius, e.g. 0.5 is halfway out.
        const auto at = [&] (double a) {
            return g.centre + juce::Point<float> ((float) std::cos (a), (float) std::sin (a)) * (r * g.radius);
        };
        p.mouseDown (mouseAt (p, at (a0), leftButton));
        // Step i lands at a0 + turn·i/steps; 90 steps over 2π are 4° each.
        for (int i = 1; i <= steps; ++i)
        {
            blocks (2);
            p.mouseDrag (mouseAt (p, at (a0 + turn * i / steps), leftButton));
        }
        // The hand holds still for ten blocks before the release.
        blocks (10);
        p.mouseUp (mouseAt (p, at (a0 + turn), leftButton));
    }

    // Adds the amounts of commands of the given type only; other types in the list are skipped.
    static double sumAmounts (const std::vector<EngineCommand>& commands, EngineCommandType type)
    {
        double total = 0.0;
        for (const auto& command : commands)
            if (command.type == type)
                total += command.amount;
        return total;
    }

    // Frames per process() call.
    static constexpr int blockSize = 480;
    std::unique_ptr<AppController> c;
    // The engine state handed to each take; the destructor stops any running take before this
    // member is destroyed.
    std::unique_ptr<EngineCore> snapshot = std::make_unique<EngineCore>();
    std::vector<float> buffers[2];
    float* outputs[2] {};
};

//==============================================================================
TEST_F (DeckViewsTest, GrabbingTheRecordScratchesAndAFullCircleIsOneTurn)
{
    giveSource (0, 20.0);
    PlatterComponent platter (*c, 0, c.get());
    platter.setSize (456, 400);
    const auto before = c->deckStatus (0).position.load();
    startTake();

    // Clockwise, starting at 9 o'clock so that atan2's jump is crossed, in 90 steps.
    circle (platter, 0.5f, pi, 2.0 * pi, 90);
    // Sixty more blocks let the engine finish applying the gesture before the recording is drained
    // and the position read.
    blocks (60);

    const auto commands = recorded ({ EngineCommandType::PlatterTouch, EngineCommandType::PlatterMove, EngineCommandType::Nudge });
    ASSERT_GE (commands.size(), 3u);
    EXPECT_EQ (commands.front().type, EngineCommandType::PlatterTouch);
    EXPECT_EQ (commands.front().arg, 1);
    EXPECT_EQ (commands.back().type, EngineCommandType::PlatterTouch);
    EXPECT_EQ (commands.back().arg, 0);
    // 92 = one touch, 90 moves (one per drag step) and one release.
    EXPECT_EQ (commands.size(), 92u) << "a move per drag step between the touch and its release";
    // One full clockwise turn adds up to 1.8, the same amount the deck position is expected to
    // move below.
    EXPECT_NEAR (sumAmounts (commands, EngineCommandType::PlatterMove), 1.8, 1e-5);
    for (const auto& command : commands)
    {
        EXPECT_EQ (command.deck, 0);
        // Each of the 90 steps should be 1.8/90 = 0.02; a step miscomputed across the atan2 seam
        // at 9 o'clock would be near ±1.8, far above 0.1.
        EXPECT_LT (std::abs (command.amount), 0.1) << "no step jumps a near-full turn";
    }

    EXPECT_NEAR (c->deckStatus (0).position.load() - before, 1.8, 0.01) << "the stopped deck's record moved one turn";
    // The release cleared the touch flag the engine publishes.
    EXPECT_FALSE (c->deckStatus (0).touching.load());

    // Counter-clockwise brings it back.
    startTake();
    // Starting at 0.3 rad and turning −2π runs counter-clockwise, so the moves sum to −1.8 and the
    // position returns to where it began.
    circle (platter, 0.5f, 0.3, -2.0 * pi, 90);
    blocks (60);
    EXPECT_NEAR (sumAmounts (recorded ({ EngineCommandType::PlatterMove }), EngineCommandType::PlatterMove), -1.8, 1e-5);
    EXPECT_NEAR (c->deckStatus (0).position.load(), before, 0.01);
}

TEST_F (DeckViewsTest, RimWheelAndSpindleGestures)
{
    giveSource (0, 20.0);
    PlatterComponent platter (*c, 0, c.get());
    platter.setSize (456, 400);
    const auto& g = platter.geometry();

    startTake();
    // At 0.97 of the radius the drag is on the rim, which nudges instead of holding the record.
    circle (platter, 0.97f, 0.0, 2.0 * pi, 60);
    blocks (2);
    auto commands = recorded ({ EngineCommandType::PlatterTouch, EngineCommandType::PlatterMove, EngineCommandType::Nudge });
    EXPECT_EQ (commands.size(), 60u);
    for (const auto& command : commands)
        EXPECT_EQ (command.type, EngineCommandType::Nudge) << "no touch and no release for a rim drag";
    // Sixty nudges summing to 0.9 are 0.015 each, half of what the same turn gives as platter
    // moves (1.8).
    EXPECT_NEAR (sumAmounts (commands, EngineCommandType::Nudge), 0.9, 1e-5);

    // A wheel step of 1, anywhere over the component.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    // The point (1, 1) is in the corner, off the disc, yet a wheel step still nudges.
    platter.mouseWheelMove (mouseAt (platter, { 1.0f, 1.0f }, {}), wheel);
    blocks (1);
    commands = recorded ({ EngineCommandType::Nudge });
    ASSERT_EQ (commands.size(), 1u);
    EXPECT_NEAR (commands[0].amount, 0.04, 1e-7);

    // Inside the dead zone nothing moves; leaving it sends only what was moved outside.
    const auto at = [&] (float r, double a) {
        return g.centre + juce::Point<float> ((float) std::cos (a), (float) std::sin (a)) * (r * g.radius);
    };
    // The press at half radius grabs the record; the next two drags swing from 1 to 2 rad at 0.05
    // of the radius, inside the dead zone.
    platter.mouseDown (mouseAt (platter, at (0.5f, 0.0), leftButton));
    platter.mouseDrag (mouseAt (platter, at (0.05f, 1.0), leftButton));
    platter.mouseDrag (mouseAt (platter, at (0.05f, 2.0), leftButton));
    // Only the 0.1 rad from 2.0 to 2.1 happens outside the dead zone: 0.1/(2π)·1.8 ≈ 0.0286 is the
    // one move expected.
    platter.mouseDrag (mouseAt (platter, at (0.5f, 2.1), leftButton));
    platter.mouseUp (mouseAt (platter, at (0.5f, 2.1), leftButton));
    blocks (1);
    commands = recorded ({ EngineCommandType::PlatterMove });
    ASSERT_EQ (commands.size(), 1u);
    EXPECT_NEAR (commands[0].amount, 0.1 / (2.0 * pi) * 1.8, 1e-5);

    // A left click outside the platter and off the speed buttons does nothing.
    platter.mouseDown (mouseAt (platter, { 455.0f, 2.0f }, leftButton));
    platter.mouseDrag (mouseAt (platter, { 455.0f, 200.0f }, leftButton));
    platter.mouseUp (mouseAt (platter, { 455.0f, 200.0f }, leftButton));
    blocks (1);
    EXPECT_TRUE (recorded ({ EngineCommandType::PlatterTouch, EngineCommandType::PlatterMove, EngineCommandType::Nudge }).empty());
}

TEST_F (DeckViewsTest, SpeedButtonsSetThe45RpmParameter)
{
    PlatterComponent platter (*c, 1, c.get());
    platter.setSize (456, 400);
    const auto& g = platter.geometry();
    auto& store = c->parameters();
    // Deck B's value starts at 0 so the first click has something to change.
    store.set (ParamId::DeckBRpm45, 0.0f);

    const auto revision = store.revision();
    // Two identical clicks on the 45 button; only the first changes the stored value.
    for (int i = 0; i < 2; ++i)
    {
        platter.mouseDown (mouseAt (platter, g.speed45.getCentre(), leftButton));
        platter.mouseUp (mouseAt (platter, g.speed45.getCentre(), leftButton));
    }
    EXPECT_EQ (store.get (ParamId::DeckBRpm45), 1.0f);
    // The store's revision is expected to rise once, for the first click only.
    EXPECT_EQ (store.revision(), revision + 1) << "the second click stores the same value";
    EXPECT_EQ (store.get (ParamId::DeckARpm45), 0.0f);

    // The press alone, with no release, switches to 33.
    platter.mouseDown (mouseAt (platter, g.speed33.getCentre(), leftButton));
    EXPECT_EQ (store.get (ParamId::DeckBRpm45), 0.0f);
}

TEST_F (DeckViewsTest, LookMenuItemsAndTheirResult)
{
    juce::PopupMenu menu;
    // The current look {3, 1} should tick one item in each submenu.
    PlatterComponent::addLookItems (menu, { 3, 1 });
    std::vector<juce::String> names;
    std::vector<int> ticked;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        names.push_back (item.text);
        ASSERT_NE (item.subMenu, nullptr);
        for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
            if (sub.getItem().isTicked)
                ticked.push_back (sub.getItem().itemID);
    }
    EXPECT_EQ (names, (std::vector<juce::String> { "Vinyl colour", "Label" }));
    // With look {3, 1} the ticked IDs are 103 and 201, so vinyl colour items are 100 + colour and
    // label items 200 + label.
    EXPECT_EQ (ticked, (std::vector<int> { 103, 201 }));

    // By the same numbering 106 sets colour 6 and 204 sets label 4; item 3 is outside both ranges
    // and is ignored.
    PlatterComponent::applyLookItem (*c, 1, 106);
    PlatterComponent::applyLookItem (*c, 1, 204);
    PlatterComponent::applyLookItem (*c, 1, 3);  // an item of the MIDI part of the menu
    EXPECT_EQ (c->recordLook (1), (RecordLook { 6, 4 }));
    // Deck 0's look keeps its default.
    EXPECT_EQ (c->recordLook (0), (RecordLook {}));
}

TEST_F (DeckViewsTest, ALookPickedAfterThePlatterIsGoneIsIgnored)
{
    auto platter = std::make_unique<PlatterComponent> (*c, 0, c.get());
    juce::Component::SafePointer<PlatterComponent> safe (platter.get());
    // Result 0 is a dismissed menu and changes nothing; 102 then sets colour 2.
    PlatterComponent::applyLookMenuResult (safe, 0);
    EXPECT_EQ (c->recordLook (0), (RecordLook {})) << "dismissed";
    PlatterComponent::applyLookMenuResult (safe, 102);
    EXPECT_EQ (c->recordLook (0), (RecordLook { 2, 0 }));

    // Destroying the platter empties the SafePointer, so the later result 204 is dropped and the
    // look stays {2, 0}.
    platter.reset();
    PlatterComponent::applyLookMenuResult (safe, 204);
    EXPECT_EQ (c->recordLook (0), (RecordLook { 2, 0 }));
}

TEST_F (DeckViewsTest, RecordImagesAreRebuiltOnlyWhenTheirInputsChange)
{
    PlatterComponent platter (*c, 0, c.get());
    platter.setSize (300, 260);
    // Counted after the resize, which may itself build images.
    const auto afterResize = platter.recordImageBuilds();
    test::paintComponent (platter);
    test::paintComponent (platter);
    EXPECT_EQ (platter.recordImageBuilds(), afterResize) << "painting alone rebuilds nothing";

    // A new look is expected to cost exactly one rebuild, at the next paint.
    c->setRecordLook (0, RecordLook { 2, 3 });
    test::paintComponent (platter);
    EXPECT_EQ (platter.recordImageBuilds(), afterResize + 1) << "a new look";

    // A new source changes the title; the two paints after it add only one rebuild.
    giveSource (0, 2.0);
    test::paintComponent (platter);
    test::paintComponent (platter);
    EXPECT_EQ (platter.recordImageBuilds(), afterResize + 2) << "a new title";
}

//==============================================================================
TEST_F (DeckViewsTest, EjectUnloadsAndTellsBothDecksWhenBMirrors)
{
    giveSource (0, 5.0);
    // Mode 0 makes deck B mirror deck A: its eject button is disabled, its mirror toggle lit and
    // its name prefixed with "Copy of A: ".
    c->deckBMode = 0;
    DeckComponent deckA (*c, 0, c.get()), deckB (*c, 1, c.get());
    deckA.setSize (535, 398);
    deckB.setSize (535, 398);
    EXPECT_TRUE (deckA.getEjectButton().isEnabled());
    EXPECT_FALSE (deckB.getEjectButton().isEnabled()) << "a mirroring deck B cannot eject";
    EXPECT_TRUE (deckB.getMirrorButton().getToggleState());
    EXPECT_EQ (deckB.recordName(), "Copy of A: test");
    EXPECT_EQ (deckA.recordName(), "test");

    OrderListener order;
    c->addListener (&order);
    // The take records the transport commands the eject posts; the deck is set playing first so a
    // stop has something to end.
    startTake();
    c->engine.host().post (EngineCommand::transport (0, TransportOp::Play));
    deckA.getEjectButton().triggerClick();
    // Pumping the message loop runs the work the click queued; the blocks after it let the engine
    // apply the resulting commands.
    test::pumpFor (30);
    blocks (2);
    c->removeListener (&order);

    // Deck A is reported first, then the mirroring deck B.
    EXPECT_EQ (order.calls, (std::vector<int> { 0, 1 }));
    const auto transports = recorded ({ EngineCommandType::Transport });
    ASSERT_FALSE (transports.empty());
    // The last transport command recorded is a stop.
    EXPECT_EQ (transports.back().arg, (std::uint8_t) TransportOp::Stop);
    EXPECT_EQ (c->deckSlot (0).state, DeckLoadState::Empty);
    EXPECT_EQ (c->deckSlot (0).source, nullptr);
    EXPECT_FALSE (c->deckStatus (0).hasSource.load()) << "the engine's deck source went too";
    EXPECT_FALSE (c->deckStatus (0).playing.load());
    EXPECT_EQ (c->statusKind, StatusKind::Empty);
    EXPECT_EQ (c->statusText, "Deck A is empty");
    EXPECT_TRUE (logText().contains ("Ejected deck A"));
    EXPECT_FALSE (deckA.getEjectButton().isEnabled());
    EXPECT_EQ (deckA.recordName(), "No record");
    EXPECT_EQ (deckB.recordName(), "No record");
}

TEST_F (DeckViewsTest, MirrorButtonSwitchesDeckBsSource)
{
    // Only deck B shows the mirror button.
    DeckComponent deckB (*c, 1, c.get());
    EXPECT_TRUE (deckB.getMirrorButton().isVisible());
    DeckComponent deckA (*c, 0, c.get());
    EXPECT_FALSE (deckA.getMirrorButton().isVisible());

    // Each click flips deck B between mirroring (mode 0, toggle lit) and its own source (mode 1,
    // toggle dark).
    deckB.getMirrorButton().triggerClick();
    test::pumpFor (30);
    EXPECT_EQ (c->deckBMode, 1);
    EXPECT_FALSE (deckB.getMirrorButton().getToggleState());

    deckB.getMirrorButton().triggerClick();
    test::pumpFor (30);
    EXPECT_EQ (c->deckBMode, 0);
    EXPECT_TRUE (deckB.getMirrorButton().getToggleState());
}

TEST_F (DeckViewsTest, TransportButtonsPostOnPressAndCueAlsoOnRelease)
{
    giveSource (0, 5.0);
    DeckComponent deck (*c, 0, c.get());
    deck.setSize (1181, 398);
    startTake();

    // A press and release at (4, 4), inside each button.
    const auto press = [] (ActionButton& b) {
        b.mouseDown (mouseAt (b, { 4.0f, 4.0f }, leftButton));
        b.mouseUp (mouseAt (b, { 4.0f, 4.0f }, leftButton));
    };
    press (deck.getCueButton());
    press (deck.getRestartButton());
    press (deck.getBrakeButton());
    press (deck.getPlayButton());
    blocks (2);

    std::vector<int> ops;
    for (const auto& command : recorded ({ EngineCommandType::Transport }))
        ops.push_back (command.arg);
    // Four buttons give five transport commands: the cue button posts on both press and release,
    // the others on press only.
    EXPECT_EQ (ops, (std::vector<int> { 4, 5, 6, 3, 2 }));

    // PLAY follows the published motor state on the next frame.
    const auto playing = c->deckStatus (0).playing.load();
    // tick() copies the published motor state into the PLAY toggle.
    deck.tick();
    EXPECT_EQ (deck.getPlayButton().getToggleState(), playing);
    // Posting the opposite op and rendering a block should flip the toggle on the next tick.
    c->engine.host().post (EngineCommand::transport (0, playing ? TransportOp::Stop : TransportOp::Play));
    blocks (1);
    deck.tick();
    EXPECT_EQ (deck.getPlayButton().getToggleState(), ! playing);
}

TEST_F (DeckViewsTest, PlayLightsOnlyWhileAnOutputPlaysTheDeck)
{
    platform::ManualClock clock;
    // The override lasts for the test, so the deck's notion of elapsed time comes from the manual
    // clock.
    const platform::ScopedClockOverride useClock (clock);
    giveSource (0, 5.0);  // its blocks stand for an output's callbacks
    DeckComponent deck (*c, 0, c.get());
    c->engine.host().post (EngineCommand::transport (0, TransportOp::Play));
    blocks (1);
    deck.tick();
    EXPECT_TRUE (deck.getPlayButton().getToggleState());

    // The output stops calling: the deck's motor still runs, but nothing plays it.
    clock.advanceMilliseconds (200.0);
    // 200 ms pass with no block processed, so PLAY goes dark although the deck's motor still
    // reports playing.
    deck.tick();
    EXPECT_TRUE (c->deckStatus (0).playing.load());
    EXPECT_FALSE (deck.getPlayButton().getToggleState()) << "PLAY lit with nothing to play through";

    // An output plays again: so does the deck.
    blocks (1);
    // One more processed block is enough to light it again.
    deck.tick();
    EXPECT_TRUE (deck.getPlayButton().getToggleState());
}

TEST_F (DeckViewsTest, ReadoutsFollowTheDeck)
{
    DeckComponent deckA (*c, 0, c.get()), deckB (*c, 1, c.get());
    deckA.tick();
    // With no source the time readout shows placeholders and the tempo readout 90.0 BPM.
    EXPECT_EQ (deckA.getTimeText(), "--:--.-  ---:--.-");
    EXPECT_EQ (deckA.getTempoText(), "+0.00%\n90.0 BPM");
    EXPECT_EQ (deckA.recordName(), "No record");

    // The slot is marked as loading directly, without a loader; mode 1 gives deck B its own
    // source.
    c->deckSlot (1).state = DeckLoadState::Loading;
    c->deckBMode = 1;
    deckB.tick();
    EXPECT_EQ (deckB.recordName(), "Loading...");
    EXPECT_EQ (deckB.getTempoText(), "+0.00%\n--- BPM") << "deck B with its own source and no analysis";

    giveSource (0, 61.0);
    // A pitch of −0.5 shows as −4.00%, and 90 BPM × 0.96 = 86.4 BPM.
    c->parameters().set (ParamId::DeckAPitch, -0.5f);
    deckA.tick();
    // A 61 s source at its start: elapsed 00:00.0, remaining −01:01.0.
    EXPECT_EQ (deckA.getTimeText(), "00:00.0  -01:01.0");
    EXPECT_EQ (deckA.getTempoText(), "-4.00%\n86.4 BPM");
}

TEST_F (DeckViewsTest, AChooserResultNamingAFolderOrAMissingFileLoadsNothing)
{
    DeckComponent deck (*c, 1, c.get());
    // A folder, a missing file and a default-constructed File are all refused, and deck B's mode
    // is left alone.
    deck.loadChosenFile (home.folder());
    deck.loadChosenFile (home.folder().getChildFile ("missing.wav"));
    deck.loadChosenFile (juce::File());
    EXPECT_EQ (c->deckSlot (1).state, DeckLoadState::Empty);
    EXPECT_EQ (c->deckBMode, 0) << "nothing switched deck B to its own source";

    const auto file = home.folder().getChildFile ("real.wav");
    // Any existing file starts a load at once, whatever it holds; the state is Loading right after
    // the call.
    ASSERT_TRUE (file.replaceWithText ("not really audio"));
    deck.loadChosenFile (file);
    EXPECT_EQ (c->deckSlot (1).state, DeckLoadState::Loading);
}

TEST_F (DeckViewsTest, ScopeCollectsOnlyWhileVisible)
{
    DeckComponent narrow (*c, 0, c.get()), wide (*c, 1, c.get());
    narrow.setSize (535, 398);
    wide.setSize (1181, 398);
    // At width 535 the scope is hidden; at 1181 it is shown.
    EXPECT_FALSE (narrow.getScope().isVisible());
    EXPECT_TRUE (wide.getScope().isVisible());

    // A touch on deck 1 is published by the engine for the scopes to collect on their next tick.
    c->engine.host().post (EngineCommand::platterTouch (1, true));
    blocks (1);
    narrow.tick();
    wide.tick();
    EXPECT_TRUE (wide.getScope().newest().touched);
    EXPECT_FALSE (narrow.getScope().newest().touched) << "a hidden scope gathers nothing";
}

//==============================================================================
TEST_F (DeckViewsTest, PaintedViewsShowDeckColoursAndMeters)
{
    DeckComponent deck (*c, 1, c.get());
    deck.setSize (535, 398);
    auto image = test::paintComponent (deck);
    const auto l = deckLayout (535, 398, true);
    // Two pixels into the title row, at its vertical centre, the badge is deck B's accent colour
    // within a tolerance of 8.
    EXPECT_TRUE (test::sameColour (image.getPixelAt (l.title.getX() + 2, l.title.getCentreY()), Palette::accentB, 8)) << "the badge";

    MixerComponent mixer (*c, c.get());
    mixer.setSize (346, 398);
    c->engine.host().post (EngineCommand::transport (0, TransportOp::Play));
    // Peaks as the audio side publishes them: a full-scale master.
    for (int i = 0; i < 3; ++i)
    {
        // The meter value is written through const_cast as the audio side would publish it, once
        // per frame before each tick.
        raisePeak (const_cast<std::atomic<float>&> (c->engine.host().deck (0).meterLeft), 1.0f);
        mixer.tick();
    }
    EXPECT_NEAR (mixer.channel (0).meter->channel (0).shown, 48.0f / 51.0f, 1e-5) << "the peak was taken each frame";
    // Only the left meter was raised, so the right one shows nothing.
    EXPECT_EQ (mixer.channel (0).meter->channel (1).shown, 0.0f);
    image = test::paintComponent (mixer);
    const auto meter = mixerLayout (346, 398, true).channels[0].meter;
    const auto e = (float) meter.getHeight() - 4.0f;
    // Gives a row inside segment j of 24, counted from the bottom of the meter, with e the meter
    // height less 4.
    const auto segmentY = [&] (int j) { return meter.getY() + (int) (e + 3.0f - (float) j * e / 24.0f + 1.0f); };
    // Low segments are green, segment 23 carries the red peak mark and segment 24 above it is not
    // red.
    EXPECT_TRUE (test::sameColour (image.getPixelAt (meter.getX() + 2, segmentY (1)), Palette::signalGreen, 8));
    EXPECT_TRUE (test::sameColour (image.getPixelAt (meter.getX() + 2, segmentY (23)), Palette::alertRed, 8)) << "the peak mark";
    EXPECT_FALSE (test::sameColour (image.getPixelAt (meter.getX() + 2, segmentY (24)), Palette::alertRed, 8));

    // One deck: channel B's meter is left alone.
    mixer.twoDecks = false;
    raisePeak (const_cast<std::atomic<float>&> (c->engine.host().deck (1).meterLeft), 0.5f);
    mixer.tick();
    EXPECT_EQ (mixer.channel (1).meter->channel (0).shown, 0.0f);
}

TEST_F (DeckViewsTest, FxPanelMeterAndBackgroundCache)
{
    FxPanel panel (*c, c.get());
    panel.setSize (1428, 223);
    // −1 stands for no level stored yet; the first tick replaces it even when silent.
    EXPECT_EQ (panel.shownLevel(), -1.0f);
    panel.tick();
    EXPECT_EQ (panel.shownLevel(), 0.0f) << "the first silent tick stores 0";

    auto image = test::paintComponent (panel);
    test::paintComponent (panel);
    // Two paints at the same size build the background once.
    EXPECT_EQ (panel.backgroundBuilds(), 1) << "the background is drawn once per size";

    // Deck A into the reverb, the return fully up: the published FX peak lights the meter.
    giveSource (0, 5.0);
    // Deck A's reverb send and the FX return are fully up, so 40 blocks of playback publish an FX
    // peak.
    c->parameters().set (ParamId::DeckAVerb, 1.0f);
    c->parameters().set (ParamId::FxReturn, 1.0f);
    c->engine.host().post (EngineCommand::transport (0, TransportOp::Play));
    blocks (40);
    panel.tick();
    const auto lit = panel.shownLevel();
    EXPECT_GT (lit, 0.0f);
    const auto m = panel.meterArea();
    image = test::paintComponent (panel);
    EXPECT_TRUE (test::sameColour (image.getPixelAt (m.getCentreX(), m.getBottom() - 3), Palette::accent, 4))
        << "the lowest segment is lit";

    // No more audio: the level falls by 0.85 a frame until the meter is dark, and the meter
    // repaints on the frames where a segment goes out, and only then.
    juce::RectangleList<int> dirty;
    // The recorder collects repainted areas into dirty; the panel is made visible so its repaints
    // reach the recorder.
    panel.setCachedComponentImage (new test::RepaintRecorder (dirty));
    panel.setVisible (true);
    auto previous = lit;
    int frames = 0, repaints = 0;
    // At most 200 frames, stopping once no segment is lit.
    for (; frames < 200 && fxReturnLitSegments (previous) > 0; ++frames)
    {
        dirty.clear();
        panel.tick();
        // Each tick scales the shown level by 0.85 when no audio arrives; from 1.0, ten ticks
        // leave about 0.197.
        EXPECT_NEAR (panel.shownLevel(), previous * 0.85f, 1e-6f);
        const bool segmentWentOut = fxReturnLitSegments (panel.shownLevel()) != fxReturnLitSegments (previous);
        // A frame repaints exactly when the count of lit segments changed on it.
        EXPECT_EQ (! dirty.isEmpty(), segmentWentOut) << "frame " << frames;
        repaints += dirty.isEmpty() ? 0 : 1;
        previous = panel.shownLevel();
    }
    EXPECT_LT (frames, 200);
    EXPECT_EQ (fxReturnLitSegments (panel.shownLevel()), 0);
    // Each repaint loses at least one segment, so there are never more repaints than segments lit
    // at the start.
    EXPECT_LE (repaints, fxReturnLitSegments (lit));

    // Dark, it stays dark and paints nothing more.
    dirty.clear();
    for (int i = 0; i < 30; ++i)
        panel.tick();
    EXPECT_TRUE (dirty.isEmpty());
    // The recorder is removed so paintComponent draws the real panel.
    panel.setCachedComponentImage (nullptr);
    image = test::paintComponent (panel);
    // Samples the centre row of segment i, one twelfth of the meter height each, counted up from
    // the bottom.
    for (const int i : { 0, 1 })
        EXPECT_TRUE (test::sameColour (image.getPixelAt (m.getCentreX(), (int) ((float) m.getBottom() - ((float) i + 0.5f) * (float) m.getHeight() / 12.0f)),
                                       fxReturnSegmentColour (i, 0), 4))
            << "segment " << i << " is dark";

    panel.setSize (1000, 223);
    test::paintComponent (panel);
    // A new size rebuilds the background once.
    EXPECT_EQ (panel.backgroundBuilds(), 2);
}
} // namespace
} // namespace qv
