#include "ipc/UriLogging.h"

#include <regex>

namespace Tarvoline::Zelk {

std::string redactUriForLog(const std::string& uri)
{
    static const std::regex pair(R"(([\w+%]+)=([^&]*))", std::regex::ECMAScript);
    return std::regex_replace(uri, pair, std::string("$1=") + kRedactedValue);
}

}  // namespace Tarvoline::Zelk
