/*
 * Looks up the embedded preset and font data by the symbol name the binary-data generator gave
 * each resource. One X-macro list is expanded three times: into the lookup table of name hashes,
 * data pointers and sizes, into the list of symbol names, and into the list of source file names.
 * The three therefore always share one order and one length. Compile-time checks make sure the
 * table has namedResourceListSize entries and that no two names share a hash. getNamedResource
 * hashes the name it is asked for and scans the table for that hash.
 */
#include "app/EmbeddedResources.h"

#include "FontFiles.h"
#include "PresetFiles.h"

#include <cstddef>
#include <iterator>

namespace qv::EmbeddedResources
{
namespace
{
// Every resource once, in table order: the namespace and symbol the binary-data generator gave it,
// and the file it was made from. The tables below are all expanded from this list.
#define QV_EMBEDDED_RESOURCES(X) \
    X (PresetFiles, Auto__Battle_Fills_qvpreset,                   "Auto - Battle Fills.qvpreset") \
    X (PresetFiles, Auto__Groove_CutUp_qvpreset,                   "Auto - Groove Cut-Up.qvpreset") \
    X (PresetFiles, Auto__LoFi_Dub_Cuts_qvpreset,                  "Auto - Lo-Fi Dub Cuts.qvpreset") \
    X (PresetFiles, Auto__Rap_Chorus_CutUp_qvpreset,               "Auto - Rap Chorus Cut-Up.qvpreset") \
    X (PresetFiles, Classic_Vinyl__Baby_Steps_qvpreset,            "Classic Vinyl - Baby Steps.qvpreset") \
    X (PresetFiles, Classic_Vinyl__Old_School_Transform_qvpreset,  "Classic Vinyl - Old School Transform.qvpreset") \
    X (PresetFiles, Experimental__Pitch_Smear_qvpreset,            "Experimental - Pitch Smear.qvpreset") \
    X (PresetFiles, Experimental__Reverse_Orbit_qvpreset,          "Experimental - Reverse Orbit.qvpreset") \
    X (PresetFiles, Fast_Cuts__Scribble_Rush_qvpreset,             "Fast Cuts - Scribble Rush.qvpreset") \
    X (PresetFiles, Fast_Cuts__TwoClick_Flares_qvpreset,           "Fast Cuts - Two-Click Flares.qvpreset") \
    X (PresetFiles, Hook_Cuts__Chirp_Answers_qvpreset,             "Hook Cuts - Chirp Answers.qvpreset") \
    X (PresetFiles, Hook_Cuts__Stab_The_Word_qvpreset,             "Hook Cuts - Stab The Word.qvpreset") \
    X (PresetFiles, Hook_Cuts__Word_CutUp_qvpreset,                "Hook Cuts - Word Cut-Up.qvpreset") \
    X (PresetFiles, Random_Performance__Battle_Routine_qvpreset,   "Random Performance - Battle Routine.qvpreset") \
    X (PresetFiles, Random_Performance__Controlled_Chaos_qvpreset, "Random Performance - Controlled Chaos.qvpreset") \
    X (PresetFiles, Slicer_Starter__Gated_Vocal_Chops_qvpreset,    "Slicer Starter - Gated Vocal Chops.qvpreset") \
    X (PresetFiles, Slicer_Starter__OneShot_Drums_qvpreset,        "Slicer Starter - One-Shot Drums.qvpreset") \
    X (PresetFiles, Slow_Cuts__Lazy_Tears_qvpreset,                "Slow Cuts - Lazy Tears.qvpreset") \
    X (PresetFiles, Slow_Cuts__Long_Drags_qvpreset,                "Slow Cuts - Long Drags.qvpreset") \
    X (PresetFiles, Vocal_Cuts__Chirp_Phrases_qvpreset,            "Vocal Cuts - Chirp Phrases.qvpreset") \
    X (PresetFiles, Vocal_Cuts__Forward_Words_qvpreset,            "Vocal Cuts - Forward Words.qvpreset") \
    X (FontFiles,   BarlowCondensedBold_ttf,                       "BarlowCondensed-Bold.ttf") \
    X (FontFiles,   BarlowCondensedSemiBold_ttf,                   "BarlowCondensed-SemiBold.ttf") \
    X (FontFiles,   BungeeRegular_ttf,                             "Bungee-Regular.ttf") \
    X (FontFiles,   GreatVibesRegular_ttf,                         "GreatVibes-Regular.ttf") \
    X (FontFiles,   LobsterRegular_ttf,                            "Lobster-Regular.ttf") \
    X (FontFiles,   PermanentMarkerRegular_ttf,                    "PermanentMarker-Regular.ttf") \
    X (FontFiles,   SedgwickAveDisplayRegular_ttf,                 "SedgwickAveDisplay-Regular.ttf") \
    X (FontFiles,   SpaceMonoBold_ttf,                             "SpaceMono-Bold.ttf") \
    X (FontFiles,   SpaceMonoRegular_ttf,                          "SpaceMono-Regular.ttf")

struct Blob
{
    std::uint32_t hash;
    // Holding the address of the generator's pointer keeps the table constexpr: a namespace-scope
    // variable's address is a constant expression, while its value is not.
    const char* const* data;  // the generator's pointer, read at call time
    int size;
};

// #symbol hashes the symbol name as callers pass it, e.g. "BungeeRegular_ttf", not the file name
// the resource was made from.
#define QV_BLOB(space, symbol, file) Blob { resourceNameHash (#symbol), &space::symbol, space::symbol##Size },
constexpr Blob blobs[] = { QV_EMBEDDED_RESOURCES (QV_BLOB) };
#undef QV_BLOB

// Keeps the table the same length as the size the header declares for both name lists.
static_assert (std::size (blobs) == namedResourceListSize);

// A pairwise comparison at compile time, so the first hash match in getNamedResource is the only
// one for any listed name.
constexpr bool hashesAreDistinct()
{
    for (std::size_t i = 0; i < std::size (blobs); ++i)
        for (std::size_t j = i + 1; j < std::size (blobs); ++j)
            if (blobs[i].hash == blobs[j].hash)
                return false;
    return true;
}

static_assert (hashesAreDistinct(), "two resource names share a lookup hash");
} // namespace

#define QV_NAME(space, symbol, file) #symbol,
const char* const namedResourceList[namedResourceListSize] = { QV_EMBEDDED_RESOURCES (QV_NAME) };
#undef QV_NAME

#define QV_FILE(space, symbol, file) file,
// Index-aligned with namedResourceList: entry i is the file that symbol i was made from.
const char* const sourceFileNames[namedResourceListSize] = { QV_EMBEDDED_RESOURCES (QV_FILE) };
#undef QV_FILE

#undef QV_EMBEDDED_RESOURCES

const char* getNamedResource (const char* resourceName, int& size) noexcept
{
    // size is zeroed first, so every failure returns nullptr with size 0; a null or empty name
    // fails before any hashing.
    size = 0;

    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;

    const auto hash = resourceNameHash (resourceName);

    for (const auto& blob : blobs)
    {
        if (blob.hash == hash)
        {
            size = blob.size;
            // The generator's pointer is read here, at call time, and its size is given alongside.
            return *blob.data;
        }
    }

    return nullptr;
}
} // namespace qv::EmbeddedResources
