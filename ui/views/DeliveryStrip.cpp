/*
 * Builds the delivery strip: a record button, three render-source buttons, a render-settings
 * button, an export button and a tile that hands the rendered file to another program by an
 * external file drag. The tile polls the controller's drag state and progress in tick, starts a
 * drag once a press has moved 4 px while the file is Ready, and falls back to an alert that offers
 * export or showing the file when the file is absent or the drag was not delivered. Every
 * asynchronous callback (menu, alert, folder dialog, drag end) holds a SafePointer and does
 * nothing once its component is gone. The strip listens to the controller and redoes the source
 * toggles and format text on each state change, relaying out its parent when that text changes.
 */
#include "ui/views/DeliveryStrip.h"

#include "app/DragCache.h"
#include "app/Log.h"
#include "app/MidiMapping.h"
#include "art/Paint.h"
#include "art/Typefaces.h"
#include "platform/AlertBoxes.h"
#include "platform/Clock.h"
#include "platform/FileDragOut.h"
#include "platform/Opener.h"
#include "ui/look/Palette.h"
#include "ui/look/QvLookAndFeel.h"
#include "ui/views/BarRules.h"
#include "ui/views/RenderSettingsPanel.h"

#include <cmath>
#include <optional>

namespace qv
{
namespace
{
/** The drag file when it names an existing file that is not a folder; else nothing. */
std::optional<juce::File> presentFile (const juce::File& file)
{
    // The empty-path test comes first so a default File with no path counts as absent;
    // existsAsFile is false for folders, so a folder is also absent.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return std::nullopt;
    return file;
}

/** Opens the folder that holds the file in the file manager. The path may come from a project
    or the user's folders: it goes to the opener as one argument, never through a shell. */
void showInFileManager (const juce::File& file)
{
    // An absent file opens nothing and says nothing.
    if (presentFile (file))
        platform::revealInFileManager (file);
}

// Shared by the context menu item and the fallback alert's button so both read the same.
constexpr const char* showFileText = "Show render in the file manager";
} // namespace

//==============================================================================
DragToDawButton::DragToDawButton (AppController& c) : controller (c)
{
    setTooltip ("Drag this onto a track in FL Studio, Cubase, Reaper or Ableton Live.\n"
                "Renders in the background whenever the performance changes.\n"
                "Right-click: show file, copy path, export.");
}

juce::MouseCursor DragToDawButton::getMouseCursor()
{
    // Made when the pointer is over the tile rather than with the tile: a dragging hand is a
    // window-system cursor, and a tile without a display (tests, headless runs) needs none.
    return juce::MouseCursor::DraggingHandCursor;
}

void DragToDawButton::tick()
{
    const auto state = static_cast<int> (controller.dragState);
    const auto progress = controller.dragProgress();
    if (state == lastState
        && (state != static_cast<int> (DragFileState::Rendering) || std::abs (progress - lastProgress) <= 0.01f))
        return;

    lastState = state;
    lastProgress = progress;
    repaint();
}

juce::Font DragToDawButton::titleFont()
{
    return makeFont (TypefaceSlot::display, 12.5f);
}

// The title sits right of a square icon of side min(w, h) inside the 1 px border, over the top 58
// % of the height; a 202 x 42 tile gives w 200, h 40, so x 41, y 1, width 160, height 23.2.
juce::Rectangle<float> DragToDawButton::titleArea() const noexcept
{
    const auto w = static_cast<float> (std::max (getWidth() - 2, 0));
    const auto h = static_cast<float> (std::max (getHeight() - 2, 0));
    const auto m = std::min (w, h);
    return { m + 1.0f, 1.0f, w - m, std::max (0.58f * h, 0.0f) };
}

juce::Rectangle<float> DragToDawButton::stateLineArea() const noexcept
{
    // Same column as the title, below it: for the 202 x 42 tile, y 24.2 and height 16.8. Sizes
    // below 2 px clamp to an empty area.
    const auto w = static_cast<float> (std::max (getWidth() - 2, 0));
    const auto h = static_cast<float> (std::max (getHeight() - 2, 0));
    const auto m = std::min (w, h);
    return { m + 1.0f, 0.58f * h + 1.0f, w - m, std::max (0.42f * h, 0.0f) };
}

// Ready fills the body with the accent and a halftone; Rendering fills a progress bar from the
// left; Failed only changes the outline to red.
void DragToDawButton::paint (juce::Graphics& g)
{
    const auto state = controller.dragState;
    const auto ready = state == DragFileState::Ready;
    const auto w = static_cast<float> (std::max (getWidth() - 2, 0));
    const auto h = static_cast<float> (std::max (getHeight() - 2, 0));
    const juce::Rectangle<float> body (1.0f, 1.0f, w, h);

    g.setColour (ready ? Palette::accent : Palette::button);
    g.fillRect (body);
    g.setColour (ready ? Palette::accent : state == DragFileState::Failed ? Palette::alertRed : Palette::outlineStrong);
    g.drawRect (body, 1.0f);

    if (ready)
    {
        fillHalftone (g, body, Palette::ink.withAlpha (static_cast<juce::uint8> (0x2e)), 5.0f, { w + 1.0f, h + 1.0f },
                      { w / 2.0f + 1.0f, h / 2.0f + 1.0f }, 1.0f);
    }
    else if (state == DragFileState::Rendering)
    {
        const auto p = juce::jlimit (0.0f, 1.0f, controller.dragProgress());
        g.setColour (Palette::accent.withAlpha (static_cast<juce::uint8> (0x59)));
        g.fillRect (1.0f, 1.0f, std::max (w * p, 0.0f), h);
    }

    const auto textColour = ready ? Palette::ink : Palette::text;
    const auto m = std::min (w, h);
    // The six bars of the icon: even ones 55 % and odd ones 30 % of V, centred on 7 + V / 2,
    // spaced 0.14 S apart; for h 40, V is 28 and the bars are 15.4 and 8.4 px tall.
    const auto S = std::max (m - 14.0f, 0.0f);
    const auto V = std::max (h - 12.0f, 0.0f);
    juce::Path bars;
    for (int i = 0; i < 6; ++i)
    {
        const auto height = V * (i % 2 == 0 ? 0.55f : 0.3f);
        bars.addRectangle (8.0f + S * (0.15f + 0.14f * static_cast<float> (i)), 7.0f + V / 2.0f - height / 2.0f, 2.5f, height);
    }
    g.setColour (textColour);
    g.fillPath (bars);

    g.setFont (titleFont());
    g.drawText (dragTileTitle (controller.renderSettings), titleArea(), juce::Justification::bottomLeft, false);

    g.setColour (ready ? Palette::ink.withAlpha (static_cast<juce::uint8> (0xbf)) : Palette::textSoft);
    drawLines (g, stateLines(), juce::Justification::left);
}

FittedLines DragToDawButton::stateLines() const
{
    return fitLines (dragStateLine (controller.dragState, controller.dragProgress(), controller.renderSettings.exportFormat),
                     makeFont (TypefaceSlot::mono, 11.5f), smallestStateHeight, stateLineArea());
}

void DragToDawButton::mouseDown (const juce::MouseEvent& e)
{
    // Each press resets dragStarted so one drag can start per press; a right press opens the menu
    // instead of asking for the file.
    dragStarted = false;
    if (e.mods.isRightButtonDown())
    {
        showMenu();
        return;
    }

    // A left press asks the controller for the drag file and repaints at once so the tile shows
    // the new state without waiting for a tick.
    controller.requestDragFile();
    repaint();
}

void DragToDawButton::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || dragStarted)
        return;

    // A drag needs at least 4 px of movement (rounded) and a Ready file; until then the press
    // stays a click.
    if (juce::roundToInt (e.position.getDistanceFrom (e.mouseDownPosition)) < 4
        || controller.dragState != DragFileState::Ready)
        return;

    dragStarted = true;
    startExternalDrag();
}

