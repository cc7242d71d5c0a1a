/*
 * Opens font faces with FreeType, from installed files or from bytes in memory, and turns their
 * glyphs into framework paths. Every face shares one lazily created FreeTypeLibrary, and every
 * FreeType call, including opening and closing faces, runs under that library's single mutex. A
 * glyph is loaded unscaled and unhinted. FreeType's decomposer then walks its outline into
 * PathSink, which scales each point by one over the face's ascender-to-descender height and flips
 * y so that it grows downwards. isAffordableGlyph screens each outline's control box, advance and
 * point count before any path is built, so a huge or dense glyph yields no result.
 */
#include "art/FreeTypeFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <mutex>

namespace qv
{
/** The FreeType library every FreeTypeFace is opened with, and the lock all their calls take. */
struct FreeTypeLibrary
{
    FreeTypeLibrary()
    {
        // When initialisation fails the library stays null, and both open overloads then return
        // null instead of calling into FreeType.
        if (FT_Init_FreeType (&library) != 0)
            library = nullptr;
    }

    ~FreeTypeLibrary()
    {
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    std::mutex mutex;
    FT_Library library = nullptr;
};

namespace
{
/** The one library, held by every face too: faces kept in other statics are closed before it
    goes, whatever the order of destruction at exit. */
std::shared_ptr<FreeTypeLibrary> freeType()
{
    // A function-local static is built only once, even when several threads call here first. Each
    // caller gets its own shared_ptr copy, which keeps the library alive.
    static const auto library = std::make_shared<FreeTypeLibrary>();
    return library;
}

/** FreeType's outline callbacks, drawing into a path in the typefaces' units. */
struct PathSink
{
    juce::Path& path;
    float scale;

    float x (const FT_Vector* v) const noexcept { return scale * static_cast<float> (v->x); }
    // FreeType's y grows upwards and the framework's grows downwards, so y is negated. A point 700
    // units above the baseline with scale 0.001 lands at -0.7.
    float y (const FT_Vector* v) const noexcept { return -scale * static_cast<float> (v->y); }

    static PathSink& of (void* user) noexcept { return *static_cast<PathSink*> (user); }

    static int moveTo (const FT_Vector* to, void* user)
    {
        auto& s = of (user);
        // Starting a contour closes the one before it; glyph() closes the last contour after
        // decomposition. Returning 0 from each callback lets FreeType go on.
        if (! s.path.isEmpty())
            s.path.closeSubPath();
        s.path.startNewSubPath (s.x (to), s.y (to));
        return 0;
    }

    static int lineTo (const FT_Vector* to, void* user)
    {
        auto& s = of (user);
        s.path.lineTo (s.x (to), s.y (to));
        return 0;
    }

    static int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto& s = of (user);
        s.path.quadraticTo (s.x (control), s.y (control), s.x (to), s.y (to));
        return 0;
    }

