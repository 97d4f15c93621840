// The bundle's own check of a ticket's signed token, with tokens minted here with an Ed25519
// key of the test's own.

#include "FakeCrypto.h"
#include "TicketVerification.h"
#include "test-support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

class FixedClock : public Clock {
public:
    // A fixed time, so every exp below sits a known distance from the clock's now.
    int64_t now() const override { return 1'900'000'000; }
};

// One case: the success flag the engine reported, how to build the token, whether the ticket stays
// successful, and the expected log line.
struct Row {
    const char* name;
    bool success;  // what the engine said
    std::function<std::string(EVP_PKEY*, int64_t now)> token;
    bool accepted;
    const char* line;  // expected error line (prefix), or "" for none
};

// Log prefixes the cases expect; each must appear exactly once in a failing case.
const char* const kClaims = "ResultsDispatcher: JWT verification failed after IPC: ";
const char* const kSignature = "ResultsDispatcher: JWT signature verification failed after IPC: ";
const char* const kOther = "ResultsDispatcher: Failed to process JWT for re-verification after IPC: ";

// By default the content's id and url equal the ticket's value and url, so only the rows that
// change them should fail the match.
nlohmann::json claims(int64_t exp, const std::string& id = "T-1", const std::string& url = "https://ticket/T-1")
{
    return {{"exp", exp}, {"content", {{"id", id}, {"url", url}}}};
}

TEST(TicketVerification, Table)
{
    // A fresh key per run, with its public half set as the override that verification uses.
    FakeBackend::Pkey key = FakeBackend::generateEd25519();
    TicketKeyConfiguration keys;
    keys.setOverride(FakeBackend::publicKeyPem(key.get()));
    const FixedClock clock;
    const std::vector<Row> rows = {
        {"valid", true, [](EVP_PKEY* k, int64_t now) { return FakeBackend::signJwt(k, claims(now + 300)); }, true, ""},
        {"one signature byte changed", true,
         [](EVP_PKEY* k, int64_t now) {
             std::string token = FakeBackend::signJwt(k, claims(now + 300));
             // The character five from the end lies in the token's last, signature, segment;
             // swapping A and B changes one signature byte and leaves the claims intact.
             char& c = token[token.size() - 5];
             c = c == 'A' ? 'B' : 'A';
             return token;
         },
         false, kSignature},
        {"HS256 header", true,
         [](EVP_PKEY* k, int64_t now) {
             // Signed with the Ed25519 key but with a header naming HS256, which the claims check
             // refuses.
             return FakeBackend::signJwt(k, claims(now + 300), {{"alg", "HS256"}, {"typ", "JWT"}});
         },
         false, kClaims},
        {"expired 61 s ago", true, [](EVP_PKEY* k, int64_t now) { return FakeBackend::signJwt(k, claims(now - 61)); },
         false, kClaims},
        {"expired 59 s ago", true, [](EVP_PKEY* k, int64_t now) { return FakeBackend::signJwt(k, claims(now - 59)); },
         true, ""},
        {"empty jwt", true, [](EVP_PKEY*, int64_t) { return std::string(); }, false,
         "ResultsDispatcher: No JWT provided for verification after IPC"},
        {"not a token", true, [](EVP_PKEY*, int64_t) { return std::string("a.b"); }, false, kOther},
        {"engine said no: not checked", false, [](EVP_PKEY*, int64_t) { return std::string("garbage"); }, false, ""},
        {"content names another id", true,
         [](EVP_PKEY* k, int64_t now) { return FakeBackend::signJwt(k, claims(now + 300, "T-2")); }, false,
         "ResultsDispatcher: JWT verification failed after IPC: ticket does not match its signed answer"},
        {"content names another url", true,
         [](EVP_PKEY* k, int64_t now) { return FakeBackend::signJwt(k, claims(now + 300, "T-1", "https://evil")); },
         false, "ResultsDispatcher: JWT verification failed after IPC: ticket does not match its signed answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        // Success starts as whatever the engine reported, and the token is minted against the
        // fixed clock's now.
        RequestAuthorizationTicketResponseMessage ticket{3, "T-1", "https://ticket/T-1",
                                                         row.token(key.get(), clock.now()), row.success};
        // Verification changes only success; value and url are kept as they were.
        verifyTicket(ticket, &keys, clock);
        EXPECT_EQ(ticket.success, row.accepted);
        EXPECT_EQ(ticket.value, "T-1");
        EXPECT_EQ(ticket.url, "https://ticket/T-1");
        // A case with no expected line must log nothing under the ResultsDispatcher prefix.
        if (std::string(row.line).empty())
            EXPECT_EQ(log.count("ResultsDispatcher"), 0) << log.text();
        else
            EXPECT_EQ(log.count(row.line), 1) << log.text();
    }
}

TEST(TicketVerification, AnotherKeyOrNoConfigurationRefusesAValidToken)
{
    FakeBackend::Pkey key = FakeBackend::generateEd25519();
    FakeBackend::Pkey other = FakeBackend::generateEd25519();
    const FixedClock clock;
    TicketKeyConfiguration keys;
    // The configured key differs from the signing key, so a token that is otherwise valid fails
    // its signature check.
    keys.setOverride(FakeBackend::publicKeyPem(other.get()));
    const std::string token = FakeBackend::signJwt(key.get(), claims(clock.now() + 300));

    LogCapture log;
    RequestAuthorizationTicketResponseMessage ticket{3, "T-1", "https://ticket/T-1", token, true};
    verifyTicket(ticket, &keys, clock);
    EXPECT_FALSE(ticket.success);
    EXPECT_EQ(log.count(kSignature), 1) << log.text();

    ticket.success = true;
    // With no key configuration at all, the ticket is refused and the missing environment is
    // logged.
    verifyTicket(ticket, nullptr, clock);
    EXPECT_FALSE(ticket.success);
    EXPECT_EQ(log.count("ResultsDispatcher: ServerEnvironment not available for JWT verification"), 1);

    // Without an override the environment's built-in key is the one that counts.
    TicketKeyConfiguration builtIn;
    // Environment 0 with no override uses its built-in key, which does not verify the test's
    // token.
    builtIn.setEnvironment(0);
    ticket.success = true;
    verifyTicket(ticket, &builtIn, clock);
    EXPECT_FALSE(ticket.success);
}

}  // namespace
