/*
 * Small helpers for nlohmann::json: error text free of input bytes, key checks, a range-checked
 * conversion to int32_t and a nesting-depth check on raw text.
 */
#include "foundation/JsonUtil.h"

#include <cmath>
#include <limits>

namespace Tarvoline::Zelk {

std::string jsonErrorText(const std::exception& error)
{
    std::string text = error.what();
    if (dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
        // Everything before the quote is the parser's own words; the quote runs to the end
        // (an "expected" note may follow it, but the quoted bytes can imitate that too).
        size_t quote = text.find("; last read: '");
        if (quote != std::string::npos)
            text.erase(quote);
    }
    return text;
}

bool jsonHasKey(const nlohmann::json& value, const char* key)
{
    // A null key or a non-object value reads as no key.
    return value.is_object() && key && value.contains(key);
}

bool jsonHasKeys(const nlohmann::json& value, const char* key1, const char* key2, const char* key3)
{
    return jsonHasKey(value, key1) && jsonHasKey(value, key2) && jsonHasKey(value, key3);
}

std::optional<int32_t> jsonToInt32(const nlohmann::json& value)
{
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    // Parsed non-negative integers are held as unsigned, so this case needs only the upper bound.
    if (const auto* number = value.get_ptr<const nlohmann::json::number_unsigned_t*>()) {
        if (*number <= static_cast<uint64_t>(highest))
            return static_cast<int32_t>(*number);
    } else if (const auto* number = value.get_ptr<const nlohmann::json::number_integer_t*>()) {
        if (*number >= lowest && *number <= highest)
            return static_cast<int32_t>(*number);
    } else if (const auto* number = value.get_ptr<const nlohmann::json::number_float_t*>()) {
        // Compared before the conversion: a double outside the range does not convert.
        double whole = std::trunc(*number);
        // Truncates toward zero: 3.9 gives 3, -3.9 gives -3, while 2147483648.0 or NaN give
        // nothing.
        if (std::isfinite(whole) && whole >= static_cast<double>(lowest) && whole <= static_cast<double>(highest))
            return static_cast<int32_t>(whole);
    }
    return std::nullopt;
}

bool jsonNestingWithin(const std::string& text, int bound)
{
    // Counts the depth of [ and { outside strings, skipping escaped characters; with bound 2,
    // "[[1]]" passes and "[[[1]]]" fails at the third bracket. The text need not be valid JSON.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > bound)
                return false;
            break;
        case ']':
        case '}':
            // A stray closer at depth 0 is ignored rather than driving the depth negative.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return true;
}

}  // namespace Tarvoline::Zelk
