#include "platform/SystemFonts.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <mutex>

namespace qv::platform
{
namespace
{
/** Fontconfig's faces sorted by preference for a sans-serif face, regular and bold, each made on
    its first use and destroyed at exit. */
class SortedFaces
{
public:
    ~SortedFaces()
    {
        for (auto* set : sets)
            if (set != nullptr)
                FcFontSetDestroy (set);

        // Nothing else in the program uses fontconfig: its configuration goes with the lists.
        if (tried[0] || tried[1])
            FcFini();
    }

    std::optional<SystemFontFace> find (juce::juce_wchar character, bool bold)
    {
        const std::scoped_lock lock (mutex);
        auto& set = sets[bold ? 1 : 0];

        if (set == nullptr && ! tried[bold ? 1 : 0])
        {
            tried[bold ? 1 : 0] = true;
            set = sort (bold);
        }

        if (set == nullptr)
            return std::nullopt;

        for (int i = 0; i < set->nfont; ++i)
        {
            auto* face = set->fonts[i];
            FcCharSet* characters = nullptr;
            FcBool outline = FcFalse;
            FcChar8* file = nullptr;

            if (FcPatternGetCharSet (face, FC_CHARSET, 0, &characters) != FcResultMatch
                || FcCharSetHasChar (characters, static_cast<FcChar32> (character)) == FcFalse
                || FcPatternGetBool (face, FC_OUTLINE, 0, &outline) != FcResultMatch || outline == FcFalse
                || FcPatternGetString (face, FC_FILE, 0, &file) != FcResultMatch)
                continue;

            int index = 0;
            FcPatternGetInteger (face, FC_INDEX, 0, &index);
            return SystemFontFace { juce::String::fromUTF8 (reinterpret_cast<const char*> (file)), index };
        }

        return std::nullopt;
    }

private:
    static FcFontSet* sort (bool bold)
    {
        if (FcInit() == FcFalse)
            return nullptr;

        auto* pattern = FcPatternCreate();
        if (pattern == nullptr)
            return nullptr;

        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
        FcPatternAddInteger (pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        // Untrimmed: a face whose characters earlier faces already have still counts, since an
        // earlier face may be one that cannot be drawn as outlines.
        FcResult result = FcResultNoMatch;
        auto* set = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy (pattern);
        return set;
    }

    std::mutex mutex;
    std::array<FcFontSet*, 2> sets {};
    std::array<bool, 2> tried {};
};
} // namespace

std::optional<SystemFontFace> systemFaceFor (juce::juce_wchar character, bool bold)
{
    static SortedFaces faces;
    return faces.find (character, bold);
}
} // namespace qv::platform
