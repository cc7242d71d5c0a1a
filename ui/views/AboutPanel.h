#pragma once

#include "app/AppController.h"
#include "ui/look/CachedLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace qv
{
/** Where the About page puts its card and buttons in a page of w × h. Pure. */
struct AboutGeometry
{
    juce::Rectangle<int> card;
    int leftColumn = 0;                         // width of the card's left column
    juce::Rectangle<int> close;
    std::array<juce::Rectangle<int>, 5> row;    // updates, EULA, LOG FOLDER, DRAG CACHE, EXPORTS
};

AboutGeometry aboutGeometry (int w, int h) noexcept;

/** "v1.0.0   |   JUCE 7.0.5": the program's version and the JUCE it is built with. */
juce::String aboutVersionLine();

/** "Log: " and the log file's path, as the card's Diagnostics show it: in its font, fitted to
    two lines' room (fitLines), smaller down to smallestAboutLogHeight, then cut with "...". */
juce::String aboutLogLine();
juce::Font aboutLogFont();
inline constexpr float smallestAboutLogHeight = 9.0f;

/** The About page over the whole main window: the card with logo, shortcuts, credits and the
    log's path, and buttons for the folders, the EULA and the update check. Message thread only. */
class AboutPanel : public juce::Component
{
public:
    explicit AboutPanel (AppController&);
    ~AboutPanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    std::function<void()> onUpdates;  // run by the updates button
    AppController& controller;
    juce::TextButton closeButton { "X" }, logFolderButton { "LOG FOLDER" }, dragCacheButton { "DRAG CACHE" },
        exportsButton { "EXPORTS" }, updatesButton { "CHECK FOR UPDATES" }, eulaButton { "EULA" };
    CachedLayer card;  // the card at the display's scale; the owner drops it before showing
};

/** Paints the About card into area (the cached image's content). */
void paintAboutCard (juce::Graphics&, juce::Rectangle<int> area);

/** "EULA.txt" in the folder of the running program (from /proc/self/exe). Any thread. */
juce::File eulaFile();

/** Opens the licence agreement file with its default application, or, when it is missing or
    cannot be opened, the licence agreement's web page. Never runs the file. Message thread. */
void openLicenceAgreement (const juce::File& eula);

/** openLicenceAgreement of the "EULA.txt" beside the program. Message thread. */
void openEula();
} // namespace qv
