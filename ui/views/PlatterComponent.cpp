/*
 * Draws one deck's turntable and turns mouse gestures on it into scratching, nudging and speed
 * changes. platterGeometry places the platter, tonearm, lamp, speed buttons and marks from the
 * component's size. resized() recomputes that geometry, drops the cached base layer and re-renders
 * the record and sheen images at the display scale. tick() reads the deck's atomic status and
 * repaints only when a watched value changed or a pattern is playing. paint() layers the base, the
 * strobe marks, the rotating record, the sheen, the spindle, the touch ring, the speed buttons and
 * the tonearm. A drag that starts on the record scratches and one on the rim nudges, each angle
 * step becoming seconds of audio.
 */
#include "ui/views/PlatterComponent.h"

#include "art/Paint.h"
#include "art/Typefaces.h"
#include "ui/look/ControlMenu.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace qv
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr float piF = juce::MathConstants<float>::pi;

// Indexed by the label look 0 to 4, matching the clamp in rebuildRecordImages and the menu ids 200
// to 204.
const char* const labelNames[] = { "Tornadisk graffiti", "Midnight script", "Brushed gold", "Old-school print",
                                   "White label promo" };

// The point at radius r and angle a in radians from c; since screen y grows downward, positive
// angles turn clockwise.
juce::Point<float> polar (juce::Point<float> c, float r, float a)
{
    return { c.x + r * std::cos (a), c.y + r * std::sin (a) };
}

void fillDisc (juce::Graphics& g, juce::Point<float> c, float radius, juce::Colour colour)
{
    g.setColour (colour);
    g.fillEllipse (c.x - radius, c.y - radius, 2.0f * radius, 2.0f * radius);
}

void outlineDisc (juce::Graphics& g, juce::Point<float> c, float radius, juce::Colour colour, float thickness)
{
    g.setColour (colour);
    g.drawEllipse (c.x - radius, c.y - radius, 2.0f * radius, 2.0f * radius, thickness);
}

void strokeTube (juce::Graphics& g, const juce::Path& path, float t)
{
    // Three passes draw the tube: a dark outline 2.2 px wider, a mid-grey body, and a thin light
    // stripe shifted up-left by 0.18 t as a highlight.
    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded;
    g.setColour (juce::Colour (0xff060606));
    g.strokePath (path, juce::PathStrokeType (t + 2.2f, joint, cap));
    g.setColour (juce::Colour (0xff8e8a82));
    g.strokePath (path, juce::PathStrokeType (t, joint, cap));
    g.setColour (juce::Colour (0xffd9d4c8));
    g.strokePath (path, juce::PathStrokeType (std::max (1.0f, 0.32f * t), joint, cap),
                  juce::AffineTransform::translation (-0.18f * t, -0.18f * t));
}
} // namespace

//==============================================================================
double wrapAngleStep (double delta) noexcept
{
    // A non-finite step counts as no movement.
    if (! std::isfinite (delta))
        return 0.0;
    // Brings the step into [-pi, pi] so that crossing atan2's seam reads as a small move. Going
    // from 3.1 to -3.1 rad gives -6.2, which becomes +0.083.
    while (delta > pi)
        delta -= 2.0 * pi;
    while (delta < -pi)
        delta += 2.0 * pi;
    return delta;
}

double dragSeconds (double angleStep) noexcept
{
    // The fraction of a full turn times secondsPerTurn; a quarter turn (pi/2) gives secondsPerTurn
    // / 4.
    return angleStep / (2.0 * pi) * secondsPerTurn;
}

