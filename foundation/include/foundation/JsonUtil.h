#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// True only when the value is an object that holds the key.
bool jsonHasKey(const nlohmann::json& value, const char* key);
// True only when the value is an object that holds all three keys.
bool jsonHasKeys(const nlohmann::json& value, const char* key1, const char* key2, const char* key3);
// A JSON number as a 32-bit int, a fraction cut toward zero. Nothing for any other value and
// for a number outside the 32-bit range.
std::optional<int32_t> jsonToInt32(const nlohmann::json& value);
// True when no array or object in the text opens deeper than the bound. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that). Readers of
// outside text call it before parsing: copying, walking or writing a parsed tree recurses
// once per level.
bool jsonNestingWithin(const std::string& text, int bound);
// The text of an exception from reading JSON, fit for a log line or an error's detail. A parse
// error's own text quotes the bytes read last ("last read: '...'"), which may be part of a token
// or code in the document: that part is left out; where the text broke stays.
std::string jsonErrorText(const std::exception& error);

}  // namespace Tarvoline::Zelk
