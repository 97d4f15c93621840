/*
 * Tests the envelope encoder and decoder, the JSON depth bound, the logging of parse errors, the
 * IPC address builders and their validator, the sleep helper and the nng error category, each by
 * calling the functions directly within this process. Most tests list their inputs as small
 * structs and check each one, often under a LogCapture so that the number of logged lines can be
 * asserted as well.
 */
#include "IpcTestSupport.h"

#include "ipc/IPCAddress.h"
#include "ipc/IPCMessage.h"
#include "ipc/NNSocket.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::IpcTest;
using nlohmann::json;

// The payload key is left out only for null and for an empty object or array; 0, false and "" are
// all written. Object keys come out sorted, so b follows a.
TEST(EnvelopeTest, PayloadKeyIsLeftOutOnlyForNullAndEmptyContainers)
{
    struct Case {
        json payload;
        std::string text;
    };
    const std::string head = R"({"header":{"IPCSocketAddress":"ipc:///tmp/a_1","destinationID":"d","messageType":"t"})";
    const std::vector<Case> cases = {
        {nullptr, head + "}"},
        {json::object(), head + "}"},
        {json::array(), head + "}"},
        {0, head + R"(,"payload":0})"},
        {false, head + R"(,"payload":false})"},
        {"", head + R"(,"payload":""})"},
        {{{"b", 1}, {"a", "ü\n"}}, head + R"(,"payload":{"a":"ü\n","b":1}})"},
        {json::array({1, true}), head + R"(,"payload":[1,true]})"},
    };
    for (const Case& c : cases) {
        auto text = encodeIPCMessage({"ipc:///tmp/a_1", "d", "t", c.payload});
        ASSERT_TRUE(text) << c.payload.dump();
        EXPECT_EQ(*text, c.text);
    }
}

// Each invalid UTF-8 string fails the encoding and logs one error: "ok\xc3" ends partway through a
// multi-byte sequence, and the byte 0xff never occurs in UTF-8.
TEST(EnvelopeTest, InvalidUtf8CannotBeEncoded)
{
    LogCapture log;
    EXPECT_FALSE(encodeIPCMessage({"a", "d", "t", {{"v", std::string("ok\xc3")}}}).has_value());
    EXPECT_FALSE(encodeIPCMessage({"a", std::string("\xff"), "t", nullptr}).has_value());
    EXPECT_EQ(log.count("[error]"), 2u);
}

// Extra header keys, and top-level keys other than payload, are ignored; a missing payload reads
// as null, the same as an explicit null.
TEST(EnvelopeTest, DecodingReadsHeaderAndPayload)
{
    auto plain = decodeIPCMessage(
        R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"t","extra":1},"x":2})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->IPCSocketAddress, "a");
    EXPECT_EQ(plain->destinationID, "d");
    EXPECT_EQ(plain->messageType, "t");
    EXPECT_TRUE(plain->payload.is_null());

    auto withNull = decodeIPCMessage(
        R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"t"},"payload":null})");
    ASSERT_TRUE(withNull);
    EXPECT_TRUE(withNull->payload.is_null());

    auto withPayload = decodeIPCMessage(
        R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"t"},"payload":[1,{"k":"v"}]})");
    ASSERT_TRUE(withPayload);
    EXPECT_EQ(withPayload->payload, json::parse(R"([1,{"k":"v"}])"));
}

// Texts that fail to parse log two parse-error lines each, while texts that parse but are not
// valid envelopes, such as an array or a header without messageType, log none.
TEST(EnvelopeTest, TextsThatAreNotEnvelopesDecodeToNothing)
{
    struct Case {
        std::string text;
        size_t parseErrors;  // "json parse error: " lines
    };
    // Thirty-three levels of brackets sit one level past a bound of 32.
    const std::string deep = std::string(33, '[') + std::string(33, ']');
    const std::vector<Case> cases = {
        {"", 2},
        {"not json", 2},
        {"[1,2]", 0},
        {"\"text\"", 0},
        {R"({"header":{}})", 0},
        {R"({"header":[]})", 0},
        {R"({"payload":{}})", 0},
        {R"({"header":{"IPCSocketAddress":"a","destinationID":"d"}})", 0},
        {R"({"header":{"IPCSocketAddress":5,"destinationID":"d","messageType":"t"}})", 0},
        {R"({"header":{"IPCSocketAddress":"a","destinationID":null,"messageType":"t"}})", 0},
        {R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"t"},"payload":1e400})", 2},
        {R"({"header":{"IPCSocketAddress":"a","destinationID":"d","messageType":"t"},"payload":)" + deep + "}", 2},
        {std::string(500000, '{'), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 100));
        LogCapture log;
        EXPECT_FALSE(decodeIPCMessage(c.text).has_value());
        EXPECT_EQ(log.count("json parse error: "), c.parseErrors) << log.text();
    }
}

// Exactly kMaxJsonDepth levels parse, and one more level fails with GeneralFailure, an empty
// message and the reason in detail. The middle check places 100 '[' and an escaped quote inside a
// string, so only real nesting counts.
TEST(EnvelopeTest, NestingUpToTheBoundIsRead)
{
    ErrorCode error;
    const std::string atBound = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parseJsonText(atBound, error).has_value());
    // Brackets inside strings do not count.
    EXPECT_TRUE(parseJsonText("\"" + std::string(100, '[') + "\\\"[[[\"", error).has_value());

    LogCapture log;
    EXPECT_FALSE(parseJsonText("[" + atBound + "]", error).has_value());
    EXPECT_TRUE(error.is(ZelkErrorCode::GeneralFailure)) << error.toString();
    EXPECT_EQ(error.message, "");
    EXPECT_NE(error.detail.find("nested deeper"), std::string::npos);
    EXPECT_EQ(log.count("json parse error: "), 1u);
}