PlatterGeometry platterGeometry (float w, float h) noexcept
{
    PlatterGeometry g;
    // The drawing needs about 1.14 platter diameters of width to fit the arm at the right. For w =
    // 570, h = 400: min (500, 400) / 2 = 200, R = 196, centre (202, 200).
    const auto half = std::min (w / 1.14f, h) / 2.0f;
    const auto R = half - 4.0f;
    g.radius = R;
    g.centre = { half + 2.0f, h / 2.0f };
    g.recordRadius = 0.94f * R;
    g.armLength = 1.16f * R;
    // The arm pivot sits to the right of the platter and above its centre, scaled by R so the
    // drawing keeps its shape at any size.
    g.pivot = { g.centre.x + 1.03f * R, g.centre.y - 0.74f * R };
    // The rest point lies straight below the pivot, 0.56 arm lengths down.
    g.armRest = { g.pivot.x, g.pivot.y + 0.56f * g.armLength };
    // Angle 0.75 pi puts the lamp just outside the platter at its lower left.
    g.lamp = polar (g.centre, 1.05f * R, 0.75f * piF);
    g.speed33 = { g.centre.x + 0.97f * R, g.centre.y + 0.84f * R, 0.15f * R, 0.12f * R };
    g.speed45 = { g.centre.x + 1.14f * R, g.centre.y + 0.84f * R, 0.15f * R, 0.12f * R };

    // The marks' boxes are at least a line of their font high and end inside the view; ANTI SKATE
    // starts right of the resting arm and its shadow, with room for its two words one above the other.
    const auto markHeight = std::max (0.06f * R, platterMarkHeight (R));
    const auto mark = [&] (float left, float right, float top, int lines)
    {
        // Each box's right edge is clipped to 2 px inside the view, and its width never goes
        // negative.
        return juce::Rectangle<float> (left, top, std::max (std::min (right, w - 2.0f) - left, 0.0f), (float) lines * markHeight);
    };
    g.antiSkateMark = mark (g.pivot.x + 0.1f * R + 2.0f, g.pivot.x + 0.55f * R, g.pivot.y + 0.23f * R, 2);
    g.speedMark = mark (g.centre.x + 0.97f * R, g.centre.x + 1.29f * R, g.centre.y + 0.795f * R - markHeight / 2.0f, 1);
    return g;
}

juce::Font platterMarkFont (float radius)
{
    return makeFont (TypefaceSlot::mono, platterMarkHeight (radius));
}

float tonearmAngle (const PlatterGeometry& g, bool hasSource, double position, double duration) noexcept
{
    // Without a source the arm stays at its rest angle.
    if (! hasSource)
        return tonearmRestAngle;
    // Progress through the track, from 0 to 1; a zero duration or a non-finite position counts as
    // the start.
    const auto p = duration > 0.0 && std::isfinite (position) ? position / duration : 0.0;
    // The stylus goes from 0.955 of the record radius at the start to 0.4 of it at the end (0.955
    // - 0.555).
    const auto r = (0.955 - 0.555 * std::clamp (p, 0.0, 1.0)) * g.recordRadius;
    const auto dx = (double) g.centre.x - g.pivot.x, dy = (double) g.centre.y - g.pivot.y;
    const auto d = std::sqrt (dx * dx + dy * dy);
    const auto L = (double) g.armLength;
    // A pivot on the centre or a zero-length arm just points the arm at the centre.
    if (d <= 0.0 || L <= 0.0)
        return (float) std::atan2 (dy, dx);
    // By the law of cosines, this is the angle at the pivot between the line to the centre and an
    // arm of length L whose tip lies r from the centre. The clamp keeps acos defined when r is out
    // of the arm's reach. With L equal to d and r of 0 the term is acos (1) = 0, so the arm points
    // straight at the centre.
    return (float) (std::atan2 (dy, dx) - std::acos (std::clamp ((L * L + d * d - r * r) / (2.0 * d * L), -1.0, 1.0)));
}

juce::Colour strobeMarkColour (double a) noexcept
{
    // The marks are brightest at a = 0.75 pi and fade with the cube of the cosine. The half of the
    // ring more than 90 degrees away keeps a 0.15 blend toward orange.
    const auto c = std::max (0.0, std::cos (a - 0.75 * pi));
    return juce::Colour (0xff37342f).interpolatedWith (juce::Colour (0xffff7b4a), (float) (0.15 + 0.85 * c * c * c));
}

float artworkScale()
{
    // The scale is the primary display's scale times the desktop's global scale factor. Empty or
    // invalid values fall back to 1, and the result is never below 1.
    auto scale = 1.0;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (! display->totalArea.isEmpty() && display->scale > 0.0 && std::isfinite (display->scale))
            scale = display->scale;
    const auto global = juce::Desktop::getInstance().getGlobalScaleFactor();
    const auto s = scale * (global > 0.0f && std::isfinite (global) ? global : 1.0f);
    return (float) std::max (1.0, s);
}

int recordImageSide (float recordRadius, float scale) noexcept
{
    // The record image's pixel side is the record's diameter times the scale, at least 8: a record
    // radius of 184 at scale 2 gives 736.
    return std::max (8, (int) std::ceil (2.0f * recordRadius * scale));
}

//==============================================================================
PlatterComponent::PlatterComponent (AppController& c, int d, MidiLearnHost* h)
    : controller (c), deck (d & 1), host (h)
{
    setTooltip (juce::String ("Grab the record and move it around the spindle to scratch.") + "\n"
                + "Drag the platter edge or use the wheel to nudge  |  click 33 / 45 for the speed" + "\n"
                + "Right-click: MIDI Learn for the jog wheel.");
    // Not opaque: the parent shows through wherever the platter drawing leaves pixels clear.
    setOpaque (false);
}

