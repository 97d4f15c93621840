// A peer for the IPC tests: one endpoint in a process of its own, driven by its command
// line, reporting what it sees as lines on standard output.
//
//   ipc_peer <mode> [--uid N] [--address A] [--dial A] [--send TYPE=JSON]... [--seconds S]
//            [--expect N] [--timeout MS] [--uri U] [--suffix S] [--chmod]
//            [--protocol pair|req] [--file F] [--count N] [--nul] [--read 1|after|never]
//            [--connections 1]
//
// Modes: pair-server, reply-server (reply "<type>Rsp" with the same payload; a request of type
// "noreply" gets none), pair-client, request-client, protocol-send, protocol-receive, raw
// (nng messages of the bytes of --file, no envelope). With --connections 1, pair-client says
// "CONNECTED <n>" and "ENDED <n>" as its connections to the server come and go.

#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "ipc/ProtocolHandler.h"

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>
#include <nng/protocol/reqrep0/req.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Tarvoline::Zelk;
using Clock = std::chrono::steady_clock;

namespace {

// Holds the settings that parse reads from the command line; main passes them by const reference
// to the runner for the mode. Defaults are 10 seconds, an expect of 0 (no message count ends the
// loop), a 5000 ms receive timeout, the pair protocol and one raw message.
struct Options {
    std::string mode;
    std::string address;
    std::string dialAddress;
    // Each --send adds one (type, payload) pair in command-line order, and the runners send them
    // in that order.
    std::vector<std::pair<std::string, nlohmann::json>> sends;
    // Bounds the polling loops of the server and client modes and the whole retry loop. In raw
    // mode it bounds the flood window and the final wait.
    double seconds = 10;
    // When positive, the polling loops stop once this many messages or URIs have been seen; at
    // zero only the deadline ends them.
    int expect = 0;
    int timeoutMs = 5000;
    std::string uri;
    std::string suffix;
    bool chmodOpen = false;
    bool admitRoot = false;
    std::string protocol = "pair";
    std::string file;
    int count = 1;
    bool nul = false;
    // parse sets all three flags from one --read value, so at most one is true. Any other value
    // clears all three, and raw mode then sends without reading.
    bool read = false;  // a reply after each message
    bool readAfter = false;  // the replies once every message is sent
    bool readNever = false;  // sends for --seconds whatever the peer takes, reads nothing
    bool connections = false;  // says when connections come and go
};

// std::endl flushes each report, so a test reading the pipe sees every line as soon as it is
// written, before the process ends or is killed.
void say(const std::string& line) { std::cout << line << std::endl; }

// Prints each message as "MSG <type> <address> <destination> <json>" and counts it in seen, which
// the polling loops compare with --expect.
class Printer : public IIPCSocketMessageHandler {
public:
    IPCSocket* replyOn = nullptr;
    bool echo = false;
    int seen = 0;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        ++seen;
        say("MSG " + message.messageType + " " + message.IPCSocketAddress + " " + message.destinationID + " " +
            message.payload.dump());
        if (replyOn && echo && message.messageType != "noreply") {
            // The answer goes back to the sender's address from the envelope. A "ping" gets
            // "pingRsp" from a reply server and "pingEcho" from any other role.
            const char* suffix = replyOn->socketRole() == IPCSocketRole::ReplyServer ? "Rsp" : "Echo";
            replyOn->send(message.messageType + suffix, message.IPCSocketAddress, message.payload);
        }
        return {};
    }
};

// Prints each URI the receiver hands on as "URI <uri>" and counts it, so runProtocolReceive can
// stop at --expect.
class UriPrinter : public IProtocolHandlerListener {
public:
    int seen = 0;
    void onProtocolHandlerUri(const std::string& uri) override
    {
        ++seen;
        say("URI " + uri);
    }
};

bool timeLeft(const Clock::time_point& end) { return Clock::now() < end; }

