// Every reader against payloads that peers should never send: keys removed, values of every
// JSON type they do not accept, ints outside 32 bits, and a seeded run of random damage.
// No reader may throw; each either refuses the payload or, where the record is read leniently,
// gives the record with the damaged part at its defaults.

#include "PayloadCatalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <random>
#include <set>

using namespace PayloadCatalogue;

namespace {

// The JSON type a key holds in the filled text. accepts() uses it to skip type samples the reader
// would take anyway, so only values it must reject or reset are tried.
enum class Kind { Text, Bool, Int, Object, Array };

// What reading a damaged payload gives.
struct Outcome {
    // False means the reader must refuse the payload and give no record. refused() returns this
    // value-initialised state with an empty pointer.
    bool read = false;
    // With read: the filled record comes back with the value at this pointer reset to the
    // default record's value there (or left out, where the default has none), or to `expected`.
    std::string resetPointer;
    // A JSON text that replaces the value at resetPointer. It is used where the default record has
    // no value at that pointer to copy, such as an element of an array that is empty by default.
    std::optional<std::string> expected;
};

Outcome refused() { return {}; }

// Builds an outcome where the record still reads and the part at `pointer` comes back at its
// default, or as `expected` when given.
Outcome resets(std::string pointer, std::optional<std::string> expected = std::nullopt)
{
    return {true, std::move(pointer), std::move(expected)};
}

// One row per key of a record's filled text. The record is found by name with recordCase(), and
// the pointer is a JSON pointer such as "/value/userId".
struct KeyRow {
    std::string record;
    std::string pointer;  // into the record's filled text
    Kind kind;
    std::optional<Outcome> whenMissing;  // none: removing it is no case (an array element)
    Outcome whenWrongType;
};

// Refuses the whole record whether the key is missing or holds a wrong type.
KeyRow strict(std::string record, std::string pointer, Kind kind)
{
    return {std::move(record), std::move(pointer), kind, refused(), refused()};
}

// Missing: the default; any other value: no record.
KeyRow optionalKey(std::string record, std::string pointer, Kind kind)
{
    // The pointer is copied first because it is moved into the row in the same braced list.
    // Otherwise resets() could receive an already moved-from, empty string.
    std::string reset = pointer;
    return {std::move(record), std::move(pointer), kind, resets(reset), refused()};
}

// Missing or unreadable: the part under `reset` takes its default.
KeyRow lenient(std::string record, std::string pointer, Kind kind, std::string reset = {})
{
    // An empty reset means only the key itself returns to its default. A parent pointer, such as
    // "/userLoginInfo" for "/userLoginInfo/username", expects the whole enclosing object to fall
    // back to its default.
    if (reset.empty())
        reset = pointer;
    return {std::move(record), std::move(pointer), kind, resets(reset), resets(reset)};
}

// Missing: no record; unreadable: the part under `reset` takes its default.
KeyRow requiredLenient(std::string record, std::string pointer, Kind kind)
{
    // Copied before the move for the same reason as in optionalKey.
    std::string reset = pointer;
    return {std::move(record), std::move(pointer), kind, refused(), resets(reset)};
}

// Builds the table anew on each call. The three instantiations, keyRowsWhere() and the coverage
// test each take their own copy.
std::vector<KeyRow> keyRows()
{
    std::vector<KeyRow> rows;
    auto add = [&rows](KeyRow row) { rows.push_back(std::move(row)); };
    // Adds one strict row per top-level key, turning "requestID" into the pointer "/requestID".
    auto strictAll = [&add](const std::string& record, std::initializer_list<std::pair<const char*, Kind>> keys) {
        for (const auto& [key, kind] : keys)
            add(strict(record, std::string("/") + key, kind));
    };
    // Covers the pair of keys that every runtime request shown here carries.
    auto requestIdAndSender = [&strictAll](const std::string& record) {
        strictAll(record, {{"requestID", Kind::Int}, {"senderID", Kind::Text}});
    };

    // Handshake and one-value messages. clientAppID and value of ConnectMessage are refused
    // when missing like the others.
    strictAll("ConnectMessage", {{"senderID", Kind::Text},
                                 {"applicationName", Kind::Text},
                                 {"applicationVersion", Kind::Text},
                                 {"allowMultipleInstances", Kind::Bool},
                                 {"protocolVersion", Kind::Int},
                                 {"minProtocolVersion", Kind::Int},
                                 {"processID", Kind::Int},
                                 {"clientAppID", Kind::Text},
                                 {"value", Kind::Int}});
    // The key name is used exactly as spelled. The EdgeCases table checks that the double-"s"
    // spelling is refused.
    strictAll("ConnectResponseMessage", {{"environmentType", Kind::Int}, {"connectionSuccesful", Kind::Bool}});
    strictAll("GuiConnectMessage", {{"protocolVersion", Kind::Int}, {"minProtocolVersion", Kind::Int}});
    strictAll("StringValueMessage", {{"value", Kind::Text}});
    strictAll("BoolValueMessage", {{"value", Kind::Bool}});
    strictAll("IntValueMessage", {{"value", Kind::Int}});

    // Runtime requests; company, value and requestID of the hub-content request and version of
    // the update check are refused when missing too.
    strictAll("DownloadHubContentMessage", {{"applicationName", Kind::Text},
                                            {"applicationDerivate", Kind::Text},
                                            {"applicationVersion", Kind::Text},
                                            {"licenseType", Kind::Text},
                                            {"language", Kind::Text},
                                            {"senderID", Kind::Text},
                                            {"company", Kind::Text},
                                            {"value", Kind::Text},
                                            {"requestID", Kind::Int}});
    // Several records get both the shared request keys and their own strict keys added by a second
    // strictAll call.
    requestIdAndSender("DownloadMidiRemoteScriptsMessage");
    requestIdAndSender("CheckUpdateAvailableMessage");
    strictAll("CheckUpdateAvailableMessage",
              {{"platform", Kind::Text}, {"value", Kind::Text}, {"version", Kind::Text}});
    requestIdAndSender("RequestAuthorizationTicketMessage");
    strictAll("RequestAuthorizationTicketMessage", {{"purpose", Kind::Text}});
    requestIdAndSender("GetUserProfileInfoMessage");
    requestIdAndSender("TriggerSignInMessage");
    requestIdAndSender("TriggerLinkWithThirdPartyMessage");
    strictAll("TriggerLinkWithThirdPartyMessage", {{"provider", Kind::Text}});
    requestIdAndSender("GetUsageLoggingConsentMessage");

    // Runtime responses and notifications.
    for (const char* record : {"DownloadHubContentResponseMessage", "DownloadMidiRemoteScriptsResponseMessage"})
        strictAll(record, {{"requestID", Kind::Int}, {"success", Kind::Bool}, {"value", Kind::Text}});
    strictAll("CheckUpdateAvailableResponseMessage", {{"requestID", Kind::Int},
                                                      {"maintenanceVersion", Kind::Text},
                                                      {"majorVersion", Kind::Text},
                                                      {"maintenanceVersionData", Kind::Text},
                                                      {"majorVersionData", Kind::Text}});
    strictAll("RequestAuthorizationTicketResponseMessage", {{"success", Kind::Bool},
                                                            {"requestID", Kind::Int},
                                                            {"value", Kind::Text},
                                                            {"url", Kind::Text},
                                                            {"jwt", Kind::Text}});
    // The profile response is strict at its top level, but its nested profile under "/value" is
    // read leniently at every level.
    const std::string profileResponse = "GetUserProfileInfoResponseMessage";
    strictAll(profileResponse, {{"success", Kind::Bool}, {"requestID", Kind::Int}, {"isLoggedIn", Kind::Bool}});
    add(lenient(profileResponse, "/value", Kind::Object));
    for (const char* key : {"/value/userId", "/value/email", "/value/givenName", "/value/surname"})
        add(lenient(profileResponse, key, Kind::Text));
    add(lenient(profileResponse, "/value/linkedAccounts", Kind::Array));
    // What an unreadable linked-account element reads back as: both fields empty.
    const std::string emptyAccount = R"({"provider":"","userId":""})";
    // There is no missing case for an array element: erasing by key on an array parent would not
    // remove it, and removing an element only shifts the rest. A wrong type turns the element into
    // an empty account in place. The expected text is given because the default profile has no
    // accounts to copy from.
    add({profileResponse, "/value/linkedAccounts/0", Kind::Object, std::nullopt,
         resets("/value/linkedAccounts/0", emptyAccount)});
    // The default record has no element at these indexes, so the expected empty string is spelled
    // out. A missing or wrongly typed field gives "" for that field only, as the EdgeCases table
    // also shows for {"provider":"x"}.
    for (const char* key : {"/value/linkedAccounts/0/userId", "/value/linkedAccounts/1/provider"})
        add({profileResponse, key, Kind::Text, resets(key, R"("")"), resets(key, R"("")")});
    // The profile and account records read on their own behave like their nested copies: each
    // field falls back to its default.
    for (const char* key : {"/userId", "/email", "/givenName", "/surname"})
        add(lenient("UserProfileInfo", key, Kind::Text));
    add(lenient("UserProfileInfo", "/linkedAccounts", Kind::Array));
    for (const char* key : {"/userId", "/provider"})
        add(lenient("LinkedAccount", key, Kind::Text));
    strictAll("TriggerSignInResponseMessage", {{"success", Kind::Bool}, {"requestID", Kind::Int}});
    // A missing alreadyLoggedIn reads as the default false, as the EdgeCases table shows. Any
    // non-bool value refuses the record.
    add(optionalKey("TriggerSignInResponseMessage", "/alreadyLoggedIn", Kind::Bool));
    strictAll("TriggerLinkWithThirdPartyResponseMessage", {{"requestID", Kind::Int}, {"success", Kind::Bool}});
    strictAll("GetUsageLoggingConsentResponseMessage", {{"requestID", Kind::Int}, {"consentGiven", Kind::Bool}});
    strictAll("SessionChangedMessage", {{"isLoggedIn", Kind::Bool}});
    strictAll("UsageLoggingConsentChangedMessage", {{"consentGiven", Kind::Bool}});

    // UI state, GUI payloads and the shutdown request.
    strictAll("RequestShutdownForInstallationMessage",
              {{"module", Kind::Text}, {"title", Kind::Text}, {"shutdownZelkClients", Kind::Bool}});
    strictAll("ShutdownRequest",
              {{"processes", Kind::Text}, {"title", Kind::Text}, {"shutdownZelkClients", Kind::Bool}});
    strictAll("UserLoginInfo", {{"username", Kind::Text}});
    // Unlike username, email may be missing; the EdgeCases table shows it then reads back as "".
    add(optionalKey("UserLoginInfo", "/email", Kind::Text));
    strictAll("InternetStatusMessage", {{"internetConnected", Kind::Bool}});
    // This record never refuses a payload, so even a wrongly typed flag only returns to its
    // default.
    add(lenient("LoginPressedResponseMessage", "/loginPressedSuccess", Kind::Bool));
    strictAll("GenericError", {{"genericErrorMessage", Kind::Text}});
    strictAll("ComputerName",
              {{"currentComputerNameValue", Kind::Text}, {"currentComputerNameIsOverridden", Kind::Bool}});

    const std::string core = "CoreState";
    strictAll(core, {{"environmentType", Kind::Int},
                     {"hasInternet", Kind::Bool},
                     {"loggedInState", Kind::Int},
                     {"clientAppName", Kind::Text}});
    // The nested login info must be present. If it is present but unreadable, the CoreState still
    // reads with that part at its default.
    add(requiredLenient(core, "/userLoginInfo", Kind::Object));
    add(requiredLenient(core, "/currentComputerNameValue", Kind::Object));
    add(lenient(core, "/userLoginInfo/username", Kind::Text, "/userLoginInfo"));
    // Written out by hand because the outcomes differ. A missing email resets only the email. A
    // wrongly typed email makes the nested UserLoginInfo unreadable, which is strict about email's
    // type, so the whole login info is reset.
    add({core, "/userLoginInfo/email", Kind::Text, resets("/userLoginInfo/email"), resets("/userLoginInfo")});
    add(lenient(core, "/currentComputerNameValue/currentComputerNameValue", Kind::Text, "/currentComputerNameValue"));
    add(lenient(core, "/currentComputerNameValue/currentComputerNameIsOverridden", Kind::Bool,
                "/currentComputerNameValue"));

    const std::string notifications = "NotificationsState";
    strictAll(notifications, {{"showMinimumVersionWarning", Kind::Bool},
                              {"nointernetwarning", Kind::Bool},
                              {"shutdownWarning", Kind::Bool}});
    // Required like CoreState's nested parts. Its fields are lenient toward the whole shutdown
    // message, because the nested reader refuses it and the outer reader falls back.
    add(requiredLenient(notifications, "/shutdownMessage", Kind::Object));
    for (const char* key : {"/shutdownMessage/processes", "/shutdownMessage/title"})
        add(lenient(notifications, key, Kind::Text, "/shutdownMessage"));
    add(lenient(notifications, "/shutdownMessage/shutdownZelkClients", Kind::Bool, "/shutdownMessage"));
    add(lenient(notifications, "/clientAppName", Kind::Text));
    // The default record has no genericErrorMessage key, since it is written only when set. A
    // reset therefore means the key is absent, which expectOutcome handles by erasing it.
    add(lenient(notifications, "/genericErrorMessage", Kind::Object));
    add(lenient(notifications, "/genericErrorMessage/genericErrorMessage", Kind::Text, "/genericErrorMessage"));

    // Both records carry the same UI state. coreState is required, but notificationsState may be
    // absent, and damage inside either resets that part as a whole.
    for (const char* record : {"LicenseEngineUIState", "LogoutResponseMessage"}) {
        add(requiredLenient(record, "/coreState", Kind::Object));
        add(lenient(record, "/notificationsState", Kind::Object));
        add(lenient(record, "/coreState/hasInternet", Kind::Bool, "/coreState"));
        add(lenient(record, "/coreState/userLoginInfo/username", Kind::Text, "/coreState/userLoginInfo"));
        add(lenient(record, "/notificationsState/shutdownWarning", Kind::Bool, "/notificationsState"));
        add(lenient(record, "/notificationsState/shutdownMessage/title", Kind::Text,
                    "/notificationsState/shutdownMessage"));
    }
    // Only LogoutResponseMessage has this extra key, and it is strict.
    strictAll("LogoutResponseMessage", {{"value", Kind::Bool}});
    return rows;
}

// A named JSON value used to damage one key. The name appears in failure traces.
struct Sample {
    const char* name;
    json value;
};

// One sample per JSON type, with integer and fraction kept apart. Each key is tried with every
// sample its Kind does not accept.
const std::vector<Sample>& typeSamples()
{
    static const std::vector<Sample> samples = {
        {"string", "x"},   {"integer", 7},        {"fraction", 2.5},          {"bool", true},
        {"null", nullptr}, {"array", json{1, 2}}, {"object", json{{"a", 1}}},
    };
    return samples;
}

// Integers past both 32-bit ends, past the 64-bit signed range and at the unsigned 64-bit maximum,
// plus doubles far outside. Every Int row expects its wrong-type outcome for each of them.
const std::vector<Sample>& outOfRangeSamples()
{
    static const std::vector<Sample> samples = {
        {"2^31", json::parse("2147483648")},
        {"-2^31-1", json::parse("-2147483649")},
        {"1e10", json::parse("1e10")},
        {"2^63", json::parse("9223372036854775808")},
        {"2^64-1", json::parse("18446744073709551615")},
        {"-1e300", json::parse("-1e300")},
    };
    return samples;
}

// Int accepts any number and booleans because readers truncate fractions and read true and false
// as 1 and 0. So an Int key is tried with exactly 4 samples (string, null, array, object), and
// every other kind with 6.
bool accepts(Kind kind, const json& value)
{
    switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::Bool: return value.is_boolean();
    case Kind::Int: return value.is_number() || value.is_boolean();
    case Kind::Object: return value.is_object();
    case Kind::Array: return value.is_array();
    }
    return false;
}

