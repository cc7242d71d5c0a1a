#pragma once

#include "platform/SystemFonts.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <vector>

struct FT_FaceRec_;

namespace qv
{
struct FreeTypeLibrary;

/** How far from its origin, in face heights (ascender to descender), a glyph's outline and its
    advance may reach: more than three times what any glyph of the faces the set-up installs
    reaches (2.4), and small enough that its edge table, at any font height, is no taller than
    sixteen lines of text. */
inline constexpr float maxGlyphReach = 8.0f;

/** The most points a glyph's outline may have: more than four times the most any glyph of the
    faces the set-up installs has (3,685). */
inline constexpr int maxGlyphPoints = 16384;

/** True when a glyph can be drawn at a bounded cost: its outline's control box (in face heights,
    y down) and its advance lie within maxGlyphReach of its origin, and its outline has at most
    maxGlyphPoints points. The framework renders a glyph once into an edge table as tall as the
    glyph, so a glyph thousands of heights tall would take gigabytes and seconds. Pure. */
bool isAffordableGlyph (juce::Rectangle<float> controlBox, float advance, int points) noexcept;

/** One face of a font, opened with FreeType from an installed file or from font bytes in memory:
    which characters it has, and a glyph's outline and advance in the units the framework's
    typefaces use (the face's ascender minus its descender is 1, y grows downwards, the baseline
    is at 0). Any thread: every call is serialised with those of all other faces, which share one
    FreeType library. */
class FreeTypeFace
{
public:
    /** The face at the file's index; null when the file is missing or holds no such face. */
    static std::unique_ptr<FreeTypeFace> open (const platform::SystemFontFace& where);

    /** The first face of font bytes, which must outlive the face; null when they are no font. */
    static std::unique_ptr<FreeTypeFace> open (const void* data, size_t size);

    ~FreeTypeFace();

    FreeTypeFace (const FreeTypeFace&) = delete;
    FreeTypeFace& operator= (const FreeTypeFace&) = delete;

    /** The face's family name, as the file gives it. */
    juce::String family() const;

    /** The face's glyph for the character: 0, its missing-glyph, when it has none. */
    unsigned glyphIndexFor (juce::juce_wchar character) const;

    /** Every character the face has a glyph for, in ascending order. */
    std::vector<juce::juce_wchar> characters() const;

    struct Glyph
    {
        juce::Path outline;
        float advance = 0.0f;
    };

    /** The glyph's outline and advance; empty when the face has no such glyph, it is not an
        outline (a bitmap), or it would cost too much to draw (isAffordableGlyph). */
    std::optional<Glyph> glyph (unsigned index) const;

private:
    FreeTypeFace (std::shared_ptr<FreeTypeLibrary> openedWith, FT_FaceRec_* openedFace) noexcept;

    std::shared_ptr<FreeTypeLibrary> library;  // kept until the face is closed, even at exit
    FT_FaceRec_* face;
};
} // namespace qv
