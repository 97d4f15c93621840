/*
 * Serializes the handshake messages and the simple string, bool and int value messages to and from
 * JSON. Each message type is paired with a tuple of key-to-member bindings, and the generic record
 * helpers of PayloadRecord.h use that tuple for writing, reading and comparing. A protocol version
 * travels as one integer, major times 1000 plus minor, through a Codec specialization.
 * ConnectMessage's equality also compares its socket address, which is not among its bound fields.
 */
#include "ipc/HandshakePayloads.h"

#include "PayloadRecord.h"
#include "ipc/Vocabulary.h"

namespace Tarvoline::Zelk {

// Example: version 2.15 becomes 2015. The major is widened to 64 bits first, so the multiplication
// is done in 64 bits rather than in the major's own type.
int64_t ProtocolVersion::toWireValue() const { return static_cast<int64_t>(major) * 1000 + minor; }

// Integer division splits the value back: 2015 gives major 2 and minor 15. The round trip holds
// only for minors 0 to 999, since 1000 or more spills into the major.
ProtocolVersion ProtocolVersion::fromWireValue(int32_t value) { return ProtocolVersion{value / 1000, value % 1000}; }

bool operator==(const ProtocolVersion& a, const ProtocolVersion& b) { return a.major == b.major && a.minor == b.minor; }

ZELK_PAYLOAD_NOT_EQUAL(ProtocolVersion)

namespace Payload {

template <>
struct Codec<ProtocolVersion> {
    static nlohmann::json write(const ProtocolVersion& version) { return version.toWireValue(); }
    // Returns false and leaves out unchanged whenever readInt does not accept the value.
    static bool read(const nlohmann::json& value, ProtocolVersion& out)
    {
        int32_t number = 0;
        if (!readInt(value, number))
            return false;
        out = ProtocolVersion::fromWireValue(number);
        return true;
    }
};

}  // namespace Payload

namespace {

using Payload::field;
using Payload::KeyRule;

// The same tuple drives toJson, fromJson and the field comparison in operator==, so a key added
// here is written, read and compared alike.
constexpr auto kConnectMessageFields =
    std::make_tuple(field(kKeyClientAppID, &ConnectMessage::clientAppID),
                    field(kKeySenderID, &ConnectMessage::senderID),
                    field(kKeyApplicationName, &ConnectMessage::applicationName),
                    field(kKeyApplicationVersion, &ConnectMessage::applicationVersion),
                    field(kKeyAllowMultipleInstances, &ConnectMessage::allowMultipleInstances),
                    field(kKeyProtocolVersion, &ConnectMessage::protocolVersion),
                    field(kKeyMinProtocolVersion, &ConnectMessage::minProtocolVersion),
                    field(kKeyProcessID, &ConnectMessage::processID), field(kKeyValue, &ConnectMessage::value));

constexpr auto kConnectResponseMessageFields =
    std::make_tuple(field(kKeyEnvironmentType, &ConnectResponseMessage::environmentType),
                    field(kKeyConnectionSuccesful, &ConnectResponseMessage::connectionSuccesful));

constexpr auto kGuiConnectMessageFields =
    std::make_tuple(field(kKeyProtocolVersion, &GuiConnectMessage::protocolVersion),
                    field(kKeyMinProtocolVersion, &GuiConnectMessage::minProtocolVersion));

constexpr auto kStringValueMessageFields = std::make_tuple(field(kKeyValue, &StringValueMessage::value));
constexpr auto kBoolValueMessageFields = std::make_tuple(field(kKeyValue, &BoolValueMessage::value));
constexpr auto kIntValueMessageFields = std::make_tuple(field(kKeyValue, &IntValueMessage::value));

}  // namespace

std::optional<nlohmann::json> ConnectMessage::toJson(const ConnectMessage& message)
{
    return Payload::writeRecord(message, kConnectMessageFields);
}

std::optional<ConnectMessage> ConnectMessage::fromJson(const nlohmann::json& value)
{
    return Payload::readRecord<ConnectMessage>(value, kConnectMessageFields);
}

// The bound fields plus IPCSocketAddress are compared, so two messages with the same bound fields
// but different addresses are unequal.
bool operator==(const ConnectMessage& a, const ConnectMessage& b)
{
    return Payload::fieldsEqual(a, b, kConnectMessageFields) && a.IPCSocketAddress == b.IPCSocketAddress;
}

// ConnectMessage takes only the inequality from a macro, because its conversions and equality are
// written out above; the other records take all of theirs from ZELK_PAYLOAD_RECORD with their
// tuples.
ZELK_PAYLOAD_NOT_EQUAL(ConnectMessage)
ZELK_PAYLOAD_RECORD(ConnectResponseMessage, kConnectResponseMessageFields)
ZELK_PAYLOAD_RECORD(GuiConnectMessage, kGuiConnectMessageFields)
ZELK_PAYLOAD_RECORD(StringValueMessage, kStringValueMessageFields)
ZELK_PAYLOAD_RECORD(BoolValueMessage, kBoolValueMessageFields)
ZELK_PAYLOAD_RECORD(IntValueMessage, kIntValueMessageFields)

bool stringsEqual(const std::string& a, const std::string& b) { return a == b; }

bool stringsDiffer(const std::string& a, const std::string& b) { return !stringsEqual(a, b); }

}  // namespace Tarvoline::Zelk
