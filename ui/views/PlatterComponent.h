#pragma once

#include "app/AppController.h"
#include "ui/panels/Animated.h"
#include "ui/look/CachedLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace qv
{
//==============================================================================
// The platter's numbers, kept apart so that they can be checked on their own.

/** Seconds of audio in one turn of a record at 33 1/3 RPM (60 / 33.333...). */
inline constexpr double secondsPerTurn = 1.8;

/** The share of R around the spindle in which a drag moves nothing. */
inline constexpr float spindleDeadZone = 0.08f;

/** A rim drag nudges by this share of the movement; a wheel step of 1 nudges this many seconds. */
inline constexpr double rimNudgeFactor = 0.5;
inline constexpr double wheelNudgeSeconds = 0.04;

/** An angle step brought into [-pi, pi] by steps of 2 pi: the short way round. */
double wrapAngleStep (double delta) noexcept;

/** The record movement of an angle step, in seconds (clockwise on screen is positive). */
double dragSeconds (double angleStep) noexcept;

/** Where everything of the platter sits, for a component of w x h. */
struct PlatterGeometry
{
    juce::Point<float> centre;
    float radius = 100.0f;         // R
    float recordRadius = 94.0f;
    juce::Point<float> pivot, armRest, lamp;
    float armLength = 100.0f;
    juce::Rectangle<float> speed33, speed45;
    juce::Rectangle<float> antiSkateMark, speedMark;  // the marks printed on the plinth

    /** On a speed button: left and top edges inside, right and bottom outside. */
    static bool onButton (juce::Rectangle<float> r, juce::Point<float> p) noexcept
    {
        return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
    }
};

PlatterGeometry platterGeometry (float w, float h) noexcept;

/** The font of the marks printed on the plinth (ANTI SKATE, SPEED) for a platter of a radius, and
    its height: they are fitted to their boxes (fitLines), smaller down to three quarters of it,
    then cut with "...". */
juce::Font platterMarkFont (float radius);
inline float platterMarkHeight (float radius) noexcept  { return std::max (8.0f, 0.05f * radius); }
inline constexpr const char* antiSkateMarkText = "ANTI SKATE";

/** The tonearm angle (radians, screen angles) for a progress through the source; no source: at rest. */
float tonearmAngle (const PlatterGeometry&, bool hasSource, double position, double duration) noexcept;

/** The arm's resting angle. */
inline constexpr float tonearmRestAngle = 1.5707963f + 0.02f;

/** The colour of a strobe mark at screen angle a. */
juce::Colour strobeMarkColour (double a) noexcept;

/** The scale the record artwork is rendered at: the primary display's scale times the desktop's
    global factor, never below 1 (also when there is no display, or a 0 x 0 one). */
float artworkScale();

/** The side of the record images: max (8, ceil (2 x record radius x scale)). */
int recordImageSide (float recordRadius, float scale) noexcept;

//==============================================================================
/** The turntable of one deck: grab the record to scratch, drag the rim or turn the wheel to nudge,
    33 / 45 for the speed; a right click opens the MIDI-learn menus. Message thread. */
class PlatterComponent : public juce::Component,
                         public juce::SettableTooltipClient,
                         public Animated
{
public:
    PlatterComponent (AppController&, int deck, MidiLearnHost*);

    /** Opens the record-look menu for this deck at the target (the deck's VINYL button). */
    void showLookMenuAt (juce::Component& target);

    void tick() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    const PlatterGeometry& geometry() const noexcept  { return geo; }

    /** What the cached base layer holds: the plinth, the arm's base and the marks printed on it. */
    void drawBase (juce::Graphics&) const;

    /** The tonearm, its counterweight and the lamp's light, at its angle for the position. */
    void drawTonearm (juce::Graphics&, bool hasSource, bool lit, double position, double duration) const;

    /** How often the record images were rendered, for the tests. */
    int recordImageBuilds() const noexcept  { return imageBuilds; }

    /** The look menu's submenus: ids 100..106 vinyl, 200..204 label, the look's entries ticked. */
    static void addLookItems (juce::PopupMenu& menu, RecordLook look);

    /** The VINYL menu's result: nothing when the platter is gone or the menu was dismissed (0). */
    static void applyLookMenuResult (const juce::Component::SafePointer<PlatterComponent>& platter, int result);

    /** A look menu item picked for the deck of the controller: ids 100 and above. */
    static void applyLookItem (AppController&, int deck, int itemId);

private:
    enum class DragMode { none, grab, rim };

    const juce::MouseCursor& grabCursor();
    void rebuildRecordImages();
    void drawStrobe (juce::Graphics&, double phase) const;
    void showLookMenu();
    const SourceAudio* shownSource() const noexcept;
    ParamId rpmParam() const noexcept;
    juce::Colour deckColour() const noexcept;

    AppController& controller;
    const int deck;
    MidiLearnHost* const host;

    PlatterGeometry geo;

    juce::Image recordImage, sheenImage;
    RecordLook cachedLook { -1, -1 };
    float imageScale = 1.0f;
    juce::String cachedTitle;

    CachedLayer base;

    DragMode dragMode = DragMode::none;
    float lastAngle = 0.0f;

    double seenRecordPhase = -1.0, seenPlatterPhase = -1.0, seenPosition = -1.0;
    bool seenTouching = false, seenHasSource = false, seenRpm45 = false;

    int imageBuilds = 0;
    juce::MouseCursor grabHand;
};
} // namespace qv
