/*
 * Hosts the main window's views and carries the user's input to the AppController. The constructor
 * builds every view, then listens to the controller, its undo manager and the update manager.
 * stateChanged shows the views that the controller's mode and deck count call for, and resized
 * places them by mainLayout. Each display refresh runs displayFrame, which ticks the controller
 * before the visible views, the delivery strip and the MIDI light. Keys go through shortcutFor to
 * performShortcut, and drops and file dialogs end in the controller's load, open and save. The
 * free functions hold the layout, window scaling and menu arithmetic.
 */
#include "ui/views/MainComponent.h"

#include "app/Log.h"
#include "app/ProjectDocument.h"
#include "art/Brand.h"
#include "art/Typefaces.h"
#include "engine/AudioFormats.h"
#include "engine/SourceLoader.h"
#include "platform/AlertBoxes.h"
#include "platform/Clock.h"
#include "platform/DisplayEvents.h"
#include "platform/Files.h"
#include "platform/Opener.h"
#include "platform/WindowOwner.h"
#include "ui/look/Palette.h"
#include "ui/panels/AutoPanel.h"
#include "ui/panels/ScratchPanel.h"
#include "ui/panels/SlicerPanel.h"
#include "ui/panels/WaveformView.h"
#include "ui/views/AboutPanel.h"
#include "ui/views/Animated.h"
#include "ui/views/AudioSettingsPanel.h"
#include "ui/views/DeckComponent.h"
#include "ui/views/DeliveryStrip.h"
#include "ui/views/FxPanel.h"
#include "ui/views/MainWindowLimits.h"
#include "ui/views/MidiPanel.h"
#include "ui/views/MixerComponent.h"
#include "ui/views/StatusBar.h"
#include "ui/views/TopBar.h"
#include "update/UpdateManager.h"
#include "update/UpdateOverlay.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv
{
namespace
{
int atLeastZero (int v) noexcept  { return std::max (v, 0); }

// Every layout rectangle goes through here, so a window smaller than the fixed margins gives empty
// rectangles instead of negative sizes.
juce::Rectangle<int> box (int x, int y, int w, int h) noexcept
{
    return { x, y, atLeastZero (w), atLeastZero (h) };
}

/** The keyboard modifiers of a key press, without mouse buttons. */
juce::ModifierKeys keyboardModifiers (const juce::ModifierKeys& mods) noexcept
{
    // Mouse-button bits are masked off, so a shortcut typed while a button is held still matches
    // its row in shortcutFor, which compares modifiers exactly.
    return juce::ModifierKeys (mods.getRawFlags()
                               & (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier
                                  | juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier));
}

juce::File projectsFolder()
{
    return AppController::documentsFolder().getChildFile ("Projects");
}


// Ids of the help menu. The interface size items use ids above 100 (percent + 100), so the two
// sets never meet.
enum HelpItem
{
    helpAbout = 1,
    helpAutoPlay = 2,
    helpLogFolder = 3,
    helpDragCache = 4,
    helpExportFolder = 5,
    helpUpdates = 6,
    helpEula = 7,
    helpPrivacy = 8
};
} // namespace

//==============================================================================
juce::Rectangle<int> windowBoundsAfterScaleChange (juce::Rectangle<int> window, juce::Rectangle<int> userArea) noexcept
{
    // A window larger than the area is pinned to the area's start; otherwise it is clamped fully
    // inside. Example: for an area 0..1920 and a window at x 1500 that is 600 wide, clamp (1500,
    // 0, 1320) gives 1320.
    const auto place = [] (int start, int size, int areaStart, int areaSize)
    {
        if (size > areaSize)
            return areaStart;
        return std::clamp (start, areaStart, areaStart + areaSize - size);
    };
    // The size first grows to the minimum window size, so placement is measured with the size the
    // window will have.
    const auto w = std::max (window.getWidth(), minimumWindowWidth);
    const auto h = std::max (window.getHeight(), minimumWindowHeight);
    return { place (window.getX(), w, userArea.getX(), userArea.getWidth()),
             place (window.getY(), h, userArea.getY(), userArea.getHeight()), w, h };
}

void applyWindowLimits (juce::ResizableWindow& window)
{
    // Limits are set even when the window is not on the desktop. Only a window there can be
    // measured against a display, so the rest is skipped otherwise.
    window.setResizeLimits (minimumWindowWidth, minimumWindowHeight, maximumWindowWidth, maximumWindowHeight);
    if (! window.isOnDesktop())
        return;

    const auto bounds = window.getBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);
    if (display == nullptr)
        return;
    // The window is kept whole, and at least at its minimum size, on the display JUCE picks for
    // its bounds.
    window.setBounds (windowBoundsAfterScaleChange (bounds, display->userArea));
}

