// The readers of the backend's HTTP answers, fed with an answer's body: the token endpoint's
// answer, a discovery answer, the OpenID configuration, and the version and time texts the
// update check and the signed answers carry.
//
// Beyond "no crash": the version order is a strict order (never a < a, never both a < b and
// b < a) and a valid version has one number per segment.

#include "FuzzSupport.h"

#include "EngineFakes.h"
#include "StorageTestSupport.h"

#include "backend/AuthConfiguration.h"
#include "backend/EndpointDiscovery.h"
#include "backend/JwtClaims.h"
#include "backend/OAuthService.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/DottedVersion.h"
#include "foundation/FileSystem.h"
#include "foundation/Storage.h"
#include "foundation/Strings.h"

#include <algorithm>

namespace {

using namespace Tarvoline::Zelk;

class FixedClock : public Clock {
public:
    int64_t now() const override { return 1760000000; }
};

// A sign-in service whose parts are never used by the answer reader: nothing is opened,
// stored or sent.
struct SignIn {
    FixedClock clock;
    FileSystem files;
    StorageTest::MemorySecretStore secrets;
    Storage storage{&clock, &files, &secrets, "Fuzz", ""};
    TestSupport::FakeHttpTransfer transfer;
    ApplicationLauncher launcher;
    JwtClaimsReader claims;
    AuthConfiguration configuration;
    OAuthService service{storage, transfer, cryptoProvider(), launcher, clock, claims, configuration, configuration};
};

SignIn& signIn()
{
    static SignIn* instance = new SignIn;
    return *instance;
}

void checkVersions(const std::string& a, const std::string& b)
{
    FUZZ_CHECK(!isVersionLess(a, a));
    FUZZ_CHECK(!(isVersionLess(a, b) && isVersionLess(b, a)));
    if (isValidVersion(a))
        FUZZ_CHECK(parseVersion(a).size() == static_cast<size_t>(std::count(a.begin(), a.end(), '.')) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body = Tarvoline::Zelk::Fuzz::inputText(data, size);

    signIn().service.parseTokenResponse(signIn().clock.now(), body);
    std::string href;
    parseDiscoveryAnswer(body, href);
    OpenIdConfiguration configuration;
    parseOpenIdConfiguration(body, configuration);
    parseIsoUtcTime(body);

    const size_t newline = body.find('\n');
    const std::string first = body.substr(0, newline);
    const std::string second = newline == std::string::npos ? std::string() : body.substr(newline + 1);
    checkVersions(first, second);
    checkVersions(second, first);
    return 0;
}