void DragToDawButton::mouseUp (const juce::MouseEvent&)
{
    dragStarted = false;
}

// Starts the system file drag; an absent file goes straight to the fallback alert without touching
// dragBusy.
void DragToDawButton::startExternalDrag()
{
    const auto file = presentFile (controller.dragFile);
    if (! file)
    {
        showFallback();
        return;
    }

    // dragBusy is set before the drag and cleared here only if the drag cannot start; otherwise
    // the end callback reports through dragFinished.
    controller.dragBusy = true;

    // The cache's clean-up keeps what the index lists; a record that could not be written is
    // said when the drag ends.
    controller.dragIndexFailure = controller.draggedIndex.recordDrag (controller.dragCacheFolder, file->getFileName());

    const auto path = file->getFullPathName();
    writeLog (LogLevel::info, "Drag to DAW started: " + path);
    controller.setStatus (StatusKind::Dragging, "Dragging " + file->getFileName() + " - drop it onto a track in your DAW");
    // The start time lets the end callback pass the drag's duration to dragDelivered together with
    // the left button state.
    dragStartMs = platform::millisecondCounterHiRes();

    // The drag can outlive the tile, so the callback checks the SafePointer before using it.
    const auto started = platform::fileDragOut().start (path, [tile = juce::Component::SafePointer<DragToDawButton> (this)]
    {
        if (tile == nullptr)
            return;

        const auto delivered = dragDelivered (platform::millisecondCounterHiRes() - tile->dragStartMs,
                                              platform::fileDragOut().leftButtonDown());
        tile->controller.dragFinished (delivered);
        if (! delivered)
            tile->showFallback();
    });

    if (! started)
    {
        controller.dragBusy = false;
        showFallback();
    }
}

