/*
 * Lets a font read from bytes, or a framework face, draw the characters it lacks with glyphs of
 * installed faces. InstalledGlyphs, shared by typefaces under one mutex, numbers each installed
 * face on first mention, opens it once, reads each glyph once, and chooses per character first by
 * list order, then by weight within the first face's family. FallbackTypeface keeps a bitset of
 * the embedded face's characters, sends runs of them to the embedded face whole, and gives each
 * other character an installed glyph number at or above systemGlyphBase. A glyph number holds its
 * face (systemGlyphBase + face * facePitch + glyph index), so outline and scale look-ups need
 * nothing but the number. A face's scale is stored when place first picks it; scaleOfGlyph gives 1
 * for a face this typeface has not placed.
 */
#include "art/FallbackTypeface.h"

#include "art/FreeTypeFace.h"
#include "platform/SystemFonts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace qv
{
namespace
{
// Glyph numbers of installed faces: systemGlyphBase + face number (from 1) * facePitch + the
// face's glyph index.
constexpr int facePitch = 0x10000;
// The highest face number whose glyphs still fit in an int: (INT_MAX - 0x200000) / 0x10000 is
// 32735, less one is 32734, and face 32734's last glyph, 0x200000 + 32735 * 0x10000 - 1, is below
// INT_MAX.
constexpr int maxFaces = (std::numeric_limits<int>::max() - systemGlyphBase) / facePitch - 1;

// Integer division drops the glyph index: systemGlyphBase + 3 * 0x10000 + 42 gives face 3, and
// invisibleGlyph gives 0.
int faceOfGlyph (int glyphNumber) noexcept
{
    return (glyphNumber - systemGlyphBase) / facePitch;
}
} // namespace

// Every public method takes the one mutex, and nothing it caches (faces, candidates, glyphs,
// proportions) is ever dropped.
class InstalledGlyphs
{
public:
    explicit InstalledGlyphs (InstalledFaceList list) : facesFor (std::move (list)) {}

    /** The glyph that draws the character for an embedded face of the given proportions: its
        number, its advance at the installed face's own scale, and the face's number (0 for the
        invisible glyph). Empty when no installed face can draw it and it is not invisible. */
    struct Chosen
    {
        int number;
        float advance;
        int face;
    };

    std::optional<Chosen> choose (juce::juce_wchar character, const std::optional<LetterProportions>& target)
    {
        const std::scoped_lock lock (mutex);
        const auto& list = candidatesFor (character);

        size_t i = 0;
        std::optional<Glyph> glyph;
        // The glyph is assigned inside the condition, so the loop stops with i at the first face
        // that yields a drawable glyph.
        while (i < list.size() && ! (glyph = glyphOf (list[i], character)))
            ++i;

        if (! glyph)
        {
            // The invisible glyph is used only when no listed face draws the character, so a
            // face's own glyph for it wins.
            if (isInvisibleFormatCharacter (character))
                return Chosen { invisibleGlyph, 0.0f, 0 };
            return std::nullopt;
        }

        const auto first = list[i];
        Chosen chosen { glyph->number, glyph->advance, first };
        const auto firstProportions = measured (first);
        // Without both proportions there is no weight to compare, and the first drawable face
        // stands.
        if (! target || ! firstProportions)
            return chosen;

        // Face numbers start at 1, hence the index number - 1.
        const auto family = faces[static_cast<size_t> (first - 1)].where.family;
        auto nearest = distance (*target, *firstProportions);

        // Only later faces of the first face's family that are upright compete; the strict
        // comparison below keeps the earlier face when two are as near.
        while (++i < list.size())
        {
            const auto face = list[i];
            const auto& where = faces[static_cast<size_t> (face - 1)].where;
            if (! where.upright || where.family != family)
                continue;

            const auto proportions = measured (face);
            if (! proportions || distance (*target, *proportions) >= nearest)
                continue;

            // Proportions are checked first, so a face that cannot come nearer never has this
            // character's glyph read.
            if (const auto other = glyphOf (face, character))
            {
                chosen = { other->number, other->advance, face };
                nearest = distance (*target, *proportions);
            }
        }

        return chosen;
    }

    /** The proportions of an installed face that glyphs were chosen from. */
    std::optional<LetterProportions> proportionsOf (int face)
    {
        const std::scoped_lock lock (mutex);
        // Face 0, the invisible glyph's, and numbers past the list have no proportions.
        return face > 0 && face <= static_cast<int> (faces.size()) ? measured (face) : std::nullopt;
    }

    bool outline (int number, juce::Path& path)
    {
        const std::scoped_lock lock (mutex);
        // An entry holding no glyph was recorded as undrawable, and gives no outline.
        if (const auto g = glyphs.find (number); g != glyphs.end() && g->second)
        {
            path = g->second->outline;
            return true;
        }
        return false;
    }

private:
    struct Glyph
    {
        int number;
        float advance;
    };

    struct Face
    {
        platform::SystemFontFace where;
        std::unique_ptr<FreeTypeFace> face;  // null until opened, or when it cannot be
        bool tried = false;
        bool measuredYet = false;
        std::optional<LetterProportions> proportions;
    };

    static float distance (const LetterProportions& target, const LetterProportions& face) noexcept
    {
        // The face's stem is scaled as its glyphs will be. Target cap 0.7, stem 0.1; face cap 0.6,
        // stem 0.08: scale 1.167, stem 0.0933, distance |ln 0.933|, about 0.069.
        return weightDistance (target.stem, face.stem * installedGlyphScale (target, face));
    }

    /** The numbers of the faces the list offers for the character, asked once. */
    const std::vector<int>& candidatesFor (juce::juce_wchar character)
    {
        // Lists are kept per character, empty ones too, so the face list is asked once per
        // character.
        if (const auto known = candidates.find (character); known != candidates.end())
            return known->second;

        std::vector<int> numbers;
        for (const auto& where : facesFor (character))
            if (const auto n = numberOf (where); n > 0)
                numbers.push_back (n);

        // A face beyond maxFaces gets 0 and is left off the list.
        return candidates.emplace (character, std::move (numbers)).first->second;
    }

    /** The face's number (from 1), given on its first mention; 0 when there are too many. */
    int numberOf (const platform::SystemFontFace& where)
    {
        // File and collection index together name a face, so two faces of one collection file get
        // two numbers.
        const auto key = std::make_pair (where.file, where.index);
        if (const auto known = numbers.find (key); known != numbers.end())
            return known->second;

        if (static_cast<int> (faces.size()) >= maxFaces)
            return 0;

        // The face is only recorded here; opened() opens it on first use.
        faces.push_back ({ where, nullptr, false, false, std::nullopt });
        const auto n = static_cast<int> (faces.size());
        numbers.emplace (key, n);
        return n;
    }

    FreeTypeFace* opened (int number)
    {
        auto& f = faces[static_cast<size_t> (number - 1)];
        if (! f.tried)
        {
            // Marked tried before opening, so a face that fails to open is not tried again.
            f.tried = true;
            f.face = FreeTypeFace::open (f.where);
        }
        return f.face.get();
    }

    /** The face's glyph for the character, read once; empty when the face cannot be opened, has
        no glyph for it, or cannot draw that glyph. */
    std::optional<Glyph> glyphOf (int face, juce::juce_wchar character)
    {
        auto* ft = opened (face);
        if (ft == nullptr)
            return std::nullopt;

        const auto index = ft->glyphIndexFor (character);
        // Index 0 is the face's missing glyph; an index of facePitch or more would give a number
        // inside the next face's range.
        if (index == 0 || index >= static_cast<unsigned> (facePitch))
            return std::nullopt;

        const auto number = systemGlyphBase + face * facePitch + static_cast<int> (index);
        auto known = glyphs.find (number);
        // The result of reading is cached even when it is empty, so an undrawable glyph is not
        // read again.
        if (known == glyphs.end())
            known = glyphs.emplace (number, ft->glyph (index)).first;

        // An empty outline is a glyph only for a blank character: for any other it is what a
        // face whose glyph table was cut short gives, and the character is left to the next face.
        if (! known->second || (known->second->outline.isEmpty() && ! isBlankCharacter (character)))
            return std::nullopt;
        return Glyph { number, known->second->advance };
    }

    std::optional<LetterProportions> measured (int number)
    {
        auto& f = faces[static_cast<size_t> (number - 1)];
        if (! f.measuredYet)
        {
            f.measuredYet = true;
            if (auto* ft = opened (number))
                if (const auto index = ft->glyphIndexFor ('I'); index > 0)
                    if (const auto glyph = ft->glyph (index))
                        f.proportions = proportionsOfCapitalI (glyph->outline);
        }
        return f.proportions;
    }

    std::mutex mutex;
    const InstalledFaceList facesFor;
    std::vector<Face> faces;  // face number n at n - 1
    std::map<std::pair<juce::String, int>, int> numbers;
    std::unordered_map<juce::juce_wchar, std::vector<int>> candidates;
    std::unordered_map<int, std::optional<FreeTypeFace::Glyph>> glyphs;  // empty: cannot be drawn
};

std::shared_ptr<InstalledGlyphs> makeInstalledGlyphs (InstalledFaceList faces)
{
    return std::make_shared<InstalledGlyphs> (std::move (faces));
}

const std::shared_ptr<InstalledGlyphs>& programInstalledGlyphs()
{
    static const auto glyphs = makeInstalledGlyphs ([] (juce::juce_wchar c) { return platform::systemFonts().facesFor (c); });
    return glyphs;
}

std::optional<LetterProportions> proportionsOfCapitalI (const juce::Path& outline)
{
    const auto bounds = outline.getBounds();
    // With y down, a letter rising above the baseline has a negative top; the negated test also
    // turns away an empty path's zero and NaN.
    if (! (bounds.getY() < 0.0f))
        return std::nullopt;

    // Where the outline's edges cross the line halfway up the letter, left to right: the first
    // two bound its first stroke.
    const auto y = bounds.getY() / 2.0f;
    std::vector<float> crossings;
    for (juce::PathFlatteningIterator edge (outline, {}, 0.0005f); edge.next();)
        if ((edge.y1 <= y) != (edge.y2 <= y))
            crossings.push_back (edge.x1 + (y - edge.y1) * (edge.x2 - edge.x1) / (edge.y2 - edge.y1));

    if (crossings.size() < 2)
        return std::nullopt;

    std::sort (crossings.begin(), crossings.end());
    return LetterProportions { -bounds.getY(), crossings[1] - crossings[0] };
}

float installedGlyphScale (const std::optional<LetterProportions>& embedded,
                           const std::optional<LetterProportions>& installed) noexcept
{
    // The negated comparisons also reject NaN cap heights.
    if (! embedded || ! installed || ! (embedded->capHeight > 0.0f) || ! (installed->capHeight > 0.0f))
        return 1.0f;

    // Cap 0.7 beside cap 0.3 gives 2.33, held to 2.
    return std::clamp (embedded->capHeight / installed->capHeight, 0.5f, 2.0f);
}

float weightDistance (float embeddedStem, float installedStem) noexcept
{
    // An unmeasured stem is infinitely far, so it never wins a strict comparison against a
    // measured one.
    if (! (embeddedStem > 0.0f) || ! (installedStem > 0.0f))
        return std::numeric_limits<float>::infinity();

    // The absolute logarithm makes twice and half as thick equally far: both ln 2, about 0.693.
    return std::abs (std::log (installedStem / embeddedStem));
}

bool isInvisibleFormatCharacter (juce::juce_wchar c) noexcept
{
    return c == 0xad || c == 0x34f || c == 0x61c || c == 0x180e || (c >= 0x200b && c <= 0x200f)
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || (c >= 0xfe00 && c <= 0xfe0f)
        || c == 0xfeff || (c >= 0xe0000 && c <= 0xe0fff);
}

bool isBlankCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x21 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000
        || c == 0x115f || c == 0x1160 || c == 0x3164 || c == 0xffa0 || c == 0x2800
        || isInvisibleFormatCharacter (c);
}

