#pragma once

#include "app/AppController.h"
#include "platform/FileDialog.h"
#include "ui/look/ControlPoll.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace qv
{
class MidiLearnHost;
class TopBar;
class WaveformView;
class DeckComponent;
class MixerComponent;
class ScratchPanel;
class SlicerPanel;
class AutoPanel;
class FxPanel;
class AboutPanel;
class StatusBar;
class DeliveryStrip;
class UpdateManager;
class UpdateOverlay;
class ManualUpdateCheck;

//==============================================================================
// Pure rules of the main window, for the tests.

/** What a key press of the main window does. */
enum class ShortcutAction
{
    none,
    transportToggle,  // Space: deck A's motor on or off
    cancelLearn,      // Escape
    undo,
    redo,
    chooseAudio,
    openProject,
    save,
    saveAs,
    randomize,
    exportNow,
    toggleRecording,
    togglePattern,
    toggleAuto,
    newAutoTake,
    modeAuto,
    modeScratch,
    modeSlicer,
    modeFx
};

/** The shortcut of a key with its modifier keys (mouse buttons are ignored); letters match in
    either case. none when the key is not a shortcut and should go on to the parent. */
ShortcutAction shortcutFor (const juce::KeyPress& key) noexcept;

/** The mode a mode shortcut selects; -1 for the other actions. */
int modeForShortcut (ShortcutAction action) noexcept;

/** The bounds of the main window's views for a size and a deck count. Every size is at least 0.
    With one deck, deckB is empty: the hidden deck keeps whatever bounds it had. */
struct MainLayout
{
    juce::Rectangle<int> topBar, statusBar, waveform, panels, deckA, deckB, mixer;
};

MainLayout mainLayout (int width, int height, bool twoDecks) noexcept;

/** "orvek Tornadisk", followed by "  -  " and the project's name when there is a project file:
    the text after the path's last "/", without its extension unless the name starts with it. */
juce::String windowTitleFor (const juce::File& projectFile);

/** The main window's size limits, in the interface's logical pixels. */
inline constexpr int minimumWindowWidth = 1180, minimumWindowHeight = 760;
inline constexpr int maximumWindowWidth = 8192, maximumWindowHeight = 4096;

/** The interface sizes the help menu offers, smallest first. */
inline constexpr std::array<float, 4> interfaceScales { 0.85f, 1.0f, 1.15f, 1.3f };

/** Whether the main window at its minimum size fits a screen at an interface scale. screen: the
    size of the user area of the display the window is on, in its pixels at 100 % (the physical
    pixels where the display itself is not scaled); the minimum is taken as the window's
    constrainer holds it at that scale. The window manager's frame is not counted. Pure. */
bool minimumWindowFits (float interfaceScale, juce::Point<int> screen) noexcept;

/** The interface scale used for the one wanted on a screen (as minimumWindowFits takes it): the
    wanted scale where the minimum window fits; else the largest offered size below it that fits;
    else the smaller of the wanted scale and the smallest size offered (nothing smaller is
    offered). Pure. */
float fittingInterfaceScale (float wanted, juce::Point<int> screen) noexcept;

/** The user area of a display in pixels at 100 %, as minimumWindowFits takes it: its area in the
    current interface's pixels, times the current interface scale. Message thread. */
juce::Point<int> screenAtFullSize (const juce::Displays::Display& display);

/** The status that says a stored interface size was not used at the start, the screen being
    too small for the window at it, and which one is. Pure. */
juce::String interfaceSizeFallbackText (float wanted, float used, juce::Point<int> screen);

/** One entry of the help menu's "Interface size" sub-menu. */
struct InterfaceSizeItem
{
    int id = 0;             // the percentage + 100
    float scale = 1.0f;
    juce::String label;     // "85%" .. "130%"
    bool ticked = false;
    bool enabled = true;    // the minimum window fits the screen at this size
};

/** The four interface sizes on a screen (as minimumWindowFits takes it): ticked against the scale
    in use (clamped as the program uses a stored one), and enabled where the minimum window fits
    the screen, the smallest always (there is none smaller to offer). */
std::array<InterfaceSizeItem, 4> interfaceSizeItems (double scaleInUse, juce::Point<int> screen);

/** The scale a help-menu id above 100 stands for, clamped to 0.75..1.5. */
float interfaceScaleForMenuId (int id) noexcept;

/** Where the main window goes when the interface size changed, from its bounds at the new scale
    and the user area of its display (both logical): grown to at least the minimum size, and moved
    inside the area where it fits there; along a side where it does not fit, it starts at the
    area's start. Pure. */
juce::Rectangle<int> windowBoundsAfterScaleChange (juce::Rectangle<int> window, juce::Rectangle<int> userArea) noexcept;

/** Message thread: applies the main window's size limits (in logical pixels; MainWindowLimits
    gives the window system the same at the interface scale) and, after a change of the interface
    size, its bounds again at the current scale (windowBoundsAfterScaleChange on the display the
    window is on). */
void applyWindowLimits (juce::ResizableWindow& window);

/** Whether the update manager's news is announced with the update card: only in the interactive
    program, for an offered update not yet announced, and after an automatic check not for the
    version the user chose to skip. */
bool shouldAnnounceUpdate (bool interactive, int state, bool announced, bool manualCheck,
                           const juce::String& skippedVersion, const juce::String& offeredVersion);

/** True for ".tornadisk" and ".qvtornadisk" files, case ignored. */
bool isProjectFileName (const juce::String& path);

/** The deck a file dragged to a point would load on: deck B only with two decks and the point
    inside deck B's bounds. */
int dropDeckAt (juce::Point<int> point, bool twoDecks, juce::Rectangle<int> deckBBounds) noexcept;

//==============================================================================
/**
    The content of the main window and the root of every view: builds the views around the
    controller, lays them out, shows the current mode's panel, keeps the window title and, on
    each display frame, runs the controller's periodic work, ticks the shown views and polls the
    controls. Also the program's keys, file drop, dialogs, help menu,
    settings windows, undo and redo, session recovery and the update announcement. Runs headless
    in the snapshot runner (interactive false), where the runner drives its frames.
    Message thread only.
*/
class MainComponent : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public AppController::Listener,
                      public juce::ChangeListener
{
public:
    /** Message thread: builds every view and, when interactive, starts the automatic update
        check and posts the session-recovery offer. */
    MainComponent (AppController&, MidiLearnHost*, bool interactive);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Message thread: deck count, shown mode panel and window title follow the controller. */
    void stateChanged() override;

    /** Message thread: the undo manager (UNDO and REDO enabled states) or the update manager
        (announcement); null refreshes UNDO and REDO. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Message thread: one animation frame of every shown view. */
    void tickFrame();

    /** Message thread: one display frame of the window: the display's events already read but
        not yet delivered, the controller's periodic work, the views' animation frame and the
        controls' poll, in that order; then the tooltip window goes
        when no tip shows and the mouse has rested for tooltipRestMs. */
    void displayFrame();

    /** Message thread: a mouse event anywhere in the window. The tooltip window, which looks at
        the mouse about 18 times a second while it lives, is made when there is none. */
    void mouseActive();

    /** How long the mouse rests, with no tip showing, before the tooltip window goes: well over
        the delay before a tip appears. */
    static constexpr double tooltipRestMs = 2000.0;

    /** The views a frame ticks before the delivery strip, in order: the waveform, deck A, deck B
        while shown, the mixer, the status bar and the shown mode panel. */
    std::vector<juce::Component*> frameViews() const;

    /** Message thread: what a shortcut does (keyPressed's action). */
    void performShortcut (ShortcutAction action);

    /** Message thread: the dialogs; their results arrive later on the message thread. */
    void chooseAudioFile();
    void openProjectDialog();
    void saveProject (bool saveAs);

    /** Message thread: saves the project to a file the user named (the save dialog's choice, or
        the project's own file). When the file written has another name and is already there,
        the replace prompt asks first; its answer (1 replace) writes it or leaves it. */
    void saveProjectTo (const juce::File& named);
    void askToReplaceProject (const juce::File& target);
    void replaceProjectAnswered (const juce::File& target, int result);

    /** Message thread: shows the About page over everything. */
    void showAbout();

    /** Message thread: the help menu at the mouse pointer, and what its items do. */
    void showHelpMenu();
    juce::PopupMenu buildHelpMenu() const;
    void helpMenuItemChosen (int id);

    /** Message thread: the audio device and MIDI windows. */
    void showAudioSettings();
    void showMidiSettings();

    /** Message thread: the user's update check; its texts go to the status bar. */
    void startManualUpdateCheck();

    /** Message thread: the restore prompt for a session that ended uncleanly
        (AppController::offeredSession), and its answer (1 restore, else discard), after which
        the next such session is offered. Where a start offers several, each prompt says which
        session it is about (AppController::offeredSessionNote); one handed over by another
        instance's Restore is restored without a prompt. A quit with the prompt open answers
        nothing: the next start asks again. */
    void offerSessionRecovery();
    void sessionRecoveryAnswered (int result);

    /** Message thread: the update card, null until built. */
    UpdateOverlay* getUpdateCard() const noexcept;

    AppController& controller;
    MidiLearnHost* const learnHost;

    std::unique_ptr<TopBar> topBar;
    std::unique_ptr<WaveformView> waveformView;
    std::unique_ptr<DeckComponent> decks[2];
    std::unique_ptr<MixerComponent> mixer;
    std::unique_ptr<ScratchPanel> scratchPanel;
    std::unique_ptr<SlicerPanel> slicerPanel;
    std::unique_ptr<AutoPanel> autoPanel;
    std::unique_ptr<FxPanel> fxPanel;
    std::unique_ptr<AboutPanel> aboutPanel;
    std::unique_ptr<StatusBar> statusBar;
    std::unique_ptr<DeliveryStrip> deliveryStrip;
    std::shared_ptr<UpdateManager> updateManager;
    std::unique_ptr<UpdateOverlay> updateCard;
    std::unique_ptr<ManualUpdateCheck> manualCheck;
    const bool interactive;
    std::unique_ptr<platform::FileDialog> fileChooser;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;  // while the mouse moves or a tip shows
    double lastMouseActivityMs = -1.0;
    juce::SharedResourcePointer<ControlPoll> controlPoll;
    std::unique_ptr<juce::VBlankAttachment> vblank;
    int dropTarget = -1;
    bool dragLoads = false;  // the drag under way holds a file a drop would load or open
    int midiSeen = 0;
    int midiLedFrames = 0;

    /** Frames the MIDI light stays on after the last MIDI input. */
    static constexpr int midiLedHoldFrames = 6;

private:
    /** Tells the main component of every mouse event in its window. */
    struct MouseActivity : public juce::MouseListener
    {
        explicit MouseActivity (MainComponent& m) : main (m) {}
        void mouseEnter (const juce::MouseEvent&) override                                  { main.mouseActive(); }
        void mouseExit (const juce::MouseEvent&) override                                   { main.mouseActive(); }
        void mouseMove (const juce::MouseEvent&) override                                   { main.mouseActive(); }
        void mouseDown (const juce::MouseEvent&) override                                   { main.mouseActive(); }
        void mouseDrag (const juce::MouseEvent&) override                                   { main.mouseActive(); }
        void mouseUp (const juce::MouseEvent&) override                                     { main.mouseActive(); }
        void mouseDoubleClick (const juce::MouseEvent&) override                            { main.mouseActive(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override  { main.mouseActive(); }
        void mouseMagnify (const juce::MouseEvent&, float) override                         { main.mouseActive(); }
        MainComponent& main;
    };
    MouseActivity mouseActivity { *this };

    /** Calls visit (view) for each view of frameViews, in its order. */
    template <typename Visit>
    void forEachFrameView (Visit&& visit) const;

    /** The component of a mode panel (0 SCRATCH, 1 SLICER, 2 AUTO, 3 FX). */
    juce::Component* modePanel (int mode) const noexcept;
    /** A modal window, launched asynchronously, that owns the content, closes with Escape and is
        owned by the main window (kept above it by the window manager). */
    void showSettingsWindow (juce::Component* content, const juce::String& title, bool resizable);
    void launchChooser (std::unique_ptr<platform::FileDialog> chooser, int flags,
                        std::function<void (const juce::File&)> onResult);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace qv
