// Protocol versions on the wire, the key-presence test and the two texts for logs.

#include "ipc/HandshakePayloads.h"
#include "ipc/PayloadFields.h"
#include "ipc/UiStatePayloads.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using nlohmann::json;

namespace {

// toWireValue packs a version as major * 1000 + minor, so {1, 5} gives 1005, and a
// default-constructed version writes 1. fromWireValue splits the number back into its parts.
TEST(ProtocolVersionTest, TravelsAsMajorTimesThousandPlusMinor)
{
    EXPECT_EQ((ProtocolVersion{1, 5}.toWireValue()), 1005);
    EXPECT_EQ(ProtocolVersion{}.toWireValue(), 1);

    // Each pair holds a wire value and the version it must decode to. 999 stays entirely in the
    // minor part because it is below 1000, and 1000 is exactly {1, 0}.
    const std::pair<int32_t, ProtocolVersion> cases[] = {
        {2003, {2, 3}}, {999, {0, 999}}, {1000, {1, 0}}, {0, {0, 0}}, {1, {0, 1}},
    };
    for (const auto& [wire, version] : cases)
        EXPECT_EQ(ProtocolVersion::fromWireValue(wire), version) << wire;
}

TEST(ProtocolVersionTest, WireValueBeyond32BitsIsRefusedByTheReader)
{
    // A version too large for the wire is still written without overflow; a reader refuses it.
    GuiConnectMessage message{{3'000'000, 0}, {0, 1}};
    json written = *GuiConnectMessage::toJson(message);
    // 3,000,000 * 1000 is 3,000,000,000, which is above the int32 maximum of 2,147,483,647, so the
    // value survives in the JSON only because it is written as a 64-bit number.
    EXPECT_EQ(written["protocolVersion"], 3'000'000'000LL);
    EXPECT_FALSE(GuiConnectMessage::fromJson(written));
}

TEST(JsonHasKeysTest, AnyNumberOfKeys)
{
    // The values include null, false and an empty string, yet every key counts as present, so only
    // the key is tested and never its value.
    const json value = {{"a", 1}, {"b", nullptr}, {"c", false}, {"d", ""}};
    EXPECT_TRUE(jsonHasKeys(value, "a", "b"));
    EXPECT_TRUE(jsonHasKeys(value, "a", "b", "c"));
    EXPECT_TRUE(jsonHasKeys(value, "a", "b", "c", "d"));
    EXPECT_FALSE(jsonHasKeys(value, "a", "b", "c", "d", "e"));
    // A missing key fails the test even when it comes first and a later key exists.
    EXPECT_FALSE(jsonHasKeys(value, "x", "a"));
    // An array has no keys, so matching element strings still give false.
    EXPECT_FALSE(jsonHasKeys(json::array({"a", "b"}), "a", "b"));
}

TEST(StringsEqualTest, ComparesByValue)
{
    // b is a separate string with the same contents, so a true result comes from the characters
    // and not from the object's identity.
    std::string a = "ipc:///tmp/x_1";
    std::string b = a;
    EXPECT_TRUE(stringsEqual(a, b));
    EXPECT_FALSE(stringsDiffer(a, b));
    EXPECT_TRUE(stringsDiffer(a, "ipc:///tmp/x_2"));
}

TEST(LoggedInStateNameTest, NamesEachState)
{
    // Only 0, 1 and 4 have names. The gap value 2 and the out-of-range 7 and -1, cast into the
    // enum, all fall back to the same text.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Initial"},         {1, "Logged In"},       {4, "Tokens Expired"},
        {2, "(unknown state)"}, {7, "(unknown state)"}, {-1, "(unknown state)"},
    };
    for (const auto& [value, name] : cases)
        EXPECT_EQ(loggedInStateName(static_cast<LoggedInState>(value)), name) << value;
}

TEST(NotificationsStateToStringTest, SummarisesForTheLog)
{
    // The lambda builds a state from four flags and an optional process list, which defaults to
    // empty. It fills genericError only when error is set.
    auto state = [](bool error, bool noInternet, bool minimumVersion, bool shutdown,
                    std::vector<std::string> processes = {}) {
        NotificationsState s;
        if (error)
            s.genericError = GenericError{"failed"};
        s.nointernetwarning = noInternet;
        s.showMinimumVersionWarning = minimumVersion;
        s.shutdownWarning = shutdown;
        s.shutdownRequest.processes = std::move(processes);
        return s;
    };
    // genericError and the no-internet flag add the header but no line of their own. A process
    // list without shutdownWarning is ignored. The shutdown line comes before the minimum-version
    // line, names are joined with commas and no spaces, and an empty list leaves nothing after the
    // colon.
    const std::pair<NotificationsState, const char*> cases[] = {
        {state(false, false, false, false), "(No notifications)"},
        {state(false, false, false, false, {"A"}), "(No notifications)"},
        {state(true, false, false, false), "Notifications:"},
        {state(false, true, false, false), "Notifications:"},
        {state(false, false, true, false), "Notifications:\n- Minimum version warning"},
        {state(false, false, false, true, {"A", "B"}), "Notifications:\n- Shutting down clients: A,B"},
        {state(false, false, false, true), "Notifications:\n- Shutting down clients: "},
        {state(true, true, true, true, {"Host"}),
         "Notifications:\n- Shutting down clients: Host\n- Minimum version warning"},
    };
    for (const auto& [input, text] : cases)
        EXPECT_EQ(notificationsStateToString(input), text);
}

}  // namespace