juce::Typeface::Ptr FallbackTypeface::create (const void* data, size_t size, std::shared_ptr<InstalledGlyphs> installed)
{
    auto embedded = juce::Typeface::createSystemTypefaceFor (data, size);
    const auto face = FreeTypeFace::open (data, size);

    // When either reader fails, the plain framework face is returned, or null when the framework
    // could not read the bytes.
    if (embedded == nullptr || face == nullptr)
        return embedded;

    return juce::Typeface::Ptr (new FallbackTypeface (embedded, face->characters(), std::move (installed)));
}

juce::Typeface::Ptr FallbackTypeface::around (juce::Typeface::Ptr face, std::shared_ptr<InstalledGlyphs> installed)
{
    // Wrapping a FallbackTypeface again would put one fallback layer inside another.
    if (face == nullptr || dynamic_cast<FallbackTypeface*> (face.get()) != nullptr)
        return face;

    // With no characters known, no character counts as the face's own: each is first offered to
    // the installed faces, and only those none has stay with the framework face.
    return juce::Typeface::Ptr (new FallbackTypeface (face, {}, std::move (installed)));
}

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr embeddedFace, const std::vector<juce::juce_wchar>& characters,
                                    std::shared_ptr<InstalledGlyphs> installedGlyphs)
    : juce::Typeface (embeddedFace->getName(), embeddedFace->getStyle()),
      embedded (std::move (embeddedFace)),
      installed (std::move (installedGlyphs))
{
    if (! characters.empty())
        ownCharacters.resize (static_cast<size_t> (characters.back()) / 64 + 1);

    for (const auto c : characters)
        ownCharacters[static_cast<size_t> (c) / 64] |= std::uint64_t { 1 } << (c % 64);

    // A framework face's characters are not known: it is taken to have a capital I.
    if (characters.empty() || hasOwnGlyph ('I'))
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        embedded->getGlyphPositions ("I", glyphs, offsets);

        juce::Path letter;
        if (glyphs.size() == 1 && embedded->getOutlineForGlyph (glyphs[0], letter))
            proportions = proportionsOfCapitalI (letter);
    }
}

