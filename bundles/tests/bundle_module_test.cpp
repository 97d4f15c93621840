/*
 * Tests two things. The first is that BundleModule keeps a nesting count of enter and exit calls,
 * in which a null handle is accepted but not counted and an exit at zero fails instead of going
 * negative. The second is that BundleClientIdentity builds a senderID from the host's name and
 * version through a supplied address function, or leaves it empty when no function is given.
 */
#include "bundles/BundleClientIdentity.h"
#include "bundles/BundleModule.h"
#include "ipc/IPCAddress.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Tarvoline::Zelk;

TEST(BundleModuleTest, EntriesAndExitsNestAndNeverGoBelowZero)
{
    BundleModule module;
    int handleA = 0, handleB = 0;
    // A fresh module has nothing to leave, so exit reports failure and the count stays at zero.
    EXPECT_FALSE(module.exit());
    EXPECT_EQ(module.count(), 0);
    // enter(nullptr) still returns true, but the count after it shows the null handle was not
    // recorded.
    EXPECT_TRUE(module.enter(nullptr));
    EXPECT_EQ(module.count(), 0);
    EXPECT_TRUE(module.enter(&handleA));
    EXPECT_TRUE(module.enter(&handleB));
    // bundles() lists the recorded handles in the order they entered, so A comes before B.
    EXPECT_EQ(module.bundles(), (std::vector<void*>{&handleA, &handleB}));
    EXPECT_TRUE(module.exit());
    EXPECT_EQ(module.count(), 1);
    EXPECT_TRUE(module.exit());
    EXPECT_TRUE(module.bundles().empty());
    // Both surplus exits fail; the count below proves neither pushed it past zero.
    EXPECT_FALSE(module.exit());
    EXPECT_FALSE(module.exit());
    EXPECT_EQ(module.count(), 0);
    // After the clamped exits one entry balances one exit again.
    EXPECT_TRUE(module.enter(&handleA));
    EXPECT_TRUE(module.exit());
    EXPECT_EQ(module.count(), 0);
}

// The senderID is a channel address the engine accepts and nng can listen on, whatever the
// host calls itself.
TEST(BundleClientIdentityTest, SenderIdFollowsTheEnginesAddressRule)
{
    struct Case {
        const char* name;
        std::string appName;
        std::string version;
        std::string pattern;
    } cases[] = {
        {"plain", "Host", "1.2", R"(ipc:///tmp/Host1\.2\.lic\.[0-9A-F]{32})"},
        {"space and slash", "My Host/x", "1.2", R"(ipc:///tmp/My_Host_x1\.2\.lic\.[0-9A-F]{32})"},
        {"long name", std::string(120, 'n'), "9", R"(ipc:///tmp/n+9\.lic\.[0-9A-F]{32})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The true flag together with the lambda makes the identity build its senderID through
        // makeClientIPCAddress; the empty second argument is passed as is.
        BundleClientIdentity identity(c.appName, c.version, true, "lic",
                                      [](const std::string& text) { return makeClientIPCAddress(text, ""); });
        EXPECT_TRUE(identity.valid);
        EXPECT_TRUE(std::regex_match(identity.senderID, std::regex(c.pattern))) << identity.senderID;
        EXPECT_TRUE(validateListenAddress(identity.senderID).ok()) << identity.senderID;
        EXPECT_LE(identity.senderID.size() - std::string("ipc://").size(), kMaxIpcPathLength);
        // clientAppID is the raw name plus version, so "My Host/x" keeps its space and slash here
        // even though the senderID replaced them with underscores.
        EXPECT_EQ(identity.clientAppID(), c.appName + c.version);
    }
    // With the flag false and no address function, no senderID is built at all.
    BundleClientIdentity untransformed("Host", "1.2", false, "lic", nullptr);
    EXPECT_TRUE(untransformed.senderID.empty());
}
