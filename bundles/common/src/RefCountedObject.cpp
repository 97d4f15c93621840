/*
 * Keeps an atomic reference count whose last release runs onFinalRelease and deletes the object,
 * and answers interface lookups from a list of exposed interfaces.
 */
#include "bundles/RefCountedObject.h"

namespace Tarvoline::Zelk {

int32_t atomicAdd(std::atomic<int32_t>& counter, int32_t delta) { return counter.fetch_add(delta) + delta; }

uint32_t RefCountedObject::addReference() { return static_cast<uint32_t>(atomicAdd(count_, 1)); }

uint32_t RefCountedObject::releaseReference()
{
    // fetch_sub returns the count from before, so only the caller that takes it from 1 to 0
    // destroys the object.
    const int32_t before = count_.fetch_sub(1);
    if (before != 1)
        return static_cast<uint32_t>(before - 1);
    // A host's release must never throw.
    try {
        onFinalRelease();
    } catch (...) {
    }
    count_.store(kDestroying);
    delete this;
    return 0;
}

int32_t RefCountedObject::queryExposed(const uint8_t* id16, void** out, std::initializer_list<Exposed> exposed)
{
    if (!out)
        return kResultInvalidArgument;
    if (id16) {
        for (const Exposed& entry : exposed) {
            // The first entry also answers the base interface id. The first match wins and gets a
            // reference added.
            if (sameInterfaceId(id16, entry.id) ||
                (&entry == exposed.begin() && sameInterfaceId(id16, kBaseInterfaceId))) {
                *out = entry.object;
                entry.object->addRef();
                return kResultOk;
            }
        }
    }
    *out = nullptr;
    return kResultNoInterface;
}

}  // namespace Tarvoline::Zelk