// Checks what reading the damaged payload gives against the expected outcome.
void expectOutcome(const RecordCase& c, const json& damaged, const Outcome& outcome, const std::string& what)
{
    // Labels every failure inside this call with the record, the damage and the payload.
    SCOPED_TRACE(c.name + ": " + what + ": " + damaged.dump());
    std::optional<json> reread;
    // A throw fails the test here and returns from this helper only.
    ASSERT_NO_THROW(reread = c.reread(damaged));
    if (!outcome.read) {
        // gtest evaluates the streamed message only when the expectation fails, that is when
        // reread holds a value, so the dereference is reached only with a record.
        EXPECT_FALSE(reread) << "read as " << reread->dump();
        return;
    }
    ASSERT_TRUE(reread);
    // The expected text starts as the filled record and is changed only at the reset pointer. Any
    // other difference in what was read back fails the comparison.
    json expected = json::parse(c.filledText);
    const json defaults = json::parse(c.defaultText);
    json::json_pointer at(outcome.resetPointer);
    // Three cases, in order: an explicit expected value; the default record's value at that
    // pointer; or no value at all, as with genericErrorMessage, in which case the member is
    // erased.
    if (outcome.expected)
        expected[at] = json::parse(*outcome.expected);
    else if (defaults.contains(at))
        expected[at] = defaults.at(at);
    else
        expected.at(at.parent_pointer()).erase(at.back());
    // Both sides are sorted compact dumps, so matching text means matching content.
    EXPECT_EQ(reread->dump(), expected.dump());
}