// Fractional seconds are truncated to whole milliseconds: 2.5 gives 2500 ms, and 0.0004 gives 0, a
// deadline that has already passed.
Clock::time_point deadline(double seconds)
{
    return Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// Opens a listening socket in the given role with echoing on, then polls every 5 ms until the
// deadline or until --expect messages have arrived. READY is printed only after a successful open,
// so a test can wait for it before dialing. A failed open prints "OPENFAIL <code>" and returns 1.
int runServer(const Options& o, IPCSocketRole role)
{
    Printer printer;
    IPCSocket socket(&printer, o.address, role);
    // The printer is handed to the socket's constructor, so the back pointer it replies through
    // can only be set once the socket exists.
    printer.replyOn = &socket;
    printer.echo = true;
    socket.setAdmitRoot(o.admitRoot);
    ErrorCode opened = socket.open();
    if (opened.failed()) {
        say("OPENFAIL " + std::to_string(opened.value()));
        return 1;
    }
    // This runs after open so the socket's path exists, and it opens the path's permission bits to
    // every user. Its result is not checked.
    if (o.chmodOpen)
        ::chmod(ipcAddressPath(o.address).c_str(), 0666);
    say("READY");
    const auto end = deadline(o.seconds);
    while (timeLeft(end) && (o.expect == 0 || printer.seen < o.expect)) {
        socket.processIncomingMessages();
        sleepMilliseconds(5);
    }
    say("DONE " + std::to_string(printer.seen));
    return 0;
}

// Opens its own endpoint, dials --dial, sends each --send message and prints "SENT <code>" for
// each, then polls like the server until the deadline or --expect. It ends by closing the socket
// and printing "DONE <seen> <close code>".
int runPairClient(const Options& o)
{
    Printer printer;
    IPCSocket socket(&printer, o.address, IPCSocketRole::PairClient);
    if (socket.open().failed() || socket.dial(o.dialAddress).failed()) {
        say("OPENFAIL");
        return 1;
    }
    for (const auto& [type, payload] : o.sends)
        say("SENT " + std::to_string(socket.send(type, o.dialAddress, payload).value()));
    const auto end = deadline(o.seconds);
    uint64_t connected = 0;
    uint64_t ended = 0;
    while (timeLeft(end) && (o.expect == 0 || printer.seen < o.expect)) {
        socket.processIncomingMessages();
        // Both counts start at zero, so nothing is printed until a count first changes. The
        // assignment inside to_string keeps the last value printed, so each change is reported
        // once. A change that is undone between two 5 ms polls goes unreported.
        if (o.connections && socket.connectedPeerCount() != connected)
            say("CONNECTED " + std::to_string(connected = socket.connectedPeerCount()));
        if (o.connections && socket.endedPipeCount() != ended)
            say("ENDED " + std::to_string(ended = socket.endedPipeCount()));
        sleepMilliseconds(5);
    }
    ErrorCode closed = socket.close();
    say("DONE " + std::to_string(printer.seen) + " " + std::to_string(closed.value()));
    return 0;
}

// Sends each --send as a request, one after the other, and prints "FAIL <code>" for any that
// fails. Replies reach the local handler, which prints them as REPLY lines. There is no polling
// loop: DONE follows the last request.
int runRequestClient(const Options& o)
{
    class Replies : public IIPCSocketMessageHandler {
    public:
        ErrorCode onMessage(const IPCMessageData& message) override
        {
            say("REPLY " + message.messageType + " " + message.payload.dump());
            return {};
        }
    } replies;
    IPCSocket socket(&replies, o.address, IPCSocketRole::RequestClient);
    if (socket.open().failed() || socket.dial(o.dialAddress).failed()) {
        say("OPENFAIL");
        return 1;
    }
    // Bounds how long each sendRequest below waits for its reply.
    socket.setReceiveTimeout(o.timeoutMs);
    for (const auto& [type, payload] : o.sends) {
        ErrorCode result = socket.sendRequest(type, o.dialAddress, payload);
        if (result.failed())
            say("FAIL " + std::to_string(result.value()));
    }
    say("DONE");
    return 0;
}

// Tries with a fresh socket each time until the server answers: "SERVED <attempt>".
int runRetry(const Options& o, IPCSocketRole role)
{
    // One deadline covers all attempts. Each attempt builds a new Printer and socket that are
    // destroyed at the end of the loop body, so nothing carries over between attempts. A failed
    // open or dial ends the run with OPENFAIL instead of retrying.
    const auto end = deadline(o.seconds);
    for (int attempt = 1; timeLeft(end); ++attempt) {
        Printer printer;
        IPCSocket socket(&printer, o.address, role);
        if (socket.open().failed() || socket.dial(o.dialAddress).failed()) {
            say("OPENFAIL");
            return 1;
        }
        if (role == IPCSocketRole::RequestClient) {
            socket.setReceiveTimeout(o.timeoutMs);
            // An attempt counts as served only if sendRequest succeeds and the handler has already
            // seen the reply by the time it returns.
            if (socket.sendRequest("ping", o.dialAddress, nullptr).ok() && printer.seen > 0) {
                say("SERVED " + std::to_string(attempt));
                return 0;
            }
        } else {
            socket.send("hello", o.dialAddress, nullptr);
            // A pair attempt waits up to --timeout for any message back: 5000 ms becomes
            // deadline(5.0).
            const auto wait = deadline(o.timeoutMs / 1000.0);
            while (timeLeft(wait) && printer.seen == 0) {
                socket.processIncomingMessages();
                sleepMilliseconds(5);
            }
            if (printer.seen > 0) {
                say("SERVED " + std::to_string(attempt));
                sleepMilliseconds(200);
                return 0;
            }
        }
    }
    // Exit code 0 here too, so a test learns the outcome from the output, not the exit status.
    say("NOTSERVED");
    return 0;
}

// Opens a receiver at its default address and prints that address after READY, so a test can
// derive the suffix to send to. It then processes messages until the deadline or until --expect
// URIs have arrived.
int runProtocolReceive(const Options& o)
{
    UriPrinter printer;
    ProtocolHandlerReceiver receiver(&printer);
    if (receiver.open().failed()) {
        say("OPENFAIL");
        return 1;
    }
    say("READY " + receiver.address());
    const auto end = deadline(o.seconds);
    while (timeLeft(end) && (o.expect == 0 || printer.seen < o.expect)) {
        receiver.processMessages();
        sleepMilliseconds(5);
    }
    say("DONE " + std::to_string(printer.seen));
    return 0;
}

// Works below IPCSocket: the file's bytes, plus a NUL with --nul, become the whole body of up to
// --count nng messages. They are sent on a pair socket or a raw req socket dialed to --dial, then
// "SENT <sent> <replies>" is printed.
int runRaw(const Options& o)
{
    // A file that cannot be opened reads as an empty string, so empty bodies are sent.
    std::ifstream in(o.file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (o.nul)
        bytes.push_back('\0');
    nng_socket socket;
    // A raw req socket adds no request ids and matches no replies itself, which is why the loop
    // appends each id to the header.
    int rv = o.protocol == "req" ? nng_req0_open_raw(&socket) : nng_pair0_open(&socket);
    if (rv != 0) {
        say("OPENFAIL");
        return 1;
    }
    // Sends give up after 3000 ms and receives after --timeout. A receive size limit of 0 lifts
    // nng's cap on incoming message size.
    nng_socket_set_ms(socket, NNG_OPT_SENDTIMEO, 3000);
    nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, o.timeoutMs);
    nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, 0);
    if (nng_dial(socket, o.dialAddress.c_str(), nullptr, 0) != 0) {
        say("DIALFAIL");
        return 1;
    }
    int sent = 0;
    int replies = 0;
    // Only matters with --read never: sending stops once this time passes, even before --count
    // messages have gone out.
    const auto floodUntil = Clock::now() + std::chrono::milliseconds(static_cast<int>(o.seconds * 1000));
    for (int i = 0; i < o.count; ++i) {
        if (o.readNever && Clock::now() >= floodUntil)
            break;
        nng_msg* msg = nullptr;
        nng_msg_alloc(&msg, 0);
        // The first message (i = 0) carries 0x80000001, the next 0x80000002, and so on.
        if (o.protocol == "req") {
            // A raw request carries its own id: 32 bits with the top bit set.
            nng_msg_header_append_u32(msg, 0x80000000u | static_cast<uint32_t>(i + 1));
        }
        nng_msg_append(msg, bytes.data(), bytes.size());
        // nng takes ownership of a message only when the send succeeds, so a failed one is freed
        // here.
        if (nng_sendmsg(socket, msg, 0) != 0) {
            nng_msg_free(msg);
            if (o.readNever)
                continue;  // a flood goes on whatever the peer takes
            break;
        }
        ++sent;
        // With --read 1 each send waits up to --timeout for one reply. A missing reply is not
        // printed, and the loop goes on to the next message.
        if (o.read) {
            nng_msg* reply = nullptr;
            if (nng_recvmsg(socket, &reply, 0) == 0) {
                ++replies;
                say("RAWREPLY " + std::to_string(nng_msg_len(reply)));
                nng_msg_free(reply);
            }
        }
    }
    // With --read after, replies are drained once sending is done, at most one per message sent,
    // stopping at the first failed receive. They are counted but not printed.
    while (o.readAfter && replies < sent) {
        nng_msg* reply = nullptr;
        if (nng_recvmsg(socket, &reply, 0) != 0)
            break;
        ++replies;
        nng_msg_free(reply);
    }
    say("SENT " + std::to_string(sent) + " " + std::to_string(replies));
    // Outside a flood the peer stays connected for --seconds more before it leaves.
    if (!o.readNever)
        sleepMilliseconds(static_cast<int>(o.seconds * 1000));
    // A hostile peer just goes away, with whatever is still on its way.
    std::cout.flush();
    // std::_Exit runs no destructors and flushes no streams, hence the explicit flush above. The
    // nng socket is never closed.
    std::_Exit(0);
}

