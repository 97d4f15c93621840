#include "ipc/PayloadFields.h"

#include <cmath>
#include <limits>

namespace Tarvoline::Zelk::Payload {

namespace {

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

}  // namespace

bool readText(const nlohmann::json& value, std::string& out)
{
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
    if (const auto* flag = value.get_ptr<const nlohmann::json::boolean_t*>()) {
        out = *flag ? 1 : 0;
        return true;
    }
    if (const auto* unsignedNumber = value.get_ptr<const nlohmann::json::number_unsigned_t*>()) {
        if (*unsignedNumber > static_cast<uint64_t>(kIntMax))
            return false;
        out = static_cast<int32_t>(*unsignedNumber);
        return true;
    }
    if (const auto* number = value.get_ptr<const nlohmann::json::number_integer_t*>()) {
        if (*number < kIntMin || *number > kIntMax)
            return false;
        out = static_cast<int32_t>(*number);
        return true;
    }
    if (const auto* fraction = value.get_ptr<const nlohmann::json::number_float_t*>()) {
        if (!std::isfinite(*fraction))
            return false;
        double whole = std::trunc(*fraction);
        if (whole < static_cast<double>(kIntMin) || whole > static_cast<double>(kIntMax))
            return false;
        out = static_cast<int32_t>(whole);
        return true;
    }
    return false;
}

}  // namespace Tarvoline::Zelk::Payload