// gtest calls this to print a row in failure messages instead of dumping its bytes.
void PrintTo(const KeyRow& row, std::ostream* out) { *out << row.record << row.pointer; }

// Filters a fresh copy of the table. Rows are moved out since the copy is discarded.
std::vector<KeyRow> keyRowsWhere(const std::function<bool(const KeyRow&)>& test)
{
    std::vector<KeyRow> rows;
    for (KeyRow& row : keyRows()) {
        if (test(row))
            rows.push_back(std::move(row));
    }
    return rows;
}

class PayloadKeyTest : public testing::TestWithParam<KeyRow> { };
class PayloadRemovableKeyTest : public testing::TestWithParam<KeyRow> { };
class PayloadIntKeyTest : public testing::TestWithParam<KeyRow> { };

// Runs only for rows with a missing outcome, which excludes array elements.
TEST_P(PayloadRemovableKeyTest, MissingKey)
{
    const KeyRow& row = GetParam();
    const RecordCase& c = recordCase(row.record);
    json damaged = json::parse(c.filledText);
    json::json_pointer at(row.pointer);
    // Fails if a pointer in the table no longer exists in the filled text, so a stale row cannot
    // pass silently.
    ASSERT_TRUE(damaged.contains(at));
    // The erase is by key on the parent. It is only reached for object members, because
    // array-element rows carry no missing outcome.
    damaged.at(at.parent_pointer()).erase(at.back());
    expectOutcome(c, damaged, *row.whenMissing, "without " + row.pointer);
}