const SourceAudio* PlatterComponent::shownSource() const noexcept
{
    return controller.deckSource (deck).get();
}

ParamId PlatterComponent::rpmParam() const noexcept
{
    return deckParam (ParamId::DeckARpm45, deck);
}

juce::Colour PlatterComponent::deckColour() const noexcept
{
    return deck == 0 ? Palette::accent : Palette::accentB;
}

void PlatterComponent::resized()
{
    geo = platterGeometry ((float) getWidth(), (float) getHeight());
    // Dropping the base layer makes the next paint redraw it at the new size.
    base.drop();
    rebuildRecordImages();
}

void PlatterComponent::rebuildRecordImages()
{
    imageScale = artworkScale();
    const auto side = recordImageSide (geo.recordRadius, imageScale);
    const auto* source = shownSource();
    cachedTitle = source != nullptr ? source->name : juce::String();
    cachedLook = controller.recordLook (deck);
    // The drawn look is clamped to 7 vinyls and 5 labels, while cachedLook keeps the raw value,
    // because paint() compares it with controller.recordLook.
    const RecordLook drawn { std::clamp (cachedLook.vinyl, 0, 6), std::clamp (cachedLook.label, 0, 4) };
    recordImage = renderRecordImage (side, imageScale, deck, drawn, cachedTitle);
    sheenImage = renderSheenImage (side, drawn);
    ++imageBuilds;
}

//==============================================================================
void PlatterComponent::tick()
{
    const auto& s = controller.deckStatus (deck);
    // The names cross over: the record's rotation comes from platterPhase, and the strobe, which
    // is the platter rim, from motorPhase, just as paint() uses them.
    const auto recordPhase = s.platterPhase.load (std::memory_order_relaxed);
    const auto platterPhase = s.motorPhase.load (std::memory_order_relaxed);
    const auto position = s.position.load (std::memory_order_relaxed);
    const auto touching = s.touching.load (std::memory_order_relaxed);
    const auto hasSource = shownSource() != nullptr;
    const auto rpm45 = controller.parameters().get (rpmParam()) >= 0.5f;
    // While a pattern plays, every tick repaints, because the ring's look follows faderGain, which
    // is not among the watched values.
    const auto patternPlaying = s.patternPlaying.load (std::memory_order_relaxed);

    // Exact comparisons: a NaN never equals itself, so it counts as changed.
    if (recordPhase == seenRecordPhase && platterPhase == seenPlatterPhase && position == seenPosition
        && touching == seenTouching && hasSource == seenHasSource && rpm45 == seenRpm45 && ! patternPlaying)
        return;

    // The seen values change only here, so a value that moves between two ticks is still caught at
    // the next one.
    seenRecordPhase = recordPhase;
    seenPlatterPhase = platterPhase;
    seenPosition = position;
    seenTouching = touching;
    seenHasSource = hasSource;
    seenRpm45 = rpm45;
    repaint();
}

//==============================================================================
void PlatterComponent::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    // The speed buttons are tested first and get a pointing hand; the platter disc gets the grab
    // hand, and everywhere else the normal cursor.
    if (PlatterGeometry::onButton (geo.speed33, p) || PlatterGeometry::onButton (geo.speed45, p))
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else if (p.getDistanceFrom (geo.centre) <= geo.radius)
        setMouseCursor (grabCursor());
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

const juce::MouseCursor& PlatterComponent::grabCursor()
{
    // JUCE 7 builds its dragging-hand cursor on X11 from a GIF whose decoder reads before the
    // start of its code table; this hand is drawn instead, once, when the pointer first needs it.
    if (grabHand == juce::MouseCursor())
    {
        juce::Image hand (juce::Image::ARGB, 20, 20, true);
        juce::Graphics g (hand);
        juce::Path shape;
        shape.addRoundedRectangle (4.0f, 8.0f, 12.0f, 9.0f, 3.0f);
        for (int i = 0; i < 4; ++i)
            shape.addRoundedRectangle (4.0f + 3.0f * (float) i, 5.0f, 3.0f, 6.0f, 1.5f);
        shape.addRoundedRectangle (1.5f, 9.0f, 4.0f, 3.0f, 1.5f);
        g.setColour (juce::Colours::white);
        g.fillPath (shape);
        g.setColour (juce::Colours::black);
        g.strokePath (shape, juce::PathStrokeType (1.0f));
        // The hotspot (10, 11) sits in the palm of the 20 x 20 image.
        grabHand = juce::MouseCursor (hand, 10, 11);
    }
    return grabHand;
}

void PlatterComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const auto on33 = PlatterGeometry::onButton (geo.speed33, p);
    const auto on45 = PlatterGeometry::onButton (geo.speed45, p);

    // A right-click on a speed button opens the MIDI control menu for the speed parameter;
    // anywhere else it opens the record look menu.
    if (e.mods.isPopupMenu())
    {
        if (on33 || on45)
            showControlMenu (*this, host, MidiTarget::parameter (rpmParam()), nullptr, nullptr, nullptr);
        else
            showLookMenu();
        return;
    }

    if (on33 || on45)
    {
        // 45 sets the parameter to 1 and 33 sets it to 0; tick() and paint() read 0.5 and above as
        // 45.
        controller.parameters().set (rpmParam(), on45 ? 1.0f : 0.0f);
        dragMode = DragMode::none;
        repaint();
        return;
    }

    // A press on the record grabs it and tells the engine the platter is touched. A press on the
    // ring between the record and the platter edge starts a rim nudge, and a press outside the
    // platter does nothing.
    const auto r = p.getDistanceFrom (geo.centre);
    if (r <= geo.recordRadius)
    {
        dragMode = DragMode::grab;
        controller.engine.host().post (EngineCommand::platterTouch (deck, true));
    }
    else if (r <= geo.radius)
    {
        dragMode = DragMode::rim;
    }
    else
    {
        dragMode = DragMode::none;
        return;
    }
    // Stored so that the first drag step is measured from the press point.
    lastAngle = std::atan2 (p.y - geo.centre.y, p.x - geo.centre.x);
}

void PlatterComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == DragMode::none)
        return;

    const auto p = e.position;
    const auto angle = std::atan2 (p.y - geo.centre.y, p.x - geo.centre.x);
    const auto delta = wrapAngleStep ((double) angle - (double) lastAngle);
    // lastAngle is updated before the dead-zone test, so a path through the spindle area does not
    // save up one large jump for later.
    lastAngle = angle;

    // Close to the spindle a small move swings the angle wildly, so those steps are dropped.
    if (p.getDistanceFrom (geo.centre) < spindleDeadZone * geo.radius)
        return;

    const auto seconds = dragSeconds (delta);
    if (dragMode == DragMode::grab)
        controller.scratchBy (deck, seconds);
    else
        controller.nudge (deck, seconds * rimNudgeFactor);
}

void PlatterComponent::mouseUp (const juce::MouseEvent&)
{
    // The touch is released only for a grab, matching the platterTouch that mouseDown posted.
    if (dragMode == DragMode::grab)
        controller.engine.host().post (EngineCommand::platterTouch (deck, false));
    dragMode = DragMode::none;
}

void PlatterComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Each wheel step posts a nudge of deltaY times wheelNudgeSeconds straight to the engine.
    controller.engine.host().post (EngineCommand::nudge (deck, (double) wheel.deltaY * wheelNudgeSeconds));
}

//==============================================================================
void PlatterComponent::addLookItems (juce::PopupMenu& menu, RecordLook look)
{
    juce::PopupMenu vinyl, label;
    // Vinyl items use ids 100 to 106 and label items 200 to 204; the item matching the current
    // look is ticked.
    for (int i = 0; i <= 6; ++i)
        vinyl.addItem (100 + i, vinylColourName (i), true, look.vinyl == i);
    for (int i = 0; i <= 4; ++i)
        label.addItem (200 + i, labelNames[i], true, look.label == i);
    menu.addSubMenu ("Vinyl colour", vinyl);
    menu.addSubMenu ("Label", label);
}

void PlatterComponent::applyLookItem (AppController& controller, int deck, int itemId)
{
    // Ids under 100, including the 0 of a dismissed menu, are not look items.
    if (itemId < 100)
        return;
    auto look = controller.recordLook (deck);
    // Ids 100 to 199 set the vinyl and 200 and above set the label; out-of-range values are
    // clamped when the record is drawn.
    if (itemId < 200)
        look.vinyl = itemId - 100;
    else
        look.label = itemId - 200;
    // The next paint sees the changed look and rebuilds the record images.
    controller.setRecordLook (deck, look);
}

void PlatterComponent::showLookMenu()
{
    const auto look = controller.recordLook (deck);
    showControlMenu (*this, host, MidiTarget::action (deck == 0 ? MidiAction::PlatterScratchA : MidiAction::PlatterScratchB),
                     nullptr, [look] (juce::PopupMenu& menu) { addLookItems (menu, look); },
                     [this] (int id) {
                         // Other ids are not look items and cause no repaint here.
                         if (id < 100)
                             return;
                         applyLookItem (controller, deck, id);
                         repaint();
                     });
}

