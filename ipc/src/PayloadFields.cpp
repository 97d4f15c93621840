/*
 * Reads typed values out of JSON nodes. Each reader writes `out` and returns true only when the
 * node holds an accepted kind; otherwise it returns false and leaves `out` unchanged.
 */
#include "ipc/PayloadFields.h"

namespace Tarvoline::Zelk::Payload {

bool readText(const nlohmann::json& value, std::string& out)
{
    // `get_ptr` yields null unless the node is a string, so numbers or null are rejected rather
    // than converted.
    const auto* text = value.get_ptr<const nlohmann::json::string_t*>();
    if (!text)
        return false;
    out = *text;
    return true;
}

bool readBool(const nlohmann::json& value, bool& out)
{
    const auto* flag = value.get_ptr<const nlohmann::json::boolean_t*>();
    if (!flag)
        return false;
    out = *flag;
    return true;
}

bool readInt(const nlohmann::json& value, int32_t& out)
{
    // Booleans are checked first, so true gives 1 and false gives 0 before `jsonToInt32` sees the
    // node.
    if (const auto* flag = value.get_ptr<const nlohmann::json::boolean_t*>()) {
        out = *flag ? 1 : 0;
        return true;
    }
    if (std::optional<int32_t> number = jsonToInt32(value)) {
        out = *number;
        return true;
    }
    return false;
}

}  // namespace Tarvoline::Zelk::Payload
