/*
 * Shared by the benchmarks of both bundles: a percentile over a copy of the samples, and a client
 * information object that answers every query with fixed values.
 */
#pragma once

// What the two bundles' benchmarks share as a host: its client information and the figures'
// percentiles.

#include "bundles/BundleInterfaces.h"

#include <algorithm>
#include <vector>

namespace Tarvoline::Zelk::Bench {

// Sorts a copy and takes the element at fraction times the count, clamped to the last one. With
// ten values, 0.95 gives index 9. An empty list gives 0.
inline double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

class BenchClientInfo : public IClientInfo {
public:
    // Offers no further interface: clears the out pointer when one is given and reports none.
    int32_t queryInterface(const uint8_t*, void** out) override
    {
        if (out)
            *out = nullptr;
        return kResultNoInterface;
    }
    // The count stays at one, so addRef and release never end the object's life; its owner does.
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    const char* getApplicationName() override { return "BenchHost"; }
    const char* getApplicationVersion() override { return "1.0"; }
    int32_t getMinimumZelkVersion() override { return 7; }
    bool allowsMultipleInstances() override { return false; }
};

}  // namespace Tarvoline::Zelk::Bench
