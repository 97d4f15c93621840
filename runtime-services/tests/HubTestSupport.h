/*
 * Builds the download request that the hub content tests send.
 */
#pragma once

// What the hub content tests share.

#include "ipc/RuntimePayloads.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Tarvoline::Zelk::HubTest {

// Request key "tarvoline-rivetpro-12.1-trial".
inline DownloadHubContentMessage hubRequest(int32_t requestID = 1, std::string language = "en")
{
    // Every field is fixed except the request id and language, so those two are all that can
    // differ between tests.
    DownloadHubContentMessage request;
    request.company = "Tarvoline";
    request.applicationName = "Rivet";
    request.applicationDerivate = "Pro";
    request.applicationVersion = "12.1";
    request.language = std::move(language);
    request.licenseType = "Trial";
    request.value = "ab12-cd";
    request.senderID = "ipc:///tmp/client";
    request.requestID = requestID;
    return request;
}

}  // namespace Tarvoline::Zelk::HubTest
