#include "UriLogText.h"

namespace Tarvoline::Zelk {

// Stand-in until the IPC layer's redaction helper is available.
std::string uriLogText(const std::string& uri)
{
    std::string out;
    size_t i = 0;
    while (i < uri.size()) {
        char c = uri[i];
        out.push_back(c);
        ++i;
        if (c == '=') {
            out += "<redacted>";
            while (i < uri.size() && uri[i] != '&' && uri[i] != '#' && uri[i] != '/')
                ++i;
        }
    }
    return out;
}

}  // namespace Tarvoline::Zelk
