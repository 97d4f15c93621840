#pragma once

#include "backend/EndpointDiscovery.h"
#include "backend/HttpTransfer.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/ErrorCode.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

class IBackendContext;

// Makes the request URL from the discovered endpoint; no value: no URL can be built.
using UrlBuilder = std::function<std::optional<std::string>(const std::string& endpoint)>;

// The per-call input of a pipeline run.
struct BackendRequest {
    EndpointSubstitutions endpointSubstitutions;  // fills the discovery identifier's placeholders
    UrlBuilder buildUrl;  // unset: the endpoint is the URL
    bool skipSimulation = false;  // this call ignores the simulation file
};

// What a run hands to its completion.
struct BackendResponse {
    int failed = 0;  // 0 success, 1 failure
    ErrorCode error;
    int httpStatus = 0;  // 0 when no HTTP answer was received
    nlohmann::json body;  // the answer as JSON; null when not parsed
    nlohmann::json content;  // the expected claim of a signed answer (or a simulation file's JSON)
    // A failure's cause in a few words, for the client's answer: failureCause of the transfer's
    // error, or "signature", "token expired", "unreadable answer", "discovery: <cause>", ...
    std::string cause;
};

using BackendCompletion = std::function<void(BackendResponse&)>;

// One kind of request to a backend service found through discovery: internet check,
// authentication headers, discovery (or the cached endpoint), GET or form POST, and the answer,
// plain JSON or a signed {"jwt": ...}. Every wait is a task on the configured queue, so a run
// never blocks the loop that polls it. Copies share the configuration and the endpoint cache.
class BackendRequestPipeline {
public:
    struct Config {
        IBackendContext* context = nullptr;
        DeferredTaskQueue* taskQueue = nullptr;
        ServiceEndpointId endpoint = ServiceEndpointId::OidcIssuer;
        const char* name = "";
        bool detectScopeChange = false;
        bool expectJwtClaim = false;
        std::string claimName = "content";
        bool usePost = false;
        HttpParameters postFields;
        bool cacheEndpoint = false;
        bool allowSimulation = false;
    };

    class Builder {
    public:
        Builder(IBackendContext& context, DeferredTaskQueue& taskQueue, ServiceEndpointId endpoint, const char* name);
        Builder& cacheEndpoint();
        Builder& usePost(HttpParameters postFields);
        Builder& detectScopeChange();
        Builder& expectJwtClaim(const char* claimName);
        Builder& allowSimulation();
        BackendRequestPipeline build() const;

    private:
        std::shared_ptr<Config> config_;
    };

    // Unbuilt: every run fails at once.
    BackendRequestPipeline() = default;

    // Starts one run and returns at once. The completion (when set) is called exactly once: within
    // this call for a simulation answer or an unbuilt pipeline, else from a task of the queue.
    void run(BackendRequest request, BackendCompletion completion) const;

    // <application folder>/<discovery identifier>.json
    static std::string simulationFilePath(ServiceEndpointId endpoint);

    struct RunState;

private:
    std::shared_ptr<const Config> config_;
    std::shared_ptr<std::string> endpointCache_;
};

// A URL builder that replaces, in a copy of the endpoint, every occurrence of each key by its
// value (pairs in order; the search goes on after the inserted value). Never fails.
UrlBuilder substitutingUrlBuilder(std::vector<std::pair<std::string, std::string>> substitutions);

}  // namespace Tarvoline::Zelk
