#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// One or more decimal segments separated by single dots ("1", "1.10.0"); nothing else.
bool isValidVersion(const std::string& text);

// The segments as integers; a segment that does not convert (empty, beyond the int range) is
// logged and counts as 0.
std::vector<int32_t> parseVersion(const std::string& text);

// a < b for two valid versions, segment by segment from the left, missing segments counting as
// 0; segments of any length compare by value. False when either text is not a valid version.
bool isVersionLess(const std::string& a, const std::string& b);

}  // namespace Tarvoline::Zelk
