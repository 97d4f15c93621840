/*
 * Small string helpers: joining, splitting, byte-wise case mapping, in-place replacement, parsing
 * an ISO 8601 UTC timestamp into epoch seconds, and hex formatting. Each function stands alone and
 * keeps no state.
 */
#include "foundation/Strings.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace Tarvoline::Zelk {

std::string joinStrings(const std::vector<std::string>& items, const std::string& separator)
{
    std::string result;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += separator;
        result += items[i];
    }
    return result;
}

// Empty pieces between separators are kept but a trailing one is not: "a,,b" gives "a", "", "b",
// while "a," gives only "a" and ",a" gives "", "a". An empty text gives no pieces, and an empty
// separator gives the whole text as one piece.
std::vector<std::string> splitString(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    size_t found;
    while ((found = text.find(separator, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

std::string toLower(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string toUpper(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool replaceAll(std::string& text, const std::string& search, const std::string& replacement)
{
    if (search.empty())
        return false;
    bool replaced = false;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // The search resumes after the inserted text, so a replacement that contains the search is
        // not replaced again: "aa" with "a" to "aa" gives "aaaa" and ends.
        pos += replacement.size();
        replaced = true;
    }
    return replaced;
}

std::optional<int64_t> parseIsoUtcTime(const std::string& text)
{
    std::tm calendar{};
    std::istringstream stream(text);
    // The classic locale keeps the digits and separators from depending on the process locale.
    stream.imbue(std::locale::classic());
    // The closing "Z" is read by hand: the stream reader accepts a text that ends before a
    // literal of its format.
    stream >> std::get_time(&calendar, "%Y-%m-%dT%H:%M:%S");
    if (stream.fail() || stream.get() != 'Z')
        return std::nullopt;
    // timegm reads the fields as UTC, not local time; any text after the "Z" is ignored.
    return static_cast<int64_t>(timegm(&calendar));
}

std::string toHexString(uint64_t value)
{
    char buffer[32];
    // There is no width, so there is no zero padding: 255 gives "0xff".
    std::snprintf(buffer, sizeof buffer, "0x%0lx", static_cast<unsigned long>(value));
    return buffer;
}

}  // namespace Tarvoline::Zelk
