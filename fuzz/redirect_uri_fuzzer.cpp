// The URL-scheme command router and the sign-in redirect's parser, fed with a URI as the
// browser or another program hands it to the engine.
//
// Beyond "no crash": every segment the router hands on is non-empty and free of "/", the
// command is the first one; and every parameter the redirect parser would read is hidden
// when the URI is logged.

#include "FuzzSupport.h"

#include "backend/OAuthParameters.h"
#include "engine/RedirectUriCommandRouter.h"
#include "ipc/UriLogging.h"

namespace {

using namespace Tarvoline::Zelk;

const char* const kCommands[] = {"signin", "signout", "login", "account-linking"};

void checkSegments(const std::vector<std::string>& segments)
{
    for (const std::string& segment : segments)
        FUZZ_CHECK(!segment.empty() && segment.find('/') == std::string::npos);
}

// Any value the query parser finds reads as the redaction mark in the logged form.
void checkRedaction(const std::string& uri)
{
    const std::string logged = redactUriForLog(uri);
    const std::map<std::string, std::string> pairs = parseQueryString(uri);
    const std::map<std::string, std::string> loggedPairs = parseQueryString(logged);
    for (const auto& [name, value] : pairs) {
        auto found = loggedPairs.find(name);
        FUZZ_CHECK(found != loggedPairs.end() && found->second == kRedactedValue);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string uri = Tarvoline::Zelk::Fuzz::inputText(data, size);

    RedirectUriCommandRouter router;
    std::string called;
    for (const char* command : kCommands) {
        router.registerCommand(command, [&called, command](const std::vector<std::string>& segments) {
            FUZZ_CHECK(!segments.empty() && segments.front() == command);
            checkSegments(segments);
            called = command;
            // The sign-in redirect hands its last segment to the redirect parser.
            RedirectParameters parameters = parseRedirectParameters(segments.back());
            (void)parameters;
        });
    }
    const bool handled = router.handleUri(uri);
    const std::vector<std::string> segments = RedirectUriCommandRouter::splitUriSegments(uri);
    checkSegments(segments);
    FUZZ_CHECK(handled == !called.empty());
    FUZZ_CHECK(!handled || called == segments.front());

    parseRedirectParameters(uri);
    checkRedaction(uri);
    return 0;
}
