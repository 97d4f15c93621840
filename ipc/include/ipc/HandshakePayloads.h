#pragma once

// Payloads of the connect handshake and the three one-value messages.
//
// Like every payload record: toJson always gives an object holding every key of the record;
// fromJson gives the record, or none when the value is not an object, lacks a key the record
// needs, or holds a value of the wrong JSON type (an int must fit 32 bits). It never throws.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// Travels as one integer, major * 1000 + minor; read back by division and remainder.
struct ProtocolVersion {
    int32_t major = 0;
    int32_t minor = 1;

    int64_t toWireValue() const;
    static ProtocolVersion fromWireValue(int32_t value);
};
bool operator==(const ProtocolVersion& a, const ProtocolVersion& b);
bool operator!=(const ProtocolVersion& a, const ProtocolVersion& b);

// The kind of client bundle, carried as `value` of ConnectMessage.
enum class ClientType : int32_t {
    ZelkClient = 0,  // a host application's client-service bundle
    RuntimeClient = 1,  // a host application's runtime-service bundle
};

// The identity a client bundle sends with "connect".
struct ConnectMessage {
    std::string clientAppID;
    std::string senderID;  // the client's identity text
    std::string applicationName;
    std::string applicationVersion;
    bool allowMultipleInstances = false;
    ProtocolVersion protocolVersion;
    ProtocolVersion minProtocolVersion;
    int32_t processID = 0;
    // The client's own channel address. Not in the JSON: the receiver copies it from the
    // envelope's header.
    std::string IPCSocketAddress;
    int32_t value = 0;  // a ClientType, kept as received

    static std::optional<nlohmann::json> toJson(const ConnectMessage& message);
    static std::optional<ConnectMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const ConnectMessage& a, const ConnectMessage& b);
bool operator!=(const ConnectMessage& a, const ConnectMessage& b);

// The engine's answer to a client's "connect".
struct ConnectResponseMessage {
    int32_t environmentType = 2;  // the engine's EnvironmentType: 0 development, 1 staging, 2 production
    bool connectionSuccesful = false;

    static std::optional<nlohmann::json> toJson(const ConnectResponseMessage& message);
    static std::optional<ConnectResponseMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const ConnectResponseMessage& a, const ConnectResponseMessage& b);
bool operator!=(const ConnectResponseMessage& a, const ConnectResponseMessage& b);

// Sent by the desktop application with "connect".
struct GuiConnectMessage {
    ProtocolVersion protocolVersion;
    ProtocolVersion minProtocolVersion;

    static std::optional<nlohmann::json> toJson(const GuiConnectMessage& message);
    static std::optional<GuiConnectMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const GuiConnectMessage& a, const GuiConnectMessage& b);
bool operator!=(const GuiConnectMessage& a, const GuiConnectMessage& b);

struct StringValueMessage {
    std::string value;

    static std::optional<nlohmann::json> toJson(const StringValueMessage& message);
    static std::optional<StringValueMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const StringValueMessage& a, const StringValueMessage& b);
bool operator!=(const StringValueMessage& a, const StringValueMessage& b);

struct BoolValueMessage {
    bool value = false;

    static std::optional<nlohmann::json> toJson(const BoolValueMessage& message);
    static std::optional<BoolValueMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const BoolValueMessage& a, const BoolValueMessage& b);
bool operator!=(const BoolValueMessage& a, const BoolValueMessage& b);

struct IntValueMessage {
    int32_t value = 0;

    static std::optional<nlohmann::json> toJson(const IntValueMessage& message);
    static std::optional<IntValueMessage> fromJson(const nlohmann::json& value);
};
bool operator==(const IntValueMessage& a, const IntValueMessage& b);
bool operator!=(const IntValueMessage& a, const IntValueMessage& b);

// Text comparison by value, for the connection code of the bundles and the desktop application.
bool stringsEqual(const std::string& a, const std::string& b);
bool stringsDiffer(const std::string& a, const std::string& b);

}  // namespace Tarvoline::Zelk
