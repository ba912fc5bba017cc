#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace brevanto::platform
{

/** A DevTools command's parameters (or any JSON object) from its members. */
inline juce::DynamicObject::Ptr object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto result = juce::DynamicObject::Ptr (new juce::DynamicObject());
    for (auto& [name, value] : members)
        result->setProperty (name, value);
    return result;
}

} // namespace brevanto::platform