// Takes argv[1] as the mode and the rest as key/value pairs. Unknown keys are skipped, and a last
// key with no value is ignored. std::stoi, stod and stoul throw on text that is not a number,
// which ends the process. Flags such as --chmod also need a value, "1".
Options parse(int argc, char** argv)
{
    Options o;
    o.mode = argc > 1 ? argv[1] : "";
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--uid") {
            // The ids change during parsing: the group first, since after setuid a non-root
            // process can no longer change its group. Options after --uid are parsed as the new
            // user; a failure exits with code 3.
            if (::setgid(static_cast<gid_t>(std::stoul(value))) != 0 ||
                ::setuid(static_cast<uid_t>(std::stoul(value))) != 0) {
                say("SETUIDFAIL");
                std::exit(3);
            }
        } else if (key == "--address") {
            o.address = value;
        } else if (key == "--dial") {
            o.dialAddress = value;
        } else if (key == "--send") {
            // "ping={\"a\":1}" gives type "ping" with payload {"a":1}. A bare "ping" gives a null
            // payload. Invalid JSON after '=' throws from parse.
            const auto eq = value.find('=');
            const std::string type = value.substr(0, eq);
            nlohmann::json payload;
            if (eq != std::string::npos)
                payload = nlohmann::json::parse(value.substr(eq + 1));
            o.sends.emplace_back(type, payload);
        } else if (key == "--seconds") {
            o.seconds = std::stod(value);
        } else if (key == "--expect") {
            o.expect = std::stoi(value);
        } else if (key == "--timeout") {
            o.timeoutMs = std::stoi(value);
        } else if (key == "--uri") {
            o.uri = value;
        } else if (key == "--suffix") {
            o.suffix = value;
        } else if (key == "--chmod") {
            o.chmodOpen = value == "1";
        } else if (key == "--admit-root") {
            o.admitRoot = value == "1";
        } else if (key == "--protocol") {
            o.protocol = value;
        } else if (key == "--file") {
            o.file = value;
        } else if (key == "--count") {
            o.count = std::stoi(value);
        } else if (key == "--nul") {
            o.nul = value == "1";
        } else if (key == "--read") {
            o.read = value == "1";
            o.readAfter = value == "after";
            o.readNever = value == "never";
        } else if (key == "--connections") {
            o.connections = value == "1";
        }
    }
    return o;
}

}  // namespace