void DragToDawButton::showMenu()
{
    // The file is captured now, so the chosen action uses the file the menu was built for even if
    // the controller's dragFile changes while the menu is open.
    const auto file = controller.dragFile;
    const auto present = presentFile (file).has_value();

    juce::PopupMenu menu;
    // Showing and copying are enabled only for a present file; render again and export are always
    // offered.
    menu.addItem (static_cast<int> (DragTileMenuId::showFile), showFileText, present);
    menu.addItem (static_cast<int> (DragTileMenuId::copyPath), "Copy file path", present);
    menu.addItem (static_cast<int> (DragTileMenuId::renderAgain), "Render again");
    menu.addSeparator();
    menu.addItem (static_cast<int> (DragTileMenuId::exportNow), "Export to the export folder...");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [tile = juce::Component::SafePointer<DragToDawButton> (this), file] (int id)
                        {
                            if (tile != nullptr)
                                tile->menuChosen (id, file);
                        });
}

void DragToDawButton::menuChosen (int id, const juce::File& file)
{
    switch (static_cast<DragTileMenuId> (id))
    {
        case DragTileMenuId::showFile:
            showInFileManager (file);
            break;
        case DragTileMenuId::copyPath:
            if (presentFile (file))
                juce::SystemClipboard::copyTextToClipboard (file.getFullPathName());
            break;
        // A file with an empty path is not deleted; the tile still asks for the drag file and
        // repaints.
        case DragTileMenuId::renderAgain:
            if (file.getFullPathName().isNotEmpty())
                file.deleteFile();
            controller.requestDragFile();
            repaint();
            break;
        case DragTileMenuId::exportNow:
            controller.exportNow();
            break;
    }
}

// fallbackChosen compares the result with DragFallbackChoice, so the order of these buttons and
// that enum must agree; any other result, such as Cancel, does nothing.
void DragToDawButton::showFallback()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle ("Drag to DAW")
                             .withMessage ("Drag failed. Export the file and drop it from the file manager.")
                             .withButton ("Export")
                             .withButton (showFileText)
                             .withButton ("Cancel")
                             .withAssociatedComponent (this);

    platform::showAlertBox (options, [tile = juce::Component::SafePointer<DragToDawButton> (this)] (int result)
    {
        if (tile != nullptr)
            tile->fallbackChosen (result);
    });
}

