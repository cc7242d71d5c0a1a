/*
 * Shows an update card over the program and keeps it in step with an UpdateManager. The card
 * listens for the manager's change messages and, while visible, re-runs refresh. refresh picks
 * which buttons show for the current state and re-lays them out; paint draws the heading, the
 * version line and a status area whose content follows the state. Buttons either call the manager
 * (download, cancelDownload) or the card's own skip, install and reveal steps. ManualUpdateCheck
 * runs a check the user asked for: it reports progress through its callback, waits out a check
 * already running, then reports the outcome or opens the card.
 */
#include "update/UpdateOverlay.h"

#include "art/Typefaces.h"
#include "platform/Launcher.h"
#include "platform/Opener.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// The card's fixed size, handed to OverlayCard in the constructor; cardLayout works from the
// bounds it yields.
constexpr float cardW = 700.0f;
constexpr float cardH = 520.0f;

/** The content column and the button row of the card, from the component's size. */
struct CardLayout
{
    float x0, cw, y0, buttonTop;
};

// Content is inset 32 on each side and starts 80 below the card top. The button row sits at y0 + m
// - 40. For a 700 by 520 card: cw = 636, m = 462 - 44 = 418, so buttonTop = 80 + 418 - 40 = 458
// below the card top, and its 40-high buttons end 22 above the bottom.
CardLayout cardLayout (const OverlayCard& card)
{
    const auto r = card.cardBounds();
    const float y0 = r.getY() + 80.0f;
    const float m = std::max (std::max (r.getHeight() - 58.0f, 0.0f) - 44.0f, 0.0f);
    return { r.getX() + 32.0f, std::max (r.getWidth() - 64.0f, 0.0f), y0, y0 + m - 40.0f };
}

// The opacity is clamped before scaling, so 0.8 gives alpha 204 and values outside 0 to 1 cannot
// wrap the byte.
juce::Colour textAtOpacity (float opacity)
{
    const auto alpha = juce::roundToInt (std::clamp (opacity, 0.0f, 1.0f) * 255.0f);
    return Palette::text.withAlpha (static_cast<juce::uint8> (alpha));
}

const char* const readyText =
    "The installer is downloaded and checked. Save your project first: INSTALL closes orvek Tornadisk "
    "and starts the setup, which updates the program and keeps your presets, projects and settings.";
} // namespace

//==============================================================================
juce::String updateSizeText (juce::int64 bytes)
{
    // Mebibytes with one decimal: 52428800 bytes gives "50.0 MB".
    return juce::String ((double) bytes / 1048576.0, 1) + " MB";
}

juce::String updateVersionLine (const UpdateRelease& release, const juce::String& currentVersion)
{
    // A middle dot between two spaces on each side, written as UTF-8 bytes. Only the first ten
    // characters of released are shown.
    const auto separator = juce::String::fromUTF8 ("  \xc2\xb7  ");
    return "orvek Tornadisk " + release.version + separator + "released " + release.released.substring (0, 10)
           + separator + "you have " + currentVersion;
}

juce::String updatePercentText (double progress)
{
    // Clamped, then rounded: 0.456 gives "46 %", and 1.3 gives "100 %".
    return juce::String (juce::roundToInt (std::clamp (progress, 0.0, 1.0) * 100.0)) + " %";
}

// Returns the height the laid-out text takes, so callers can stack further text below it; empty
// text draws nothing and returns 0.
float drawCardText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                    float fontHeight, float opacity)
{
    if (text.isEmpty())
        return 0.0f;

    const auto layout = layoutCardText (text, area.getWidth(), fontHeight, textAtOpacity (opacity));
    const float height = layout.getHeight();
    layout.draw (g, { area.getX(), area.getY(), area.getWidth(), std::max (height, 0.0f) });
    return height;
}

void drawCardMessage (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool boxed)
{
    if (text.isEmpty())
        return;

    if (! boxed)
    {
        drawCardText (g, text, area, 14.0f, 0.8f);
        return;
    }

    // The text is laid out once to measure it and again to draw it. Both layouts use width - 30:
    // 18 on the left, past the 4-wide red stripe, and 12 on the right. The box adds 9 above and 9
    // below the text.
    const float t = layoutCardText (text, area.getWidth() - 30.0f, 14.0f, Palette::text).getHeight();
    const float boxHeight = std::max (t + 18.0f, 0.0f);

    g.setColour (Palette::well);
    g.fillRect (juce::Rectangle<float> (area.getX(), area.getY(), area.getWidth(), boxHeight));
    g.setColour (Palette::alertRed);
    g.fillRect (juce::Rectangle<float> (area.getX(), area.getY(), 4.0f, boxHeight));

    const auto layout = layoutCardText (text, area.getWidth() - 30.0f, 14.0f, Palette::text);
    layout.draw (g, { area.getX() + 18.0f, area.getY() + 9.0f,
                      std::max (std::max (area.getWidth() - 18.0f, 0.0f) - 12.0f, 0.0f),
                      std::max (boxHeight - 9.0f, 0.0f) });
}