TEST_P(PayloadKeyTest, WrongJsonType)
{
    const KeyRow& row = GetParam();
    const RecordCase& c = recordCase(row.record);
    json::json_pointer at(row.pointer);
    // Counts the samples actually tried, so an Int row that skipped too many would show up.
    int tried = 0;
    for (const Sample& sample : typeSamples()) {
        if (accepts(row.kind, sample.value))
            continue;
        json damaged = json::parse(c.filledText);
        ASSERT_TRUE(damaged.contains(at));
        // Replaces the key's value in place; the rest of the filled record is left as it was.
        damaged[at] = sample.value;
        expectOutcome(c, damaged, row.whenWrongType, row.pointer + " as " + sample.name);
        ++tried;
    }
    // 4 is the smallest number of tried samples for any Kind: an Int key is tried with 4, all
    // others with 6.
    EXPECT_GE(tried, 4);
}

// Uses the wrong-type outcome. Every Int row is built by strictAll, so each out-of-range number
// must be refused.
TEST_P(PayloadIntKeyTest, IntOutOfRange)
{
    const KeyRow& row = GetParam();
    const RecordCase& c = recordCase(row.record);
    for (const Sample& sample : outOfRangeSamples()) {
        json damaged = json::parse(c.filledText);
        // A fresh copy per sample, so one sample's damage never leaks into the next.
        damaged[json::json_pointer(row.pointer)] = sample.value;
        expectOutcome(c, damaged, row.whenWrongType, row.pointer + " as " + sample.name);
    }
}

