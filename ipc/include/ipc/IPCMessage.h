#pragma once

#include "foundation/ErrorCode.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// One decoded message: the sender's own address, the destination id the sender chose, the
// message type and the payload (null when there is none).
struct IPCMessageData {
    std::string IPCSocketAddress;
    std::string destinationID;
    std::string messageType;
    nlohmann::json payload;

    IPCMessageData() = default;
    IPCMessageData(std::string address, std::string destination, std::string type, nlohmann::json payloadValue)
        : IPCSocketAddress(std::move(address)),
          destinationID(std::move(destination)),
          messageType(std::move(type)),
          payload(std::move(payloadValue))
    {
    }
};

// Documents nested deeper than this are refused before a tree is built.
inline constexpr int kMaxJsonDepth = 32;

// The compact envelope text {"header":{...},"payload":...}; "payload" is left out when the
// payload is null, an empty object or an empty array. No value (and an error line) when the
// message cannot be written, for example a text that is not valid UTF-8.
std::optional<std::string> encodeIPCMessage(const IPCMessageData& message);

// No value when the text is not an envelope: not JSON, not an object, no "header" object, or
// a header key missing or not a string.
std::optional<IPCMessageData> decodeIPCMessage(const std::string& text);

// Parses a JSON text. On failure (malformed, a number out of range, nested deeper than
// kMaxJsonDepth) logs "json parse error: " + the reason, sets error to {GeneralFailure,
// ZelkError, "", reason} and returns no value. Never throws.
std::optional<nlohmann::json> parseJsonText(const std::string& text, ErrorCode& error);

}  // namespace Tarvoline::Zelk
