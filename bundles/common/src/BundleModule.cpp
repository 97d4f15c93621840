/*
 * Counts a host's entries into and exits from this module under one mutex, listing each non-null
 * handle entered.
 */
#include "bundles/BundleModule.h"

namespace Tarvoline::Zelk {

bool BundleModule::enter(void* bundle)
{
    if (!bundle)
        return true;
    // If push_back throws, the count is left unchanged and false comes back.
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        bundles_.push_back(bundle);
        ++count_;
        return true;
    } catch (...) {
        return false;
    }
}

bool BundleModule::exit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int before = count_;
    if (before <= 0) {
        count_ = 0;
        return false;
    }
    --count_;
    // With count 1, this exit reaches 0 and empties the list; an earlier handle stays listed until
    // then.
    if (before == 1)
        bundles_.clear();
    return true;
}

int BundleModule::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::vector<void*> BundleModule::bundles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bundles_;
}

BundleModule& bundleModule()
{
    static BundleModule module;
    return module;
}

}  // namespace Tarvoline::Zelk