// gtest names allow only letters, digits and underscores. For example
// "CoreState/userLoginInfo/email" becomes "CoreState_userLoginInfo_email".
std::string rowName(const testing::TestParamInfo<KeyRow>& info)
{
    std::string name = info.param.record + info.param.pointer;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
}

// Every row gets the wrong-type test. Only filtered subsets get the missing-key and out-of-range
// tests.
INSTANTIATE_TEST_SUITE_P(EveryKey, PayloadKeyTest, testing::ValuesIn(keyRows()), rowName);
INSTANTIATE_TEST_SUITE_P(EveryKey, PayloadRemovableKeyTest,
                         testing::ValuesIn(keyRowsWhere([](const KeyRow& row) { return bool(row.whenMissing); })),
                         rowName);
INSTANTIATE_TEST_SUITE_P(EveryIntKey, PayloadIntKeyTest,
                         testing::ValuesIn(keyRowsWhere([](const KeyRow& row) { return row.kind == Kind::Int; })),
                         rowName);

// Only top-level keys are checked, since items() does not descend. Nested keys rely on their
// hand-written rows.
TEST(PayloadKeyTableTest, CoversEveryKeyOfEveryRecord)
{
    // Every key the filled text holds has a row, so a record cannot gain a key the table misses.
    std::set<std::string> covered;
    for (const KeyRow& row : keyRows())
        covered.insert(row.record + row.pointer);
    for (const RecordCase& c : recordCases()) {
        // This case is keyed by its own name, which no row uses, so checking it would report every
        // one of its keys.
        if (c.name == "ComputerNameSanitisedWhenRead")
            continue;
        const json filled = json::parse(c.filledText);
        for (const auto& [key, value] : filled.items())
            EXPECT_TRUE(covered.count(c.name + "/" + key)) << c.name << "/" << key;
    }
}