//==============================================================================
ShortcutAction shortcutFor (const juce::KeyPress& key) noexcept
{
    using M = juce::ModifierKeys;
    const auto mods = keyboardModifiers (key.getModifiers()).getRawFlags();
    const auto code = key.getKeyCode();
    // Codes below 256 are upper-cased, so 'z' and 'Z' match the table; digits pass unchanged.
    const auto letter = code < 256 ? (int) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code) : code;
    // Space and Escape allow the command modifier but refuse shift, ctrl and alt.
    const bool noShiftCtrlAlt = (mods & (M::shiftModifier | M::ctrlModifier | M::altModifier)) == 0;
    const int ctrl = M::commandModifier, shift = M::shiftModifier, alt = M::altModifier;

    if (code == juce::KeyPress::spaceKey && noShiftCtrlAlt)   return ShortcutAction::transportToggle;
    if (code == juce::KeyPress::escapeKey && noShiftCtrlAlt)  return ShortcutAction::cancelLearn;

    struct Row { int key; int mods; ShortcutAction action; };
    // Each row needs exactly its modifiers. Ctrl+Z is undo and Ctrl+Shift+Z redo; plain R
    // randomises and Ctrl+R toggles recording; Ctrl+Alt+Z matches nothing. ctrl here is JUCE's
    // command modifier.
    static constexpr Row rows[] = {
        { 'Z', ctrl, ShortcutAction::undo },
        { 'Y', ctrl, ShortcutAction::redo },
        { 'Z', ctrl | shift, ShortcutAction::redo },
        { 'L', ctrl, ShortcutAction::chooseAudio },
        { 'O', ctrl, ShortcutAction::openProject },
        { 'S', ctrl, ShortcutAction::save },
        { 'S', ctrl | shift, ShortcutAction::saveAs },
        { 'R', 0, ShortcutAction::randomize },
        { 'E', ctrl, ShortcutAction::exportNow },
        { 'R', ctrl, ShortcutAction::toggleRecording },
        { 'P', 0, ShortcutAction::togglePattern },
        { 'A', 0, ShortcutAction::toggleAuto },
        { 'N', 0, ShortcutAction::newAutoTake },
        { '1', alt, ShortcutAction::modeAuto },
        { '2', alt, ShortcutAction::modeScratch },
        { '3', alt, ShortcutAction::modeSlicer },
        { '4', alt, ShortcutAction::modeFx },
    };
    for (const auto& row : rows)
        if (row.key == letter && row.mods == mods)
            return row.action;
    return ShortcutAction::none;
}

int modeForShortcut (ShortcutAction action) noexcept
{
    // Gives the AppMode value for the four mode actions and -1 for every other action, so callers
    // pass only mode actions, as performShortcut does.
    switch (action)
    {
        case ShortcutAction::modeAuto:    return (int) AppMode::Auto;
        case ShortcutAction::modeScratch: return (int) AppMode::Scratch;
        case ShortcutAction::modeSlicer:  return (int) AppMode::Slicer;
        case ShortcutAction::modeFx:      return (int) AppMode::Fx;
        default:                          return -1;
    }
}

MainLayout mainLayout (int width, int height, bool twoDecks) noexcept
{
    // Worked for 1440 x 900 with two decks: the top bar is 54 high and the status bar 42, leaving
    // 804 between them. a = 1428 is the width inside the 6-pixel margins.
    const int w = atLeastZero (width), h = atLeastZero (height);
    MainLayout l;

    const int t = std::min (h, 54);
    l.topBar = box (0, 0, w, t);
    int r = h - t;

    const int s = std::min (r, 42);
    l.statusBar = box (0, h - s, w, s);
    r -= s;

    const int a = atLeastZero (w - 12);

    // The factors are single precision: (int) (900 * 0.19f) is 171 where the double product gives 170.
    int wave = std::clamp ((int) ((float) h * 0.19f), 150, 260);
    // The waveform slot is 19 % of the height within 150..260, but never more than is left. At 900
    // that is 171, so the waveform box is 167 high from y 56, and 633 remain.
    wave = std::min (r, wave);
    l.waveform = box (6, t + 2, a, wave - 4);
    r -= wave;

    // The panels take 25.5 % of the height within 210..270, capped the same way. At 900 that is
    // 229; they end 3 above the status bar, and 404 remain for decks and mixer.
    int p = std::clamp ((int) ((float) h * 0.255f), 210, 270);
    p = std::min (r, p);
    l.panels = box (6, h - s - p + 3, a, p - 6);
    r -= p;

    // Decks and mixer start 3 under the waveform slot, at y 228, and get 398 of the 404; the other
    // 6 are gaps.
    const int y = t + wave + 3, d = r - 6;
    if (twoDecks)
    {
        // With two decks the mixer is 24.5 % of the width within 300..380 (352 at 1440), and each
        // deck gets half of the rest, 538. Deck A spans 6..541, the mixer 547..893 and deck B
        // 899..1434, with 6-pixel gaps.
        const int m = std::clamp ((int) ((float) w * 0.245f), 300, 380);
        const int half = (a - m) / 2;
        const int dA = std::min (a, half);
        const int dB = std::min (half, a - dA);
        l.deckA = box (6, y, dA - 3, d);
        l.deckB = box (a - dB + 9, y, dB - 3, d);
        l.mixer = box (dA + 9, y, a - dA - dB - 6, d);
    }
    else
    {
        // With one deck the mixer takes 17 % of the width within 220..270 (244 at 1440) at the
        // right, and deck A takes the rest; deckB stays empty.
        const int m = std::min (a, std::clamp ((int) ((float) w * 0.17f), 220, 270));
        l.mixer = box (a - m + 9, y, m - 3, d);
        l.deckA = box (6, y, a - m - 3, d);
    }
    return l;
}

