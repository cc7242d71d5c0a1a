#pragma once

#include "app/AppController.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/ParamControls.h"
#include "ui/views/BarRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

#include <functional>

namespace qv
{
/** A mode tab: a numbered badge, the label and, while AUTO runs, a pulsing red dot. Acts on the
    mouse press and offers MIDI learn for its action on right-click. Message thread. */
class ModeTab : public ActionButton
{
public:
    ModeTab (juce::String badge, juce::String label, MidiTarget target, MidiLearnHost* host);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The dot's alpha at the high-resolution millisecond time t. */
    static float pulseAlpha (double t) noexcept;

    /** The label's font in a tab of height h. */
    static juce::Font labelFont (int h);

    /** The least width a tab of height h needs for its badge and its whole label. */
    int neededWidth (int h) const;

    juce::String badgeText;
    juce::String labelText;
    bool pulsing = false;
};

/** The strip across the top of the main window: the brand block, the four mode tabs, the deck
    count and the buttons whose handlers the main component installs. Message thread. */
class TopBar : public juce::Component, public AppController::Listener
{
public:
    TopBar (AppController&, MidiLearnHost*);
    ~TopBar() override;

    void stateChanged() override;
    void autoChanged() override  { stateChanged(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** What the brand block, the tabs and the buttons need at the bar's height h, measured with
        the fonts they are drawn in. */
    TopBarNeeds needs (int h);

    std::function<void()> onLoadAudio, onOpen, onSave, onUndo, onRedo, onMidi, onAudio, onHelp;

    AppController& controller;
    ModeTab autoTab, scratchTab, slicerTab, fxTab;
    juce::TextButton oneDeck { "1 DECK" }, twoDecks { "2 DECKS" }, loadAudio { "LOAD AUDIO" }, open { "OPEN" },
        save { "SAVE" }, undo { "UNDO" }, redo { "REDO" }, midi { "MIDI" }, audio { "AUDIO" }, help { "?" };
    juce::Rectangle<int> brandArea;

private:
    void renderBackground (juce::Graphics&, int w, int h);

    /** The tabs and the buttons in the order of TopBarNeeds and TopBarLayout. */
    std::array<ModeTab*, 4> tabsInOrder()  { return { &autoTab, &scratchTab, &slicerTab, &fxTab }; }
    std::array<juce::TextButton*, 10> buttonsInOrder()
    {
        return { &oneDeck, &twoDecks, &loadAudio, &open, &save, &undo, &redo, &midi, &audio, &help };
    }

    CachedLayer background;
};
} // namespace qv
