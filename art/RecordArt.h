#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace qv
{
/** The vinyl colours of the record artwork; any other value draws as ClassicBlack. */
enum VinylColour : int
{
    ClassicBlack = 0,
    Smoke,
    BloodRed,
    HazardYellow,
    BoneMarble,
    NightBlue,
    Splatter
};

/** The label styles; 5 draws the graffiti label as well, any other value draws no label. */
enum LabelStyle : int
{
    GraffitiLabel = 0,
    MidnightScriptLabel,
    BrushedGoldLabel,
    OldSchoolPrintLabel,
    WhiteLabelPromo
};

/** A deck's choice of record artwork. */
struct RecordLook
{
    int vinyl = ClassicBlack;
    int label = GraffitiLabel;

    bool operator== (const RecordLook&) const = default;
};

/** "Classic black", "Smoke", ... for 0..6; "" for any other value. */
const char* vinylColourName (int vinyl);

/** Smooth lattice noise in [0, 1). */
float valueNoise (float x, float y);

/** Three octaves of valueNoise. */
float fractalNoise (float x, float y);

/** The record, n x n with n = max(16, size): vinyl, grooves, rim, label, dust, hairlines and the cue tape.
    Deck 0 is A, any other value B. The same arguments always give the same pixels. */
juce::Image renderRecordImage (int size, float scale, int deck, const RecordLook& look, const juce::String& title);

/** The moving-light layer drawn, unrotated, over the turning record. */
juce::Image renderSheenImage (int size, const RecordLook& look);

//==============================================================================
// The label painters, each drawing a label of radius e centred at (cx, cy).

void drawGraffitiLabel (juce::Graphics&, float cx, float cy, float e, int deck, const juce::String& title);
void drawMidnightScriptLabel (juce::Graphics&, float cx, float cy, float e, int deck, const juce::String& title);
void drawBrushedGoldLabel (juce::Graphics&, float cx, float cy, float e, int deck, const juce::String& title);
void drawOldSchoolPrintLabel (juce::Graphics&, float cx, float cy, float e, int deck, const juce::String& title);
void drawWhiteLabelPromo (juce::Graphics&, float cx, float cy, float e, int deck, const juce::String& title);

//==============================================================================
// The numeric rules of the vinyl, kept apart so that they can be checked on their own.

/** A colour as red, green and blue fractions. */
struct RgbF
{
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

/** One paint blob of the splatter vinyl, in unit coordinates of the record. */
struct SplatterBlob
{
    float x = 0.0f, y = 0.0f, radius = 0.0f;
    RgbF colour;
};

inline constexpr int splatterBlobCount = 46;
using SplatterBlobs = std::array<SplatterBlob, splatterBlobCount>;

/** The splatter blobs of a deck (fixed seeds, so always the same). */
SplatterBlobs makeSplatterBlobs (int deck);

/** Hash of a lattice point into [0, 1). */
float latticeHash (std::uint32_t g);

/** Groove pitch in pixels at a display scale. */
float groovePitch (float scale);

/** Amplitude of the groove ripple for a vinyl at a groove pitch. */
float grooveRippleAmplitude (int vinyl, float pitch);

/** The vinyl's own colour at unit position (u, v), r = |(u, v)|; blobs are read for Splatter only. */
RgbF vinylBaseColour (int vinyl, float u, float v, float r, const SplatterBlobs& blobs);

/** Brightness factor at radius r: rim, dead wax, lead-in, track gaps or grooves. */
float vinylBrightness (float r, float half, float pitch, float rippleAmplitude);
} // namespace qv