juce::String windowTitleFor (const juce::File& projectFile)
{
    const auto path = projectFile.getFullPathName();
    if (path.isEmpty())
        return brand::productName;

    // The name is cut after the last '/' and loses its last extension unless that dot begins the
    // name. "/songs/Beat.proj" gives "Beat", while ".hidden" stays whole.
    auto name = path.substring (path.lastIndexOfChar ('/') + 1);
    if (const auto dot = name.lastIndexOfChar ('.'); dot > 0)
        name = name.substring (0, dot);
    return juce::String (brand::productName) + "  -  " + name;
}

bool minimumWindowFits (float interfaceScale, juce::Point<int> screen) noexcept
{
    // True only when the minimum window size, at this interface scale, fits the screen in both
    // directions.
    return peerLengthHolding (minimumWindowWidth, interfaceScale) <= screen.x
        && peerLengthHolding (minimumWindowHeight, interfaceScale) <= screen.y;
}

float fittingInterfaceScale (float wanted, juce::Point<int> screen) noexcept
{
    // The wanted scale stands when it fits. Otherwise interfaceScales is searched from its end for
    // a smaller scale that fits, and failing that the smaller of wanted and the first entry is
    // used.
    if (minimumWindowFits (wanted, screen))
        return wanted;
    for (auto i = interfaceScales.size(); i-- > 0;)
        if (interfaceScales[i] < wanted && minimumWindowFits (interfaceScales[i], screen))
            return interfaceScales[i];
    return std::min (wanted, interfaceScales.front());
}

juce::Point<int> screenAtFullSize (const juce::Displays::Display& display)
{
    // userArea is in logical pixels under the global scale, so multiplying by that scale gives the
    // screen at scale 1: a 1280-wide area at scale 1.5 is 1920.
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    return { juce::roundToInt ((float) display.userArea.getWidth() * scale),
             juce::roundToInt ((float) display.userArea.getHeight() * scale) };
}

namespace
{
juce::String percentOf (float scale)
{
    return juce::String (juce::roundToInt (scale * 100.0f)) + "%";
}
} // namespace

juce::String interfaceSizeFallbackText (float wanted, float used, juce::Point<int> screen)
{
    // Example: wanted 1.5, used 1.0 and a 1366 x 768 screen give "Interface size 150% does not fit
    // this screen (1366 x 768): 100% is used."
    return "Interface size " + percentOf (wanted) + " does not fit this screen (" + juce::String (screen.x) + " x "
         + juce::String (screen.y) + "): " + percentOf (used) + " is used.";
}

std::array<InterfaceSizeItem, 4> interfaceSizeItems (double scaleInUse, juce::Point<int> screen)
{
    // The scale in use is clamped first; an item is ticked when its scale is within 0.01 of it.
    const auto current = clampUiScale (scaleInUse);
    std::array<InterfaceSizeItem, 4> items;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto scale = interfaceScales[i];
        const auto percent = juce::roundToInt (scale * 100.0f);
        // Ids are percent + 100, so a scale of 1.25 gets 225, which interfaceScaleForMenuId turns
        // back. The first size is always enabled, so the menu always offers one.
        items[i] = { percent + 100, scale, percentOf (scale), std::abs (scale - current) < 0.01f,
                     i == 0 || minimumWindowFits (scale, screen) };
    }
    return items;
}

float interfaceScaleForMenuId (int id) noexcept
{
    // 225 gives 1.25; results outside 0.75..1.5 are clamped to that range.
    return std::clamp ((float) (id - 100) / 100.0f, 0.75f, 1.5f);
}

bool shouldAnnounceUpdate (bool interactive, int state, bool announced, bool manualCheck,
                           const juce::String& skippedVersion, const juce::String& offeredVersion)
{
    // An update is announced only in an interactive run, only when available and only once. A
    // manual check announces any version; an automatic check skips the version read as skipped.
    if (! interactive || state != UpdateManager::updateAvailable || announced)
        return false;
    return manualCheck || skippedVersion != offeredVersion;
}

bool isProjectFileName (const juce::String& path)
{
    const auto extension = fileExtensionOf (path);
    // Either project extension counts, case-insensitively.
    return extension.equalsIgnoreCase (projectFileExtension) || extension.equalsIgnoreCase (earlyProjectFileExtension);
}

int dropDeckAt (juce::Point<int> point, bool twoDecks, juce::Rectangle<int> deckBBounds) noexcept
{
    // Deck B takes the drop only with two decks and the point inside its bounds; every other point
    // goes to deck A (0).
    return twoDecks && deckBBounds.contains (point) ? 1 : 0;
}