// The colours and indents shared by editors on the card; callers may override the font and indents
// afterwards, as refresh does.
void styleCardEditor (juce::TextEditor& editor, float fontHeight)
{
    editor.setColour (juce::TextEditor::backgroundColourId, Palette::well);
    editor.setColour (juce::TextEditor::textColourId, Palette::text);
    editor.setColour (juce::TextEditor::outlineColourId, Palette::outlineStrong);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    editor.setColour (juce::TextEditor::highlightColourId, Palette::accent.withAlpha ((juce::uint8) 0x59));
    editor.setColour (juce::TextEditor::highlightedTextColourId, Palette::text);
    editor.setColour (juce::CaretComponent::caretColourId, Palette::accent);
    editor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    editor.applyFontToAllText (makeFont (TypefaceSlot::monoBold, fontHeight));
    editor.setIndents (14, 0);
    editor.setJustification (juce::Justification::centredLeft);
}

//==============================================================================
UpdateOverlay::UpdateOverlay (UpdateManager& managerToFollow)
    : OverlayCard ("UPDATE"), manager (managerToFollow)
{
    cardWidth = cardW;
    cardHeight = cardH;
    setWantsKeyboardFocus (true);

    // Every button starts hidden; refresh shows only those that fit the state.
    for (auto* b : { &downloadButton, &skipButton, &closeButton, &cancelButton, &installButton, &showFileButton, &tryAgainButton })
        addChildComponent (b);

    downloadButton.onClick = [this] { manager.download(); };
    // TRY AGAIN reuses download, which the manager accepts in the failed state as well as when an
    // update is available.
    tryAgainButton.onClick = [this] { manager.download(); };
    skipButton.onClick = [this] { skipThisVersion(); };
    closeButton.onClick = [this] { closeCard(); };
    cancelButton.onClick = [this] { manager.cancelDownload(); };
    installButton.onClick = [this] { install(); };
    showFileButton.onClick = [this] { showFile(); };

    // Paired with the removal in the destructor; the manager must outlive this card.
    manager.addChangeListener (this);
}

UpdateOverlay::~UpdateOverlay()
{
    manager.removeChangeListener (this);
}

// An earlier skip failure is cleared so it is not shown again. Focus is taken only once the card
// is actually on screen, so Escape reaches keyPressed.
void UpdateOverlay::show()
{
    skipFailure.clear();
    setVisible (true);
    toFront (false);
    refresh();

    if (isShowing())
        grabKeyboardFocus();
}

void UpdateOverlay::refresh()
{
    const int state = manager.getState();
    const auto release = manager.getRelease();

    // The editor is created on demand, because visibilityChanged destroys it whenever the card is
    // hidden.
    if (notes == nullptr)
    {
        notes = std::make_unique<juce::TextEditor>();
        notes->setMultiLine (true, true);
        notes->setReadOnly (true);
        notes->setScrollbarsShown (true);
        notes->setScrollBarThickness (9);
        notes->setCaretVisible (false);
        styleCardEditor (*notes, 13.0f);
        notes->applyFontToAllText (makeFont (TypefaceSlot::uiSemiBold, 16.2f));
        notes->setIndents (14, 10);
        notes->setJustification (juce::Justification::topLeft);
        addAndMakeVisible (*notes);
    }
    notes->setText (release.notes.isEmpty() ? juce::String ("No notes for this version.") : release.notes, false);
    notes->setVisible (true);

    downloadButton.setVisible (state == UpdateManager::updateAvailable);
    skipButton.setVisible (state == UpdateManager::updateAvailable);
    cancelButton.setVisible (state == UpdateManager::downloading);
    installButton.setVisible (state == UpdateManager::readyToInstall);
    showFileButton.setVisible (state == UpdateManager::readyToInstall);
    tryAgainButton.setVisible (state == UpdateManager::failed);
    // Close is hidden while downloading; leaving then goes through CANCEL, or through Escape,
    // which also cancels.
    closeButton.setVisible (state != UpdateManager::downloading);

    resized();
    repaint();
}

// A hidden card ignores changes; show calls refresh when it opens.
void UpdateOverlay::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (isVisible())
        refresh();
}