void PlatterComponent::showLookMenuAt (juce::Component& target)
{
    juce::PopupMenu menu;
    menu.addSectionHeader (juce::String ("Record look - deck ") + (deck == 0 ? "A" : "B"));
    addLookItems (menu, controller.recordLook (deck));
    // The menu answers asynchronously, so the callback holds a SafePointer and does nothing if the
    // platter has been deleted by then.
    juce::Component::SafePointer<PlatterComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withTargetScreenArea (target.getScreenBounds()),
                        [safe] (int result) { applyLookMenuResult (safe, result); });
}

void PlatterComponent::applyLookMenuResult (const juce::Component::SafePointer<PlatterComponent>& platter, int result)
{
    // A result of 0 means the menu was dismissed.
    if (platter == nullptr || result == 0)
        return;
    applyLookItem (platter->controller, platter->deck, result);
    platter->repaint();
}

//==============================================================================
void PlatterComponent::drawBase (juce::Graphics& g) const
{
    const auto R = geo.radius;
    const auto c = geo.centre;
    const auto pv = geo.pivot;

    // A halftone shadow, offset down-right of the platter, is drawn before the platter itself.
    fillHalftone (g, { c.x - 1.03f * R, c.y - 1.01f * R, 2.2f * R, 2.2f * R }, Palette::black, std::max (3.0f, 0.035f * R),
                  c + juce::Point<float> (R, R), c, 1.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3835), c - juce::Point<float> (R, R),
                                             juce::Colour (0xff121110), c + juce::Point<float> (R, R), false));
    g.fillEllipse (c.x - R, c.y - R, 2.0f * R, 2.0f * R);
    outlineDisc (g, c, R - 0.5f, juce::Colour (0xff050505), 1.2f);
    fillDisc (g, c, 0.95f * R, juce::Colour (0xff181715));

    // Arm base.
    fillHalftone (g, { pv.x - 0.1725f * R, pv.y - 0.1575f * R, 0.42f * R, 0.42f * R }, Palette::black,
                  std::max (2.5f, 0.028f * R), pv + juce::Point<float> (0.15f * R, 0.15f * R), pv, 1.0f);
    fillDisc (g, pv, 0.15f * R, juce::Colour (0xff1a1917));
    outlineDisc (g, pv, 0.15f * R - 0.5f, juce::Colour (0xff4a4741), 1.2f);
    outlineDisc (g, pv, 0.117f * R, juce::Colour (0xff2c2a27), 2.0f);
    g.setColour (juce::Colour (0xff57534c));
    // Twelve tick marks, one every 30 degrees, around the arm base.
    for (int i = 0; i < 12; ++i)
    {
        const auto a = (float) i * piF / 6.0f;
        g.drawLine (juce::Line<float> (polar (pv, 0.12f * R, a), polar (pv, 0.1395f * R, a)), 1.0f);
    }

    // Anti-skate dial.
    const juce::Point<float> dial { pv.x + 0.15f * R, pv.y + 0.17f * R };
    fillDisc (g, dial, 0.055f * R, juce::Colour (0xff121110));
    outlineDisc (g, dial, 0.055f * R, juce::Colour (0xff6b675f), 1.0f);
    g.setColour (Palette::accent);
    g.drawLine (juce::Line<float> (dial, polar (dial, 0.045f * R, -0.9425f)), 1.4f);

    // Arm rest and cradle.
    fillDisc (g, geo.armRest, 0.0375f * R, juce::Colour (0xff121110));
    outlineDisc (g, geo.armRest, 0.0375f * R, juce::Colour (0xff6b675f), 1.0f);
    juce::Path cradle;
    cradle.addCentredArc (geo.armRest.x, geo.armRest.y, 0.055f * R, 0.055f * R, 0.0f, -2.670354f, 2.670354f, true);
    g.setColour (juce::Colour (0xff8e8a82));
    g.strokePath (cradle, juce::PathStrokeType (1.3f));

    // Cue lever.
    const juce::Point<float> lever { pv.x + 0.13f * R, pv.y - 0.02f * R };
    g.setColour (juce::Colour (0xff1a1917));
    g.fillRoundedRectangle (juce::Rectangle<float> (0.05f * R, 0.16f * R).withCentre (lever), 2.0f);
    g.setColour (juce::Colour (0xff8e8a82));
    g.drawLine (lever.x, lever.y - 0.06f * R, lever.x + 0.07f * R, lever.y - 0.1f * R, 2.0f);

    // Lamp.
    fillDisc (g, geo.lamp, 0.045f * R, juce::Colour (0xff121110));
    outlineDisc (g, geo.lamp, 0.045f * R, juce::Colour (0xff6b675f), 1.0f);

    g.setColour (Palette::textDim);
    const auto markFont = platterMarkFont (R);
    // Both marks are fitted into the boxes platterGeometry computed, with a line spacing of 0.75
    // of the font height.
    drawFittedLines (g, antiSkateMarkText, markFont, 0.75f * markFont.getHeight(), geo.antiSkateMark, juce::Justification::left);
    drawFittedLines (g, "SPEED", markFont, 0.75f * markFont.getHeight(), geo.speedMark, juce::Justification::left);
}

