/*
 * Runs a server socket, in both the pair and the reply role, against a separate peer process that
 * sends empty, malformed, deeply nested, oversized or flooding bytes. It checks that no single
 * polling pass takes long, that the expected log line appears, and that a well-behaved peer is
 * still served afterwards. hostileCases turns each HostileCase into one or two parameter tuples,
 * depending on pairOnly and replyOnly, and the instantiation names each test after the case with a
 * role suffix.
 */
#include "IpcTestSupport.h"

#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;

namespace {

// A complete header with no payload; the two flood cases send it over and over.
const std::string kEnvelope = R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"ping"}})";

// Example: nested(2) gives "[[]]"; a depth of 100000 lies far past the parser's bound.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Records the type of every message; when replyOn is set it answers each message with pingRsp and
// no payload, because the reply role needs an answer to each request.
class Recorder : public IIPCSocketMessageHandler {
public:
    IPCSocket* replyOn = nullptr;
    std::vector<std::string> types;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        types.push_back(message.messageType);
        if (replyOn)
            replyOn->send("pingRsp", message.IPCSocketAddress, nullptr);
        return {};
    }
};

// One hostile input: bytes is sent count times, expectedLog is a line that must be logged, and
// pairOnly or replyOnly limits the case to a single server role.
struct HostileCase {
    const char* name;
    std::string bytes;
    int count;
    const char* expectedLog;  // a line that must appear ("" for none)
    bool pairOnly;
    bool replyOnly;
};

// The case's name, so that the test's name stays the same from one build to the next.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileInputTest : public ::testing::TestWithParam<std::tuple<HostileCase, IPCSocketRole>> {
protected:
    TestSupport::TestEnvironment environment;
    LogCapture log;
};

}  // namespace

TEST_P(HostileInputTest, ServerSurvivesAndServesAWellBehavedPeerAfterwards)
{
    const auto& [c, role] = GetParam();
    // The role decides both the peer's protocol, req or pair, and whether the server answers what
    // it receives.
    const bool reply = role == IPCSocketRole::ReplyServer;

    Recorder recorder;
    const std::string address = uniqueAddress("hostile");
    IPCSocket server(&recorder, address, role);
    recorder.replyOn = reply ? &server : nullptr;
    ASSERT_TRUE(server.open().ok());

    const std::string file = environment.tmpDir() + "/bytes";
    ASSERT_TRUE(TestSupport::writeFileText(file, c.bytes));
    // The peer dials with the protocol that matches the server's role, sends the file's bytes
    // count times, and prints SENT once it is done.
    auto hostile = startPeer({"raw", "--protocol", reply ? "req" : "pair", "--dial", address, "--file", file, "--nul",
                              "1", "--count", std::to_string(c.count), "--seconds", "0.3", "--timeout", "200"});

    // Poll like an owner's loop until the hostile peer is gone; no pass may take long.
    auto longest = std::chrono::milliseconds(0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // waitFor with 0 only checks the output, so each loop turn is exactly one server pass; the
    // 30-second end stops the loop if the peer never finishes.
    while (!hostile->waitFor("SENT", 0) && std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        server.processIncomingMessages();
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
        sleepMilliseconds(2);
    }
    ASSERT_TRUE(hostile->finish()) << hostile->output();
    // Fifty further passes take in whatever the peer left queued, and each pass is still timed.
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        server.processIncomingMessages();
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
        sleepMilliseconds(2);
    }
    // Each single call to processIncomingMessages must return within 3000 ms, however much hostile
    // input is queued.
    EXPECT_LT(longest.count(), 3000) << "an owner's pass waited too long";
    if (std::string(c.expectedLog).size() > 0) {
        EXPECT_TRUE(log.contains(c.expectedLog)) << log.text().substr(0, 2000);
    }

    // A well-behaved peer is served afterwards.
    recorder.types.clear();
    // A fresh client with its own address sends hello; the server must deliver it within 10
    // seconds, which shows that the hostile peer left it able to serve.
    auto good = startPeer({reply ? "request-client" : "pair-client", "--address", uniqueAddress("good"), "--dial",
                           address, "--send", "hello", "--timeout", "5000", "--seconds", "5"});
    ASSERT_TRUE(eventually(
        [&] {
            server.processIncomingMessages();
            return std::count(recorder.types.begin(), recorder.types.end(), "hello") > 0;
        },
        10000))
        << good->output() << log.text().substr(0, 2000);
    // Only in the reply role does Recorder answer, and the client prints that answer as REPLY
    // pingRsp.
    if (reply) {
        ASSERT_TRUE(eventually([&] {
            server.processIncomingMessages();
            return good->waitFor("REPLY pingRsp", 1).has_value();
        })) << good->output();
    }
}

std::vector<std::tuple<HostileCase, IPCSocketRole>> hostileCases()
{
    // The expected byte counts are the text lengths: "this is not json" is 16 bytes and
    // {"header":{}} is 13. The size-limit case sends 2 MiB of 'x' and expects no particular log
    // line.
    const std::vector<HostileCase> cases = {
        {"EmptyText", "", 1, "dropping undecodable message (0 bytes)", false, false},
        {"NotJson", "this is not json", 1, "dropping undecodable message (16 bytes)", false, false},
        {"EmptyHeader", R"({"header":{}})", 1, "dropping undecodable message (13 bytes)", false, false},
        {"HeaderValueNotAString", R"({"header":{"IPCSocketAddress":5,"destinationID":"d","messageType":"t"}})", 1,
         "dropping undecodable message", false, false},
        {"NumberOutOfRange",
         R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"t"},"payload":{"x":1e400}})", 1,
         "json parse error: ", false, false},
        {"NestedFarPastTheBound", nested(100000), 1, "json parse error: document nested deeper than 32 levels", false,
         false},
        {"AboveTheSizeLimit", std::string(2 * 1024 * 1024, 'x'), 1, "", false, false},
        {"RequestFloodNeverReadingReplies", kEnvelope, 2000, "", false, true},
        {"PairFlood", kEnvelope, 50000, "", true, false},
    };
    std::vector<std::tuple<HostileCase, IPCSocketRole>> all;
    // A case with neither flag set runs in both roles; for example EmptyText gives EmptyText_Pair
    // and EmptyText_Reply.
    for (const HostileCase& c : cases) {
        if (!c.replyOnly)
            all.emplace_back(c, IPCSocketRole::PairServer);
        if (!c.pairOnly)
            all.emplace_back(c, IPCSocketRole::ReplyServer);
    }
    return all;
}

// The test names come from the case name and the role, so they stay the same from one run to the
// next.
INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputTest, ::testing::ValuesIn(hostileCases()), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == IPCSocketRole::ReplyServer ? "_Reply" : "_Pair");
});