void UpdateOverlay::resized()
{
    const auto l = cardLayout (*this);
    // The status area ends 14 above the buttons. The notes run from y0 + 102 down to 12 above the
    // status area: for the 520-high card that is 182 to 346, a height of 164.
    statusArea = { l.x0, l.buttonTop - 100.0f, l.cw, 86.0f };

    const auto place = [] (juce::Component& c, float x, float y, float w, float h)
    {
        c.setBounds (juce::Rectangle<float> (x, y, w, h).toNearestInt());
    };

    const float notesTop = l.y0 + 102.0f;
    if (notes != nullptr)
        place (*notes, l.x0, notesTop, l.cw, (l.buttonTop - 112.0f) - notesTop);

    // Buttons share slots because at most one of each group is visible in any state: download,
    // install, try again and cancel on the left; skip and show-file at +192.
    place (downloadButton, l.x0, l.buttonTop, 180.0f, 40.0f);
    place (installButton, l.x0, l.buttonTop, 180.0f, 40.0f);
    place (tryAgainButton, l.x0, l.buttonTop, 180.0f, 40.0f);
    place (cancelButton, l.x0, l.buttonTop, 150.0f, 40.0f);
    place (skipButton, l.x0 + 192.0f, l.buttonTop, cardButtonWidth (skipButton, 200.0f), 40.0f);
    place (showFileButton, l.x0 + 192.0f, l.buttonTop, 160.0f, 40.0f);
    place (closeButton, l.x0 + l.cw - 130.0f, l.buttonTop, 130.0f, 40.0f);
}

void UpdateOverlay::paint (juce::Graphics& g)
{
    OverlayCard::paint (g);

    const auto release = manager.getRelease();
    const int state = manager.getState();
    const auto l = cardLayout (*this);
    float y = l.y0;

    // drawCardHeading returns the height it used, and the version line goes directly below it.
    y += drawCardHeading (g, { l.x0, y, l.cw, 40.0f },
                          state == UpdateManager::readyToInstall ? "Ready to install" : "Update available");

    g.setColour (Palette::text);
    g.setFont (makeFont (TypefaceSlot::monoBold, 14.0f));
    g.drawText (updateVersionLine (release, manager.currentVersion()),
                juce::Rectangle<float> (l.x0, y, l.cw, 22.0f), juce::Justification::centredLeft, true);

    g.setColour (Palette::textSoft);
    g.setFont (makeFont (TypefaceSlot::uiBold, 13.0f * uiFaceScale).withExtraKerningFactor (0.14f));
    g.drawText ("WHAT'S NEW", juce::Rectangle<float> (l.x0, y + 32.0f, l.cw, 16.0f), juce::Justification::centredLeft, false);

    const auto size = updateSizeText (release.size);
    const auto s = statusArea;

    switch (state)
    {
        case UpdateManager::downloading:
        {
            drawCardText (g, "Downloading the installer (" + size + ")...", { s.getX(), s.getY(), s.getWidth(), 20.0f }, 14.0f, 1.0f);

            const juce::Rectangle<float> track (s.getX(), s.getY() + 30.0f, s.getWidth(), 16.0f);
            g.setColour (Palette::well);
            g.fillRect (track);
            g.setColour (Palette::outlineStrong);
            g.drawRect (track, 1.0f);

            // The fill sits 3 inside the track on every side, and its width scales with the
            // clamped fraction.
            const auto p = std::clamp (manager.getProgress(), 0.0, 1.0);
            g.setColour (Palette::accent);
            g.fillRect (juce::Rectangle<float> (s.getX() + 3.0f, s.getY() + 33.0f,
                                                std::max ((s.getWidth() - 6.0f) * (float) p, 0.0f), 10.0f));

            g.setColour (Palette::textSoft);
            g.setFont (makeFont (TypefaceSlot::monoBold, 12.0f));
            g.drawText (updatePercentText (p), juce::Rectangle<float> (s.getX(), s.getY() + 52.0f, s.getWidth(), 18.0f),
                        juce::Justification::centredRight, false);
            break;
        }

        case UpdateManager::readyToInstall:
        {
            // The last error, if any, goes 6 below the ready text; an empty error draws nothing.
            const float used = drawCardText (g, readyText, s, 14.0f, 1.0f);
            // A failed start of the installer stays on the card until the user opens it themself.
            drawCardMessage (g, s.withTrimmedTop (used + 6.0f), manager.getLastError(), true);
            break;
        }

        case UpdateManager::failed:
            drawCardMessage (g, s, manager.getLastError(), true);
            break;

        // This covers updateAvailable and every state with no case of its own. A skip failure
        // replaces the usual hint.
        default:
            if (skipFailure.isNotEmpty())
                drawCardMessage (g, s, skipFailure, true);
            else
                drawCardText (g, "DOWNLOAD fetches the installer (" + size + ") and checks it. Nothing changes until you install it.",
                              s, 14.0f, 0.8f);
            break;
    }
}