//==============================================================================
MainComponent::MainComponent (AppController& c, MidiLearnHost* host, bool isInteractive)
    : controller (c), learnHost (host), interactive (isInteractive)
{
    updateManager = sharedUpdateManager();
    // With true, mouse events of every nested child also reach mouseActivity, not only this
    // component's own.
    addMouseListener (&mouseActivity, true);
    // Every display refresh calls displayFrame; the destructor releases this attachment before any
    // view.
    vblank = std::make_unique<juce::VBlankAttachment> (this, [this] { displayFrame(); });

    setOpaque (true);
    setWantsKeyboardFocus (true);

    topBar = std::make_unique<TopBar> (controller, learnHost);
    topBar->onLoadAudio = [this] { chooseAudioFile(); };
    topBar->onAudio = [this] { showAudioSettings(); };
    topBar->onMidi = [this] { showMidiSettings(); };
    topBar->onHelp = [this] { showHelpMenu(); };
    topBar->onUndo = [this] { controller.undoManager.undo(); };
    topBar->onRedo = [this] { controller.undoManager.redo(); };
    topBar->onOpen = [this] { openProjectDialog(); };
    topBar->onSave = [this] { saveProject (false); };
    addAndMakeVisible (*topBar);

    waveformView = std::make_unique<WaveformView> (controller, &controller.slicerModel);
    addAndMakeVisible (*waveformView);

    // Deck B is built even in single-deck mode; stateChanged hides it.
    for (int d = 0; d < 2; ++d)
    {
        decks[d] = std::make_unique<DeckComponent> (controller, d, learnHost);
        addAndMakeVisible (*decks[d]);
    }

    mixer = std::make_unique<MixerComponent> (controller, learnHost);
    addAndMakeVisible (*mixer);

    scratchPanel = std::make_unique<ScratchPanel> (controller, learnHost);
    slicerPanel = std::make_unique<SlicerPanel> (controller, learnHost);
    autoPanel = std::make_unique<AutoPanel> (controller, learnHost);
    fxPanel = std::make_unique<FxPanel> (controller, learnHost);
    // The mode panels start hidden; stateChanged shows the current mode's panel.
    for (auto* panel : { (juce::Component*) scratchPanel.get(), (juce::Component*) slicerPanel.get(),
                         (juce::Component*) autoPanel.get(), (juce::Component*) fxPanel.get() })
        addChildComponent (*panel);

    aboutPanel = std::make_unique<AboutPanel> (controller);
    // The about panel's update button closes the panel and starts the same manual check as the
    // help menu.
    aboutPanel->onUpdates = [this]
    {
        aboutPanel->setVisible (false);
        startManualUpdateCheck();
    };
    addChildComponent (*aboutPanel);

    updateCard = std::make_unique<UpdateOverlay> (*updateManager);
    // Once the installer has started, the application is asked to quit.
    updateCard->onInstallerStarted = []
    {
        if (auto* app = juce::JUCEApplication::getInstance())
            app->systemRequestedQuit();
    };
    addChildComponent (*updateCard);
    // The manual check's messages go to the status line, errors as errors.
    manualCheck = std::make_unique<ManualUpdateCheck> (*updateManager, *updateCard,
        [this] (const juce::String& text, bool isError)
        {
            controller.setStatus (isError ? StatusKind::Error : StatusKind::Info, text);
        });

    statusBar = std::make_unique<StatusBar> (controller);
    addAndMakeVisible (*statusBar);

    deliveryStrip = std::make_unique<DeliveryStrip> (controller, learnHost);
    // The status bar keeps a raw pointer to the strip and lays the strip out itself, so its
    // resized runs after the pointer is set.
    statusBar->deliveryStrip = deliveryStrip.get();
    statusBar->addAndMakeVisible (*deliveryStrip);
    statusBar->resized();

    controller.addListener (this);
    controller.undoManager.addChangeListener (this);
    updateManager->addChangeListener (this);

    // nullptr stands for every source here: it sets the undo and redo buttons' enablement before
    // any change arrives.
    changeListenerCallback (nullptr);
    // setSize runs resized; stateChanged then sets visibility and the title and lays out again.
    setSize (1440, 900);
    stateChanged();

    // One automatic check per interactive start; the snapshot runner never checks.
    if (interactive && ! updateManager->checkedThisRun)
    {
        updateManager->checkedThisRun = true;
        updateManager->check (false);
    }

    if (interactive)
    {
        // The recovery box opens on a later message, after construction has finished; the
        // SafePointer drops the call if the component is gone by then.
        juce::Component::SafePointer<MainComponent> safe (this);
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                safe->offerSessionRecovery();
        });
    }
}

MainComponent::~MainComponent()
{
    // Listeners go first, so no callback reaches a component that is being torn down.
    removeMouseListener (&mouseActivity);
    updateManager->removeChangeListener (this);
    controller.undoManager.removeChangeListener (this);
    controller.removeListener (this);

    vblank.reset();  // no frame after this point
    tooltipWindow.reset();
    fileChooser.reset();
    manualCheck.reset();
    updateCard.reset();
    updateManager.reset();

    // The status bar's pointer to the strip is cleared before the strip is deleted; the views then
    // go in the reverse order of building.
    if (statusBar != nullptr)
        statusBar->deliveryStrip = nullptr;
    deliveryStrip.reset();
    statusBar.reset();
    aboutPanel.reset();
    fxPanel.reset();
    autoPanel.reset();
    slicerPanel.reset();
    scratchPanel.reset();
    mixer.reset();
    decks[1].reset();
    decks[0].reset();
    waveformView.reset();
    topBar.reset();
}

UpdateOverlay* MainComponent::getUpdateCard() const noexcept
{
    return updateCard.get();
}

juce::Component* MainComponent::modePanel (int mode) const noexcept
{
    // Any value but the four modes gives nullptr. resized and stateChanged loop over 0..3 and call
    // through the result, so each of those values must name a mode.
    switch (mode)
    {
        case (int) AppMode::Scratch: return scratchPanel.get();
        case (int) AppMode::Slicer:  return slicerPanel.get();
        case (int) AppMode::Auto:    return autoPanel.get();
        case (int) AppMode::Fx:      return fxPanel.get();
        default:                     return nullptr;
    }
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::window);
}