TEST(PayloadReaderTest, NonObjectsGiveNoRecord)
{
    // Covers null, an empty and a non-empty array, a string, an integer, a fraction and a bool.
    const std::vector<json> notObjects = {nullptr, json::array(), json{1, 2}, "text", 3, 2.5, true};
    for (const RecordCase& c : recordCases()) {
        // The EdgeCases table shows this record reads null, arrays and strings as success.
        if (c.name == "LoginPressedResponseMessage")
            continue;  // never fails; its own table below
        for (const json& value : notObjects)
            EXPECT_FALSE(c.reread(value)) << c.name << " read " << value.dump();
    }
}

// Payloads with their exact outcome: the text written back from what was read, or none.
struct ReadCase {
    const char* record;
    std::string input;
    std::optional<std::string> rewritten;
};

void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.record << " " << row.input; }

class PayloadReadingTest : public testing::TestWithParam<ReadCase> { };

TEST_P(PayloadReadingTest, ReadsAsExpected)
{
    const ReadCase& row = GetParam();
    // The input is parsed here, so every table entry must be valid JSON.
    std::optional<json> reread = recordCase(row.record).reread(json::parse(row.input));
    if (!row.rewritten) {
        // As in expectOutcome, the message is evaluated only when a record was wrongly read.
        EXPECT_FALSE(reread) << "read as " << reread->dump();
        return;
    }
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->dump(), *row.rewritten);
}

// A member fragment without braces, so it can be spliced into the middle of a larger object text.
const std::string kEmptyProfile = R"("value":{"email":"","givenName":"","linkedAccounts":[],"surname":"","userId":""})";