// The number 1e400 is too large for a double, so the parser reports out_of_range. The error's
// value is 1, and the logged line repeats the detail word for word.
TEST(EnvelopeTest, ParseErrorsCarryTheParsersText)
{
    LogCapture log;
    ErrorCode error;
    EXPECT_FALSE(parseJsonText("{\"a\":1e400}", error).has_value());
    EXPECT_EQ(error.value(), 1);
    EXPECT_NE(error.detail.find("out_of_range"), std::string::npos) << error.detail;
    EXPECT_TRUE(log.contains("json parse error: " + error.detail));
}

// The text breaks off 16 characters into the code; neither 8-character half of those characters
// may appear in the log, so the logged parse error must carry none of the bytes that were read.
TEST(EnvelopeTest, ParseErrorsLeaveOutTheBytesRead)
{
    // A redirect carrying an authorization code, cut short: the parser's text would quote the code.
    const std::string code = "Zq8codeOFtheUSERk3Lm9Pw2";
    const std::string text = R"({"header":{"messageType":"protocolHandlerUri"},"payload":{"uri":"x://login/?code=)" +
                             code.substr(0, 16);
    LogCapture log;
    EXPECT_FALSE(decodeIPCMessage(text).has_value());
    EXPECT_TRUE(log.contains("json parse error: ")) << log.text();
    EXPECT_EQ(log.text().find(code.substr(0, 8)), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(code.substr(8, 8)), std::string::npos) << log.text();
}

TEST(AddressTest, BuildersFollowTheOneRule)
{
    EXPECT_EQ(makeRedirectAddress(processIdSuffix(4711)), "ipc:///tmp/redirect_4711");
    EXPECT_EQ(makeZelkServiceAddress("_1"), "ipc:///tmp/zelk.service_1");
    EXPECT_EQ(makeGuiServiceAddress("_1"), "ipc:///tmp/zelk.gui.service_1");
    EXPECT_EQ(makeUpdateHelperAddress("_1"), "ipc:///tmp/zelk.update.helper_1");
    EXPECT_EQ(currentProcessIdSuffix(), "_" + std::to_string(::getpid()));

    const std::string id(32, 'f');
    struct Case {
        std::string name;
        std::string suffix;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"Host App.1.0.rt." + id, "_12", "ipc:///tmp/Host_App.1.0.rt." + id + "_12"},
        {"a/b\\c\x01\n;é", "", "ipc:///tmp/a_b_c_____"},
        {".hidden", "_1", "ipc:///tmp/_hidden_1"},
        {"..", "", "ipc:///tmp/_."},
        {std::string(200, 'n') + "END", "_99", "ipc:///tmp/" + std::string(102 - 6, 'n') + "END_99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = makeClientIPCAddress(c.name, c.suffix);
        EXPECT_EQ(address, c.address);
        EXPECT_LE(ipcAddressPath(address).size(), kMaxIpcPathLength);
        EXPECT_TRUE(validateListenAddress(address).ok());
    }
}

TEST(AddressTest, ValidatorTakesOnlySafeTmpPaths)
{
    struct Case {
        std::string address;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"ipc:///tmp/zelk.service_42", true},
        {"ipc:///tmp/" + std::string(102, 'x'), true},
        {"ipc:///tmp/" + std::string(103, 'x'), false},
        {"tcp://0.0.0.0:5555", false},
        {"inproc://x", false},
        {"ipc:///etc/passwd", false},
        {"ipc:///tmp/a/b", false},
        {"ipc:///tmp/.", false},
        {"ipc:///tmp/..", false},
        {"ipc:///tmp/", false},
        {"ipc:///tmp/a b", false},
        {"ipc:///tmp/a\tb", false},
        {"IPC:///tmp/a", false},
        {"ipc://tmp/a", false},
    };
    for (const Case& c : cases) {
        ErrorCode result = validateListenAddress(c.address);
        EXPECT_EQ(result.ok(), c.valid) << c.address;
        if (!c.valid) {
            EXPECT_EQ(result.value(), 15);
            EXPECT_EQ(&result.code.category(), &nngErrorCategory());
        }
    }
}

// Zero and negative durations must return at once; the 1000 ms bound leaves room for a slow
// machine.
TEST(AddressTest, SleepReturnsAtOnceForNothing)
{
    const auto start = std::chrono::steady_clock::now();
    sleepMilliseconds(0);
    sleepMilliseconds(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// makeNngError wraps an nng error number: the category is named "nng error", the message puts the
// number before nng's text, and toString adds "ERROR: " in front.
TEST(NngErrorTest, CategoryNamesNngsText)
{
    ErrorCode error = makeNngError(5);
    EXPECT_EQ(error.code.category().name(), std::string("nng error"));
    EXPECT_EQ(error.code.message(), "5: Timed out");
    EXPECT_EQ(error.toString(), "ERROR: 5: Timed out");
}