void PlatterComponent::drawStrobe (juce::Graphics& g, double phase) const
{
    const auto R = geo.radius;
    const auto w = std::max (1.2f, 0.011f * R), h = 0.03f * R;
    // 120 marks, one every 3 degrees. phase is in turns, so 0.25 shifts the whole ring a quarter
    // turn; each mark is also rotated by its own angle.
    for (int i = 0; i < 120; ++i)
    {
        const auto a = 2.0 * pi * i / 120.0 + 2.0 * pi * phase;
        const auto centre = polar (geo.centre, 0.975f * R, (float) (a + pi / 2.0));
        const auto box = juce::Rectangle<float> (w, h).withCentre (centre)
                             .transformedBy (juce::AffineTransform::rotation ((float) a, centre.x, centre.y));
        g.setColour (strobeMarkColour (a));
        g.fillRect (box);
    }
}

void PlatterComponent::drawTonearm (juce::Graphics& g, bool hasSource, bool lit, double position, double duration) const
{
    const auto R = geo.radius;
    const auto L = geo.armLength;
    const auto pv = geo.pivot;
    const auto angle = tonearmAngle (geo, hasSource, position, duration);
    const juce::Point<float> dir { std::cos (angle), std::sin (angle) };
    const auto stylus = pv + dir * L;
    // The tube is at least 3 px thick however small the platter is.
    const auto t = std::max (3.0f, 0.032f * R);
    const auto m = 0.21f * R;

    // The sign of the cross product tells which side of the arm's line the platter centre lies on.
    // The headshell's bend and the tube's bulge both follow it, so the drawing mirrors if the arm
    // crosses that line.
    const auto side = (geo.centre.y - stylus.y) * dir.x - (geo.centre.x - stylus.x) * dir.y >= 0.0f ? 1.0f : -1.0f;
    const auto shellAngle = angle + 0.4f * side;
    const juce::Point<float> shellDir { std::cos (shellAngle), std::sin (shellAngle) };
    // The tube ends at the headshell's rear, m behind the stylus along the headshell's direction.
    const auto rear = stylus - shellDir * m;

    juce::Path tube;
    tube.startNewSubPath (pv - dir * (0.06f * R));
    tube.lineTo (pv + dir * (0.05f * R));
    // The tube runs from just behind the pivot and bows sideways by 0.06 L before meeting the
    // headshell along its direction.
    tube.cubicTo (pv + dir * (0.4f * L) + juce::Point<float> (dir.y, -dir.x) * (0.06f * L * side),
                  rear - shellDir * (0.22f * L), rear);

    // The tube's shadow goes down first, offset down-right, so every later part of the arm covers
    // it.
    g.setColour (Palette::black.withAlpha (0.42f));
    g.strokePath (tube, juce::PathStrokeType (t + 1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                  juce::AffineTransform::translation (0.035f * R, 0.055f * R));

    const juce::Colour warm (0xfffff1c9);
    // When lit, a soft glow surrounds the stylus and a faint beam runs from the lamp to it.
    if (lit)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x40fff1c9), stylus, juce::Colour (0x00fff1c9),
                                                 stylus + juce::Point<float> (0.22f * R, 0.0f), true));
        g.fillEllipse (stylus.x - 0.22f * R, stylus.y - 0.22f * R, 0.44f * R, 0.44f * R);
        const juce::Point<float> across { -dir.y, dir.x };
        juce::Path beam;
        beam.addTriangle (geo.lamp, stylus + across * (0.06f * R), stylus - across * (0.06f * R));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x22fff1c9), geo.lamp, juce::Colour (0x00fff1c9), stylus, false));
        g.fillPath (beam);
    }
    fillDisc (g, geo.lamp, 0.0175f * R, lit ? warm : juce::Colour (0xff3a3835));

    // Counterweight.
    {
        // The counterweight sits m behind the pivot and is drawn in a frame rotated with the arm:
        // shadow, gradient body, eight grooves and a light band.
        const auto at = pv - dir * m;
        const auto frame = juce::AffineTransform::rotation (angle, at.x, at.y);
        const auto length = 0.2f * R, across = 4.4f * t;
        const auto box = juce::Rectangle<float> (length, across).withCentre (at);
        juce::Path body;
        body.addRoundedRectangle (box, 0.8f * t);
        g.setColour (Palette::black.withAlpha (0.4f));
        g.fillPath (body, frame.translated (0.02f * R, 0.03f * R));
        const auto top = juce::Point<float> (at.x, box.getY()).transformedBy (frame);
        const auto bottom = juce::Point<float> (at.x, box.getBottom()).transformedBy (frame);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4741), top, juce::Colour (0xff111110), bottom, false));
        g.fillPath (body, frame);
        juce::Path grooves;
        for (int i = 1; i <= 8; ++i)
            grooves.addRectangle (std::floor (box.getX() + (float) i * length / 9.0f), box.getY() + 2.0f, 1.0f,
                                  std::max (0.0f, across - 4.0f));
        g.setColour (juce::Colour (0xff050505));
        g.fillPath (grooves, frame);
        juce::Path band;
        band.addRectangle (box.getX() + 0.82f * length, box.getY(), 2.0f, across);
        g.setColour (Palette::text.withAlpha ((juce::uint8) 0xcc));
        g.fillPath (band, frame);
    }

    // The tube is drawn after the counterweight so that it lies on top.
    strokeTube (g, tube, t);
    fillDisc (g, pv, 1.5f * t, juce::Colour (0xff8e8a82));
    fillDisc (g, pv, 0.7f * t, juce::Colour (0xff1a1917));

    // Headshell, in its own frame: x along the headshell, the stylus at (sx, sy).
    {
        const auto sx = stylus.x, sy = stylus.y;
        const auto n = 3.2f * t;
        const auto frame = juce::AffineTransform::rotation (shellAngle, sx, sy);
        juce::Path shell;
        shell.startNewSubPath (sx - m, sy - 0.28f * n);
        shell.lineTo (sx - 0.62f * m, sy - 0.5f * n);
        shell.lineTo (sx + 0.1f * m, sy - 0.5f * n);
        shell.lineTo (sx + 0.1f * m, sy + 0.5f * n);
        shell.lineTo (sx - 0.62f * m, sy + 0.5f * n);
        shell.lineTo (sx - m, sy + 0.28f * n);
        shell.closeSubPath();
        g.setColour (Palette::black.withAlpha ((juce::uint8) 0x6b));
        g.fillPath (shell, frame.translated (0.03f * R, 0.045f * R));
        g.setColour (juce::Colour (0xff1c1b19));
        g.fillPath (shell, frame);
        g.setColour (juce::Colour (0xff6b675f));
        g.strokePath (shell, juce::PathStrokeType (1.0f), frame);

        juce::Path lift;
        // The finger lift points to the same side as the headshell's bend.
        lift.startNewSubPath (sx - 0.15f * m, sy + 0.5f * n * side);
        lift.quadraticTo (sx - 0.1f * m, sy + 1.35f * n * side, sx - 0.32f * m, sy + 1.55f * n * side);
        lift.applyTransform (frame);
        strokeTube (g, lift, std::max (1.5f, 0.45f * t));

        juce::Path connector;
        connector.addRectangle (sx - 1.02f * m, sy - 0.31f * n, 0.12f * m, 0.62f * n);
        g.setColour (juce::Colour (0xff8e8a82));
        g.fillPath (connector, frame);

        const juce::Rectangle<float> cart (sx - 0.44f * m, sy - 0.36f * n, 0.52f * m, 0.72f * n);
        juce::Path cartridge;
        cartridge.addRectangle (cart);
        g.setColour (deckColour());
        g.fillPath (cartridge, frame);
        g.setColour (Palette::ink);
        g.strokePath (cartridge, juce::PathStrokeType (1.0f), frame);
        juce::Path stripe;
        stripe.addRectangle (cart.getX() + 0.72f * cart.getWidth(), cart.getY(), 1.5f, cart.getHeight());
        g.setColour (Palette::text.withAlpha ((juce::uint8) 0xd9));
        g.fillPath (stripe, frame);

        juce::Path cantilever;
        cantilever.startNewSubPath (cart.getRight(), sy);
        cantilever.lineTo (sx, sy);
        g.setColour (juce::Colour (0xffd9d4c8));
        g.strokePath (cantilever, juce::PathStrokeType (std::max (1.2f, 0.28f * t)), frame);
    }
    // The stylus tip glows warm when the lamp is lit.
    fillDisc (g, stylus, 0.35f * t, lit ? warm : juce::Colour (0xff8e8a82));
}

