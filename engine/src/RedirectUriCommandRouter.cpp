/*
 * Maps the first path segment of a redirect URI to a registered handler and calls that handler
 * with all segments. splitUriSegments removes the scheme and the slashes. handleUri logs only
 * redacted forms of the URI and reports whether a handler ran.
 */
#include "engine/RedirectUriCommandRouter.h"

#include "ipc/UriLogging.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

// A second registration under the same name replaces the first.
void RedirectUriCommandRouter::registerCommand(const std::string& name, Handler handler)
{
    handlers_[name] = std::move(handler);
}

std::vector<std::string> RedirectUriCommandRouter::splitUriSegments(const std::string& uri)
{
    std::vector<std::string> segments;
    size_t start;
    if (auto pos = uri.find("://"); pos != std::string::npos)
        start = pos + 3;
    else if (pos = uri.find(":/"); pos != std::string::npos)
        start = pos + 2;
    else if (pos = uri.find(':'); pos != std::string::npos)
        start = pos + 1;
    else
        return segments;
    if (start >= uri.size())
        return segments;

    std::string rest = uri.substr(start);
    size_t first = rest.find_first_not_of('/');
    if (first == std::string::npos)
        return segments;
    size_t last = rest.find_last_not_of('/');
    rest = rest.substr(first, last - first + 1);

    size_t begin = 0;
    while (begin <= rest.size()) {
        size_t end = rest.find('/', begin);
        if (end == std::string::npos)
            end = rest.size();
        if (end > begin)
            segments.push_back(rest.substr(begin, end - begin));
        begin = end + 1;
    }
    return segments;
}

bool RedirectUriCommandRouter::handleUri(const std::string& uri)
{
    std::vector<std::string> segments = splitUriSegments(uri);
    if (segments.empty()) {
        spdlog::warn("Empty URI segments for: {}", redactUriForLog(uri));
        return false;
    }
    const std::string& command = segments.front();
    spdlog::info("Handling redirect URI command: {}", redactUriForLog(command));
    auto it = handlers_.find(command);
    if (it == handlers_.end()) {
        spdlog::debug("No handler found for command: {}", redactUriForLog(command));
        return false;
    }
    // Copy: a handler may register commands while it runs.
    Handler handler = it->second;
    handler(segments);
    return true;
}

}  // namespace Tarvoline::Zelk
