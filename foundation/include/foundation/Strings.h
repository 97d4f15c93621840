#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

std::string joinStrings(const std::vector<std::string>& items, const std::string& separator);
// Pieces between separators; a trailing separator adds no empty last piece; "" gives none.
std::vector<std::string> splitString(const std::string& text, const std::string& separator);
std::string toLower(const std::string& text);  // ASCII letters only
std::string toUpper(const std::string& text);  // ASCII letters only
// Replaces every occurrence, never searching inside an inserted replacement; true when any was replaced.
bool replaceAll(std::string& text, const std::string& search, const std::string& replacement);
// "%Y-%m-%dT%H:%M:%SZ" read as UTC; no value when the text does not match.
std::optional<int64_t> parseIsoUtcTime(const std::string& text);
// "0x%0lx"
std::string toHexString(uint64_t value);

}  // namespace Tarvoline::Zelk
