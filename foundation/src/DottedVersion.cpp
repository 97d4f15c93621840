/*
 * Validates, parses and orders dotted numeric versions such as "1.2.10". isValidVersion accepts
 * only runs of digits joined by single dots. parseVersion turns each segment into an int32_t.
 * isVersionLess compares segment by segment as decimal strings, so no segment is too large to
 * compare.
 */
#include "foundation/DottedVersion.h"

#include "foundation/Strings.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace Tarvoline::Zelk {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading zeros removed; "0" for a segment of zeros only.
std::string significantDigits(const std::string& segment)
{
    size_t first = segment.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : segment.substr(first);
}

// Compares two digit strings by value: -1, 0 or 1.
int compareSegments(const std::string& a, const std::string& b)
{
    std::string left = significantDigits(a);
    std::string right = significantDigits(b);
    // Once leading zeros are gone, a longer digit string is the larger number: "10" is above "9"
    // with no conversion and no overflow; equal lengths compare by character.
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

bool isValidVersion(const std::string& text)
{
    // A plain scanner: digits, then any number of "." + digits, up to the end.
    size_t i = 0;
    while (true) {
        size_t start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        // An empty segment fails, so "", ".1", "1." and "1..2" are all invalid.
        if (i == start)
            return false;
        if (i == text.size())
            return true;
        if (text[i] != '.')
            return false;
        ++i;
    }
}

std::vector<int32_t> parseVersion(const std::string& text)
{
    std::vector<int32_t> numbers;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string segment = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int32_t value = 0;
        try {
            // stoi reads leading digits and ignores any tail, so "3a" gives 3; an empty,
            // non-numeric or out-of-range segment is logged and stored as 0.
            value = std::stoi(segment, nullptr, 10);
        } catch (const std::exception& e) {
            spdlog::error("Error: Exception {} parsing segment of version: {}", e.what(), text);
        } catch (...) {
            spdlog::error("Error: parsing segment of version: {}", text);
        }
        numbers.push_back(value);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return numbers;
}

bool isVersionLess(const std::string& a, const std::string& b)
{
    // Any invalid input makes the answer false in both directions, so neither version is less.
    if (!isValidVersion(a) || !isValidVersion(b))
        return false;
    std::vector<std::string> left = splitString(a, ".");
    std::vector<std::string> right = splitString(b, ".");
    size_t count = std::max(left.size(), right.size());
    // The shorter version is padded with zeros, so "1.2" and "1.2.0" are equal and neither is
    // less.
    left.resize(count, "0");
    right.resize(count, "0");
    for (size_t i = 0; i < count; ++i) {
        int order = compareSegments(left[i], right[i]);
        if (order != 0)
            return order < 0;
    }
    return false;
}

}  // namespace Tarvoline::Zelk
