/*
 * Translates between GUI actions and engine IPC messages. GuiIPCMessageTranslator builds the
 * outgoing type-and-payload pairs. GuiAppSocket::onMessage routes each received message through a
 * static table keyed by message type to a decoder, which calls the matching method of a weakly
 * held listener. Ping answers skip the table and go to a callback. Unknown types, and messages
 * that arrive after the listener is gone, are accepted with an empty error code.
 */
#include "gui/GuiAppSocket.h"

#include "ipc/HandshakePayloads.h"
#include "ipc/UiStatePayloads.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

#include <functional>
#include <map>
#include <utility>

namespace Tarvoline::Zelk {

namespace {

// The payload is a null JSON value, and the send is logged at debug level only.
IPCMessageTypeAndPayload withoutPayload(const char* type)
{
    spdlog::debug("GuiIPCMessageTranslator sending: {}", type);
    return {type, nullptr};
}

// A writer that gives no value sends the message without payload.
IPCMessageTypeAndPayload withPayload(const char* type, const std::optional<nlohmann::json>& payload)
{
    // An empty optional becomes a null JSON value, the same payload withoutPayload sends, but
    // without the debug line.
    return {type, payload ? *payload : nlohmann::json()};
}

ErrorCode generalFailure() { return makeZelkError(ZelkErrorCode::GeneralFailure); }

// One received type: its info line (logged before decoding), and the decode-and-call step.
struct Row {
    // Logged at info level before decoding; a null pointer means nothing is logged.
    const char* infoLine;
    std::function<ErrorCode(const nlohmann::json&, IGuiAppSocketListener&)> handle;
};

// A record the listener needs whole: GeneralFailure and no call when it does not read.
template <typename Record, typename Call>
Row wholeRecord(const char* infoLine, Call call)
{
    // The call is copied into the lambda, so the table row owns it for the table's whole lifetime.
    return {infoLine, [call](const nlohmann::json& payload, IGuiAppSocketListener& listener) {
                std::optional<Record> record = Record::fromJson(payload);
                if (!record)
                    return generalFailure();
                call(listener, *record);
                return ErrorCode();
            }};
}

// A single boolean under a key: a message without it (or with another type) is ignored.
template <typename Call>
Row singleBool(const char* infoLine, const char* key, Call call)
{
    // Only the key pointer is captured, and it is looked up again on every message.
    return {infoLine, [key, call](const nlohmann::json& payload, IGuiAppSocketListener& listener) {
                if (payload.is_object()) {
                    auto found = payload.find(key);
                    // Example: a string value under the key, or a missing key, calls nothing and
                    // still returns success.
                    if (found != payload.end() && found->is_boolean())
                        call(listener, found->template get<bool>());
                }
                return ErrorCode();
            }};
}

const std::map<std::string, Row>& receivedRows()
{
    // Built once on first use and shared by every socket, so no row may depend on the state of one
    // socket.
    static const std::map<std::string, Row> rows{
        {kMsgLoginStatusChanged,
         wholeRecord<LicenseEngineUIState>("respondToLoginStatusChangedMessage",
                                           [](IGuiAppSocketListener& l, const LicenseEngineUIState& s) {
                                               l.onLoginStatusChanged(s);
                                           })},
        {kMsgLogoutResponse,
         wholeRecord<LogoutResponseMessage>("respondToRequestLogoutResponseMessage",
                                            [](IGuiAppSocketListener& l, const LogoutResponseMessage& m) {
                                                l.onLogoutResponse(m);
                                            })},
        {kMsgLoginInProgress,
         {"Received loginInProgress message",
          [](const nlohmann::json&, IGuiAppSocketListener& l) {
              // The payload is not read.
              l.onLoginInProgress();
              return ErrorCode();
          }}},
        {kMsgUpdatenotificationstate,
         wholeRecord<NotificationsState>(nullptr, [](IGuiAppSocketListener& l,
                                                     const NotificationsState& s) { l.onNotificationsState(s); })},
        {kMsgConnectResponse,
         wholeRecord<LicenseEngineUIState>("respondToConnectResponseMessage",
                                           [](IGuiAppSocketListener& l, const LicenseEngineUIState& s) {
                                               l.onConnectResponse(s);
                                           })},
        {kMsgInternetStatus,
         singleBool("respondToInternetStatusUpdateMessage", kKeyInternetConnected,
                    [](IGuiAppSocketListener& l, bool connected) { l.onInternetStatus(connected); })},
        {kMsgComputerNameChanged,
         {nullptr,
          [](const nlohmann::json& payload, IGuiAppSocketListener& l) {
              // Unlike the whole-record rows, a name that does not read is dropped silently and
              // still returns success.
              std::optional<ComputerName> name = computerNameFromJson(payload);
              if (name) {
                  spdlog::info("Computer name change data received: {}", name->value);
                  l.onComputerNameChanged(*name);
              }
              return ErrorCode();
          }}},
        // The engine answers a sign-in pressed without internet with no payload at all: that
        // press failed, so only an explicit true counts as success.
        {kMsgLoginPressedResponse,
         {"respondToLoginPressedResponseMessage",
          [](const nlohmann::json& payload, IGuiAppSocketListener& l) {
              bool success = false;
              if (payload.is_object()) {
                  auto found = payload.find(kKeyLoginPressedSuccess);
                  // A false value, a missing key, a non-boolean value or a non-object payload all
                  // give false.
                  success = found != payload.end() && found->is_boolean() && found->get<bool>();
              }
              l.onLoginPressedResponse(success);
              return ErrorCode();
          }}},
        {kMsgProtocolHandlerResponse,
         {nullptr,
          [](const nlohmann::json& payload, IGuiAppSocketListener& l) {
              // A payload that does not read as BoolValueMessage returns GeneralFailure and calls
              // nothing.
              std::optional<BoolValueMessage> value = BoolValueMessage::fromJson(payload);
              if (!value)
                  return generalFailure();
              l.onProtocolHandlerResponse(value->value);
              return ErrorCode();
          }}},
    };
    return rows;
}

}  // namespace

IPCMessageTypeAndPayload GuiIPCMessageTranslator::ping() { return withoutPayload(kMsgPing); }

IPCMessageTypeAndPayload GuiIPCMessageTranslator::connect()
{
    GuiConnectMessage message;
    // Both fields get the same pair, so the sender declares no range of accepted versions.
    message.protocolVersion = {0, 1};
    message.minProtocolVersion = {0, 1};
    return withPayload(kMsgConnect, GuiConnectMessage::toJson(message));
}

IPCMessageTypeAndPayload GuiIPCMessageTranslator::disconnect() { return withoutPayload(kMsgDisconnect); }

IPCMessageTypeAndPayload GuiIPCMessageTranslator::loginPressed() { return withoutPayload(kMsgLoginPressed); }

IPCMessageTypeAndPayload GuiIPCMessageTranslator::logoutPressed(bool flag)
{
    return withPayload(kMsgLogoutPressed, BoolValueMessage::toJson(BoolValueMessage{flag}));
}

IPCMessageTypeAndPayload GuiIPCMessageTranslator::setComputerName(const std::string& name)
{
    return withPayload(kMsgSetComputerName, StringValueMessage::toJson(StringValueMessage{name}));
}

IPCMessageTypeAndPayload GuiIPCMessageTranslator::dismissNotification(int kind)
{
    return withPayload(kMsgDismissNotification, IntValueMessage::toJson(IntValueMessage{kind}));
}

IPCMessageTypeAndPayload GuiIPCMessageTranslator::shutdownForInstallationCancelled()
{
    return withoutPayload(kMsgShutdownForInstallationCancelled);
}

GuiAppSocket::GuiAppSocket(std::function<void()> pingAnswered, std::weak_ptr<IGuiAppSocketListener> listener)
    : pingAnswered_(std::move(pingAnswered)), listener_(std::move(listener))
{
}

GuiAppSocket::~GuiAppSocket() = default;

ErrorCode GuiAppSocket::onMessage(const IPCMessageData& message)
{
    // Ping answers are handled before the table and even when no listener is left; pingAnswered_
    // is called only if it was given.
    if (message.messageType == kMsgPingRsp) {
        spdlog::info("ping response received: from zelk service");
        if (pingAnswered_)
            pingAnswered_();
        return {};
    }
    spdlog::debug("GuiAppSocket received: {}", message.messageType);
    const auto& rows = receivedRows();
    auto row = rows.find(message.messageType);
    // Unknown types are ignored and reported as success.
    if (row == rows.end())
        return {};
    if (row->second.infoLine)
        spdlog::info("{}", row->second.infoLine);
    // Held for the call: the listener may let its last owner go from inside it.
    std::shared_ptr<IGuiAppSocketListener> listener = listener_.lock();
    // A listener that is already released drops the message with success, after its info line was
    // already logged.
    if (!listener)
        return {};
    return row->second.handle(message.payload, *listener);
}

}  // namespace Tarvoline::Zelk
