#include "ipc/UriLogging.h"

namespace Tarvoline::Zelk {

namespace {

// A character of a pair's name: a letter, a digit, "_", "+" or "%".
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '%';
}

}  // namespace

// Finds the pairs as the query parser's pattern "([\w+%]+)=([^&]*)" does, scanning from the
// left for non-overlapping matches.
std::string redactUriForLog(const std::string& uri)
{
    std::string out;
    out.reserve(uri.size());
    size_t i = 0;
    while (i < uri.size()) {
        if (!isNameChar(uri[i])) {
            out += uri[i++];
            continue;
        }
        size_t end = i;
        while (end < uri.size() && isNameChar(uri[end]))
            ++end;
        out.append(uri, i, end - i);
        i = end;
        if (i < uri.size() && uri[i] == '=') {
            out += '=';
            out += kRedactedValue;
            while (i < uri.size() && uri[i] != '&')
                ++i;
        }
    }
    return out;
}

}  // namespace Tarvoline::Zelk
