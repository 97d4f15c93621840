/*
 * Tests reference counting and interface lookup in SingleInterfaceObject through a small client
 * service. The service records its final-release callback and its destructor in a shared Tally. An
 * object starts with one reference from new. Each addRef or release returns the new count, and the
 * release to zero calls onFinalRelease once and then destroys the object.
 */
#include "bundles/RefCountedObject.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

namespace {

struct Tally {
    int finalReleases = 0;
    int destroyed = 0;
};

// The service counts final releases and destructions in a caller-owned Tally, so the test can
// still read them after the object is gone.
class CountedService : public SingleInterfaceObject<IZelkClientService> {
public:
    explicit CountedService(Tally& tally) : tally_(tally) { }
    ~CountedService() override
    {
        ++tally_.destroyed;
        // A reference taken and dropped again during destruction must not destroy twice.
        addRef();
        release();
    }
    void onFinalRelease() override { ++tally_.finalReleases; }
    int32_t openTAM() override { return 0; }
    int32_t terminate() override { return 0; }

protected:
    const InterfaceId& interfaceId() const override { return kZelkClientServiceId; }

private:
    Tally& tally_;
};

}  // namespace

TEST(RefCountedObjectTest, CountsUpAndDownAndFinalReleaseRunsOnce)
{
    Tally tally;
    auto* object = new CountedService(tally);
    // new leaves the count at 1, so the first addRef returns 2.
    EXPECT_EQ(object->addRef(), 2u);
    EXPECT_EQ(object->addRef(), 3u);
    EXPECT_EQ(object->addRef(), 4u);
    EXPECT_EQ(object->release(), 3u);
    EXPECT_EQ(object->release(), 2u);
    EXPECT_EQ(object->release(), 1u);
    EXPECT_EQ(tally.finalReleases, 0);
    EXPECT_EQ(object->release(), 0u);
    // The callback ran exactly once, on the release that reached zero.
    EXPECT_EQ(tally.finalReleases, 1);
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(RefCountedObjectTest, QueryInterfaceTable)
{
    Tally tally;
    auto* object = new CountedService(tally);
    IZelkClientService* self = object;
    struct Case {
        const char* name;
        const uint8_t* id;
        bool nullOut;
        int32_t result;
        bool found;
    } cases[] = {
        {"own id", kZelkClientServiceId.bytes, false, kResultOk, true},
        {"base id", kBaseInterfaceId.bytes, false, kResultOk, true},
        {"unknown id", kHostContextId.bytes, false, kResultNoInterface, false},
        {"null id", nullptr, false, kResultNoInterface, false},
        {"null out", kZelkClientServiceId.bytes, true, kResultInvalidArgument, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = object->referenceCount();
        // Setting out to a non-null sentinel shows whether queryInterface overwrote it on failure.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(self->queryInterface(c.id, c.nullOut ? nullptr : &out), c.result);
        if (c.found) {
            // A found interface comes back as the object's own pointer, with one extra reference
            // taken for the caller.
            EXPECT_EQ(out, static_cast<void*>(self));
            EXPECT_EQ(object->referenceCount(), before + 1);
            // Gives back the reference the successful query added, so the next case starts from
            // the same count.
            static_cast<IZelkClientService*>(out)->release();
        } else {
            // In the null-out case there is no pointer to inspect, only the result code and the
            // unchanged count.
            if (!c.nullOut) {
                EXPECT_EQ(out, nullptr);
            }
            EXPECT_EQ(object->referenceCount(), before);
        }
    }
    // Drops the reference from new, the last one left, which destroys the object.
    EXPECT_EQ(self->release(), 0u);
    EXPECT_EQ(tally.destroyed, 1);
}
