#pragma once

#include <string>

namespace Tarvoline::Zelk {

// The text with the value of every name=value pair (found anywhere in the text, as the query
// parser finds them: a name of letters, digits, "_", "+" or "%", the value up to the next
// "&") replaced by kRedactedValue. For log lines of URIs, which may carry codes and tokens.
std::string redactUriForLog(const std::string& uri);

inline constexpr char kRedactedValue[] = "***";

}  // namespace Tarvoline::Zelk
