#pragma once

#include "ui/look/CardWidgets.h"
#include "update/UpdateManager.h"

#include <functional>

namespace qv
{

/**
    The full-window card through which the user sees an offered update and acts on it: the
    release with its notes and size, the download's progress, and the buttons DOWNLOAD, SKIP THIS
    VERSION, CLOSE, CANCEL, INSTALL, SHOW FILE and TRY AGAIN. It follows the update manager
    through its change messages while it is visible. Message thread only.
*/
class UpdateOverlay : public OverlayCard,
                      private juce::ChangeListener
{
public:
    explicit UpdateOverlay (UpdateManager& manager);
    ~UpdateOverlay() override;

    /** Makes the card visible and up to date, in front, with the keyboard focus. */
    void show();

    /** Brings buttons, notes and layout up to date with the manager. */
    void refresh();

    /** Called once the installer has been started; the program then quits. */
    std::function<void()> onInstallerStarted;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** A hidden card lets its notes go. */
    void visibilityChanged() override;

    CardButton downloadButton { "DOWNLOAD", 1 };
    CardButton skipButton { "SKIP THIS VERSION", 0 };
    CardButton closeButton { "CLOSE", 0 };
    CardButton cancelButton { "CANCEL", 0 };
    CardButton installButton { "INSTALL", 1 };
    CardButton showFileButton { "SHOW FILE", 0 };
    CardButton tryAgainButton { "TRY AGAIN", 1 };
    // The release notes, from a refresh until the card hides: while a text editor exists, the
    // desktop looks at the mouse ten times a second.
    std::unique_ptr<juce::TextEditor> notes;

    /** Where the status text, the progress bar or the error box goes (set by resized). */
    juce::Rectangle<float> statusArea;

    /** Why SKIP THIS VERSION could not record the version (the card stays open and shows it),
        until the card is shown again; empty otherwise. */
    juce::String skipFailure;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void skipThisVersion();
    void install();
    void showFile();
    void closeCard();

    UpdateManager& manager;
};

/**
    The check the user asks for (About page, help menu): reports "Checking for updates...", then
    "No updates available: this is the newest version." or the check's error through report
    (text, isError); an offered release opens the card. While a check already runs it waits for
    that one to end and then checks; while downloading or ready to install it opens the card.
    Message thread only.
*/
class ManualUpdateCheck : private juce::ChangeListener
{
public:
    using Report = std::function<void (const juce::String& text, bool isError)>;

    ManualUpdateCheck (UpdateManager& manager, UpdateOverlay& card, Report report);
    ~ManualUpdateCheck() override;

    void start();

    bool isPending() const noexcept { return pending || waitingToStart; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    UpdateManager& manager;
    UpdateOverlay& card;
    Report report;
    bool pending = false;
    bool waitingToStart = false;
};

/** The release's size in MiB with one decimal place and " MB" ("21.0 MB" for 22020096 bytes). Pure. */
juce::String updateSizeText (juce::int64 bytes);

/** "orvek Tornadisk 1.0.1  ·  released 2026-11-02  ·  you have 1.0.0". Pure. */
juce::String updateVersionLine (const UpdateRelease& release, const juce::String& currentVersion);

/** The download's percentage text, "42 %", from a progress limited to 0..1. Pure. */
juce::String updatePercentText (double progress);

/** Draws word-wrapped card text in the text colour at an opacity; returns the height drawn
    (0 for an empty text). */
float drawCardText (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area,
                    float fontHeight, float opacity);

/** A message in the card: plain, or boxed (dark box with a red bar on the left). */
void drawCardMessage (juce::Graphics&, juce::Rectangle<float> area, const juce::String& text, bool boxed);

/** The cards' text-field style: well background, mono face at the height, left indent 14. */
void styleCardEditor (juce::TextEditor&, float fontHeight);

} // namespace qv
