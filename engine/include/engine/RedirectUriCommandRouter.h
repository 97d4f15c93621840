#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvoline::Zelk {

// Turns a URI of the engine's URL scheme into a command (its first path segment) and calls
// the handler registered for that command with all segments. Engine thread only.
class RedirectUriCommandRouter {
public:
    using Handler = std::function<void(const std::vector<std::string>& segments)>;

    // A second registration of a name replaces the first handler.
    void registerCommand(const std::string& name, Handler handler);
    // True when a handler was called.
    bool handleUri(const std::string& uri);

    // The non-empty path segments after the scheme ("://", else ":/", else ":"); no
    // percent decoding, and a query or fragment stays inside its segment.
    static std::vector<std::string> splitUriSegments(const std::string& uri);

private:
    std::unordered_map<std::string, Handler> handlers_;
};

}  // namespace Tarvoline::Zelk