void PlatterComponent::paint (juce::Graphics& g)
{
    const auto* source = shownSource();
    const auto title = source != nullptr ? source->name : juce::String();
    // The images are rebuilt only when the track's title or the record look differs from the one
    // they were drawn for.
    if (title != cachedTitle || controller.recordLook (deck) != cachedLook)
        rebuildRecordImages();

    const auto w = getWidth(), h = getHeight();
    // The static base goes through the base layer, which resized() drops.
    base.draw (g, w, h, [this] (juce::Graphics& layer) { drawBase (layer); });

    const auto& s = controller.deckStatus (deck);
    drawStrobe (g, s.motorPhase.load (std::memory_order_relaxed));

    const auto c = geo.centre;
    if (recordImage.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        const auto phase = s.platterPhase.load (std::memory_order_relaxed);
        const auto inv = 1.0f / imageScale;
        // The image is centred on the origin, shrunk by imageScale so its pixels map to logical
        // size, and rotated by the phase in turns before moving to the centre. A 736 px image at
        // scale 2 covers 368 px.
        g.drawImageTransformed (recordImage,
                                juce::AffineTransform::translation (-0.5f * (float) recordImage.getWidth(), -0.5f * (float) recordImage.getHeight())
                                    .scaled (inv)
                                    .rotated ((float) (phase * 2.0 * pi))
                                    .translated (c.x, c.y));
    }
    if (sheenImage.isValid())
    {
        const auto rr = geo.recordRadius;
        // The sheen is not rotated, so its highlights stay put while the record turns under it.
        g.drawImage (sheenImage, juce::Rectangle<float> (c.x - rr, c.y - rr, 2.0f * rr, 2.0f * rr));
    }

    fillDisc (g, c, 0.025f * geo.radius, juce::Colour (0xffd9d4c8));
    outlineDisc (g, c, 0.025f * geo.radius, juce::Colour (0xff37342f), 1.0f);

    const auto touching = s.touching.load (std::memory_order_relaxed);
    const auto patternPlaying = s.patternPlaying.load (std::memory_order_relaxed);
    const auto eventRunning = s.runningEventId.load (std::memory_order_relaxed) != 0;
    // The ring sits 2 px inside the record's edge.
    const auto ringRadius = std::max (0.0f, geo.recordRadius - 1.0f) - 1.0f;
    // A touch draws a solid 3 px ring. During a pattern, opacity and thickness follow the fader
    // gain: gain 0 gives alpha 0.2 at 1.5 px, gain 1 gives 0.95 at 3.5 px. The ring is in the deck
    // colour while an event runs and amber otherwise.
    if (touching)
    {
        outlineDisc (g, c, std::max (0.0f, ringRadius), deckColour(), 3.0f);
    }
    else if (patternPlaying)
    {
        const auto gain = std::clamp (s.faderGain.load (std::memory_order_relaxed), 0.0f, 1.0f);
        outlineDisc (g, c, std::max (0.0f, ringRadius), (eventRunning ? deckColour() : Palette::amber).withAlpha (0.2f + 0.75f * gain),
                     1.5f + 2.0f * gain);
    }

    const auto rpm45 = controller.parameters().get (rpmParam()) >= 0.5f;
    // The speed labels are set at 58% of the button height.
    g.setFont (makeFont (TypefaceSlot::display, 0.58f * geo.speed33.getHeight()));
    for (const auto is45 : { false, true })
    {
        const auto r = is45 ? geo.speed45 : geo.speed33;
        // Exactly one button is lit: the one matching the speed parameter.
        const auto lit = is45 == rpm45;
        g.setColour (lit ? deckColour() : Palette::button);
        g.fillRect (r);
        g.setColour (lit ? Palette::ink : Palette::textSoft);
        g.drawText (is45 ? "45" : "33", r, juce::Justification::centred, false);
    }

    // The tape label appears at the top-left only while an event is running.
    if (eventRunning)
        drawTapeLabel (g, { 2.0f, 2.0f, 0.46f * geo.radius, 0.12f * geo.radius }, "auto cuts!", -0.06f);

    const auto duration = source != nullptr ? source->duration : 0.0;
    // The lamp is lit only with a source, and while the deck plays or a pattern runs.
    const auto lit = source != nullptr && (s.playing.load (std::memory_order_relaxed) || patternPlaying);
    drawTonearm (g, source != nullptr, lit, s.position.load (std::memory_order_relaxed), duration);
}
} // namespace qv
