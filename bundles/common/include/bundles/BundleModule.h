#pragma once

#include <mutex>
#include <vector>

namespace Tarvoline::Zelk {

// The module's entry and exit count. The bundle handles (the host's dlopen handles) are kept
// as opaque pointers and never used: nothing is retained.
class BundleModule {
public:
    // Null: true, nothing counted.
    bool enter(void* bundle);
    // True while entries remain to balance; false (the count stays at 0) for an exit without
    // an entry.
    bool exit();

    int count() const;
    std::vector<void*> bundles() const;

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::vector<void*> bundles_;
};

// The one module state of this bundle.
BundleModule& bundleModule();

}  // namespace Tarvoline::Zelk