    static int cubicTo (const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
    {
        auto& s = of (user);
        s.path.cubicTo (s.x (control1), s.y (control1), s.x (control2), s.y (control2), s.x (to), s.y (to));
        return 0;
    }
};

void selectUnicode (FT_Face face)
{
    // A face without a Unicode charmap falls back to its first charmap, when it has one.
    if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
        FT_Set_Charmap (face, face->charmaps[0]);
}
} // namespace

bool isAffordableGlyph (juce::Rectangle<float> controlBox, float advance, int points) noexcept
{
    const auto within = [] (float v) { return std::abs (v) <= maxGlyphReach; };  // false for NaN

    // Negative point counts fail as well. A control box whose top is at -9 face heights fails,
    // since 9 exceeds maxGlyphReach.
    return points >= 0 && points <= maxGlyphPoints && within (advance) && within (controlBox.getX())
        && within (controlBox.getY()) && within (controlBox.getRight()) && within (controlBox.getBottom());
}

FreeTypeFace::FreeTypeFace (std::shared_ptr<FreeTypeLibrary> openedWith, FT_FaceRec_* openedFace) noexcept
    : library (std::move (openedWith)), face (openedFace)
{
}

FreeTypeFace::~FreeTypeFace()
{
    // The face is closed under the shared lock. The library member is destroyed only after this
    // body, so FreeType is still open when FT_Done_Face runs.
    const std::scoped_lock lock (library->mutex);
    FT_Done_Face (face);
}

std::unique_ptr<FreeTypeFace> FreeTypeFace::open (const platform::SystemFontFace& where)
{
    auto ft = freeType();
    const std::scoped_lock lock (ft->mutex);
    FT_Face face = nullptr;

    // The lock is held from here until the face is wrapped, so no other FreeType call interleaves
    // with opening or charmap selection.
    if (ft->library == nullptr || FT_New_Face (ft->library, where.file.toRawUTF8(), where.index, &face) != 0)
        return nullptr;

    selectUnicode (face);
    return std::unique_ptr<FreeTypeFace> (new FreeTypeFace (ft, face));
}

std::unique_ptr<FreeTypeFace> FreeTypeFace::open (const void* data, size_t size)
{
    auto ft = freeType();
    const std::scoped_lock lock (ft->mutex);
    FT_Face face = nullptr;

    // Only face index 0 of the bytes is opened.
    if (ft->library == nullptr
        || FT_New_Memory_Face (ft->library, static_cast<const FT_Byte*> (data), static_cast<FT_Long> (size), 0, &face) != 0)
        return nullptr;

    selectUnicode (face);
    return std::unique_ptr<FreeTypeFace> (new FreeTypeFace (ft, face));
}

juce::String FreeTypeFace::family() const
{
    const std::scoped_lock lock (library->mutex);
    return juce::String::fromUTF8 (face->family_name != nullptr ? face->family_name : "");
}

unsigned FreeTypeFace::glyphIndexFor (juce::juce_wchar character) const
{
    const std::scoped_lock lock (library->mutex);
    return FT_Get_Char_Index (face, static_cast<FT_ULong> (character));
}

std::vector<juce::juce_wchar> FreeTypeFace::characters() const
{
    const std::scoped_lock lock (library->mutex);
    std::vector<juce::juce_wchar> result;
    FT_UInt index = 0;

    // FT_Get_Next_Char reports glyph index 0 once no character is left, which ends the loop. The
    // codes are then sorted, so the result is ascending whatever the charmap's order.
    for (auto c = FT_Get_First_Char (face, &index); index != 0; c = FT_Get_Next_Char (face, c, &index))
        result.push_back (static_cast<juce::juce_wchar> (c));

    std::sort (result.begin(), result.end());
    return result;
}

std::optional<FreeTypeFace::Glyph> FreeTypeFace::glyph (unsigned index) const
{
    const std::scoped_lock lock (library->mutex);

    // Unscaled loading keeps coordinates in font units. Without hinting or the face's transform,
    // the outline is the one the file stores. A glyph that is not an outline is rejected here.
    if (FT_Load_Glyph (face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
        || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return std::nullopt;

    // The descender lies below the baseline, so the difference adds the two: ascender 800 and
    // descender -200 give 1000 units and a scale of 0.001. Faces without a positive height use
    // units per em instead.
    const auto height = face->ascender - face->descender;
    const auto units = height > 0 ? height : face->units_per_EM;
    if (units <= 0)
        return std::nullopt;

    const auto scale = 1.0f / static_cast<float> (units);
    const auto& outline = face->glyph->outline;
    FT_BBox box {};
    FT_Outline_Get_CBox (&outline, &box);
    // The y flip swaps the box's ends, so yMax becomes the top.
    const auto controlBox = juce::Rectangle<float>::leftTopRightBottom (
        scale * static_cast<float> (box.xMin), -scale * static_cast<float> (box.yMax),
        scale * static_cast<float> (box.xMax), -scale * static_cast<float> (box.yMin));

    if (! isAffordableGlyph (controlBox, scale * static_cast<float> (face->glyph->metrics.horiAdvance), outline.n_points))
        return std::nullopt;

    Glyph result;
    PathSink sink { result.outline, scale };
    // Zero shift and delta hand the points to the sink unchanged.
    const FT_Outline_Funcs funcs { &PathSink::moveTo, &PathSink::lineTo, &PathSink::conicTo, &PathSink::cubicTo, 0, 0 };

    if (FT_Outline_Decompose (&face->glyph->outline, &funcs, &sink) != 0)
        return std::nullopt;

    if (! result.outline.isEmpty())
        result.outline.closeSubPath();

    // This is the same factor as the outline's, so the advance is also in face heights.
    result.advance = sink.scale * static_cast<float> (face->glyph->metrics.horiAdvance);
    return result;
}
} // namespace qv