void MainComponent::resized()
{
    const auto l = mainLayout (getWidth(), getHeight(), controller.dualDeck);
    // The about panel and the update card each cover the whole window.
    if (aboutPanel != nullptr)
        aboutPanel->setBounds (getLocalBounds());
    updateCard->setBounds (getLocalBounds());

    topBar->setBounds (l.topBar);
    statusBar->setBounds (l.statusBar);
    waveformView->setBounds (l.waveform);
    // All four panels share one rectangle; stateChanged leaves only one visible.
    for (int mode = 0; mode < 4; ++mode)
        modePanel (mode)->setBounds (l.panels);
    decks[0]->setBounds (l.deckA);
    // Without a second deck mainLayout leaves deckB empty, so deck B keeps its old bounds while
    // hidden.
    if (controller.dualDeck)
        decks[1]->setBounds (l.deckB);
    mixer->setBounds (l.mixer);
}

void MainComponent::stateChanged()
{
    const bool two = controller.dualDeck;
    decks[1]->setVisible (two);

    mixer->twoDecks = two;
    // The children of mixer channel 1 are shown or hidden along with deck B; null children are
    // skipped.
    for (auto* child : mixer->channel (1).children())
        if (child != nullptr)
            child->setVisible (two);
    mixer->resized();
    mixer->repaint();

    for (int mode = 0; mode < 4; ++mode)
        modePanel (mode)->setVisible (mode == (int) controller.mode);

    // The title is set only while the component sits in a DocumentWindow.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName (windowTitleFor (controller.projectFile));

    // Layout depends on dualDeck, so it is redone on every state change.
    resized();
    repaint();
}

template <typename Visit>
void MainComponent::forEachFrameView (Visit&& visit) const
{
    // Visits the visible views in a fixed order. As a template with an inline visitor, a call
    // needs no container, which tickFrame relies on.
    visit (waveformView.get());
    visit (decks[0].get());
    if (decks[1]->isVisible())
        visit (decks[1].get());
    visit (mixer.get());
    visit (statusBar.get());
    for (auto* panel : { (juce::Component*) scratchPanel.get(), (juce::Component*) slicerPanel.get(),
                         (juce::Component*) autoPanel.get(), (juce::Component*) fxPanel.get() })
        if (panel->isVisible())
            visit (panel);
}

// The same visit collected into a vector, for callers outside the per-frame path.
std::vector<juce::Component*> MainComponent::frameViews() const
{
    std::vector<juce::Component*> views;
    forEachFrameView ([&views] (juce::Component* view) { views.push_back (view); });
    return views;
}

void MainComponent::tickFrame()
{
    // Every frame: nothing allocated.
    forEachFrameView ([this] (juce::Component* view)
    {
        // Views that are Animated get tick, and slicerPanel's own tick is called directly; any
        // other view is visited and skipped.
        if (auto* animated = dynamic_cast<Animated*> (view))
            animated->tick();
        else if (view == slicerPanel.get())
            slicerPanel->tick();
    });
    if (controller.autoRunning)
        topBar->autoTab.repaint();  // its pulsing dot; not the whole bar
    // The delivery strip is a child of the status bar and not among the frame views, so it is
    // ticked here.
    deliveryStrip->tick();

    // Each new MIDI activity count lights the MIDI button and restarts a hold of midiLedHoldFrames
    // frames. While the count stands still the hold runs down, and the light goes off when it
    // reaches 0.
    const int count = controller.midiActivityCount();
    if (count != midiSeen)
    {
        midiSeen = count;
        midiLedFrames = midiLedHoldFrames;
        topBar->midi.setToggleState (true, juce::dontSendNotification);
    }
    else if (midiLedFrames > 0 && --midiLedFrames == 0)
    {
        topBar->midi.setToggleState (false, juce::dontSendNotification);
    }
}

void MainComponent::displayFrame()
{
    // Events the X library has already read wait for nothing else: an idle window paints nothing
    // that would bring the server's next word.
    platform::dispatchQueuedDisplayEvents();
    // The controller ticks before the views, so they show this frame's state.
    controller.frameTick();
    tickFrame();
    controlPoll->frameTick();

    // The tooltip window is released once it is hidden and the mouse has rested longer than
    // tooltipRestMs; mouseActive creates it again on the next movement.
    if (tooltipWindow != nullptr && ! tooltipWindow->isVisible()
        && platform::millisecondCounterHiRes() - lastMouseActivityMs > tooltipRestMs)
        tooltipWindow.reset();
}

void MainComponent::mouseActive()
{
    lastMouseActivityMs = platform::millisecondCounterHiRes();
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);
}

//==============================================================================
bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto action = shortcutFor (key);
    // false leaves unmatched keys to other handlers.
    if (action == ShortcutAction::none)
        return false;
    performShortcut (action);
    return true;
}

