#pragma once

#include <cstdint>
#include <vector>

namespace qv
{

/** The stroke one routine step plays, written as a letter in the step text. */
enum class StepLetter : uint8_t
{
    Forward = 0,     // F, and any unknown letter
    Word = 1,        // W
    Chirp = 2,       // C
    Baby = 3,        // B
    Stab = 4,        // S
    Drag = 5,        // D
    Reverse = 6,     // R
    Transformer = 7, // T
    Flare = 8,       // L
    Tear = 9,        // E
    Scribble = 10    // Z
};

/** The letter of a step text ('F' for anything unknown). */
StepLetter stepLetterFromChar (char c);

/** One step of a routine, in sixteenths of a bar. */
struct RoutineStep
{
    uint8_t start = 0;  // sixteenth 0..15
    uint8_t length = 1; // sixteenths 1..16
    StepLetter letter = StepLetter::Forward;
    uint8_t variant = 0; // which of the bar's four sound slots the step plays, 0..3
    float level = 1.0f;  // fader level factor: 1, or 0.8 for a step written with a trailing "."
};

/** A bar-long scratch routine. */
struct AutoRoutine
{
    const char* name = "";
    int32_t level = 1;     // how busy the routine is, 1..6
    int32_t styleMask = 0; // bit s: suits AutoStyleId s
    bool fill = false;     // a fill for the last bar of a block
    std::vector<RoutineStep> steps;
};

/** Parses a routine text: steps separated by spaces, each "start:length:letter variant [.]".
    Malformed tokens are skipped; numbers are read leniently and clamped. */
std::vector<RoutineStep> parseRoutineSteps (const char* text);

/** The 35 routines of the library (30 phrases, then 5 fills), parsed once. */
const std::vector<AutoRoutine>& routineLibrary();

/** The share of a stroke's time spent at its plateau speed's travel: a stroke of accel a and
    decel b lasting t seconds that travels v x t x handSpeedFactor (a, b) reaches speed v. */
double handSpeedFactor (float a, float b);

} // namespace qv