bool FallbackTypeface::hasOwnGlyph (juce::juce_wchar c) const noexcept
{
    const auto word = static_cast<size_t> (c) / 64;
    // A character past the table's last word has no glyph of its own.
    return word < ownCharacters.size() && (ownCharacters[word] & (std::uint64_t { 1 } << (c % 64))) != 0;
}

bool FallbackTypeface::allOwn (const juce::String& text) const noexcept
{
    // getAndAdvance decodes one UTF-8 character at a time.
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        if (! hasOwnGlyph (t.getAndAdvance()))
            return false;
    return true;
}

float FallbackTypeface::getAscent() const               { return embedded->getAscent(); }
float FallbackTypeface::getDescent() const              { return embedded->getDescent(); }
float FallbackTypeface::getHeightToPointsFactor() const { return embedded->getHeightToPointsFactor(); }

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    if (allOwn (text))
    {
        const std::scoped_lock lock (embeddedLock);
        return embedded->getStringWidth (text);
    }

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    getGlyphPositions (text, glyphs, offsets);
    // The last offset is the right edge of the last glyph; the offsets start with 0, so the array
    // is never empty here.
    return offsets.getLast();
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    if (allOwn (text))
    {
        const std::scoped_lock lock (embeddedLock);
        embedded->getGlyphPositions (text, glyphs, xOffsets);
        return;
    }

    // Runs of characters the embedded face draws (its own, and those nothing else has) go to it
    // whole, so its kerning holds within them; each other character is one installed glyph.
    xOffsets.add (0.0f);
    float x = 0.0f;
    auto t = text.getCharPointer();
    auto runStart = t;

    // The embedded face's leading 0 for the run is skipped, and its other offsets are moved right
    // by x, so the offsets stay one more than the glyphs.
    const auto endRun = [&] (juce::CharPointer_UTF8 runEnd)
    {
        if (runStart == runEnd)
            return;

        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        {
            const std::scoped_lock lock (embeddedLock);
            embedded->getGlyphPositions (juce::String (runStart, runEnd), runGlyphs, runOffsets);
        }

        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            glyphs.add (runGlyphs.getUnchecked (i));
            xOffsets.add (x + runOffsets[i + 1]);
        }
        x += runOffsets.getLast();
    };

    while (! t.isEmpty())
    {
        const auto here = t;
        const auto c = t.getAndAdvance();

        if (hasOwnGlyph (c))
            continue;

        const auto system = place (c);
        // A character no installed face has stays in the run, and the embedded face draws its
        // missing-glyph box.
        if (! system)
            continue;

        // The run so far is closed before the installed glyph, and the next one starts after it.
        endRun (here);
        runStart = t;
        x += system->advance;
        glyphs.add (system->number);
        // Each offset is the right edge of its glyph, where the next one begins.
        xOffsets.add (x);
    }

    endRun (t);
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if (glyphNumber < systemGlyphBase)
    {
        const std::scoped_lock lock (embeddedLock);
        return embedded->getOutlineForGlyph (glyphNumber, path);
    }

    // The invisible glyph succeeds with an empty path, so nothing is drawn and no box appears.
    if (glyphNumber == invisibleGlyph)
    {
        path.clear();
        return true;
    }

    if (! installed->outline (glyphNumber, path))
        return false;

    // Scaling about the origin, the glyph's baseline point, matches the advance scaled in place().
    if (const auto scale = scaleOfGlyph (glyphNumber); scale != 1.0f)
        path.applyTransform (juce::AffineTransform::scale (scale));
    return true;
}

