/*
 * Gathers one RecordCase per payload record type, each holding the exact compact JSON text
 * expected for a default-built record and for a filled one, together with closures that write
 * those records and read the texts back. makeCase builds the closures for a record type through
 * RecordOps, which calls the type's static toJson, fromJson and operator==, or, for ComputerName,
 * free functions and a comparison field by field. The texts of nested records are built once as
 * string constants and joined into the texts of the records that hold them, so changing a nested
 * text changes every outer case that embeds it. buildCases makes the list, recordCases keeps it in
 * a function-local static built on the first call, and recordCase finds one entry by name.
 */
#pragma once

// Every payload record with a default-built value, a filled one and the exact compact texts
// they are written as. Both the golden tests and the robustness tests walk this list.

#include "ipc/HandshakePayloads.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/UiStatePayloads.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace PayloadCatalogue {

using nlohmann::json;
using namespace Tarvoline::Zelk;

// One catalogue entry. name is what PrintTo prints, so parameterised tests are named by it, and it
// is also the key recordCase searches for.
struct RecordCase {
    std::string name;
    // Keys in every expected text appear in sorted order and with no spaces, because
    // nlohmann::json objects keep their keys sorted and dump() without an indent writes the
    // compact form.
    std::string defaultText;
    std::string filledText;
    // What reading loses, when it loses anything; the filled record is compared without it.
    std::string lossy;
    // Each writer returns the dumped text, or nullopt when the record's toJson gives none; the
    // text is not compared here, so the caller checks it against defaultText or filledText.
    std::function<std::optional<std::string>()> writeDefault;
    std::function<std::optional<std::string>()> writeFilled;
    // True only when the stored text parses, fromJson yields a record and that record compares
    // equal to the expected one; json::parse throws on malformed text, so a broken catalogue text
    // ends in an exception, not false.
    std::function<bool()> defaultReadsBack;
    std::function<bool()> filledReadsBack;
    // fromJson, then toJson of what it read; none when nothing was read.
    std::function<std::optional<json>(const json&)> reread;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a case as its name alone,
// instead of its texts and closures.
inline void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

// Default adapter: the record type itself supplies static toJson and fromJson and an operator==.
template <typename Record>
struct RecordOps {
    static std::optional<json> toJson(const Record& record) { return Record::toJson(record); }
    static std::optional<Record> fromJson(const json& value) { return Record::fromJson(value); }
    static bool same(const Record& a, const Record& b) { return a == b; }
};

// ComputerName is written and read through free functions and is compared on its value and
// isOverridden fields only.
template <>
struct RecordOps<ComputerName> {
    static std::optional<json> toJson(const ComputerName& name) { return computerNameToJson(name); }
    static std::optional<ComputerName> fromJson(const json& value) { return computerNameFromJson(value); }
    // Two names are the same when both fields match; any other state a ComputerName holds plays no
    // part.
    static bool same(const ComputerName& a, const ComputerName& b)
    {
        return a.value == b.value && a.isOverridden == b.isOverridden;
    }
};

// dump() with no arguments gives the compact form that the catalogue texts use; a failed toJson
// becomes nullopt, not an empty string.
template <typename Record>
std::optional<std::string> dumpRecord(const Record& record)
{
    std::optional<json> written = RecordOps<Record>::toJson(record);
    if (!written)
        return std::nullopt;
    return written->dump();
}

// json::parse throws on text that is not JSON, so a malformed catalogue text reaches the calling
// test as an exception, not as a false result.
template <typename Record>
bool readsAs(const std::string& text, const Record& expected)
{
    std::optional<Record> read = RecordOps<Record>::fromJson(json::parse(text));
    return read && RecordOps<Record>::same(*read, expected);
}

// Wrapping Record here puts it in a non-deduced context, so filledAsRead takes no part in deducing
// Record: Record comes from filled alone, and a braced or differently typed argument converts to
// it.
template <typename T>
struct NotDeduced {
    using Type = T;
};

// lossy names what reading drops. When filledAsRead is given, it is the record that reading
// filledText must produce; it stands in for filled only on the reading side, while writeFilled
// still writes filled itself.
template <typename Record>
RecordCase makeCase(std::string name, std::string defaultText, Record filled, std::string filledText,
                    std::string lossy = {},
                    std::optional<typename NotDeduced<Record>::Type> filledAsRead = std::nullopt)
{
    RecordCase c;
    c.name = std::move(name);
    c.defaultText = std::move(defaultText);
    c.filledText = std::move(filledText);
    c.lossy = std::move(lossy);
    // The default record is built anew on each call, so this closure captures nothing.
    c.writeDefault = [] { return dumpRecord(Record{}); };
    // filled is captured by value, so the closure keeps its own copy after the arguments of
    // buildCases are gone.
    c.writeFilled = [filled] { return dumpRecord(filled); };
    // The text is copied into the closure instead of being read through c, because c is moved into
    // the vector when it is returned.
    c.defaultReadsBack = [text = c.defaultText] { return readsAs(text, Record{}); };
    // Example: for ConnectMessage, filled carries a socket address but connectAsRead has it
    // cleared, so filledReadsBack expects a record with an empty address while writeFilled still
    // writes the address from filled.
    Record expected = filledAsRead.value_or(filled);
    c.filledReadsBack = [text = c.filledText, expected] { return readsAs(text, expected); };
    // Unlike the other closures this one takes any JSON value, so tests can feed it altered
    // documents; a value that fromJson rejects gives nullopt, and anything read is written out
    // again for comparison.
    c.reread = [](const json& value) -> std::optional<json> {
        std::optional<Record> read = RecordOps<Record>::fromJson(value);
        if (!read)
            return std::nullopt;
        return RecordOps<Record>::toJson(*read);
    };
    return c;
}

// Filled values: every field differs from its default.
inline UserProfileInfo filledProfile()
{
    // Each linked account is built with the id first and the provider second, as
    // LinkedAccount{"a-1", "apple"} is below; the texts list provider first only because the
    // dumped keys are sorted.
    return UserProfileInfo{"u-42", "ada@example.com", "Ada", "Lovelace", {{"a-1", "apple"}, {"g-2", "google"}}, {}, {}};
}

// The two process names come out as one string joined by ';' in kFilledShutdownText, and the last
// field is false against true in the default text.
inline ShutdownRequest filledShutdownRequest() { return ShutdownRequest{"Update", {"Host A", "Host B"}, false}; }

inline ComputerName filledComputerName()
{
    // Built through set() with a name that holds no ';', so it reads back unchanged; the
    // ComputerNameSanitisedWhenRead case in buildCases covers a name that does not.
    ComputerName name;
    name.set("Studio Mac", true);
    return name;
}

inline CoreState filledCoreState()
{
    // The leading 0 and false appear in kFilledCoreText as environmentType 0 and hasInternet
    // false, against 2 and true in the default text, so these fields also differ from their
    // defaults.
    return CoreState{0,
                     false,
                     LoggedInState::LoggedInAsSingleUser,
                     UserLoginInfo{"Ada", "ada@example.com"},
                     filledComputerName(),
                     "Host"};
}

inline NotificationsState filledNotificationsState()
{
    // The default notifications text has no genericErrorMessage or clientAppName key, while the
    // filled text has both, so the writer leaves those keys out for a default-built record.
    return NotificationsState{GenericError{"Sign-in failed"}, filledShutdownRequest(), true, true, true, "Host"};
}

// Texts of the nested parts, reused by the records that hold them.
inline const std::string kDefaultProfileText =
    R"({"email":"","givenName":"","linkedAccounts":[],"surname":"","userId":""})";
// Adjacent raw string literals join into one string; the split changes nothing in the text.
inline const std::string kFilledProfileText =
    R"({"email":"ada@example.com","givenName":"Ada","linkedAccounts":[{"provider":"apple","userId":"a-1"},)"
    R"({"provider":"google","userId":"g-2"}],"surname":"Lovelace","userId":"u-42"})";
inline const std::string kDefaultShutdownText = R"({"processes":"","shutdownZelkClients":true,"title":""})";
inline const std::string kFilledShutdownText =
    R"({"processes":"Host A;Host B","shutdownZelkClients":false,"title":"Update"})";
inline const std::string kDefaultComputerNameText =
    R"({"currentComputerNameIsOverridden":false,"currentComputerNameValue":""})";
inline const std::string kFilledComputerNameText =
    R"({"currentComputerNameIsOverridden":true,"currentComputerNameValue":"Studio Mac"})";
// The whole ComputerName text is embedded as an object under currentComputerNameValue, so a change
// to the ComputerName texts also changes both CoreState texts.
inline const std::string kDefaultCoreText = R"({"clientAppName":"","currentComputerNameValue":)" +
                                            kDefaultComputerNameText +
                                            R"(,"environmentType":2,"hasInternet":true,"loggedInState":0,)"
                                            R"("userLoginInfo":{"email":"","username":""}})";
inline const std::string kFilledCoreText = R"({"clientAppName":"Host","currentComputerNameValue":)" +
                                           kFilledComputerNameText +
                                           R"(,"environmentType":0,"hasInternet":false,"loggedInState":1,)"
                                           R"("userLoginInfo":{"email":"ada@example.com","username":"Ada"}})";
// Even the default notifications text carries a full shutdownMessage object, which is the default
// ShutdownRequest text.
inline const std::string kDefaultNotificationsText =
    R"({"nointernetwarning":false,"showMinimumVersionWarning":false,"shutdownMessage":)" + kDefaultShutdownText +
    R"(,"shutdownWarning":false})";
inline const std::string kFilledNotificationsText =
    R"({"clientAppName":"Host","genericErrorMessage":{"genericErrorMessage":"Sign-in failed"},"nointernetwarning":true,)"
    R"("showMinimumVersionWarning":true,"shutdownMessage":)" +
    kFilledShutdownText + R"(,"shutdownWarning":true})";
// These bodies have no outer braces, so LicenseEngineUIState can wrap them alone and
// LogoutResponseMessage can wrap them with a value key added; because keys are sorted, value comes
// after notificationsState.
inline const std::string kDefaultUiStateBody = R"("coreState":)" + kDefaultCoreText + R"(,"notificationsState":)" +
                                               kDefaultNotificationsText;
inline const std::string kFilledUiStateBody = R"("coreState":)" + kFilledCoreText + R"(,"notificationsState":)" +
                                              kFilledNotificationsText;

// The cases are built in one initializer list, and their order here is the order in which the
// tests walk them.
inline std::vector<RecordCase> buildCases()
{
    // Version pairs are written as one number, the first part times 1000 plus the second, as the
    // texts show: {1, 5} becomes protocolVersion 1005 and {0, 3} becomes minProtocolVersion 3;
    // GuiConnectMessage {2, 3} and {1, 0} likewise give 2003 and 1000.
    ConnectMessage connect{"com.host.app",
                           "Host 12.1 lic 0011",
                           "Host",
                           "12.1",
                           true,
                           {1, 5},
                           {0, 3},
                           4711,
                           "ipc:///tmp/Host 12.1 lic 0011_4711",
                           1};
    // Cleared because, as the case's lossy text says, the address is not written to the payload,
    // so a record read back from filledText has it empty.
    ConnectMessage connectAsRead = connect;
    connectAsRead.IPCSocketAddress.clear();

    // A ';' in the name is written as it stands but becomes ',' when read, so this case passes
    // sanitised as the record that reading must produce.
    ComputerName unsanitised{"Studio;Mac", true};  // as a writer may hold it
    ComputerName sanitised{"Studio,Mac", true};

    // IntValueMessage uses the lowest 32-bit value, written as -2147483647 - 1 because 2147483648
    // is too large for an int literal; StringValueMessage checks that quotes are escaped and that
    // UTF-8 bytes are written without escaping. Request records default requestID to -1.
    return {
        // Handshake and one-value messages.
        makeCase("ConnectMessage",
                 R"({"allowMultipleInstances":false,"applicationName":"","applicationVersion":"","clientAppID":"",)"
                 R"("minProtocolVersion":1,"processID":0,"protocolVersion":1,"senderID":"","value":0})",
                 connect,
                 R"({"allowMultipleInstances":true,"applicationName":"Host","applicationVersion":"12.1",)"
                 R"("clientAppID":"com.host.app","minProtocolVersion":3,"processID":4711,"protocolVersion":1005,)"
                 R"("senderID":"Host 12.1 lic 0011","value":1})",
                 "IPCSocketAddress travels in the envelope, not in the payload", connectAsRead),
        makeCase("ConnectResponseMessage", R"({"connectionSuccesful":false,"environmentType":2})",
                 ConnectResponseMessage{1, true}, R"({"connectionSuccesful":true,"environmentType":1})"),
        makeCase("GuiConnectMessage", R"({"minProtocolVersion":1,"protocolVersion":1})",
                 GuiConnectMessage{{2, 3}, {1, 0}}, R"({"minProtocolVersion":1000,"protocolVersion":2003})"),
        makeCase("StringValueMessage", R"({"value":""})", StringValueMessage{"Studio \"A\" Z\xc3\xbcrich"},
                 "{\"value\":\"Studio \\\"A\\\" Z\xc3\xbcrich\"}"),
        makeCase("BoolValueMessage", R"({"value":false})", BoolValueMessage{true}, R"({"value":true})"),
        makeCase("IntValueMessage", R"({"value":0})", IntValueMessage{-2147483647 - 1}, R"({"value":-2147483648})"),

        // Runtime requests.
        makeCase("DownloadHubContentMessage",
                 R"({"applicationDerivate":"","applicationName":"","applicationVersion":"","company":"",)"
                 R"("language":"","licenseType":"","requestID":-1,"senderID":"","value":""})",
                 DownloadHubContentMessage{"Tarvoline", "Host", "Intro", "12.1", "de", "full", "id-7", "rt-1", 7},
                 R"({"applicationDerivate":"Intro","applicationName":"Host","applicationVersion":"12.1",)"
                 R"("company":"Tarvoline","language":"de","licenseType":"full","requestID":7,"senderID":"rt-1",)"
                 R"("value":"id-7"})"),
        makeCase("DownloadMidiRemoteScriptsMessage", R"({"requestID":-1,"senderID":""})",
                 DownloadMidiRemoteScriptsMessage{3, "rt-1"}, R"({"requestID":3,"senderID":"rt-1"})"),
        makeCase("CheckUpdateAvailableMessage",
                 R"({"platform":"","requestID":-1,"senderID":"","value":"","version":""})",
                 CheckUpdateAvailableMessage{"MAC", "1.10.0", "com.tarvoline.activationmanager", 11, "rt-1"},
                 R"({"platform":"MAC","requestID":11,"senderID":"rt-1",)"
                 R"("value":"com.tarvoline.activationmanager","version":"1.10.0"})"),
        makeCase("RequestAuthorizationTicketMessage", R"({"purpose":"","requestID":-1,"senderID":""})",
                 RequestAuthorizationTicketMessage{12, "rt-1", "activation"},
                 R"({"purpose":"activation","requestID":12,"senderID":"rt-1"})"),
        makeCase("GetUserProfileInfoMessage", R"({"requestID":-1,"senderID":""})",
                 GetUserProfileInfoMessage{13, "rt-1"}, R"({"requestID":13,"senderID":"rt-1"})"),
        makeCase("TriggerSignInMessage", R"({"requestID":-1,"senderID":""})", TriggerSignInMessage{14, "rt-1"},
                 R"({"requestID":14,"senderID":"rt-1"})"),
        makeCase("TriggerLinkWithThirdPartyMessage", R"({"provider":"","requestID":-1,"senderID":""})",
                 TriggerLinkWithThirdPartyMessage{15, "rt-1", "apple"},
                 R"({"provider":"apple","requestID":15,"senderID":"rt-1"})"),
        makeCase("GetUsageLoggingConsentMessage", R"({"requestID":-1,"senderID":""})",
                 GetUsageLoggingConsentMessage{16, "rt-1"}, R"({"requestID":16,"senderID":"rt-1"})"),

        // Runtime responses and notifications.
        makeCase("DownloadHubContentResponseMessage", R"({"requestID":-1,"success":true,"value":""})",
                 DownloadHubContentResponseMessage{7, false, "/data/Hub Content/cache.json"},
                 R"({"requestID":7,"success":false,"value":"/data/Hub Content/cache.json"})"),
        makeCase("DownloadMidiRemoteScriptsResponseMessage", R"({"requestID":-1,"success":true,"value":""})",
                 DownloadMidiRemoteScriptsResponseMessage{3, false, "/data/scripts"},
                 R"({"requestID":3,"success":false,"value":"/data/scripts"})"),
        makeCase("CheckUpdateAvailableResponseMessage",
                 R"({"maintenanceVersion":"","maintenanceVersionData":"","majorVersion":"","majorVersionData":"",)"
                 R"("requestID":-1})",
                 CheckUpdateAvailableResponseMessage{11, "1.10.1", R"({"url":"https://x"})", "2.0.0", "{}"},
                 R"({"maintenanceVersion":"1.10.1","maintenanceVersionData":"{\"url\":\"https://x\"}",)"
                 R"("majorVersion":"2.0.0","majorVersionData":"{}","requestID":11})"),
        makeCase("RequestAuthorizationTicketResponseMessage",
                 R"({"jwt":"","requestID":-1,"success":false,"url":"","value":""})",
                 RequestAuthorizationTicketResponseMessage{12, "ticket-1", "https://tickets/1", "eyJ.a.b", true},
                 R"({"jwt":"eyJ.a.b","requestID":12,"success":true,"url":"https://tickets/1","value":"ticket-1"})"),
        makeCase("GetUserProfileInfoResponseMessage",
                 R"({"isLoggedIn":false,"requestID":-1,"success":false,"value":)" + kDefaultProfileText + "}",
                 GetUserProfileInfoResponseMessage{13, true, true, filledProfile()},
                 R"({"isLoggedIn":true,"requestID":13,"success":true,"value":)" + kFilledProfileText + "}"),
        makeCase("TriggerSignInResponseMessage", R"({"alreadyLoggedIn":false,"requestID":-1,"success":false})",
                 TriggerSignInResponseMessage{14, true, true},
                 R"({"alreadyLoggedIn":true,"requestID":14,"success":true})"),
        makeCase("TriggerLinkWithThirdPartyResponseMessage", R"({"requestID":-1,"success":false})",
                 TriggerLinkWithThirdPartyResponseMessage{15, true}, R"({"requestID":15,"success":true})"),
        makeCase("GetUsageLoggingConsentResponseMessage", R"({"consentGiven":false,"requestID":-1})",
                 GetUsageLoggingConsentResponseMessage{16, true}, R"({"consentGiven":true,"requestID":16})"),
        makeCase("SessionChangedMessage", R"({"isLoggedIn":false})", SessionChangedMessage{true},
                 R"({"isLoggedIn":true})"),
        makeCase("UsageLoggingConsentChangedMessage", R"({"consentGiven":false})",
                 UsageLoggingConsentChangedMessage{true}, R"({"consentGiven":true})"),
        makeCase("UserProfileInfo", kDefaultProfileText, filledProfile(), kFilledProfileText),
        makeCase("LinkedAccount", R"({"provider":"","userId":""})", LinkedAccount{"a-1", "apple"},
                 R"({"provider":"apple","userId":"a-1"})"),

        // UI state, GUI payloads and the shutdown request.
        makeCase("RequestShutdownForInstallationMessage", R"({"module":"","shutdownZelkClients":true,"title":""})",
                 RequestShutdownForInstallationMessage{"Host 13", "/opt/Host/Modules/Audio.so", false},
                 R"({"module":"/opt/Host/Modules/Audio.so","shutdownZelkClients":false,"title":"Host 13"})"),
        makeCase("ShutdownRequest", kDefaultShutdownText, filledShutdownRequest(), kFilledShutdownText),
        makeCase("UserLoginInfo", R"({"email":"","username":""})", UserLoginInfo{"Ada", "ada@example.com"},
                 R"({"email":"ada@example.com","username":"Ada"})"),
        makeCase("InternetStatusMessage", R"({"internetConnected":false})", InternetStatusMessage{true},
                 R"({"internetConnected":true})"),
        makeCase("LoginPressedResponseMessage", R"({"loginPressedSuccess":true})", LoginPressedResponseMessage{false},
                 R"({"loginPressedSuccess":false})"),
        makeCase("GenericError", R"({"genericErrorMessage":""})", GenericError{"Sign-in failed"},
                 R"({"genericErrorMessage":"Sign-in failed"})"),
        makeCase("ComputerName", kDefaultComputerNameText, filledComputerName(), kFilledComputerNameText),
        makeCase("ComputerNameSanitisedWhenRead", kDefaultComputerNameText, unsanitised,
                 R"({"currentComputerNameIsOverridden":true,"currentComputerNameValue":"Studio;Mac"})",
                 "reading sanitises the name", sanitised),
        makeCase("CoreState", kDefaultCoreText, filledCoreState(), kFilledCoreText),
        makeCase("NotificationsState", kDefaultNotificationsText, filledNotificationsState(), kFilledNotificationsText),
        makeCase("LicenseEngineUIState", "{" + kDefaultUiStateBody + "}",
                 LicenseEngineUIState{filledCoreState(), filledNotificationsState()}, "{" + kFilledUiStateBody + "}"),
        makeCase("LogoutResponseMessage", "{" + kDefaultUiStateBody + R"(,"value":true})",
                 LogoutResponseMessage{false, LicenseEngineUIState{filledCoreState(), filledNotificationsState()}},
                 "{" + kFilledUiStateBody + R"(,"value":false})"),
    };
}

// Built once, on the first call, and shared by reference; C++ runs a function-local static's
// initialiser only once, even when the first calls happen at the same time.
inline const std::vector<RecordCase>& recordCases()
{
    static const std::vector<RecordCase> cases = buildCases();
    return cases;
}

// Linear search by name that returns the first match; a name not in the list throws
// std::invalid_argument instead of returning some default entry.
inline const RecordCase& recordCase(const std::string& name)
{
    for (const RecordCase& c : recordCases()) {
        if (c.name == name)
            return c;
    }
    throw std::invalid_argument("no record case " + name);
}

}  // namespace PayloadCatalogue
