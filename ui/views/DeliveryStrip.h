#pragma once

#include "app/AppController.h"
#include "art/Paint.h"
#include "platform/FileDialog.h"
#include "ui/look/ParamControls.h"
#include "ui/views/Animated.h"
#include "ui/views/BarRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qv
{
class MidiLearnHost;

/** Menu ids of the drag tile's right-click menu. */
enum class DragTileMenuId : int
{
    showFile = 1,
    copyPath = 2,
    renderAgain = 3,
    exportNow = 4
};

/** Buttons of the box that opens when a drag to the DAW failed. */
enum class DragFallbackChoice : int
{
    cancel = 0,
    exportNow = 1,
    showFile = 2
};

/** The drag tile: shows the state of the controller's pre-rendered drag file and hands the file
    to another program by a drag out of the window. Renders nothing itself. Message thread. */
class DragToDawButton : public juce::Component, public juce::SettableTooltipClient, public Animated
{
public:
    explicit DragToDawButton (AppController&);

    void paint (juce::Graphics&) override;
    juce::MouseCursor getMouseCursor() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Repaints when the drag state changed, or the render progress moved by more than 0.01. */
    void tick() override;

    /** The tile's two lines right of its icon: the title, and the state line below it. */
    juce::Rectangle<float> titleArea() const noexcept;
    juce::Rectangle<float> stateLineArea() const noexcept;

    /** The state line as the tile shows it: fitted to its area (fitLines), smaller down to
        smallestStateHeight, then cut with "...". */
    FittedLines stateLines() const;
    static constexpr float smallestStateHeight = 9.0f;

    /** The font of the title. */
    static juce::Font titleFont();

    /** Carries out a choice of the right-click menu for the file taken when the menu opened. */
    void menuChosen (int id, const juce::File& file);

    /** Carries out a button of the fallback box. */
    void fallbackChosen (int result);

    AppController& controller;
    bool dragStarted = false;     // this gesture has started a drag or the fallback
    double dragStartMs = 0.0;     // when the last drag out began
    int lastState = 0;            // the drag state last painted
    float lastProgress = -1.0f;   // the render progress last painted

private:
    void showMenu();
    void startExternalDrag();
    void showFallback();
};

/** The delivery strip at the right end of the status bar: REC, the render source (PATTERN, TAKE,
    AUTO), the format button that opens the render settings, EXPORT and the drag tile. Holds no
    settings of its own. Message thread only. */
class DeliveryStrip : public juce::Component, public Animated, public AppController::Listener
{
public:
    DeliveryStrip (AppController&, MidiLearnHost*);
    ~DeliveryStrip() override;

    void stateChanged() override;

    /** Message thread, once per frame: the tile's state and REC's running time. */
    void tick() override;

    void resized() override;

    /** What REC, the source buttons, the format button, EXPORT and the tile need in a strip of
        height h, measured with the fonts they are drawn in. */
    DeliveryStripNeeds needs (int h);

    /** The source buttons' lights, TAKE's enablement and the format button's text; a text of
        another width lays the status bar (or the strip alone) out again. */
    void refreshFormatText();

    AppController& controller;
    MidiLearnHost* learnHost;
    ActionButton rec, exportButton;
    juce::TextButton patternButton { "PATTERN" }, takeButton { "TAKE" }, autoButton { "AUTO" }, formatButton;
    DragToDawButton tile;
    bool lastRecording = false;
    double lastElapsed = -1.0;

private:
    void chooseSource (RenderSource source);
    void openRenderSettings();

    /** CHOOSE... in the render settings: the popup has closed, since a popup the window manager
        does not stack would cover the dialog, and one that closes when the program loses the
        focus (as it does to the system's dialog) would take the dialog with it. The "Export
        folder" dialog, the strip's own, opens in its place; once it closes, the popup opens
        again, with the folder chosen. */
    void chooseExportFolder();

    std::unique_ptr<platform::FileDialog> folderDialog;
};
} // namespace qv
