/*
 * Converts IPC messages to and from their JSON text. The text is a root object with a header
 * holding the sender's socket address, the destination id and the message type, plus an optional
 * payload. Parsing goes through parseJsonText, which bounds nesting before nlohmann::json sees the
 * text. Decoding rejects any document whose header lacks one of the three strings.
 */
#include "ipc/IPCMessage.h"

#include "foundation/JsonUtil.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// Null, {} and [] all count as empty. Such a payload is left out of the text, and decoding it back
// leaves IPCMessageData's own starting payload.
bool isEmptyPayload(const nlohmann::json& payload)
{
    return payload.is_null() || (payload.is_object() && payload.empty()) || (payload.is_array() && payload.empty());
}

}  // namespace

std::optional<nlohmann::json> parseJsonText(const std::string& text, ErrorCode& error)
{
    std::string reason;
    // The depth check runs first, so a document nested beyond kMaxJsonDepth never reaches the
    // parser.
    if (!jsonNestingWithin(text, kMaxJsonDepth)) {
        reason = "document nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    } else {
        try {
            return nlohmann::json::parse(text);
        } catch (const std::exception& e) {
            reason = jsonErrorText(e);
        }
    }
    spdlog::error("json parse error: {}", reason);
    // Both kinds of failure are logged and reported as GeneralFailure, with the reason as the
    // detail.
    error = makeZelkError(ZelkErrorCode::GeneralFailure, "", reason);
    return std::nullopt;
}

std::optional<std::string> encodeIPCMessage(const IPCMessageData& message)
{
    try {
        nlohmann::json root = nlohmann::json::object();
        root[kKeyHeader] = {{kKeyIPCSocketAddress, message.IPCSocketAddress},
                            {kKeyDestinationID, message.destinationID},
                            {kKeyMessageType, message.messageType}};
        if (!isEmptyPayload(message.payload))
            root[kKeyPayload] = message.payload;
        // dump can throw, for example on strings that are not valid UTF-8, which is why the whole
        // build sits inside the try.
        return root.dump();
    } catch (const std::exception& e) {
        spdlog::error("IPC: cannot encode {} message: {}", message.messageType, e.what());
        return std::nullopt;
    }
}

std::optional<IPCMessageData> decodeIPCMessage(const std::string& text)
{
    ErrorCode error;
    std::optional<nlohmann::json> root = parseJsonText(text, error);
    if (!root) {
        spdlog::error("json parse error: {}", error.detail);
        return std::nullopt;
    }
    // A valid document that is not an object, or whose header fields are missing or not strings,
    // yields nullopt without a log line.
    if (!root->is_object())
        return std::nullopt;
    auto header = root->find(kKeyHeader);
    if (header == root->end() || !header->is_object())
        return std::nullopt;
    auto address = header->find(kKeyIPCSocketAddress);
    auto destination = header->find(kKeyDestinationID);
    auto type = header->find(kKeyMessageType);
    if (address == header->end() || destination == header->end() || type == header->end() || !address->is_string() ||
        !destination->is_string() || !type->is_string())
        return std::nullopt;

    IPCMessageData message;
    message.IPCSocketAddress = address->get<std::string>();
    message.destinationID = destination->get<std::string>();
    message.messageType = type->get<std::string>();
    auto payload = root->find(kKeyPayload);
    // The payload is moved out of the parsed tree, which is discarded on return.
    if (payload != root->end())
        message.payload = std::move(*payload);
    return message;
}

}  // namespace Tarvoline::Zelk
