#pragma once

// The bytes of a small TrueType font made to measure: glyphs of one contour of straight lines,
// mapped from chosen characters, in a face of chosen units and metrics. Enough for FreeType to
// open and fontconfig to list (family name, character map, outlines); no hinting, no kerning.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <vector>

namespace qv::test
{
struct TinyGlyph
{
    std::vector<juce::Point<int>> contour;  // on-curve points in font units, y up; closed
    int advance = 0;
};

struct TinyFont
{
    juce::String family = "Tiny Test";
    int unitsPerEm = 1000;
    int ascender = 800;
    int descender = -200;
    std::vector<TinyGlyph> glyphs;                // glyph 0, the missing glyph, comes before them
    std::map<juce::juce_wchar, int> characters;   // character -> index in glyphs (from 0)
};

/** A rectangle from (x0, y0) to (x1, y1), in font units, with a point halfway along each side
    (so that from one point to the next is never more than 16 bits can say). */
inline TinyGlyph tinyBox (int x0, int y0, int x1, int y1, int advance)
{
    const auto xm = (x0 + x1) / 2, ym = (y0 + y1) / 2;
    return { { { x0, y0 }, { x0, ym }, { x0, y1 }, { xm, y1 }, { x1, y1 }, { x1, ym }, { x1, y0 }, { xm, y0 } }, advance };
}

namespace tiny
{
inline void u16 (juce::MemoryOutputStream& out, int v) { out.writeShortBigEndian (static_cast<short> (v)); }
inline void u32 (juce::MemoryOutputStream& out, std::uint32_t v) { out.writeIntBigEndian (static_cast<int> (v)); }

inline juce::MemoryBlock glyf (const TinyGlyph& g)
{
    juce::MemoryOutputStream out;
    if (g.contour.empty())
        return {};

    int x0 = g.contour[0].x, y0 = g.contour[0].y, x1 = x0, y1 = y0;
    for (const auto& p : g.contour)
    {
        x0 = std::min (x0, p.x); x1 = std::max (x1, p.x);
        y0 = std::min (y0, p.y); y1 = std::max (y1, p.y);
    }

    u16 (out, 1);  // contours
    u16 (out, x0); u16 (out, y0); u16 (out, x1); u16 (out, y1);
    u16 (out, static_cast<int> (g.contour.size()) - 1);  // its last point
    u16 (out, 0);  // no instructions
    for (size_t i = 0; i < g.contour.size(); ++i)
        out.writeByte (1);  // on the curve; x and y as 16-bit deltas

    juce::Point<int> last;
    for (const auto& p : g.contour) { u16 (out, p.x - last.x); last.x = p.x; }
    for (const auto& p : g.contour) { u16 (out, p.y - last.y); last.y = p.y; }
    while (out.getDataSize() % 4 != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock name (const juce::String& family)
{
    const juce::String strings[] = { family, "Regular", family + " Regular" };
    const int ids[] = { 1, 2, 4 };
    juce::MemoryOutputStream records, text;

    for (int i = 0; i < 3; ++i)
    {
        const auto utf16 = strings[i].toUTF16();
        const auto start = static_cast<int> (text.getDataSize());
        for (auto p = utf16; ! p.isEmpty();)
            u16 (text, static_cast<int> (p.getAndAdvance()));  // characters of the BMP only
        u16 (records, 3); u16 (records, 1); u16 (records, 0x409); u16 (records, ids[i]);
        u16 (records, static_cast<int> (text.getDataSize()) - start); u16 (records, start);
    }

    juce::MemoryOutputStream out;
    u16 (out, 0); u16 (out, 3); u16 (out, 6 + 12 * 3);
    out << records.getMemoryBlock() << text.getMemoryBlock();
    return out.getMemoryBlock();
}
} // namespace tiny

/** The font's bytes. */
inline juce::MemoryBlock tinyTrueType (const TinyFont& font)
{
    using namespace tiny;
    std::vector<TinyGlyph> glyphs { TinyGlyph { {}, font.unitsPerEm / 2 } };
    glyphs.insert (glyphs.end(), font.glyphs.begin(), font.glyphs.end());
    const auto count = static_cast<int> (glyphs.size());

    int maxPoints = 0, xMin = 0, yMin = 0, xMax = 0, yMax = 0, maxAdvance = 0;
    for (const auto& g : glyphs)
    {
        maxPoints = std::max (maxPoints, static_cast<int> (g.contour.size()));
        maxAdvance = std::max (maxAdvance, g.advance);
        for (const auto& p : g.contour)
        {
            xMin = std::min (xMin, p.x); xMax = std::max (xMax, p.x);
            yMin = std::min (yMin, p.y); yMax = std::max (yMax, p.y);
        }
    }

    std::map<juce::String, juce::MemoryBlock> tables;  // sorted by tag, as the directory must be

    {
        juce::MemoryOutputStream glyfTable, loca;
        for (const auto& g : glyphs)
        {
            u32 (loca, static_cast<std::uint32_t> (glyfTable.getDataSize()));
            glyfTable << glyf (g);
        }
        u32 (loca, static_cast<std::uint32_t> (glyfTable.getDataSize()));
        tables["glyf"] = glyfTable.getMemoryBlock();
        tables["loca"] = loca.getMemoryBlock();
    }
    {
        juce::MemoryOutputStream out;
        u32 (out, 0x00010000); u32 (out, 0x00010000); u32 (out, 0); u32 (out, 0x5F0F3CF5);
        u16 (out, 0); u16 (out, font.unitsPerEm);
        for (int i = 0; i < 4; ++i) u32 (out, 0);  // created, modified
        u16 (out, xMin); u16 (out, yMin); u16 (out, xMax); u16 (out, yMax);
        u16 (out, 0); u16 (out, 8); u16 (out, 2); u16 (out, 1); u16 (out, 0);  // long offsets
        tables["head"] = out.getMemoryBlock();
    }
    {
        juce::MemoryOutputStream out;
        u32 (out, 0x00010000); u16 (out, font.ascender); u16 (out, font.descender); u16 (out, 0);
        u16 (out, maxAdvance); u16 (out, xMin); u16 (out, 0); u16 (out, xMax);
        u16 (out, 1); u16 (out, 0); u16 (out, 0);
        for (int i = 0; i < 4; ++i) u16 (out, 0);
        u16 (out, 0); u16 (out, count);
        tables["hhea"] = out.getMemoryBlock();
    }
    {
        juce::MemoryOutputStream out;
        for (const auto& g : glyphs)
        {
            int left = 0;
            for (size_t i = 0; i < g.contour.size(); ++i)
                left = i == 0 ? g.contour[i].x : std::min (left, g.contour[i].x);
            u16 (out, g.advance); u16 (out, left);
        }
        tables["hmtx"] = out.getMemoryBlock();
    }
    {
        juce::MemoryOutputStream out;
        u32 (out, 0x00010000); u16 (out, count); u16 (out, maxPoints); u16 (out, 1);
        u16 (out, 0); u16 (out, 0); u16 (out, 2);
        for (int i = 0; i < 8; ++i) u16 (out, 0);
        tables["maxp"] = out.getMemoryBlock();
    }
    {
        // One format 12 subtable (Windows, full Unicode): one group per character.
        juce::MemoryOutputStream out;
        const auto groups = static_cast<std::uint32_t> (font.characters.size());
        u16 (out, 0); u16 (out, 1); u16 (out, 3); u16 (out, 10); u32 (out, 12);
        u16 (out, 12); u16 (out, 0); u32 (out, 16 + 12 * groups); u32 (out, 0); u32 (out, groups);
        for (const auto& [c, glyph] : font.characters)
        {
            u32 (out, static_cast<std::uint32_t> (c)); u32 (out, static_cast<std::uint32_t> (c));
            u32 (out, static_cast<std::uint32_t> (glyph + 1));
        }
        tables["cmap"] = out.getMemoryBlock();
    }
    tables["name"] = name (font.family);

    juce::MemoryOutputStream out;
    const auto n = static_cast<int> (tables.size());
    int power = 1, log2 = 0;
    while (power * 2 <= n) { power *= 2; ++log2; }
    u32 (out, 0x00010000); u16 (out, n); u16 (out, power * 16); u16 (out, log2); u16 (out, n * 16 - power * 16);

    auto offset = static_cast<std::uint32_t> (12 + 16 * n);
    for (const auto& [tag, data] : tables)
    {
        out.write (tag.toRawUTF8(), 4);
        u32 (out, 0);  // checksums: nobody reading these fonts checks them
        u32 (out, offset); u32 (out, static_cast<std::uint32_t> (data.getSize()));
        offset += static_cast<std::uint32_t> ((data.getSize() + 3) / 4 * 4);
    }
    for (const auto& [tag, data] : tables)
    {
        out << data;
        while (out.getDataSize() % 4 != 0)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}
} // namespace qv::test