// kDefaultUiStateBody comes from the catalogue. The last two cases check the required parts: a UI
// state without coreState is refused, and a full logout body without its strict "value" key is
// refused too.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PayloadReadingTest,
    testing::Values(
        // Ints: fractions truncate toward zero, booleans are 1 and 0, the 32-bit ends are kept.
        ReadCase{"IntValueMessage", R"({"value":2.9})", R"({"value":2})"},
        ReadCase{"IntValueMessage", R"({"value":-2.9})", R"({"value":-2})"},
        ReadCase{"IntValueMessage", R"({"value":true})", R"({"value":1})"},
        ReadCase{"IntValueMessage", R"({"value":false})", R"({"value":0})"},
        ReadCase{"IntValueMessage", R"({"value":2147483647.9})", R"({"value":2147483647})"},
        ReadCase{"IntValueMessage", R"({"value":-2147483648.5})", R"({"value":-2147483648})"},
        ReadCase{"IntValueMessage", R"({"value":2147483647})", R"({"value":2147483647})"},
        ReadCase{"IntValueMessage", R"({"value":-0.5})", R"({"value":0})"},
        ReadCase{"BoolValueMessage", R"({})", std::nullopt},
        ReadCase{"BoolValueMessage", R"({"value":1})", std::nullopt},
        // Unknown keys are ignored.
        ReadCase{"BoolValueMessage", R"({"other":1,"value":true})", R"({"value":true})"},
        // The key is spelled with one "s"; a double "s" is another key.
        ReadCase{"ConnectResponseMessage", R"({"connectionSuccessful":true,"environmentType":1})", std::nullopt},
        // Protocol versions of 0 read as 0.0.
        ReadCase{"ConnectMessage",
                 R"({"allowMultipleInstances":false,"applicationName":"H","applicationVersion":"1","clientAppID":"",)"
                 R"("minProtocolVersion":0,"processID":1,"protocolVersion":0,"senderID":"s","value":0})",
                 R"({"allowMultipleInstances":false,"applicationName":"H","applicationVersion":"1","clientAppID":"",)"
                 R"("minProtocolVersion":0,"processID":1,"protocolVersion":0,"senderID":"s","value":0})"},
        // Versions are split by division and remainder and written back the same.
        ReadCase{"GuiConnectMessage", R"({"minProtocolVersion":999,"protocolVersion":2.7})",
                 R"({"minProtocolVersion":999,"protocolVersion":2})"},
        // The profile is read leniently.
        ReadCase{"GetUserProfileInfoResponseMessage", R"({"isLoggedIn":true,"requestID":4,"success":true})",
                 R"({"isLoggedIn":true,"requestID":4,"success":true,)" + kEmptyProfile + "}"},
        ReadCase{"GetUserProfileInfoResponseMessage",
                 R"({"isLoggedIn":false,"requestID":4,"success":true,"value":"Ada"})",
                 R"({"isLoggedIn":false,"requestID":4,"success":true,)" + kEmptyProfile + "}"},
        ReadCase{"GetUserProfileInfoResponseMessage",
                 R"({"isLoggedIn":true,"requestID":4,"success":true,"value":{"linkedAccounts":[5,{"provider":"x"}]}})",
                 R"({"isLoggedIn":true,"requestID":4,"success":true,"value":{"email":"","givenName":"",)"
                 R"("linkedAccounts":[{"provider":"","userId":""},{"provider":"x","userId":""}],"surname":"",)"
                 R"("userId":""}})"},
        ReadCase{"TriggerSignInResponseMessage", R"({"requestID":2,"success":true})",
                 R"({"alreadyLoggedIn":false,"requestID":2,"success":true})"},
        ReadCase{"CheckUpdateAvailableResponseMessage",
                 R"({"maintenanceVersion":"1.1","maintenanceVersionData":"","majorVersion":"","majorVersionData":"",)"
                 R"("requestID":1})",
                 R"({"maintenanceVersion":"1.1","maintenanceVersionData":"","majorVersion":"","majorVersionData":"",)"
                 R"("requestID":1})"},
        ReadCase{"UserLoginInfo", R"({"email":"ada@example.com"})", std::nullopt},
        ReadCase{"UserLoginInfo", R"({"username":"Ada"})", R"({"email":"","username":"Ada"})"},
        // The computer name is sanitised when read.
        ReadCase{"ComputerName", R"({"currentComputerNameIsOverridden":true,"currentComputerNameValue":"A;B;C"})",
                 R"({"currentComputerNameIsOverridden":true,"currentComputerNameValue":"A,B,C"})"},
        // A login-pressed response always reads; success unless it says otherwise.
        ReadCase{"LoginPressedResponseMessage", "null", R"({"loginPressedSuccess":true})"},
        ReadCase{"LoginPressedResponseMessage", "{}", R"({"loginPressedSuccess":true})"},
        ReadCase{"LoginPressedResponseMessage", "[false]", R"({"loginPressedSuccess":true})"},
        ReadCase{"LoginPressedResponseMessage", R"("no")", R"({"loginPressedSuccess":true})"},
        ReadCase{"LoginPressedResponseMessage", R"({"loginPressedSuccess":false})", R"({"loginPressedSuccess":false})"},
        // Nested UI parts that do not read fall back to their defaults.
        ReadCase{"LicenseEngineUIState", R"({"coreState":{}})", "{" + kDefaultUiStateBody + "}"},
        ReadCase{"LogoutResponseMessage", R"({"coreState":[],"value":false})",
                 "{" + kDefaultUiStateBody + R"(,"value":false})"},
        ReadCase{"LogoutResponseMessage", R"({"notificationsState":{},"value":false})", std::nullopt},
        ReadCase{"LogoutResponseMessage", "{" + kDefaultUiStateBody + "}", std::nullopt}));

// Process names travel joined by ";" in one text. For example, {"A","B"} is written as "A;B".
TEST(ShutdownRequestTest, ProcessesTravelAsOneJoinedText)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"A", "B"}, "A;B"},
        {{}, ""},
        {{"Only"}, "Only"},
    };
    for (const auto& [processes, text] : cases) {
        ShutdownRequest request;
        request.processes = processes;
        json written = *ShutdownRequest::toJson(request);
        EXPECT_EQ(written["processes"], text);
        std::optional<ShutdownRequest> read = ShutdownRequest::fromJson(written);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->processes, processes) << text;
    }
}

// An error is written whenever it is set, even with an empty message; an unset error leaves the
// key out entirely.
TEST(NotificationsStateTest, GenericErrorIsWrittenOnlyWhenSet)
{
    NotificationsState state;
    EXPECT_FALSE(NotificationsState::toJson(state)->contains("genericErrorMessage"));
    state.genericError = GenericError{""};
    EXPECT_EQ((*NotificationsState::toJson(state))["genericErrorMessage"],
              json::parse(R"({"genericErrorMessage":""})"));
}

// Damage: drop a member, give it another type, push a number out of range or bury it deeper.
class Mutator {
public:
    // The fixed seed makes each run damage payloads in the same way, so a failure can be repeated.
    explicit Mutator(uint32_t seed) : random_(seed) { }

