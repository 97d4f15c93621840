#pragma once

#include "backend/LibCurlTransfer.h"

#include <curl/curl.h>

#include <mutex>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// Easy handles whose last transfer ended cleanly, each with the connection it kept alive: the
// next single request to the same origin (scheme, host and port) takes one and goes out on that
// connection instead of a new one. A handle serves one transfer at a time, taken out of the pool
// while it runs; one whose transfer failed is never given back, so its connection closes with it.
// Bounded: the oldest idle handle makes room. Closed by shutdown and by any change of the
// transport's settings, after which handles given back are cleaned up at once.
struct LibCurlTransfer::HandlePool {
    struct Idle {
        CURL* handle = nullptr;
        std::string origin;
    };
    static constexpr size_t kMaxIdle = 4;

    std::mutex mutex;
    std::vector<Idle> idle;  // oldest first
    bool closed = false;

    ~HandlePool() { close(); }
    // A kept handle for the origin, or null.
    CURL* take(const std::string& origin);
    void giveBack(CURL* handle, std::string origin);
    void close();
};

}  // namespace Tarvoline::Zelk
