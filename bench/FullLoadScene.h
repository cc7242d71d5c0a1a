#pragma once

// The full-load scene of the engine benchmarks: both decks hand-scratching at speeds up to 30
// with a pattern playing on each, 16 slicer voices at +24 semitones and every effect on.

#include "engine/EngineCommand.h"
#include "engine/ParamTable.h"
#include "engine/SlicerVoices.h"
#include "support/EngineTestSources.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace qv::bench
{
struct FullLoadScene
{
    static constexpr double rate = 48000.0;

    FullLoadScene()
    {
        source = test::makeSineSource (30.0, 330.0, 0.5f, rate);
        pattern = test::makeStrokePattern (120.0, 30.0, 4.0, 0.5, 3.0);
        for (int i = 0; i < 16; ++i)
            map.slices.push_back ({ 1.0 + i, 1.9 + i, 0.0f, 0.0f, false, 0 });
    }

    /** Every effect on, the slicer looping polyphonically two octaves up. */
    std::vector<std::pair<ParamId, float>> parameters() const
    {
        std::vector<std::pair<ParamId, float>> list;
        for (int d = 0; d < 2; ++d)
        {
            const ParamId rows[] = { ParamId::DeckADrive, ParamId::DeckACrush, ParamId::DeckAEcho, ParamId::DeckAVerb,
                                     ParamId::DeckAEqLow, ParamId::DeckAEqHigh, ParamId::DeckAFilter };
            const float values[] = { 0.6f, 0.5f, 0.5f, 0.5f, -8.0f, 4.0f, d == 0 ? -0.4f : 0.4f };
            for (int k = 0; k < 7; ++k)
                list.emplace_back (deckParam (rows[k], d), values[k]);
        }
        list.emplace_back (ParamId::FxVinyl, 1.0f);
        list.emplace_back (ParamId::SlicerPoly, 1.0f);
        list.emplace_back (ParamId::SlicerLoop, 1.0f);
        list.emplace_back (ParamId::SlicerPitch, 24.0f);
        return list;
    }

    /** The source and the looping pattern on both decks, and the slice map. */
    std::vector<EngineCommand> loadCommands() const
    {
        std::vector<EngineCommand> list;
        for (int d = 0; d < 2; ++d)
        {
            list.push_back (EngineCommand::withResource (EngineCommandType::SetDeckSource, d, source.get(), 1 + d));
            list.push_back (EngineCommand::withResource (EngineCommandType::SetDeckPattern, d, pattern.get(), 3 + d));
            list.push_back (EngineCommand::patternPlay (d, true, true));
        }
        list.push_back (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &map, 5));
        return list;
    }

    /** The 16 slicer notes; sent once the parameters have reached the engine. */
    static std::vector<EngineCommand> noteCommands()
    {
        std::vector<EngineCommand> list;
        for (int i = 0; i < 16; ++i)
            list.push_back (EngineCommand::slicerNoteOn ((std::uint8_t) (36 + i), 110));
        return list;
    }

    /** The hand move of a deck at the n-th 10 ms step: up to 0.3 s, platter speeds up to 30. */
    static EngineCommand scratchMove (std::size_t step, int deck)
    {
        const double amounts[] = { 0.3, -0.3, 0.15, -0.15, 0.05, -0.05 };
        return EngineCommand::platterMove (deck, amounts[(step + (std::size_t) deck) % 6]);
    }

    std::shared_ptr<const SourceAudio> source;
    CompiledPatternPtr pattern;
    SliceMap map;
};
} // namespace qv::bench
