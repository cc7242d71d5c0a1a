#pragma once

// Puts a decoded and analysed source on deck A without the loader thread, as the loader's two
// results would: a sine of the given length, and an analysis that found `sounds` sounds (S1 the
// best, each 0.4 s long, every half second). Message thread; for tests and benchmarks.

#include "app/AppController.h"
#include "support/EngineTestSources.h"

#include <memory>

namespace qv::test
{
/** Hands the deck a decoded sine of the given length as the loader's first result would, and,
    when an analysis is given, that analysis as its second. Returns the result it handed over. */
inline SourceLoader::Result giveSource (AppController& c, int deck, const juce::String& path, double seconds,
                                        std::shared_ptr<AnalysisResult> analysis = nullptr)
{
    SourceLoader::Result r;
    r.deck = deck;
    r.path = path;
    r.source = makeSineSource (seconds);
    c.handleSourceDecoded (r);
    if (analysis != nullptr)
    {
        r.analysis = std::move (analysis);
        c.handleSourceAnalysed (r);
    }
    return r;
}

/** With userTempo the tempo counts as the user's before the analysis arrives. */
inline void giveAnalysedSource (AppController& c, const juce::String& path, double seconds, bool userTempo, int sounds = 0)
{
    auto r = giveSource (c, 0, path, seconds);
    if (userTempo)
        c.bpmUserSet = true;
    auto analysis = std::make_shared<AnalysisResult>();
    for (int i = 0; i < sounds; ++i)
        analysis->sounds.push_back ({ 0.5 * i, 0.4, 1.0f - 0.1f * (float) i, 1.0f, 0.5f, 0.5f });
    r.analysis = std::move (analysis);
    c.handleSourceAnalysed (r);
}
} // namespace qv::test
