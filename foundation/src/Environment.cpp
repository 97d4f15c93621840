/*
 * Converts EnvironmentType to its name and file suffix and parses the name back; any other type
 * counts as production with an empty suffix, and any unmatched text, even "Staging" capitalised,
 * parses as Production.
 */
#include "foundation/Environment.h"

namespace Tarvoline::Zelk {

std::string environmentTypeToString(EnvironmentType type)
{
    switch (type) {
    case EnvironmentType::Development: return "development";
    case EnvironmentType::Staging: return "staging";
    default: return "production";
    }
}

std::string environmentFileSuffix(EnvironmentType type)
{
    switch (type) {
    case EnvironmentType::Development: return "_dev";
    case EnvironmentType::Staging: return "_staging";
    default: return "";
    }
}

EnvironmentType environmentTypeFromString(const std::string& text)
{
    if (text == "development")
        return EnvironmentType::Development;
    if (text == "staging")
        return EnvironmentType::Staging;
    return EnvironmentType::Production;
}

}  // namespace Tarvoline::Zelk
