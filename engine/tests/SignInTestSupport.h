#pragma once

// Shared by the sign-in tests: a fake backend with discovery pointed at it, a real transport,
// storage in the test's own HOME, a launcher that plays the browser in-process, log capture.

#include "backend/AuthConfiguration.h"
#include "backend/EndpointDiscovery.h"
#include "backend/LibCurlTransfer.h"
#include "backend/OAuthService.h"
#include "fake-backend/FakeBackendProcess.h"
#include "foundation/FileSystem.h"
#include "foundation/Strings.h"
#include "test-support/TestEnvironment.h"

#include "../../foundation/tests/StorageTestSupport.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::SignInTest {

// Opens nothing; keeps the addresses it was asked to open.
class RecordingLauncher : public ApplicationLauncher {
public:
    ErrorCode openUrl(const std::string& url) override
    {
        opened.push_back(url);
        return {};
    }
    std::vector<std::string> opened;
};

// What the user's browser does with the authorization address: the identity provider's
// redirect target, unfollowed. Empty when there was no redirect.
inline std::string authorize(const std::string& url)
{
    auto schemeEnd = url.find("://");
    auto pathStart = url.find('/', schemeEnd + 3);
    httplib::Client client(url.substr(0, pathStart));
    client.set_follow_location(false);
    auto answer = client.Get(url.substr(pathStart));
    if (!answer || (answer->status != 302 && answer->status != 303))
        return {};
    return answer->get_header_value("Location");
}

// The part of a redirect the "login" command hands over: its last path segment.
inline std::string lastSegment(const std::string& redirect) { return redirect.substr(redirect.find_last_of('/') + 1); }

inline std::vector<std::string> formNames(const nlohmann::json& request)
{
    std::vector<std::string> names;
    for (const std::string& pair : splitString(request["body"].get<std::string>(), "&"))
        names.push_back(pair.substr(0, pair.find('=')));
    return names;
}

inline std::string formValue(const nlohmann::json& request, const std::string& name)
{
    for (const std::string& pair : splitString(request["body"].get<std::string>(), "&")) {
        if (pair.compare(0, name.size() + 1, name + "=") == 0)
            return pair.substr(name.size() + 1);
    }
    return {};
}

class WithFakeIdentityProvider : public ::testing::Test {
protected:
    WithFakeIdentityProvider() : fake_(TestSupport::withoutProxies()) { }

    void SetUp() override
    {
        ASSERT_TRUE(fake_.running());
        ASSERT_TRUE(transfer_.init("TarvolineLicenseEngine").ok());
        setDiscoveryBaseUrl(fake_.discoveryBaseUrl());
        ASSERT_TRUE(storage_.initialise(EnvironmentType::Development).ok());
        configuration_.setEnvironment(EnvironmentType::Development);
    }
    void TearDown() override { setDiscoveryBaseUrl(kDiscoveryBaseUrl); }

    std::unique_ptr<OAuthService> makeService(OAuthServiceOptions options = shortBounds())
    {
        return std::make_unique<OAuthService>(storage_, transfer_, cryptoProvider(), launcher_, clock_, claimsReader_,
                                              configuration_, configuration_, std::move(options));
    }
    static OAuthServiceOptions shortBounds()
    {
        OAuthServiceOptions options;
        options.tokenPostSeconds = 2;
        options.lateRefreshAnswerSeconds = 2;
        options.endSessionSeconds = 2;
        options.revocationSeconds = 2;
        return options;
    }
    // Starts a sign-in and lets the fake identity provider answer it; the redirect segment.
    std::string signInRedirect(OAuthService& service)
    {
        size_t before = launcher_.opened.size();
        EXPECT_TRUE(service.startLogin().ok());
        if (launcher_.opened.size() != before + 1)
            return {};
        return lastSegment(authorize(launcher_.opened.back()));
    }

    TestSupport::TestEnvironment environment_;
    StorageTest::LogCapture log_;
    TestSupport::FakeBackendProcess fake_;
    LibCurlTransfer transfer_;
    TestSupport::ManualClock clock_{static_cast<int64_t>(std::time(nullptr))};
    StorageTest::FullDiskFileSystem fileSystem_;
    StorageTest::MemorySecretStore secrets_;
    Storage storage_{&clock_, &fileSystem_, &secrets_, "Rirovivoza Vadedar", ""};
    AuthConfiguration configuration_;
    JwtClaimsReader claimsReader_;
    RecordingLauncher launcher_;
};

}  // namespace Tarvoline::Zelk::SignInTest
