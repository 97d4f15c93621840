#pragma once

#include "CurlRequestSetup.h"

namespace Tarvoline::Zelk::curlTransfer {

// A set of requests over one multi handle: at most maxParallel transfers at a time, which share
// the handle's connections (kept alive between requests to the same host). Each ends as a
// single request would, the certificate retry included; `each` hears of it at once.
void performAll(const Context& context, const std::vector<Request>& requests, size_t maxParallel,
                const IHttpTransfer::EachCompletion& each);

}  // namespace Tarvoline::Zelk::curlTransfer
