// The runtime connection's sending and receiving as its table of request kinds drives them:
// each answer's message type reaches the client as that kind's answer, each request goes out
// under its own message type, and what does not decode is refused.

#include "RuntimeServiceConnection.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tarvoline::Zelk;

namespace {

// Keeps every answer the connection hands on.
class RecordingHandler : public IRuntimeResponseHandler {
public:
    // Keeps each answer by value; the other notices are ignored because these tests send only
    // request-kind answers.
    void onAnswer(RuntimeResponse answer) override { answers.push_back(std::move(answer)); }
    void onSessionChanged(const SessionChangedMessage&) override { }
    void onGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage&) override { }
    void onUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage&) override { }

    std::vector<RuntimeResponse> answers;
};

// Builds each incoming payload and also re-serializes each decoded answer, so the comparison
// checks a full round trip through the connection.
template <typename Record>
nlohmann::json payloadOf(const Record& record)
{
    return *Record::toJson(record);
}

TEST(RuntimeKindsTest, EachAnswerTypeReachesTheClientAsItsKindsAnswer)
{
    struct Row {
        const char* messageType;
        nlohmann::json payload;
        RuntimeRequestKind kind;
    };
    // One row per request kind, in the same order as RuntimeRequestKind.
    const std::vector<Row> rows = {
        {"downloadHubContentResponse", payloadOf(DownloadHubContentResponseMessage{10, true, "/hub.json"}),
         RuntimeRequestKind::HubContent},
        {"downloadMidiRemoteScriptsResponse", payloadOf(DownloadMidiRemoteScriptsResponseMessage{11, false, ""}),
         RuntimeRequestKind::MidiRemoteScripts},
        {"checkUpdateAvailableResponse", payloadOf(CheckUpdateAvailableResponseMessage{12, "1.0.1", "{}", "2.0", ""}),
         RuntimeRequestKind::VersionCheck},
        {"requestAuthorizationTicketResponse",
         payloadOf(RequestAuthorizationTicketResponseMessage{13, "t", "https://t", "jwt", true}),
         RuntimeRequestKind::AuthorizationTicket},
        {"getUserProfileInfoResponse", payloadOf(GetUserProfileInfoResponseMessage{14, true, true, {}}),
         RuntimeRequestKind::UserProfile},
        {"triggerSignInResponse", payloadOf(TriggerSignInResponseMessage{15, true, false}), RuntimeRequestKind::SignIn},
        {"triggerLinkWithThirdPartyResponse", payloadOf(TriggerLinkWithThirdPartyResponseMessage{16, true}),
         RuntimeRequestKind::LinkWithThirdParty},
    };
    // Adding a kind without adding a row here fails this assertion.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRuntimeRequestKindCount));
    RecordingHandler handler;
    RuntimeServiceConnection connection(handler, false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messageType);
        handler.answers.clear();
        // The envelope's first two fields are left empty; only the message type and the payload
        // matter to decoding.
        EXPECT_TRUE(connection.onMessage({"", "", row.messageType, row.payload}).ok());
        ASSERT_EQ(handler.answers.size(), 1u);
        EXPECT_EQ(kindOf(handler.answers[0]), row.kind);
        // The decoded answer, serialized again, must equal the payload that was sent.
        std::visit([&](const auto& answer) { EXPECT_EQ(payloadOf(answer), row.payload); }, handler.answers[0]);

        // The same type with a payload that is no such record: refused, nothing handed on.
        handler.answers.clear();
        // A JSON array cannot decode as any record, so the call fails, its message names the type,
        // and no answer reaches the handler.
        const ErrorCode refused = connection.onMessage({"", "", row.messageType, nlohmann::json::array()});
        EXPECT_TRUE(refused.failed());
        EXPECT_EQ(refused.message, row.messageType);
        EXPECT_TRUE(handler.answers.empty());
    }
}

TEST(RuntimeKindsTest, EachRequestGoesOutUnderItsOwnMessageType)
{
    struct Row {
        RuntimeRequest request;
        const char* messageType;
    };
    // One row per request alternative; each is sent default-constructed, since only its type
    // matters.
    const std::vector<Row> rows = {
        {DownloadHubContentMessage{}, "downloadHubContent"},
        {DownloadMidiRemoteScriptsMessage{}, "downloadMidiRemoteScripts"},
        {CheckUpdateAvailableMessage{}, "checkUpdateAvailable"},
        {RequestAuthorizationTicketMessage{}, "requestAuthorizationTicket"},
        {GetUserProfileInfoMessage{}, "getUserProfileInfo"},
        {TriggerSignInMessage{}, "triggerSignIn"},
        {TriggerLinkWithThirdPartyMessage{}, "triggerLinkWithThirdParty"},
    };
    RecordingHandler handler;
    // No channel is opened on this connection, so every send fails before anything goes out.
    RuntimeServiceConnection connection(handler, false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messageType);
        // Without a channel the failure names the message type that would have gone out.
        const ErrorCode result = connection.send(row.request);
        // The error code is compared with that of a freshly made LicenseEngineConnectionFailed
        // error.
        EXPECT_EQ(result.code, makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed).code);
        EXPECT_EQ(result.message, row.messageType);
    }
}

}  // namespace
