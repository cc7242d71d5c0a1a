#include "art/FallbackTypeface.h"

#include "art/FreeTypeFace.h"
#include "platform/SystemFonts.h"

#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace qv
{
namespace
{
// Glyph numbers of installed faces: systemGlyphBase + face number (from 1) * facePitch + the
// face's glyph index.
constexpr int facePitch = 0x10000;
constexpr int maxFaces = (std::numeric_limits<int>::max() - systemGlyphBase) / facePitch - 1;

struct SystemGlyph
{
    int number;
    float advance;
};

/** The installed faces' glyphs drawn so far, shared by every FallbackTypeface. */
class SystemGlyphs
{
public:
    /** The glyph that draws the character where the embedded faces lack it; empty when no
        installed face has it and it is not invisible. */
    std::optional<SystemGlyph> find (juce::juce_wchar character, bool bold)
    {
        const std::scoped_lock lock (mutex);
        const auto key = (static_cast<std::uint64_t> (character) << 1) | (bold ? 1u : 0u);

        if (const auto known = characters.find (key); known != characters.end())
            return known->second;

        const auto found = lookUp (character, bold);
        characters.emplace (key, found);
        return found;
    }

    bool outline (int number, juce::Path& path)
    {
        const std::scoped_lock lock (mutex);
        if (const auto g = glyphs.find (number); g != glyphs.end())
        {
            path = g->second.outline;
            return true;
        }
        return false;
    }

private:
    std::optional<SystemGlyph> lookUp (juce::juce_wchar character, bool bold)
    {
        if (const auto where = platform::systemFaceFor (character, bold))
            if (const auto face = faceNumber (*where); face > 0)
                if (const auto index = faces[static_cast<size_t> (face - 1)].face->glyphIndexFor (character);
                    index > 0 && index < static_cast<unsigned> (facePitch))
                {
                    const auto number = systemGlyphBase + face * facePitch + static_cast<int> (index);

                    if (const auto known = glyphs.find (number); known != glyphs.end())
                        return SystemGlyph { number, known->second.advance };

                    if (auto glyph = faces[static_cast<size_t> (face - 1)].face->glyph (index))
                    {
                        const auto advance = glyph->advance;
                        glyphs.emplace (number, std::move (*glyph));
                        return SystemGlyph { number, advance };
                    }
                }

        if (isInvisibleFormatCharacter (character))
            return SystemGlyph { invisibleGlyph, 0.0f };

        return std::nullopt;
    }

    /** The face's number (from 1), opened on first use; 0 when it cannot be opened. */
    int faceNumber (const platform::SystemFontFace& where)
    {
        for (size_t i = 0; i < faces.size(); ++i)
            if (faces[i].where == where)
                return faces[i].face != nullptr ? static_cast<int> (i) + 1 : 0;

        if (static_cast<int> (faces.size()) >= maxFaces)
            return 0;

        faces.push_back ({ where, FreeTypeFace::open (where) });
        return faces.back().face != nullptr ? static_cast<int> (faces.size()) : 0;
    }

    struct OpenFace
    {
        platform::SystemFontFace where;
        std::unique_ptr<FreeTypeFace> face;  // null when it could not be opened
    };

    std::mutex mutex;
    std::vector<OpenFace> faces;
    std::unordered_map<std::uint64_t, std::optional<SystemGlyph>> characters;
    std::unordered_map<int, FreeTypeFace::Glyph> glyphs;
};

SystemGlyphs& systemGlyphs()
{
    static SystemGlyphs glyphs;
    return glyphs;
}

bool isBoldStyle (const juce::String& style)
{
    return style.containsIgnoreCase ("bold") || style.containsIgnoreCase ("black") || style.containsIgnoreCase ("heavy");
}
} // namespace

bool isInvisibleFormatCharacter (juce::juce_wchar c) noexcept
{
    return c == 0xad || c == 0x34f || c == 0x61c || c == 0x180e || (c >= 0x200b && c <= 0x200f)
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || (c >= 0xfe00 && c <= 0xfe0f)
        || c == 0xfeff || (c >= 0xe0000 && c <= 0xe0fff);
}

juce::Typeface::Ptr FallbackTypeface::create (const void* data, size_t size)
{
    auto embedded = juce::Typeface::createSystemTypefaceFor (data, size);
    const auto face = FreeTypeFace::open (data, size);

    if (embedded == nullptr || face == nullptr)
        return embedded;

    return juce::Typeface::Ptr (new FallbackTypeface (embedded, face->characters()));
}

juce::Typeface::Ptr FallbackTypeface::around (juce::Typeface::Ptr face)
{
    if (face == nullptr || dynamic_cast<FallbackTypeface*> (face.get()) != nullptr)
        return face;

    return juce::Typeface::Ptr (new FallbackTypeface (face, {}));
}

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr embeddedFace, const std::vector<juce::juce_wchar>& characters)
    : juce::Typeface (embeddedFace->getName(), embeddedFace->getStyle()),
      embedded (std::move (embeddedFace)),
      bold (isBoldStyle (embedded->getStyle()))
{
    if (! characters.empty())
        ownCharacters.resize (static_cast<size_t> (characters.back()) / 64 + 1);

    for (const auto c : characters)
        ownCharacters[static_cast<size_t> (c) / 64] |= std::uint64_t { 1 } << (c % 64);
}

bool FallbackTypeface::hasOwnGlyph (juce::juce_wchar c) const noexcept
{
    const auto word = static_cast<size_t> (c) / 64;
    return word < ownCharacters.size() && (ownCharacters[word] & (std::uint64_t { 1 } << (c % 64))) != 0;
}

bool FallbackTypeface::allOwn (const juce::String& text) const noexcept
{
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

        const auto system = systemGlyphs().find (c, bold);
        if (! system)
            continue;

        endRun (here);
        runStart = t;
        x += system->advance;
        glyphs.add (system->number);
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

    if (glyphNumber == invisibleGlyph)
    {
        path.clear();
        return true;
    }

    return systemGlyphs().outline (glyphNumber, path);
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    if (glyphNumber < systemGlyphBase)
    {
        const std::scoped_lock lock (embeddedLock);
        return embedded->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
    }

    return juce::Typeface::getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}
} // namespace qv