void MainComponent::performShortcut (ShortcutAction action)
{
    switch (action)
    {
        case ShortcutAction::none:            break;
        case ShortcutAction::transportToggle: controller.sendTransport (0, TransportOp::Toggle); break;  // a full ring drops it
        case ShortcutAction::cancelLearn:     controller.cancelLearn(); break;
        case ShortcutAction::undo:            controller.undoManager.undo(); break;
        case ShortcutAction::redo:            controller.undoManager.redo(); break;
        case ShortcutAction::chooseAudio:     chooseAudioFile(); break;
        case ShortcutAction::openProject:     openProjectDialog(); break;
        case ShortcutAction::save:            saveProject (false); break;
        case ShortcutAction::saveAs:          saveProject (true); break;
        case ShortcutAction::randomize:       controller.randomize(); break;
        case ShortcutAction::exportNow:       controller.exportNow(); break;
        case ShortcutAction::toggleRecording: controller.toggleRecording(); break;
        case ShortcutAction::togglePattern:   controller.setPatternPlaying (! controller.isPatternPlaying()); break;
        case ShortcutAction::toggleAuto:      controller.toggleAuto(); break;
        case ShortcutAction::newAutoTake:     controller.newAutoTake(); break;
        case ShortcutAction::modeAuto:
        case ShortcutAction::modeScratch:
        case ShortcutAction::modeSlicer:
        case ShortcutAction::modeFx:
        {
            // A shortcut for the mode already shown changes nothing and sends no notification.
            const auto mode = (AppMode) modeForShortcut (action);
            if (mode != controller.mode)
            {
                controller.mode = mode;
                controller.notifyChanged();
            }
            break;
        }
    }
}

//==============================================================================
namespace
{
/** Whether a drop of these files loads or opens one of them. */
bool holdsUsableFile (const juce::StringArray& files)
{
    // true at the first file that loads as audio or opens as a project.
    for (const auto& f : files)
        if (SourceLoader::canLoad (f) || isProjectFileName (f))
            return true;
    return false;
}
} // namespace

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Every drop is taken, so that one with nothing usable (a folder, a text file) is answered
    // with the reason instead of passing without a word.
    return ! files.isEmpty();
}

void MainComponent::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    // Only a drag that would load something is highlighted as a load.
    dragLoads = holdsUsableFile (files);
    // dropTarget -1 means no highlight; otherwise it is 0 or 1 for the deck.
    dropTarget = dragLoads ? dropDeckAt ({ x, y }, controller.dualDeck, decks[1]->getBounds()) : -1;
    repaint();
}

void MainComponent::fileDragMove (const juce::StringArray&, int x, int y)
{
    // Repaints only when the target deck changes, not on every move.
    const auto target = dragLoads ? dropDeckAt ({ x, y }, controller.dualDeck, decks[1]->getBounds()) : -1;
    if (target != dropTarget)
    {
        dropTarget = target;
        repaint();
    }
}

void MainComponent::fileDragExit (const juce::StringArray&)
{
    dropTarget = -1;
    repaint();
}

void MainComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    dropTarget = -1;
    repaint();

    // Files are tried in order, and only the first usable one is taken. A file that passes as a
    // project opens rather than loads. If no file is usable, refuseDrop gets the whole list.
    for (const auto& f : files)
    {
        if (isProjectFileName (f))
        {
            controller.openProject (juce::File (f));
            return;
        }
        if (SourceLoader::canLoad (f))
        {
            // The drop point picks the deck, as the highlight showed it.
            controller.loadFile (juce::File (f), dropDeckAt ({ x, y }, controller.dualDeck, decks[1]->getBounds()));
            return;
        }
    }
    controller.refuseDrop (files);
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    if (dropTarget < 0)
        return;

    const auto top = topBar->getBottom();
    // Deck B's highlight covers its own bounds. Deck A's covers everything below the top bar,
    // including the mixer and the panels.
    const auto area = dropTarget == 1 ? decks[1]->getBounds()
                                      : juce::Rectangle<int> (0, top, getWidth(), atLeastZero (getHeight() - top));
    const auto colour = dropTarget == 1 ? Palette::accentB : Palette::accent;

    g.setColour (colour.withAlpha ((juce::uint8) 0x1a));
    g.fillRect (area);
    g.setColour (colour);
    g.drawRect (box (area.getX() + 2, area.getY() + 2, area.getWidth() - 4, area.getHeight() - 4), 2);
    g.setFont (makeFont (TypefaceSlot::uiBold, 21.6f));
    // The label is centred in a 60-pixel band across the middle of the area.
    g.drawText (juce::String ("DROP TO LOAD ON DECK ") + (dropTarget == 1 ? "B" : "A"),
                juce::Rectangle<int> (area.getX(), area.getY() + area.getHeight() / 2 - 30, area.getWidth(), 60),
                juce::Justification::centred, false);
}

//==============================================================================
void MainComponent::launchChooser (std::unique_ptr<platform::FileDialog> chooser, int flags,
                                   std::function<void (const juce::File&)> onResult)
{
    fileChooser = std::move (chooser);  // replaces (and so cancels) an earlier dialog
    // The dialog belongs to this component and goes with it, never calling back after it.
    fileChooser->launchAsync (flags, std::move (onResult));
}

void MainComponent::chooseAudioFile()
{
    launchChooser (std::make_unique<platform::FileDialog> ("Load audio", juce::File(), loadableFilePatterns()),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [this] (const juce::File& f)
                   {
                       // An empty path or one that is not an existing file is ignored; a chosen
                       // file always loads onto deck A.
                       if (f.getFullPathName().isNotEmpty() && f.existsAsFile())
                           controller.loadFile (f, 0);
                   });
}

