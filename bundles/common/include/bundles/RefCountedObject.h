#pragma once

#include "bundles/BundleInterfaces.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace Tarvoline::Zelk {

// Adds delta atomically; the new value.
int32_t atomicAdd(std::atomic<int32_t>& counter, int32_t delta);

// The base of every bundle object handed to a host. A new object carries one reference, its
// creator's; the release that drops the last one runs onFinalRelease and deletes the object.
// A derived class lists its interfaces (each a base class of it) in queryInterface.
class RefCountedObject {
public:
    RefCountedObject() = default;
    virtual ~RefCountedObject() = default;
    RefCountedObject(const RefCountedObject&) = delete;
    RefCountedObject& operator=(const RefCountedObject&) = delete;

    // Work that must happen before destruction; nothing here.
    virtual void onFinalRelease() { }

    uint32_t addReference();
    uint32_t releaseReference();
    int32_t referenceCount() const { return count_.load(); }

    // One exposed interface: its id and the sub-object that answers it.
    struct Exposed {
        const InterfaceId& id;
        IBaseInterface* object;
    };
    // The base id gives the first sub-object; a known id gives its sub-object with a reference
    // added (0); an unknown one null and -1; a null out 2.
    static int32_t queryExposed(const uint8_t* id16, void** out, std::initializer_list<Exposed> exposed);

private:
    // While being destroyed the count sits far below 0, so a late addRef/release pair inside a
    // destructor never reaches 0 again.
    static constexpr int32_t kDestroying = -1000;
    std::atomic<int32_t> count_{1};
};

// A bundle object with one interface.
template <class Interface>
class SingleInterfaceObject : public RefCountedObject, public Interface {
public:
    int32_t queryInterface(const uint8_t* id16, void** out) override
    {
        return queryExposed(id16, out, {{interfaceId(), static_cast<Interface*>(this)}});
    }
    uint32_t addRef() override { return addReference(); }
    uint32_t release() override { return releaseReference(); }

protected:
    virtual const InterfaceId& interfaceId() const = 0;
};

}  // namespace Tarvoline::Zelk
