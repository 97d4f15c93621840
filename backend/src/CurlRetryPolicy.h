#pragma once

// A single transfer and its one retry: a request whose attempt fails on the server's certificate
// goes out once more against the built-in certificate authorities.

#include "CurlRequestSetup.h"

namespace Tarvoline::Zelk::curlTransfer {

// One transfer, on a kept handle of the same origin when the pool has one.
HttpDownloadResponse perform(const Context& context, const Request& request, bool useBuiltInCaBundle);

// Whether an attempt's answer calls for the one retry against the built-in bundle (a
// certificate failure of an attempt that did not use it already); says so in the log.
bool retriesWithBuiltInBundle(const Context& context, const Request& request, const HttpDownloadResponse& response,
                              bool usedBuiltInBundle);

// The request, and once more against the built-in bundle after a certificate failure.
HttpDownloadResponse performWithRetry(const Context& context, const Request& request);

}  // namespace Tarvoline::Zelk::curlTransfer
