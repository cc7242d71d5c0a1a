/*
 * Builds one typeface per slot from font data compiled into the program. The set is made once, on
 * first use, and kept in a function-local static. makeFont turns a slot into a font of a given
 * height, and falls back to the default font when a slot holds no typeface. fontFiles must stay in
 * TypefaceSlot order, because entry i fills slot i.
 */
#include "art/Typefaces.h"

#include "art/FallbackTypeface.h"

#include "FontFiles.h"

namespace qv
{
namespace
{
struct FontFile
{
    // Points at the resource pointer itself and is dereferenced only when the set is built.
    const char* const* data;
    int size;
};

// In slot order. The sizes are those of the files actually built in.
constexpr std::array<FontFile, typefaceSlotCount> fontFiles {{
    { &FontFiles::BarlowCondensedSemiBold_ttf,    FontFiles::BarlowCondensedSemiBold_ttfSize },
    { &FontFiles::BarlowCondensedBold_ttf,        FontFiles::BarlowCondensedBold_ttfSize },
    { &FontFiles::SpaceMonoRegular_ttf,           FontFiles::SpaceMonoRegular_ttfSize },
    { &FontFiles::SpaceMonoBold_ttf,              FontFiles::SpaceMonoBold_ttfSize },
    { &FontFiles::PermanentMarkerRegular_ttf,     FontFiles::PermanentMarkerRegular_ttfSize },
    { &FontFiles::SedgwickAveDisplayRegular_ttf,  FontFiles::SedgwickAveDisplayRegular_ttfSize },
    { &FontFiles::BungeeRegular_ttf,              FontFiles::BungeeRegular_ttfSize },
    { &FontFiles::LobsterRegular_ttf,             FontFiles::LobsterRegular_ttfSize },
    { &FontFiles::GreatVibesRegular_ttf,          FontFiles::GreatVibesRegular_ttfSize },
}};

struct TypefaceHolder
{
    ~TypefaceHolder()
    {
        // Drops the references last slot first.
        for (auto i = faces.size(); i-- > 0;)
            faces[i] = nullptr;
    }

    TypefaceSet faces = createTypefaceSet();
};
} // namespace

TypefaceSet createTypefaceSet()
{
    TypefaceSet faces;

    for (size_t i = 0; i < fontFiles.size(); ++i)
        faces[i] = FallbackTypeface::create (*fontFiles[i].data, static_cast<size_t> (fontFiles[i].size));

    return faces;
}

const TypefaceSet& getTypefaces()
{
    // Built on the first call; C++ makes this static's initialisation happen once even under
    // concurrent first calls.
    static const TypefaceHolder holder;
    return holder.faces;
}

const juce::Typeface::Ptr& typefaceFor (TypefaceSlot slot)
{
    return getTypefaces()[static_cast<size_t> (slot)];
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    // A null typeface gives the default font at the requested height.
    if (typeface == nullptr)
        return juce::Font (height);

    return juce::Font (typeface).withHeight (height);
}

juce::Font makeFont (TypefaceSlot slot, float height)
{
    return makeFont (typefaceFor (slot), height);
}
} // namespace qv
