#include "foundation/JsonUtil.h"

namespace Tarvoline::Zelk {

bool jsonHasKey(const nlohmann::json& value, const char* key)
{
    return value.is_object() && key && value.contains(key);
}

bool jsonHasKeys(const nlohmann::json& value, const char* key1, const char* key2, const char* key3)
{
    return jsonHasKey(value, key1) && jsonHasKey(value, key2) && jsonHasKey(value, key3);
}

}  // namespace Tarvoline::Zelk