void MainComponent::openProjectDialog()
{
    // Starts at the Projects folder or its nearest existing parent, and offers both project
    // extensions.
    launchChooser (std::make_unique<platform::FileDialog> ("Open project", platform::nearestExistingFolder (projectsFolder()),
                                                           "*.tornadisk;*.qvtornadisk"),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [this] (const juce::File& f)
                   {
                       if (f.getFullPathName().isNotEmpty() && f.existsAsFile())
                           controller.openProject (f);
                   });
}

void MainComponent::saveProject (bool saveAs)
{
    // A project that already has a file saves straight to it; Save As, or a project without a
    // file, goes through the dialog.
    if (! saveAs && controller.projectFile.getFullPathName().isNotEmpty())
    {
        saveProjectTo (controller.projectFile);
        return;
    }

    const auto& source = controller.deckSource (0);
    // The offered name is that of deck A's source, or "Untitled" when the deck is empty.
    const auto name = source != nullptr ? source->name : juce::String ("Untitled");
    const auto folder = projectsFolder();
    folder.createDirectory();  // when it cannot be made, the dialog opens where its path still leads
    const auto offered = projectSaveTarget (platform::childFile (platform::nearestExistingFolder (folder), name));
    launchChooser (std::make_unique<platform::FileDialog> ("Save project", offered, "*.tornadisk"),
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [this] (const juce::File& f)
                   {
                       // An empty path from the dialog saves nothing.
                       if (f.getFullPathName().isNotEmpty())
                           saveProjectTo (f);
                   });
}

void MainComponent::saveProjectTo (const juce::File& named)
{
    // The dialog asked about the name it was given; a file the save writes under another name
    // is replaced only once the user has said so here.
    if (controller.saveNamedProject (named) == ProjectSaveResult::wouldReplace)
        askToReplaceProject (projectSaveTarget (named));
}

void MainComponent::askToReplaceProject (const juce::File& target)
{
    // The box answers later, so the callback reaches this component only through a SafePointer.
    juce::Component::SafePointer<MainComponent> safe (this);
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle ("Replace project?")
                             .withMessage ("Projects are saved with the extension " + juce::String (projectFileExtension)
                                           + ", and \"" + target.getFileName() + "\" already exists in "
                                           + target.getParentDirectory().getFullPathName() + ".\nReplace it?")
                             .withButton ("Replace")
                             .withButton ("Cancel")
                             .withAssociatedComponent (this);
    platform::showAlertBox (options, [safe, target] (int result)
    {
        if (safe != nullptr)
            safe->replaceProjectAnswered (target, result);
    });
}

void MainComponent::replaceProjectAnswered (const juce::File& target, int result)
{
    // Result 1, the first button ("Replace"), saves; any other answer keeps the existing file.
    if (result == 1)
        controller.saveProject (target);
}

//==============================================================================
void MainComponent::showAbout()
{
    aboutPanel->card.drop();  // drawn afresh at the current scale
    aboutPanel->setVisible (true);
    aboutPanel->toFront (true);
    aboutPanel->grabKeyboardFocus();
}

juce::PopupMenu MainComponent::buildHelpMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (helpAbout, "About orvek Tornadisk and shortcuts...");
    menu.addItem (helpUpdates, "Check for updates...");
    menu.addItem (helpEula, "Licence agreement (EULA)");
    menu.addItem (helpPrivacy, juce::String ("Privacy policy (") + brand::webDomain + ")");
    menu.addSeparator();

    // Only sizes at which the window's minimum fits the screen it is on.
    juce::PopupMenu sizes;
    const auto& desktop = juce::Desktop::getInstance();
    // Without a display under the window, every size counts as fitting, by a screen of the largest
    // int each way.
    const auto* display = desktop.getDisplays().getDisplayForRect (getScreenBounds());
    const auto screen = display != nullptr ? screenAtFullSize (*display)
                                           : juce::Point<int> (std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    for (const auto& item : interfaceSizeItems (desktop.getGlobalScaleFactor(), screen))
        sizes.addItem (item.id, item.label, item.enabled, item.ticked);
    menu.addSubMenu ("Interface size", sizes);
    // The item is ticked while autoPlayOnLoad is set; choosing it flips the setting and saves
    // settings.
    menu.addItem (helpAutoPlay, "Play files immediately after loading", true, controller.autoPlayOnLoad);
    menu.addSeparator();
    menu.addItem (helpLogFolder, "Open diagnostic log folder");
    menu.addItem (helpDragCache, "Open Drag to DAW cache folder");
    menu.addItem (helpExportFolder, "Open export folder");
    return menu;
}

void MainComponent::showHelpMenu()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    buildHelpMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [safe] (int id)
    {
        if (safe != nullptr)
            safe->helpMenuItemChosen (id);
    });
}