// The log pattern starts every spdlog line with "LOG [level]", so log lines can be told apart from
// report lines. An unknown or missing mode prints USAGE and returns 2.
int main(int argc, char** argv)
{
    spdlog::set_pattern("LOG [%l] %v");
    const Options o = parse(argc, argv);
    if (o.mode == "pair-server")
        return runServer(o, IPCSocketRole::PairServer);
    if (o.mode == "reply-server")
        return runServer(o, IPCSocketRole::ReplyServer);
    if (o.mode == "pair-client")
        return runPairClient(o);
    if (o.mode == "request-client")
        return runRequestClient(o);
    if (o.mode == "pair-retry")
        return runRetry(o, IPCSocketRole::PairClient);
    if (o.mode == "request-retry")
        return runRetry(o, IPCSocketRole::RequestClient);
    if (o.mode == "protocol-receive")
        return runProtocolReceive(o);
    if (o.mode == "protocol-send") {
        // Sends one URI to the redirect address formed with --suffix and prints the result code;
        // the exit code is 0 either way.
        ErrorCode result = sendProtocolHandlerMessage(o.uri, o.suffix);
        say("RESULT " + std::to_string(result.value()));
        return 0;
    }
    if (o.mode == "raw")
        return runRaw(o);
    say("USAGE");
    return 2;
}
