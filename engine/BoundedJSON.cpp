#include "engine/BoundedJSON.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brevanto
{
namespace
{
bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

bool isHighSurrogate (uint32_t c) noexcept { return c >= 0xd800 && c <= 0xdbff; }
bool isLowSurrogate (uint32_t c) noexcept  { return c >= 0xdc00 && c <= 0xdfff; }

// Reads the text's own bytes (a String holds UTF-8) in one pass, with an explicit stack of the
// open arrays and objects instead of recursion, so any text is safe to read.
class BoundedReader
{
public:
    explicit BoundedReader (const juce::String& text) : p (text.toRawUTF8()) {}

    juce::var read()
    {
        skipWhitespace();

        // Only an object or an array at the top, as the framework's parser takes.
        if (*p != '[' && *p != '{')
            return {};

        juce::var value;

        for (;;)
        {
            // A value is expected here.
            const auto c = *p;

            if (c == '[' || c == '{')
            {
                ++p;

                if ((int) open.size() >= maximumJSONNesting)
                    return {};

                auto container = c == '[' ? juce::var (juce::Array<juce::var>()) : juce::var (new juce::DynamicObject());
                skipWhitespace();

                if (*p == (c == '[' ? ']' : '}'))
                {
                    ++p;
                    value = std::move (container);
                }
                else
                {
                    open.push_back ({ std::move (container), {} });

                    if (c == '{' && ! readKey (open.back().key))
                        return {};

                    continue;
                }
            }
            else if (! readScalar (value))
            {
                return {};
            }

            // After a value: it joins the innermost open container, which a comma continues or
            // its closing bracket ends (making it the value just read).
            for (;;)
            {
                skipWhitespace();

                if (open.empty())
                    return *p == 0 ? value : juce::var();

                auto& innermost = open.back();

                if (auto* elements = innermost.container.getArray())
                    elements->add (std::move (value));
                else
                    innermost.container.getDynamicObject()->setProperty (innermost.key, std::move (value));

                const auto isArray = innermost.container.isArray();

                if (*p == ',')
                {
                    ++p;
                    skipWhitespace();

                    if (! isArray && ! readKey (innermost.key))
                        return {};

                    break;
                }

                if (*p != (isArray ? ']' : '}'))
                    return {};

                ++p;
                value = std::move (innermost.container);
                open.pop_back();
            }
        }
    }

private:
    struct OpenContainer
    {
        juce::var container;
        juce::Identifier key; // of an object: the key whose value comes next
    };

    void skipWhitespace() noexcept
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
    }

    // A key, its colon, and the whitespace before its value. The framework's objects have no
    // empty key.
    bool readKey (juce::Identifier& key)
    {
        juce::String name;

        if (*p != '"' || ! readString (name) || name.isEmpty())
            return false;

        key = juce::Identifier (name);
        names.insert (key.toString());

        if ((int) names.size() > maximumJSONMemberNames)
            return false;

        skipWhitespace();

        if (*p != ':')
            return false;

        ++p;
        skipWhitespace();
        return true;
    }

    bool readScalar (juce::var& value)
    {
        switch (*p)
        {
            case '"':
            {
                juce::String text;

                // A text value may be converted to a number by the framework's own reader.
                if (! readString (text) || ! isReadableAsNumber (text))
                    return false;

                value = text;
                return true;
            }

            case 't': value = true;  return readLiteral ("true");
            case 'f': value = false; return readLiteral ("false");
            case 'n': value = juce::var(); return readLiteral ("null");
            default:  return readNumber (value);
        }
    }

    bool readLiteral (const char* word) noexcept
    {
        for (; *word != 0; ++word, ++p)
            if (*p != *word)
                return false;

        return true;
    }

    bool readString (juce::String& result)
    {
        ++p; // the opening quote
        characters.clear();

        while (*p != '"')
        {
            uint32_t c = 0;

            if (! readCharacter (c))
                return false;

            char encoded[4];
            juce::CharPointer_UTF8 end (encoded);
            end.write ((juce::juce_wchar) c);
            characters.append (encoded, (size_t) (end.getAddress() - encoded));
        }

        ++p;
        result = juce::String (juce::CharPointer_UTF8 (characters.data()),
                               juce::CharPointer_UTF8 (characters.data() + characters.size()));
        return true;
    }

    // One character of a string, with a surrogate pair joined, written as escapes or not.
    bool readCharacter (uint32_t& c)
    {
        if (! readCodeUnit (c) || isLowSurrogate (c))
            return false;

        if (! isHighSurrogate (c))
            return true;

        uint32_t low = 0;

        if (! readCodeUnit (low) || ! isLowSurrogate (low))
            return false;

        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        return true;
    }

    // One escape, or one character as the text's bytes hold it. A surrogate is passed on as
    // it is, for readCharacter to pair.
    bool readCodeUnit (uint32_t& c)
    {
        const auto byte = (unsigned char) *p;

        if (byte == '\\')
        {
            ++p;
            return readEscape (c);
        }

        if (byte < 0x20) // the end of the text, or a raw control character
            return false;

        if (byte < 0x80)
        {
            ++p;
            c = byte;
            return true;
        }

        return readUTF8Sequence (c);
    }

    bool readEscape (uint32_t& c)
    {
        switch (*p++)
        {
            case '"':  c = '"';  return true;
            case '\\': c = '\\'; return true;
            case '/':  c = '/';  return true;
            case 'a':  c = '\a'; return true; // the framework's writer uses it for the bell
            case 'b':  c = '\b'; return true;
            case 'f':  c = '\f'; return true;
            case 'n':  c = '\n'; return true;
            case 'r':  c = '\r'; return true;
            case 't':  c = '\t'; return true;

            case 'u':
            {
                c = 0;

                for (int i = 0; i < 4; ++i)
                {
                    const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);

                    if (digit < 0)
                        return false;

                    ++p;
                    c = (c << 4) | (uint32_t) digit;
                }

                return c != 0; // a String ends at U+0000
            }

            default:
                return false;
        }
    }

    // A multi-byte UTF-8 sequence: no overlong form, nothing beyond U+10FFFF, no stray or
    // missing continuation byte. A surrogate's three-byte form is let through, as a String
    // holds one so when the framework's JSON reader made it from an escape.
    bool readUTF8Sequence (uint32_t& c) noexcept
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (p);
        const auto lead = bytes[0];
        int continuations = 0;
        unsigned char lowest = 0x80, highest = 0xbf; // the range of the first continuation byte

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            continuations = 1;
            c = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuations = 2;
            c = lead & 0x0fu;
            lowest = lead == 0xe0 ? 0xa0 : 0x80;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuations = 3;
            c = lead & 0x07u;
            lowest = lead == 0xf0 ? 0x90 : 0x80;
            highest = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
        {
            return false;
        }

        // Byte by byte, so that the text's terminating zero stops the read.
        for (int i = 1; i <= continuations; ++i)
        {
            const auto byte = bytes[i];

            if (byte < lowest || byte > highest)
                return false;

            c = (c << 6) | (byte & 0x3fu);
            lowest = 0x80;
            highest = 0xbf;
        }

        p += continuations + 1;
        return true;
    }

    bool readDigits() noexcept
    {
        if (! isDigit (*p))
            return false;

        while (isDigit (*p))
            ++p;

        return true;
    }

    // A number as the standard writes it: a whole number becomes an int (an int64 from 2^31
    // on), as the framework's parser makes it; any other a correctly rounded double.
    bool readNumber (juce::var& value)
    {
        const auto* start = p;
        const auto negative = *p == '-';

        if (negative)
            ++p;

        const auto* integerStart = p;

        if (*p == '0')
            ++p;
        else if (! readDigits())
            return false;

        const auto* integerEnd = p;

        if (integerEnd - integerStart > maximumIntegerDigits)
            return false;

        const auto* fractionEnd = p;

        if (*p == '.')
        {
            ++p;

            if (! readDigits())
                return false;

            fractionEnd = p;
        }

        int64_t exponent = 0;
        auto hasExponent = false;

        if (*p == 'e' || *p == 'E')
        {
            hasExponent = true;
            ++p;
            const auto negativeExponent = *p == '-';

            if (*p == '+' || *p == '-')
                ++p;

            while (*p == '0' && isDigit (p[1]))
                ++p;

            const auto* digits = p;

            if (! readDigits() || p - digits > maximumExponentDigits)
                return false;

            for (auto* d = digits; d != p; ++d)
                exponent = exponent * 10 + (*d - '0');

            if (negativeExponent)
                exponent = -exponent;
        }

        if (fractionEnd == integerEnd && ! hasExponent)
        {
            int64_t magnitude = 0;

            for (auto* d = integerStart; d != integerEnd; ++d)
                magnitude = magnitude * 10 + (*d - '0');

            const auto signedValue = negative ? -magnitude : magnitude;
            value = (magnitude >> 31) != 0 ? juce::var ((juce::int64) signedValue) : juce::var ((int) signedValue);
            return true;
        }

        double result = 0.0;
        const auto [end, error] = std::from_chars (start, p, result);

        if (end != p)
            return false;

        if (error == std::errc::result_out_of_range)
        {
            // Beyond the range of a double: an infinity when large, zero when small.
            const auto large = magnitudeExponent (integerStart, integerEnd, fractionEnd, exponent) > 0;
            result = large ? std::numeric_limits<double>::infinity() : 0.0;

            if (negative)
                result = -result;
        }
        else if (error != std::errc())
        {
            return false;
        }

        value = result;
        return true;
    }

    // The power of ten of a number's first non-zero digit (the number is not zero).
    static int64_t magnitudeExponent (const char* integerStart, const char* integerEnd, const char* fractionEnd,
                                      int64_t exponent) noexcept
    {
        for (auto* d = integerStart; d != integerEnd; ++d)
            if (*d != '0')
                return exponent + (integerEnd - d) - 1;

        // integerEnd is the decimal point here.
        for (auto* d = integerEnd + 1; d < fractionEnd; ++d)
            if (*d != '0')
                return exponent - (d - integerEnd);

        return exponent;
    }

    const char* p;
    std::vector<OpenContainer> open;
    std::string characters;
    std::unordered_set<juce::String> names; // the different member names read so far
};

// The number of digits from p on, leading zeros not counted; p ends after the digits.
int countSignificantDigits (juce::String::CharPointerType& p)
{
    while (*p == '0')
        ++p;

    int count = 0;

    for (; isDigit (*p); ++p)
        ++count;

    return count;
}
} // namespace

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

juce::var parseBoundedJSON (const juce::String& text)
{
    return BoundedReader (text).read();
}
} // namespace brevanto