// Every key is consumed, so none reach components under the card. Only a bare Escape closes it.
bool UpdateOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
        closeCard();

    return true;
}

void UpdateOverlay::mouseDown (const juce::MouseEvent& e)
{
    const auto card = cardBounds();
    const auto p = e.position;
    const bool inside = p.x >= card.getX() && p.x < card.getRight() && p.y >= card.getY() && p.y < card.getBottom();

    // A click outside the card hides it, except during a download. This path does not cancel, so a
    // stray click cannot leave a download running behind a hidden card.
    if (! inside && manager.getState() != UpdateManager::downloading)
        setVisible (false);
}

void UpdateOverlay::visibilityChanged()
{
    // Dropping the editor frees the notes text; refresh builds a new one.
    if (! isVisible())
        notes.reset();
}

void UpdateOverlay::closeCard()
{
    // Closing mid-download cancels it rather than leaving it running unseen.
    if (manager.getState() == UpdateManager::downloading)
        manager.cancelDownload();

    setVisible (false);
}

void UpdateOverlay::skipThisVersion()
{
    // Not recorded, the version would be offered again at the next start: the card stays and
    // says so.
    if (const auto failure = manager.writeSkippedVersion (manager.getRelease().version); failure.isNotEmpty())
    {
        skipFailure = "This version could not be skipped: " + failure + ".";
        repaint();
        return;
    }

    // With the skip recorded, idle means the card is no longer offering this release.
    manager.setState (UpdateManager::idle);
    setVisible (false);
}

void UpdateOverlay::install()
{
    const auto path = manager.getInstallerPath();

    // The state and the file are checked again at click time. If either no longer holds, refresh
    // shows whatever the manager now reports.
    if (manager.getState() != UpdateManager::readyToInstall || path.isEmpty() || ! juce::File (path).existsAsFile())
    {
        refresh();
        return;
    }

    if (platform::launchProgram (path, {}).started)
    {
        // onInstallerStarted is optional; nothing else happens here once the installer is running.
        if (onInstallerStarted)
            onInstallerStarted();
        return;
    }

    manager.setLastError ("The installer could not be started. Open it yourself: " + juce::File (path).getFullPathName());
    // The change message lets every listener see the new error; refresh updates this card at once,
    // even if it is about to hide.
    manager.sendChangeMessage();
    refresh();
}

void UpdateOverlay::showFile()
{
    const juce::File file (manager.getInstallerPath());

    if (manager.getInstallerPath().isNotEmpty() && file.existsAsFile())
        platform::revealInFileManager (file);
}

//==============================================================================
ManualUpdateCheck::ManualUpdateCheck (UpdateManager& m, UpdateOverlay& c, Report r)
    : manager (m), card (c), report (std::move (r))
{
    manager.addChangeListener (this);
}

ManualUpdateCheck::~ManualUpdateCheck()
{
    manager.removeChangeListener (this);
}

// A download in progress or a finished one just reopens the card. Otherwise checkedThisRun is set,
// so no automatic check follows a manual one in this run.
void ManualUpdateCheck::start()
{
    const int state = manager.getState();

    if (state == UpdateManager::downloading || state == UpdateManager::readyToInstall)
    {
        card.show();
        return;
    }

    report ("Checking for updates...", false);

    if (state == UpdateManager::checking)
    {
        // The running check may be an automatic one, which announces nothing: check again after it.
        waitingToStart = true;
        return;
    }

    pending = true;
    manager.checkedThisRun = true;
    manager.check (true);
}

// While waitingToStart, each change is ignored until the running check ends; start then runs
// afresh against the new state. pending then reacts only to the first state after checking, once.
void ManualUpdateCheck::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const int state = manager.getState();

    if (waitingToStart)
    {
        if (state == UpdateManager::checking)
            return;

        waitingToStart = false;
        start();
        return;
    }

    if (! pending || state == UpdateManager::checking)
        return;

    pending = false;

    switch (state)
    {
        case UpdateManager::updateAvailable:
            // The empty report clears the "Checking" text, since the card now shows the result.
            report ({}, false);
            card.show();
            break;
        case UpdateManager::upToDate:
            report ("No updates available: this is the newest version.", false);
            break;
        case UpdateManager::failed:
            report (manager.getLastError(), true);
            break;
        default:
            break;
    }
}

} // namespace qv
