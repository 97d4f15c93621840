// Plays an installer's update helper against the engine's update-helper endpoint over a plain
// nng pair socket, so a test sees the exact bytes on the wire.
//
//   update_helper_peer <address> <message> [--wait-ms N] [--after-ms N] [--copies N]
//
// <message> may be @<file>: the file's bytes, for a message longer than one argument may be.
// Dials <address>, sends <message> followed by one NUL byte (--copies times, default once),
// prints "sent", then prints every message received as "received <bytes>" (a NUL byte shown as
// "\0"). It waits up to --wait-ms (default 30000) for the first message and --after-ms (default
// 300) after each one for more, then prints "end" and exits 0; exit 2 when the dial or the send
// fails.

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string shown(const char* data, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0')
            text += "\\0";
        else
            text += data[i];
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string address = argv[1];
    std::string message = argv[2];
    if (!message.empty() && message[0] == '@') {
        std::ifstream file(message.substr(1), std::ios::binary);
        if (!file)
            return 2;
        message.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    int waitMs = 30000;
    int afterMs = 300;
    int copies = 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--wait-ms")
            waitMs = std::atoi(argv[i + 1]);
        else if (option == "--after-ms")
            afterMs = std::atoi(argv[i + 1]);
        else if (option == "--copies")
            copies = std::atoi(argv[i + 1]);
    }

    nng_socket socket;
    if (nng_pair0_open(&socket) != 0)
        return 2;
    int rv = NNG_ECONNREFUSED;
    for (int attempt = 0; attempt < 200 && rv != 0; ++attempt) {
        rv = nng_dial(socket, address.c_str(), nullptr, 0);
        if (rv != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (rv != 0) {
        std::printf("dial failed %s\n", nng_strerror(rv));
        return 2;
    }
    nng_setopt_ms(socket, NNG_OPT_SENDTIMEO, 5000);
    std::string bytes = message;
    bytes.push_back('\0');
    for (int copy = 0; copy < copies; ++copy) {
        if ((rv = nng_send(socket, bytes.data(), bytes.size(), 0)) != 0) {
            std::printf("send failed %s\n", nng_strerror(rv));
            return 2;
        }
    }
    std::printf("sent\n");
    std::fflush(stdout);

    int timeout = waitMs;
    for (;;) {
        nng_setopt_ms(socket, NNG_OPT_RECVTIMEO, timeout);
        char* data = nullptr;
        size_t size = 0;
        if (nng_recv(socket, &data, &size, NNG_FLAG_ALLOC) != 0)
            break;
        std::printf("received %s\n", shown(data, size).c_str());
        std::fflush(stdout);
        nng_free(data, size);
        timeout = afterMs;
    }
    std::printf("end\n");
    std::fflush(stdout);
    nng_close(socket);
    return 0;
}
