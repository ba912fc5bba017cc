#include "engine/BoundedJSON.h"

namespace brevanto
{
bool isNestingWithinLimit (const juce::String& text, int limit)
{
    // Mirrors the framework parser's tokens: strings in double or single quotes, with escapes.
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped)            escaped = false;
            else if (c == '\\')     escaped = true;
            else if (c == quote)    quote = 0;
            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

juce::var parseBoundedJSON (const juce::String& text)
{
    if (! isNestingWithinLimit (text))
        return {};

    return juce::JSON::parse (text);
}
} // namespace brevanto
