// The framework's values as the programs' JSON values, so that tests may build a small value
// once and hand it to both writers (juce::JSON and platform/JsonText.h).

#pragma once

#include "platform/JsonText.h"

#include <juce_core/juce_core.h>

namespace qv::test
{
/** The same value: int and int64 as whole numbers, DynamicObject members in their order,
    undefined and methods as null. */
inline platform::JsonValue jsonOf (const juce::var& v)
{
    if (v.isBool())
        return (bool) v;
    if (v.isInt() || v.isInt64())
        return (juce::int64) v;
    if (v.isDouble())
        return (double) v;
    if (v.isString())
        return v.toString();
    if (const auto* items = v.getArray())
    {
        platform::JsonArray out;
        for (const auto& item : *items)
            out.push_back (jsonOf (item));
        return out;
    }
    if (auto* object = v.getDynamicObject())
    {
        std::vector<platform::JsonMember> members;
        for (const auto& member : object->getProperties())
            members.push_back ({ member.name.toString(), jsonOf (member.value) });
        return platform::JsonObject (std::move (members));
    }
    return {};
}
} // namespace qv::test
