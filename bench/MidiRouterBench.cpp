// Cost of one incoming MIDI message in the router with 64 mappings (goal: median under 2 us per
// message). The mappings are 64 controllers on one channel; the messages walk through all of
// them, so every message scans the whole list and writes a parameter, and every eighth one also
// posts a jog command.

#include "app/MidiRouter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace qv;

struct DiscardingOutput final : MidiRouter::Output
{
    bool postCommand (const EngineCommand&) override  { ++posted; return true; }
    void triggerAction (int, bool) override            { ++actions; }
    ParameterStore& parameters() override              { return store; }

    ParameterStore store;
    int posted = 0, actions = 0;
};

std::vector<MidiMapping> sixtyFourMappings()
{
    std::vector<MidiMapping> mappings;
    for (int i = 0; i < 64; ++i)
    {
        MidiMapping m;
        m.source = MidiSourceKind::Cc;
        m.channel = 1;
        m.number = i;
        if (i % 8 == 7)
        {
            m.mode = MidiCcMode::RelativeOffset64;
            m.target = MidiTarget::action (i % 16 == 7 ? MidiAction::PlatterScratchA : MidiAction::PlatterScratchB);
        }
        else
        {
            m.target = MidiTarget::parameter (static_cast<ParamId> (i));
        }
        mappings.push_back (m);
    }
    return mappings;
}

void BM_RouteControllerWith64Mappings (benchmark::State& state)
{
    DiscardingOutput out;
    MidiRouter router (out);
    router.setMappings (sixtyFourMappings());

    std::vector<juce::MidiMessage> messages;
    for (int i = 0; i < 64; ++i)
        messages.push_back (juce::MidiMessage::controllerEvent (1, i, i % 8 == 7 ? 65 : (i * 37) % 128));

    std::size_t next = 0;
    for (auto _ : state)
    {
        router.handleIncomingMidiMessage (nullptr, messages[next]);
        next = (next + 1) % messages.size();
    }

    benchmark::DoNotOptimize (out.posted);
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_RouteControllerWith64Mappings)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);

void BM_RouteUnmappedNoteWith64Mappings (benchmark::State& state)
{
    DiscardingOutput out;
    MidiRouter router (out);
    router.setMappings (sixtyFourMappings());
    const auto note = juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100);

    for (auto _ : state)
        router.handleIncomingMidiMessage (nullptr, note);

    benchmark::DoNotOptimize (out.posted);
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_RouteUnmappedNoteWith64Mappings)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
} // namespace
