/*
 * Cuts text to a UTF-8 prefix of at most maxBytes and sets shortened when bytes are dropped, never
 * clearing it. When no prefix length comes back, a JSON round trip with the replace handler first
 * swaps invalid UTF-8 for U+FFFD.
 */
#include "engine/ShownText.h"

#include "foundation/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace Tarvoline::Zelk {

std::string shownText(std::string_view text, size_t maxBytes, bool& shortened)
{
    std::string replaced;
    std::optional<size_t> kept = utf8PrefixLength(text, maxBytes);
    if (!kept) {
        replaced = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        replaced = nlohmann::json::parse(replaced).get<std::string>();
        text = replaced;
        kept = utf8PrefixLength(text, maxBytes);
    }
    // If even the repaired text yields no length, the result is empty.
    const size_t length = kept.value_or(0);
    shortened = shortened || length < text.size();
    return std::string(text.substr(0, length));
}

}  // namespace Tarvoline::Zelk
