/*
 * Lists the installed outline font faces that contain a given character, using fontconfig. On the
 * first facesFor call, and under its mutex, SystemFontList loads a configuration and sorts every
 * face against a regular sans-serif pattern. The configuration is either fontconfig's own or a
 * single file. The sorted set and its configuration live in a Sorted holder that frees them. Each
 * call filters that set by character set, outline flag and file path. systemFonts owns the
 * program-wide list and shuts fontconfig down after destroying it at exit.
 */
#include "platform/SystemFonts.h"

#include <fontconfig/fontconfig.h>

namespace qv::platform
{
/** A loaded configuration and its faces sorted by preference for a sans-serif face. */
struct SystemFontList::Sorted
{
    // The font set is destroyed before the configuration it was built from.
    ~Sorted()
    {
        if (set != nullptr)
            FcFontSetDestroy (set);
        if (config != nullptr)
            FcConfigDestroy (config);
    }

    FcConfig* config = nullptr;
    FcFontSet* set = nullptr;
};

namespace
{
FcConfig* loadConfiguration (const juce::File& file)
{
    // An empty file means fontconfig's own configuration, loaded together with its fonts in one
    // call.
    if (file == juce::File())
        return FcInitLoadConfigAndFonts();

    if (! file.existsAsFile())
        return nullptr;

    auto* config = FcConfigCreate();
    if (config == nullptr)
        return nullptr;

    // A failed parse or font build frees the partly made configuration and gives nullptr.
    if (FcConfigParseAndLoad (config, reinterpret_cast<const FcChar8*> (file.getFullPathName().toRawUTF8()), FcTrue) == FcFalse
        || FcConfigBuildFonts (config) == FcFalse)
    {
        FcConfigDestroy (config);
        return nullptr;
    }

    return config;
}

FcFontSet* sortForSansSerif (FcConfig* config)
{
    auto* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return nullptr;

    FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
    FcPatternAddInteger (pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    // The configuration's substitutions run first, then fontconfig's defaults fill any values
    // still unset.
    FcConfigSubstitute (config, pattern, FcMatchPattern);
    FcDefaultSubstitute (pattern);

    // Untrimmed: a face whose characters earlier faces already have still counts, since an
    // earlier face may be one that cannot be drawn as outlines, or not be there any more.
    FcResult result = FcResultNoMatch;
    auto* set = FcFontSort (config, pattern, FcFalse, nullptr, &result);
    // The pattern is needed only for sorting, and it is freed whether or not a set came back.
    FcPatternDestroy (pattern);
    return set;
}

juce::String stringOf (const FcChar8* text)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (text));
}
} // namespace

SystemFontList::SystemFontList() {}

SystemFontList::SystemFontList (const juce::File& configuration)
    : configurationFile (configuration)
{
}

SystemFontList::~SystemFontList() = default;

std::vector<SystemFontFace> SystemFontList::facesFor (juce::juce_wchar character)
{
    const std::scoped_lock lock (mutex);

    // tried makes loading happen only once even when it fails, so a missing configuration is not
    // parsed again on every call.
    if (! tried)
    {
        tried = true;
        auto loaded = std::make_unique<Sorted>();
        loaded->config = loadConfiguration (configurationFile);
        if (loaded->config != nullptr)
            loaded->set = sortForSansSerif (loaded->config);
        // sorted is kept only when both loading and sorting worked; otherwise loaded's destructor
        // frees whatever was made.
        if (loaded->set != nullptr)
            sorted = std::move (loaded);
    }

    std::vector<SystemFontFace> faces;
    if (sorted == nullptr)
        return faces;

    for (int i = 0; i < sorted->set->nfont; ++i)
    {
        auto* face = sorted->set->fonts[i];
        FcCharSet* characters = nullptr;
        FcBool outline = FcFalse;
        FcChar8* file = nullptr;

        // A face is skipped when it lacks a character set, lacks the character, is not an outline
        // face or has no file path.
        if (FcPatternGetCharSet (face, FC_CHARSET, 0, &characters) != FcResultMatch
            || FcCharSetHasChar (characters, static_cast<FcChar32> (character)) == FcFalse
            || FcPatternGetBool (face, FC_OUTLINE, 0, &outline) != FcResultMatch || outline == FcFalse
            || FcPatternGetString (face, FC_FILE, 0, &file) != FcResultMatch)
            continue;

        int index = 0, slant = FC_SLANT_ROMAN;
        FcChar8* family = nullptr;
        // These values are optional: a face without them keeps index 0, counts as upright and has
        // an empty family.
        FcPatternGetInteger (face, FC_INDEX, 0, &index);
        FcPatternGetInteger (face, FC_SLANT, 0, &slant);
        FcPatternGetString (face, FC_FAMILY, 0, &family);

        // upright is true only for roman slant; italic or oblique faces give false.
        faces.push_back ({ stringOf (file), index, family != nullptr ? stringOf (family) : juce::String(),
                           slant == FC_SLANT_ROMAN });
    }

    return faces;
}

SystemFontList& systemFonts()
{
    // Nothing else in the program uses fontconfig: its caches go with the program's list at exit.
    struct Holder
    {
        ~Holder()
        {
            // The list's set and configuration are freed before FcFini shuts fontconfig down.
            list.reset();
            FcFini();
        }

        std::unique_ptr<SystemFontList> list = std::make_unique<SystemFontList>();
    };

    // A function-local static is built once, on the first call, even when several threads make
    // that call at the same time.
    static Holder holder;
    return *holder.list;
}
} // namespace qv::platform
