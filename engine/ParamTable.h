#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>

namespace qv
{
/** Every parameter of the instrument; the value is the row number in the parameter table.
    Enumerator names follow the id texts: "deckA.pitch" is DeckAPitch, "fx.echoTime" is FxEchoTime. */
enum class ParamId : std::int32_t
{
    DeckAPitch = 0, DeckAPitchRange, DeckAPitchFine, DeckAStartTime, DeckAStopTime, DeckABrakeTime,
    DeckAReverse, DeckALoop, DeckATrim, DeckAEqHigh, DeckAEqMid, DeckAEqLow, DeckAFilter, DeckALevel,
    DeckAPfl, DeckADrive, DeckACrush, DeckAEcho, DeckAVerb, DeckAAutoGain, DeckARpm45,

    DeckBPitch = 21, DeckBPitchRange, DeckBPitchFine, DeckBStartTime, DeckBStopTime, DeckBBrakeTime,
    DeckBReverse, DeckBLoop, DeckBTrim, DeckBEqHigh, DeckBEqMid, DeckBEqLow, DeckBFilter, DeckBLevel,
    DeckBPfl, DeckBDrive, DeckBCrush, DeckBEcho, DeckBVerb, DeckBAutoGain, DeckBRpm45,

    MixCrossfader = 42, MixXfCurve, MixXfReverse, MixMaster, MixCueLevel, MixLimiter,

    FxEchoTime = 48, FxEchoFeedback, FxEchoTone, FxVerbSize, FxVinyl, FxReturn,

    AutoStyle = 54, AutoRouting, AutoEnergy, AutoVariety, AutoSpace, AutoFx, AutoPhraseBars,
    AutoFillEvery, AutoAmount,

    GenFamily = 63, GenScratchAmount, GenSpeed, GenAcceleration, GenDeceleration, GenStrokeLength,
    GenStrokeCount, GenDirection, GenReverse, GenCut, GenDensity, GenHumanize, GenSwing,
    GenPitchRange, GenStartOffset, GenLength, GenRandomAmount, GenTargetDeck, GenSample,
    GenAutoStroke,

    SlicerResolution = 83, SlicerMode, SlicerSensitivity, SlicerBaseNote, SlicerPlayMode, SlicerPoly,
    SlicerLoop, SlicerReverse, SlicerRetrigger, SlicerAttack, SlicerRelease, SlicerPitch,
    SlicerBendRange, SlicerVelSens, SlicerGain,

    AutoChops = 98
};

/** How many parameters there are (rows of the table). */
inline constexpr int paramCount = 99;

/** Deck B's rows repeat deck A's rows this many places further on. */
inline constexpr int deckParamStride = 21;

constexpr int paramIndex (ParamId id) noexcept  { return static_cast<int> (id); }

/** True for 0..98. */
constexpr bool isParamIndex (std::int64_t index) noexcept  { return index >= 0 && index < paramCount; }

/** The row of one deck for a deck-A row: deck 0 is deck A, any other deck is deck B. */
constexpr ParamId deckParam (ParamId deckARow, int deck) noexcept
{
    return static_cast<ParamId> (paramIndex (deckARow) + (deck == 0 ? 0 : deckParamStride));
}

/** How values of a parameter are quantised and shown. */
enum class ParamKind : std::uint8_t
{
    Continuous = 0,
    Integer = 1,
    Toggle = 2,
    Choice = 3
};

/** One row of the parameter table. */
struct ParamInfo
{
    ParamId id;
    const char* idText;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    ParamKind kind;
    bool engine;  // the engine host pushes it into the engine core

    /** The value a store of v keeps: non-finite gives the default, then clamp, then round or snap by kind. */
    float sanitise (float v) const noexcept;
};

/** The 99 rows, indexed by ParamId. Built once, never changed; safe on any thread. */
const ParamInfo* paramTable() noexcept;

inline const ParamInfo& paramInfo (ParamId id) noexcept  { return paramTable()[paramIndex (id)]; }

/** The row whose id text matches exactly (byte for byte), or nullptr. Allocates nothing. */
const ParamInfo* findParam (std::string_view idText) noexcept;
const ParamInfo* findParam (const char* idText) noexcept;
const ParamInfo* findParam (const juce::String& idText) noexcept;

/** The labels of a choice parameter, index 0 first; empty for any other kind. */
juce::StringArray paramChoiceLabels (ParamId id);

/** The display text of a value, after sanitising it for the parameter. */
juce::String paramValueText (ParamId id, float value);

/** A MIDI note's name such as "C1" for 36 ("C-2" for 0, "G8" for 127); the note is clamped to 0..127. */
juce::String midiNoteName (int note);

//==============================================================================
// Pure numeric helpers, shared by the table and by code that must quantise the same way.

/** Nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3). */
float roundHalfAwayFromZero (float v) noexcept;

/** Nearest whole number, halves to even (12.5 -> 12, 37.5 -> 38); v must be finite and in int range. */
int roundHalfToEven (float v) noexcept;

/** True when v is NaN or an infinity. */
bool isNonFinite (float v) noexcept;
} // namespace qv
