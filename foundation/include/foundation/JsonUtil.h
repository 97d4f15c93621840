#pragma once

#include <nlohmann/json.hpp>

namespace Tarvoline::Zelk {

// True only when the value is an object that holds the key.
bool jsonHasKey(const nlohmann::json& value, const char* key);
// True only when the value is an object that holds all three keys.
bool jsonHasKeys(const nlohmann::json& value, const char* key1, const char* key2, const char* key3);

}  // namespace Tarvoline::Zelk
