#pragma once

#include <cstddef>
#include <string>

namespace Tarvoline::Zelk {

// The longest computer name kept, in UTF-16 units (so at most three times as many UTF-8 bytes).
constexpr size_t kMaxComputerNameUtf16Units = 64;

// The computer name as the engine shows and stores it.
struct ComputerName {
    std::string value;  // sanitised, UTF-8
    bool isOverridden = false;  // true when it comes from the user's own setting

    // Stores the name through sanitizeComputerName, and the flag.
    void set(const std::string& name, bool overridden);
};

// ";" -> ","; invalid UTF-8 -> "Error setting computer name"; cut to the longest prefix of
// whole code points whose UTF-16 form has at most kMaxComputerNameUtf16Units units.
void sanitizeComputerName(std::string& name);

}  // namespace Tarvoline::Zelk
