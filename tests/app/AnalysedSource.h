#pragma once

// Puts a decoded and analysed source on deck A without the loader thread, as the loader's two
// results would: a sine of the given length, and an analysis that found `sounds` sounds (S1 the
// best, each 0.4 s long, every half second). Message thread; for tests and benchmarks.

#include "app/AppController.h"
#include "support/EngineTestSources.h"

#include <memory>

namespace qv::test
{
/** With userTempo the tempo counts as the user's before the analysis arrives. */
inline void giveAnalysedSource (AppController& c, const juce::String& path, double seconds, bool userTempo, int sounds = 0)
{
    SourceLoader::Result r;
    r.deck = 0;
    r.path = path;
    r.source = makeSineSource (seconds);
    c.handleSourceDecoded (r);
    if (userTempo)
        c.bpmUserSet = true;
    auto analysis = std::make_shared<AnalysisResult>();
    for (int i = 0; i < sounds; ++i)
        analysis->sounds.push_back ({ 0.5 * i, 0.4, 1.0f - 0.1f * (float) i, 1.0f, 0.5f, 0.5f });
    r.analysis = std::move (analysis);
    c.handleSourceAnalysed (r);
}
} // namespace qv::test