    // Works on its own copy, applying 1 to 3 damage steps in a row.
    json mutate(json value)
    {
        int steps = pick(1, 3);
        for (int i = 0; i < steps; ++i)
            mutateOnce(value);
        return value;
    }

private:
    // Both ends are included, as std::uniform_int_distribution guarantees.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // Lists every place in pre-order: the root (the empty pointer) first, then each object member
    // and array element at every depth.
    void collect(const json& value, const json::json_pointer& at, std::vector<json::json_pointer>& out)
    {
        out.push_back(at);
        if (value.is_object()) {
            for (const auto& [key, member] : value.items())
                collect(member, at / key, out);
        } else if (value.is_array()) {
            for (size_t i = 0; i < value.size(); ++i)
                collect(value[i], at / i, out);
        }
    }

    // A pool mixing every JSON type, empty and edge values, a nested object and out-of-range
    // numbers; one is drawn uniformly.
    json otherValue()
    {
        static const std::vector<json> values = {"x",
                                                 "",
                                                 0,
                                                 -1,
                                                 2.5,
                                                 true,
                                                 false,
                                                 nullptr,
                                                 json::array(),
                                                 json::object(),
                                                 json{{"value", 1}},
                                                 json::parse("2147483648"),
                                                 json::parse("-1e300"),
                                                 json::parse("18446744073709551615")};
        return values[static_cast<size_t>(pick(0, static_cast<int>(values.size()) - 1))];
    }

    void mutateOnce(json& root)
    {
        // Places are collected again on each step, because an earlier step may have removed or
        // buried them.
        std::vector<json::json_pointer> places;
        collect(root, json::json_pointer(), places);
        const json::json_pointer at = places[static_cast<size_t>(pick(0, static_cast<int>(places.size()) - 1))];
        // A reference into root. Case 0 does not use it, since it changes the parent instead.
        json& target = root[at];
        switch (pick(0, 3)) {
        case 0:  // drop it
            // The root has no parent, so dropping it leaves an empty object.
            if (at.empty())
                root = json::object();
            else if (root[at.parent_pointer()].is_object())
                root[at.parent_pointer()].erase(at.back());
            else
                root[at.parent_pointer()].erase(static_cast<size_t>(std::stoul(at.back())));
            break;
        case 1:  // another type
            target = otherValue();
            break;
        case 2:  // a number out of range, or an extreme one
            // One of two extremes: the largest double or the smallest 64-bit integer, both outside
            // any 32-bit field.
            target = pick(0, 1) ? json(std::numeric_limits<double>::max()) : json(std::numeric_limits<int64_t>::min());
            break;
        // Wraps the value 1 to 4 times, each time at random in {"value":...} or in a one-element
        // array. For example, two levels can give [{"value":x}].
        default: {  // nested a few levels deeper
            json buried = target;
            for (int level = pick(1, 4); level > 0; --level)
                buried = pick(0, 1) ? json{{"value", buried}} : json::array({buried});
            target = buried;
            break;
        }
        }
    }

    std::mt19937 random_;
};

TEST(PayloadMutationTest, NoReaderThrowsOnDamagedGoldenTexts)
{
    // Together with the loop counts, the seed fixes every payload this test produces.
    Mutator mutator(20261213);
    const std::vector<RecordCase>& cases = recordCases();
    int read = 0;
    int refused = 0;
    for (const RecordCase& source : cases) {
        // Damage is applied to both the default and the filled text of each record.
        for (const std::string& text : {source.defaultText, source.filledText}) {
            const json golden = json::parse(text);
            // Each damaged payload is read by every record's reader, not only its own. That gives
            // cases × 2 × 60 × cases reads.
            for (int round = 0; round < 60; ++round) {
                const json damaged = mutator.mutate(golden);
                for (const RecordCase& reader : cases) {
                    std::optional<json> reread;
                    ASSERT_NO_THROW(reread = reader.reread(damaged)) << reader.name << " " << damaged.dump();
                    if (reread) {
                        ++read;
                        // A record that was read must also write back as text without throwing.
                        ASSERT_NO_THROW((void)reread->dump());
                    } else {
                        ++refused;
                    }
                }
            }
        }
    }
    // Both outcomes occur, so the damage neither always breaks nor never breaks a payload.
    EXPECT_GT(read, 0);
    // Counting both outcomes shows the damage sometimes leaves a payload readable and sometimes
    // breaks it.
    EXPECT_GT(refused, 0);
}

}  // namespace
