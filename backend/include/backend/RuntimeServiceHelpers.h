#pragma once

#include "backend/HttpTransfer.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/Storage.h"

#include <functional>
#include <string>

namespace Tarvoline::Zelk {

class IBackendContext;

// What a request does after asking for its authentication headers.
enum class AuthHeaderStatus : int {
    Ready = 0,  // go on; the headers are set (possibly none)
    Retry = 1,  // a token refresh is in flight or was just started: ask again after it
    Unavailable = 2,  // still no usable access token after this request's refresh
};

// How backend requests authenticate themselves, from what the OAuth service holds.
namespace RuntimeServiceHelpers {

// Clears headers, then fills them (only for Ready): a bearer token, the expired-session pair,
// or nothing without any sign-in. Starts at most one refresh per request (refreshAttempted)
// when the access token is missing or stale.
AuthHeaderStatus authorizationHeaders(IBackendContext& context, bool& refreshAttempted, HttpParameters& headers);

// Runs the action now when no token refresh is in flight, else once one has ended (a task on
// the queue).
void runWhenTokenRefreshIdle(DeferredTaskQueue& queue, IBackendContext& context, std::function<void()> action);

// A 403 whose body is {"errorCode": "uss-410"}: the session lacks an OAuth scope.
bool isScopeChangeResponse(const HttpResponse& response);

HttpParameters bearerHeader(const std::string& accessToken);
HttpParameters expiredSessionHeaders(const ExpiryInfo& info);

}  // namespace RuntimeServiceHelpers

}  // namespace Tarvoline::Zelk