std::optional<FallbackTypeface::Placed> FallbackTypeface::place (juce::juce_wchar character)
{
    const std::scoped_lock lock (placedLock);
    // Results are cached per character, an empty one too, so each character is chosen once per
    // typeface.
    if (const auto known = placed.find (character); known != placed.end())
        return known->second;

    std::optional<Placed> result;
    if (const auto chosen = installed->choose (character, proportions))
    {
        auto scale = faceScales.find (chosen->face);
        // A face's scale is worked out once per typeface, on the first character placed from it.
        if (scale == faceScales.end())
            scale = faceScales.emplace (chosen->face, installedGlyphScale (proportions, installed->proportionsOf (chosen->face))).first;

        result = Placed { chosen->number, chosen->advance * scale->second };
    }

    placed.emplace (character, result);
    return result;
}

float FallbackTypeface::scaleOfGlyph (int glyphNumber)
{
    const std::scoped_lock lock (placedLock);
    const auto scale = faceScales.find (faceOfGlyph (glyphNumber));
    // A face this typeface never placed has no entry, and its glyphs are left unscaled.
    return scale != faceScales.end() ? scale->second : 1.0f;
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    if (glyphNumber < systemGlyphBase)
    {
        const std::scoped_lock lock (embeddedLock);
        return embedded->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
    }

    // The framework's own edge table is built from getOutlineForGlyph, so installed glyphs are
    // drawn at this face's scale.
    return juce::Typeface::getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}
} // namespace qv
