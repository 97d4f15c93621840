// The envelope decoder and every payload reader, fed with whatever a peer might send.
//
// Properties beyond "no crash": a decoded envelope encodes again and decodes to the same
// message; every record that reads is written as an object that reads back to the same
// written form (a reader never takes what its writer could not give again); the peer's own
// address is either refused or maps to a path, and is taken as a client's channel only then.

#include "FuzzSupport.h"
#include "PayloadCatalogue.h"

#include "engine/ClientIpcService.h"
#include "ipc/IPCAddress.h"
#include "ipc/IPCMessage.h"
#include "ipc/ProtocolHandler.h"

namespace {

using namespace Tarvoline::Zelk;

bool isEmptyPayload(const nlohmann::json& payload)
{
    return payload.is_null() || ((payload.is_object() || payload.is_array()) && payload.empty());
}

void checkEnvelopeRoundTrip(const IPCMessageData& message)
{
    std::optional<std::string> text = encodeIPCMessage(message);
    FUZZ_CHECK(text);
    std::optional<IPCMessageData> again = decodeIPCMessage(*text);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->IPCSocketAddress == message.IPCSocketAddress);
    FUZZ_CHECK(again->destinationID == message.destinationID);
    FUZZ_CHECK(again->messageType == message.messageType);
    if (isEmptyPayload(message.payload))
        FUZZ_CHECK(again->payload.is_null());
    else
        FUZZ_CHECK(again->payload == message.payload);
}

void checkEveryReader(const nlohmann::json& payload)
{
    for (const PayloadCatalogue::RecordCase& record : PayloadCatalogue::recordCases()) {
        std::optional<nlohmann::json> written = record.reread(payload);
        if (!written)
            continue;
        FUZZ_CHECK(written->is_object());
        std::optional<nlohmann::json> rewritten = record.reread(*written);
        FUZZ_CHECK(rewritten && *rewritten == *written);
        // What a record writes also travels: the encoder takes it.
        FUZZ_CHECK(encodeIPCMessage(IPCMessageData("a", "b", record.name, *written)));
    }
    if (auto handler = ProtocolHandlerMessage::fromJson(payload)) {
        std::optional<nlohmann::json> written = ProtocolHandlerMessage::toJson(*handler);
        FUZZ_CHECK(written);
        auto again = ProtocolHandlerMessage::fromJson(*written);
        FUZZ_CHECK(again && again->uri == handler->uri);
    }
}

void checkPeerAddress(const std::string& address)
{
    const bool listenable = validateListenAddress(address).ok();
    if (listenable)
        FUZZ_CHECK(!ipcAddressPath(address).empty());
    // The engine opens a client's channel only at an address that may be listened on.
    if (checkClientChannelAddress(address).ok())
        FUZZ_CHECK(listenable);
    // A name taken from a peer always gives an address that may be listened on.
    FUZZ_CHECK(validateListenAddress(makeClientIPCAddress(address, currentProcessIdSuffix())).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text = Tarvoline::Zelk::Fuzz::inputText(data, size);
    std::optional<IPCMessageData> message = decodeIPCMessage(text);
    if (!message)
        return 0;
    checkEnvelopeRoundTrip(*message);
    checkEveryReader(message->payload);
    checkPeerAddress(message->IPCSocketAddress);
    return 0;
}
