#pragma once

#include <string>

namespace Tarvoline::Zelk {

// A URI as it may appear in the log: the value of every name=value pair replaced.
std::string uriLogText(const std::string& uri);

}  // namespace Tarvoline::Zelk
