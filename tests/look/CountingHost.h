#pragma once

// A MIDI-learn host for control tests: counts every call and keeps one armed target and a summary
// per target, so the tests can arm learn or add a mapping "from elsewhere".

#include "app/MidiLearnHost.h"

#include <map>
#include <utility>

namespace qv::test
{
class CountingHost final : public MidiLearnHost
{
public:
    void beginLearn (MidiTarget target) override
    {
        ++beginCalls;
        armed = target;
    }

    void cancelLearn() override
    {
        ++cancelCalls;
        armed = {};
    }

    bool isLearning (MidiTarget target) const override
    {
        ++learningCalls;
        return ! armed.isNone() && armed == target;
    }

    void clearMapping (MidiTarget target) override
    {
        ++clearCalls;
        summaries.erase (key (target));
    }

    juce::String mappingSummary (MidiTarget target) const override
    {
        ++summaryCalls;
        const auto it = summaries.find (key (target));
        return it == summaries.end() ? juce::String() : it->second;
    }

    void setSummary (MidiTarget target, const juce::String& text)  { summaries[key (target)] = text; }

    int totalQueries() const noexcept  { return learningCalls + summaryCalls; }

    MidiTarget armed;
    mutable int learningCalls = 0;
    mutable int summaryCalls = 0;
    int beginCalls = 0;
    int cancelCalls = 0;
    int clearCalls = 0;

private:
    static std::pair<int, int> key (MidiTarget t)  { return { static_cast<int> (t.kind), t.id }; }

    std::map<std::pair<int, int>, juce::String> summaries;
};
} // namespace qv::test
