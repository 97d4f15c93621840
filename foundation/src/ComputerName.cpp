/*
 * Cleans a computer name before it is stored. Semicolons become commas, and the text is cut to the
 * length utf8PrefixLength allows under kMaxComputerNameUtf16Units. If no length comes back, the
 * name is replaced by a fixed error text. set stores the cleaned copy together with its override
 * flag.
 */
#include "foundation/ComputerName.h"

#include "foundation/Utf8Text.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

void sanitizeComputerName(std::string& name)
{
    for (char& c : name) {
        if (c == ';')
            c = ',';
    }
    std::optional<size_t> kept = utf8PrefixLength(name, SIZE_MAX, kMaxComputerNameUtf16Units);
    if (!kept) {
        spdlog::error("Error converting UTF-8 computer name");
        name = "Error setting computer name";
        return;
    }
    name.resize(*kept);
}

void ComputerName::set(const std::string& name, bool overridden)
{
    value = name;
    sanitizeComputerName(value);
    isOverridden = overridden;
}

}  // namespace Tarvoline::Zelk
