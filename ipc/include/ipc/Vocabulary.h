#pragma once

// The names that travel between the suite's programs: message types and JSON keys.
// Every program compiles this one list, so a sender and a receiver never spell a name
// differently. Naming: message types are kMsg + the name, keys are kKey + the name,
// each spelled exactly as on the wire.

namespace Tarvoline::Zelk {

// The envelope's own keys.
inline constexpr char kKeyHeader[] = "header";
inline constexpr char kKeyIPCSocketAddress[] = "IPCSocketAddress";
inline constexpr char kKeyDestinationID[] = "destinationID";
inline constexpr char kKeyMessageType[] = "messageType";
inline constexpr char kKeyPayload[] = "payload";

// Message types.
inline constexpr char kMsgPing[] = "ping";
inline constexpr char kMsgPingRsp[] = "pingRsp";

// The URL-scheme forwarding on the redirect endpoint.
inline constexpr char kMsgProtocolHandler[] = "ProtocolHandler";
inline constexpr char kKeyUri[] = "uri";

}  // namespace Tarvoline::Zelk
