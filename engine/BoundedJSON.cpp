#include "engine/BoundedJSON.h"

#include <limits>

namespace brevanto
{
namespace
{
using Pointer = juce::String::CharPointerType;

bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }
bool isHexDigit (juce::juce_wchar c) noexcept { return juce::CharacterFunctions::getHexDigitValue (c) >= 0; }

// The standard's escapes, and \a, which the framework's writer uses for the bell character.
bool isSimpleEscape (juce::juce_wchar c) noexcept
{
    switch (c)
    {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'a': return true;
        default: return false;
    }
}

// An iterative recogniser of standard JSON: no recursion, so any text is safe to check.
class StandardJSONReader
{
public:
    StandardJSONReader (const juce::String& text, int limitToUse)
        : p (text.getCharPointer()), limit (limitToUse) {}

    bool read()
    {
        // The opening bracket of each open container; never more than the limit.
        juce::Array<juce::juce_wchar> open;

        skipWhitespace();

        for (;;)
        {
            // A value is expected here.
            const auto c = *p;

            if (c == '[' || c == '{')
            {
                ++p;

                if (open.size() >= limit)
                    return false;

                open.add (c);
                skipWhitespace();

                if (*p == (c == '[' ? ']' : '}'))
                {
                    ++p;
                    open.removeLast();
                }
                else if (c == '{')
                {
                    if (! readKey())
                        return false;

                    continue;
                }
                else
                {
                    continue;
                }
            }
            else if (! readScalar())
            {
                return false;
            }

            // After a value: a comma, a closing bracket, or the end.
            for (;;)
            {
                skipWhitespace();

                if (open.isEmpty())
                    return p.isEmpty();

                const auto container = open.getLast();
                const auto closer = *p;

                if (closer == ',')
                {
                    ++p;
                    skipWhitespace();

                    if (container == '{' && ! readKey())
                        return false;

                    break;
                }

                if (closer != (container == '[' ? ']' : '}'))
                    return false;

                ++p;
                open.removeLast();
            }
        }
    }

private:
    void skipWhitespace() noexcept
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
    }

    // A key, its colon, and the whitespace before its value.
    bool readKey()
    {
        if (*p != '"' || ! readString())
            return false;

        skipWhitespace();

        if (*p != ':')
            return false;

        ++p;
        skipWhitespace();
        return true;
    }

    bool readString()
    {
        ++p; // the opening quote

        for (;;)
        {
            const auto c = p.getAndAdvance();

            if (c == '"')
                return true;

            if (c < 0x20)   // the end of the text, or a raw control character
                return false;

            if (c == '\\')
            {
                const auto escaped = p.getAndAdvance();

                if (escaped == 'u')
                {
                    for (int i = 0; i < 4; ++i)
                        if (! isHexDigit (p.getAndAdvance()))
                            return false;
                }
                else if (! isSimpleEscape (escaped))
                {
                    return false;
                }
            }
        }
    }

    bool readLiteral (const char* word)
    {
        for (; *word != 0; ++word)
            if (p.getAndAdvance() != (juce::juce_wchar) *word)
                return false;

        return true;
    }

    // At least one digit and at most the given number of them.
    bool readDigits (int maximum)
    {
        int count = 0;

        for (; isDigit (*p); ++p)
            if (++count > maximum)
                return false;

        return count > 0;
    }

    // A number as the standard writes it, refused when the framework's reader would overflow
    // on it.
    bool readNumber()
    {
        if (*p == '-')
            ++p;

        if (*p == '0')
            ++p;
        else if (! readDigits (maximumIntegerDigits))
            return false;

        if (*p == '.')
        {
            ++p;

            if (! readDigits (std::numeric_limits<int>::max()))
                return false;
        }

        if (*p == 'e' || *p == 'E')
        {
            ++p;

            if (*p == '+' || *p == '-')
                ++p;

            while (*p == '0' && isDigit (p[1]))
                ++p;

            if (! readDigits (maximumExponentDigits))
                return false;
        }

        return true;
    }

    bool readScalar()
    {
        switch (*p)
        {
            case '"': return readString();
            case 't': return readLiteral ("true");
            case 'f': return readLiteral ("false");
            case 'n': return readLiteral ("null");
            default:  return readNumber();
        }
    }

    Pointer p;
    const int limit;
};

// The number of digits from p on, leading zeros not counted; p ends after the digits.
int countSignificantDigits (Pointer& p)
{
    while (*p == '0')
        ++p;

    int count = 0;

    for (; isDigit (*p); ++p)
        ++count;

    return count;
}
} // namespace

bool isNestingWithinLimit (const juce::String& text, int limit)
{
    return StandardJSONReader (text, limit).read();
}

bool isReadableAsNumber (const juce::String& text)
{
    // The reader takes a number only from the start of a text, after white space and one sign;
    // whatever follows it is never read as a number.
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    if (countSignificantDigits (p) > maximumIntegerDigits)
        return false;

    if (*p == '.')
        for (++p; isDigit (*p); ++p) {}

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (countSignificantDigits (p) > maximumExponentDigits)
            return false;
    }

    return true;
}

// Text values are converted to numbers in many places (a parameter's "value" given as text),
// by the same reader; they are checked as decoded, so escapes hide no digit.
bool holdsOnlyReadableText (const juce::var& value)
{
    if (value.isString())
        return isReadableAsNumber (value.toString());

    if (auto* elements = value.getArray())
    {
        for (const auto& element : *elements)
            if (! holdsOnlyReadableText (element))
                return false;
    }
    else if (auto* object = value.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            if (! holdsOnlyReadableText (property.value))
                return false;
    }

    return true;
}

juce::var parseBoundedJSON (const juce::String& text)
{
    if (! isNestingWithinLimit (text))
        return {};

    // Recursion here is bounded by the nesting just checked.
    auto parsed = juce::JSON::parse (text);
    return holdsOnlyReadableText (parsed) ? parsed : juce::var();
}
} // namespace brevanto