void DragToDawButton::fallbackChosen (int result)
{
    // Unlike the menu, this reads the controller's current dragFile when the choice is made.
    if (result == static_cast<int> (DragFallbackChoice::exportNow))
        controller.exportNow();
    else if (result == static_cast<int> (DragFallbackChoice::showFile))
        showInFileManager (controller.dragFile);
}

//==============================================================================
DeliveryStrip::DeliveryStrip (AppController& c, MidiLearnHost* host)
    : controller (c),
      learnHost (host),
      rec ("REC", MidiTarget::action (MidiAction::RecordTake), host),
      exportButton ("EXPORT", MidiTarget::action (MidiAction::Render), host),
      tile (c)
{
    setLed (rec, Palette::hotRed);
    rec.setTooltip ("Record a take: everything you play (scratching, patterns, slices, mixer) is captured\n"
                    "and rendered offline exactly as heard. Press again to stop.");
    rec.onPress = [this] { controller.toggleRecording(); };

    // The three source buttons get their toggle states from refreshFormatText, not from their own
    // clicks.
    const struct { juce::TextButton* button; RenderSource source; const char* tooltip; } sources[] = {
        { &patternButton, RenderSource::Pattern, "Render the generated pattern (length x loops)" },
        { &takeButton, RenderSource::Take, "Render the last recorded take" },
        { &autoButton, RenderSource::Auto, "Render an AUTO performance from the first downbeat of the beat\n"
                                             "(bars and CUTS ONLY stem in the AUTO panel; same take seed = same cuts)" },
    };
    for (const auto& s : sources)
    {
        setLed (*s.button, Palette::accent);
        s.button->setTooltip (s.tooltip);
        s.button->onClick = [this, source = s.source] { chooseSource (source); };
    }

    formatButton.setTooltip ("Render & export settings: format, bit depth, sample rate, loops, tail, folder");
    formatButton.onClick = [this] { openRenderSettings(); };

    exportButton.setTooltip ("Render and save to the export folder (Ctrl+E)");
    exportButton.onPress = [this] { controller.exportNow(); };

    // The tile is laid out and shown like the buttons; its tick is driven from this strip's tick.
    for (auto* child : std::initializer_list<juce::Component*> { &rec, &exportButton, &patternButton, &takeButton,
                                                                 &autoButton, &formatButton, &tile })
        addAndMakeVisible (child);

    // Registered here and removed in the destructor; the format text is filled before the first
    // layout so needs measures the real label.
    controller.addListener (this);
    refreshFormatText();
}

DeliveryStrip::~DeliveryStrip()
{
    controller.removeListener (this);
}

void DeliveryStrip::stateChanged()
{
    refreshFormatText();
}

void DeliveryStrip::chooseSource (RenderSource source)
{
    // Only writes the setting and notifies the controller; the toggles follow in
    // refreshFormatText.
    controller.renderSettings.source = source;
    controller.renderSettingsChanged();
}

void DeliveryStrip::openRenderSettings()
{
    auto panel = std::make_unique<RenderSettingsPanel> (controller);
    panel->onChooseFolder = [this] { chooseExportFolder(); };
    // A null parent puts the call-out box on the desktop, pointing at the format button's screen
    // bounds.
    juce::CallOutBox::launchAsynchronously (std::move (panel), formatButton.getScreenBounds(), nullptr);
}

void DeliveryStrip::chooseExportFolder()
{
    // The export folder may not be made yet: the dialog opens where its path still leads.
    folderDialog = std::make_unique<platform::FileDialog> ("Export folder", platform::nearestExistingFolder (controller.exportFolder),
                                                           juce::String());
    folderDialog->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                               [strip = juce::Component::SafePointer<DeliveryStrip> (this)] (const juce::File& folder)
                               {
                                   if (strip == nullptr)
                                       return;
                                   // Anything but an existing folder (such as a cancel) leaves the
                                   // export folder unchanged, and the settings panel is reopened
                                   // either way.
                                   if (folder.isDirectory())
                                       strip->controller.setExportFolder (folder);
                                   strip->openRenderSettings();
                               });
}