void MainComponent::helpMenuItemChosen (int id)
{
    switch (id)
    {
        case 0: return;  // dismissed
        case helpAbout: showAbout(); return;
        case helpAutoPlay:
            controller.autoPlayOnLoad = ! controller.autoPlayOnLoad;
            controller.saveSettings();
            return;
        case helpLogFolder:
            // The log folder opens only if it exists.
            if (logFile().getParentDirectory().isDirectory())
                platform::openInShell (logFile().getParentDirectory());
            return;
        // These two folders are opened through openFolderCreating, unlike the log folder.
        case helpDragCache: platform::openFolderCreating (controller.dragCacheFolder); return;
        case helpExportFolder: platform::openFolderCreating (controller.exportFolder); return;
        case helpUpdates: startManualUpdateCheck(); return;
        case helpEula: openEula(); return;
        case helpPrivacy: platform::openWebPage (brand::privacyPage); return;
        default: break;
    }

    // Ids above 100 are the interface size items.
    if (id > 100)
    {
        const auto scale = interfaceScaleForMenuId (id);
        auto& desktop = juce::Desktop::getInstance();
        // The global scale is set only when it differs from the current one.
        if (! juce::approximatelyEqual (scale, desktop.getGlobalScaleFactor()))
        {
            desktop.setGlobalScaleFactor (scale);
            // The window keeps its physical pixels, so at a larger size it would give the views
            // less room than the window's minimum.
            if (auto* window = findParentComponentOfClass<juce::ResizableWindow>())
                applyWindowLimits (*window);
        }
        // The chosen scale is stored even when unchanged, but only for a persistent controller
        // with settings.
        if (controller.persistent && controller.settings != nullptr)
        {
            controller.settings->setValue ("uiScale", (double) scale);
            controller.settings->saveIfNeeded();
        }
    }
}

void MainComponent::startManualUpdateCheck()
{
    manualCheck->start();
}

//==============================================================================
void MainComponent::showSettingsWindow (juce::Component* content, const juce::String& title, bool resizable)
{
    juce::DialogWindow::LaunchOptions options;
    // The dialog takes ownership of the content.
    options.content.setOwned (content);
    options.dialogTitle = title;
    options.dialogBackgroundColour = Palette::panel;
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = resizable;

    // Owned by the main window before it is first shown, so that the window manager keeps it
    // above the window it blocks: a click on the main window never hides it there.
    auto* window = options.create();
    platform::setWindowOwner (*window, this);
    // The third argument makes the dialog delete itself when dismissed; no callback is given.
    window->enterModalState (true, nullptr, true);
}

void MainComponent::showAudioSettings()
{
    controller.rescanAudioDevices();  // a device or server that came since is offered
    showSettingsWindow (new AudioSettingsPanel (controller), "Audio Settings", false);
}

void MainComponent::showMidiSettings()
{
    auto panel = std::make_unique<MidiPanel> (controller);
    // The size is set before the window is made, since the dialog sizes itself to its content.
    panel->setSize (700, 620);
    showSettingsWindow (panel.release(), "MIDI", true);
}

//==============================================================================
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // nullptr or the undo manager: the undo and redo buttons follow what can be undone.
    if (source == nullptr || source == &controller.undoManager)
    {
        topBar->undo.setEnabled (controller.undoManager.canUndo());
        topBar->redo.setEnabled (controller.undoManager.canRedo());
    }

    if (source != nullptr && source == updateManager.get())
    {
        auto& m = *updateManager;
        // A manual check compares against an empty string, so no version counts as skipped.
        const auto skipped = m.manual ? juce::String() : m.readSkippedVersion();
        if (shouldAnnounceUpdate (interactive, m.getState(), m.announced, m.manual, skipped, m.getRelease().version))
        {
            // announced is set before the card shows, so a later change message does not show it
            // again.
            m.announced = true;
            updateCard->show();
        }
    }
}

// Runs again at the end of sessionRecoveryAnswered after each answer, so the chain of boxes ends
// only when offeredSession is empty.
void MainComponent::offerSessionRecovery()
{
    // A session that ended uncleanly, found at this start (one after another when several did).
    if (! controller.offeredSession().has_value())
        return;

    // One another instance's Restore handed over opens here without asking again.
    if (controller.offeredSessionWasHanded())
    {
        // A handed-over session takes the Restore path, as if the box had been answered with
        // result 1.
        sessionRecoveryAnswered (1);
        return;
    }

    // Where this start offers several, each box says which one it is about.
    const auto note = controller.offeredSessionNote();
    juce::Component::SafePointer<MainComponent> safe (this);
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle ("Restore session?")
                             .withMessage (juce::String ("orvek Tornadisk did not close properly last time.\n"
                                                         "Restore the automatically saved session?")
                                           + (note.isNotEmpty() ? "\n\n" + note : juce::String()))
                             .withButton ("Restore")
                             .withButton ("Discard")
                             .withAssociatedComponent (this);
    // As with the replace box, the answer arrives later and reaches this component only through a
    // SafePointer.
    platform::showAlertBox (options, [safe] (int result)
    {
        if (safe != nullptr)
            safe->sessionRecoveryAnswered (result);
    });
}

void MainComponent::sessionRecoveryAnswered (int result)
{
    controller.previousSessionUnclean = false;  // asked once per run, whatever the answer
    if (result != 1)
    {
        // Any result other than 1 discards the offered session.
        controller.discardOfferedSession();
    }
    else if (controller.restoreOfferedSession() == SessionRestore::here)
    {
        controller.projectFile = juce::File();  // SAVE asks for a name
        stateChanged();                         // and the title no longer names the autosave
        controller.showHint ("Recovered the last session - use SAVE to keep it");  // its audio's loads leave it
    }

    // Another session that ended uncleanly is asked about next.
    offerSessionRecovery();
}
} // namespace qv
