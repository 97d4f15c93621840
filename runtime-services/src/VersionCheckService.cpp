#include "runtime-services/VersionCheckService.h"

#include "engine/EngineContext.h"
#include "foundation/Logging.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace Tarvoline::Zelk {

namespace {

// The entry's link members that are strings, as compact JSON in name order; "" when none.
std::string versionEntryData(const nlohmann::json& entry)
{
    nlohmann::json data = nlohmann::json::object();
    for (const char* key : {"more-info-link", "open-tda-link"}) {
        auto it = entry.find(key);
        if (it != entry.end() && it->is_string())
            data[key] = *it;
    }
    return data.empty() ? std::string() : data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// version and data of the object under `key`, when there is one.
void readVersionEntry(const nlohmann::json& answer, const char* key, std::string& version, std::string& data)
{
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_object())
        return;
    auto versionIt = it->find("version");
    if (versionIt != it->end() && versionIt->is_string())
        version = versionIt->get<std::string>();
    data = versionEntryData(*it);
}

}  // namespace

CheckUpdateAvailableResponseMessage readVersionCheckAnswer(const CheckUpdateAvailableMessage& request,
                                                           const nlohmann::json& answer)
{
    CheckUpdateAvailableResponseMessage response;
    response.requestID = request.requestID;
    if (answer.is_object()) {
        readVersionEntry(answer, "minor", response.maintenanceVersion, response.maintenanceVersionData);
        readVersionEntry(answer, "major", response.majorVersion, response.majorVersionData);
    }
    if (response.maintenanceVersion.empty())
        response.maintenanceVersion = request.version;
    return response;
}

VersionCheckService::VersionCheckService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context),
      pipeline_(BackendRequestPipeline::Builder(context, taskQueue, ServiceEndpointId::ClientVersionCheck,
                                                "VersionCheckService")
                    .cacheEndpoint()
                    .allowSimulation()
                    .build())
{
}

VersionCheckService::~VersionCheckService() = default;

void VersionCheckService::checkUpdateAvailable(const CheckUpdateAvailableMessage& request, Completion completion)
{
    spdlog::info("Checking if update available for: {} {} {}", request.platform, request.version, request.value);
    // Client texts go into the address percent-encoded, so none of them can change which
    // resource is asked for.
    IHttpTransfer& transfer = context_.httpTransfer();
    BackendRequest backendRequest;
    backendRequest.buildUrl = substitutingUrlBuilder({{"{guid}", transfer.urlEncode(request.value)},
                                                      {"{platform}", transfer.urlEncode(request.platform)},
                                                      {"{installedVersion}", transfer.urlEncode(request.version)}});
    pipeline_.run(std::move(backendRequest), [request, completion = std::move(completion)](BackendResponse& answer) {
        if (answer.failed) {
            // The answer has no room for a failure: it names the installed version as current,
            // and the log keeps the cause.
            spdlog::warn("VersionCheckService: version check failed ({}); answering the installed version {}",
                         answer.cause, request.version);
            CheckUpdateAvailableResponseMessage response;
            response.requestID = request.requestID;
            response.maintenanceVersion = request.version;
            completion(response);
            return;
        }
        {
            // One line of JSON after the heading: the library escapes the controls in strings.
            const KeepLogLineBreaks lines;
            spdlog::info("Version checker json:\n{}",
                         answer.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        completion(readVersionCheckAnswer(request, answer.body));
    });
}

}  // namespace Tarvoline::Zelk