void DeliveryStrip::refreshFormatText()
{
    const auto source = controller.renderSettings.source;
    patternButton.setToggleState (source == RenderSource::Pattern, juce::dontSendNotification);
    takeButton.setToggleState (source == RenderSource::Take, juce::dontSendNotification);
    autoButton.setToggleState (source == RenderSource::Auto, juce::dontSendNotification);
    // TAKE is disabled while the controller has no last take.
    takeButton.setEnabled (controller.lastTake() != nullptr);
    const auto text = formatText (controller.renderSettings);
    // Relayout happens only when the text changes: the format button's needed width feeds the
    // layout, so the parent is resized to let it share out space again, or the strip itself when
    // it has no parent.
    if (text == formatButton.getButtonText())
        return;
    formatButton.setButtonText (text);
    if (auto* parent = getParentComponent())
        parent->resized();
    else
        resized();
}

void DeliveryStrip::tick()
{
    tile.tick();

    const auto recording = controller.recordingTake() != nullptr;
    const auto& host = controller.engine.host();
    // Elapsed seconds are samples over the rate, floored at 1 Hz to avoid a zero divide; 96000
    // samples at 48000 Hz read 2.0 s, and -1 stands for not recording.
    const auto elapsed = recording ? static_cast<double> (host.takeLength()) / std::max (host.sampleRate(), 1.0) : -1.0;
    // The label changes when recording starts or stops or the time moves by 0.1 s or more;
    // refreshFormatText here also re-enables TAKE once a take exists.
    if (recording == lastRecording && (! recording || std::abs (elapsed - lastElapsed) < 0.1))
        return;

    lastRecording = recording;
    lastElapsed = elapsed;
    rec.setToggleState (recording, juce::dontSendNotification);
    rec.setButtonText (recordLabel (recording, elapsed));
    refreshFormatText();
}

DeliveryStripNeeds DeliveryStrip::needs (int h)
{
    const auto buttonHeight = std::max (h - 4, 0);
    DeliveryStripNeeds n;
    // REC is measured with a recording label at 888.8 s rather than its current text, so its width
    // does not shift as the take grows.
    n.rec = buttonLabelWidth (rec, buttonHeight, recordLabel (true, 888.8));
    n.pattern = buttonLabelWidth (patternButton, buttonHeight);
    n.take = buttonLabelWidth (takeButton, buttonHeight);
    n.autoSource = buttonLabelWidth (autoButton, buttonHeight);
    n.format = buttonLabelWidth (formatButton, buttonHeight);
    n.exportButton = buttonLabelWidth (exportButton, buttonHeight);
    // The title starts right of the square icon (the tile's height less 2) and ends 1 px inside.
    auto title = 0;
    for (const auto* text : { "DRAG TO DAW", "DRAG AUTO TO DAW", "DRAG CUTS TO DAW" })
        title = std::max (title, textWidth (DragToDawButton::titleFont(), text));
    // The widest of the three titles plus the height and 4 px; a 120 px title in a 30 px strip
    // asks for 154 px.
    n.tile = title + h + 4;
    return n;
}

void DeliveryStrip::resized()
{
    // Needs are measured for the current height before the layout shares out the width.
    const auto l = deliveryStripLayout (getWidth(), getHeight(), needs (getHeight()));
    rec.setBounds (l.rec);
    patternButton.setBounds (l.pattern);
    takeButton.setBounds (l.take);
    autoButton.setBounds (l.autoSource);
    formatButton.setBounds (l.format);
    exportButton.setBounds (l.exportButton);
    tile.setBounds (l.tile);
}
} // namespace qv
