// fake-backend: a local stand-in for the maker's backend, for tests and developer builds.
//
//   fake-backend --dir DIR [--port N] [--tls] [--sub S --given-name G --family-name F --email E]
//                [--access-token-lifetime SECONDS] [--refresh-grace] [--stop-at-end-of-input]
//   fake-backend --help     (the options and the fault switches)
//
// Listens on 127.0.0.1 only (port 0: a free port). Writes DIR/signing-public.pem, with --tls
// DIR/ca.pem, then DIR/port, and prints "fake-backend listening on <scheme>://127.0.0.1:<port>".
// Ends on SIGTERM or SIGINT, and with --stop-at-end-of-input when its standard input reaches its
// end. Without that option its input is never read: started in the background of a shell, it
// neither stops for input from the terminal nor ends at once on the empty input of a script.

#include "FakeCrypto.h"
#include "FakeServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace {

std::mutex stopMutex;
std::condition_variable stopWanted;
bool stopRequested = false;
const char* stopReason = "";

void requestStop(const char* reason)
{
    std::lock_guard<std::mutex> lock(stopMutex);
    if (!stopRequested)
        stopReason = reason;
    stopRequested = true;
    stopWanted.notify_all();
}

const char* const kHelp =
    "usage: fake-backend --dir DIR [--port N] [--tls] [--sub S --given-name G --family-name F --email E]\n"
    "                    [--access-token-lifetime SECONDS] [--refresh-grace] [--stop-at-end-of-input]\n"
    "\n"
    "A local stand-in for the backend on 127.0.0.1 (port 0: a free one). Writes DIR/signing-public.pem,\n"
    "with --tls DIR/ca.pem, then DIR/port. Ends on SIGTERM or SIGINT; with --stop-at-end-of-input also\n"
    "at the end of its standard input (a parent holding a pipe to it), which is otherwise never read.\n"
    "\n"
    "Faults (POST /_fake/faults, a list of {\"match\": \"METHOD /path-prefix\", ...}; DELETE clears them):\n"
    "  \"status\", \"body\" / \"bodyBase64\"   a canned answer\n"
    "  \"delayMs\", \"hang\"                 delay the answer, or hold it until POST /_fake/release\n"
    "  \"late\": true                      route first (a refresh token is spent at once), then delay or hold\n"
    "  \"times\"                           how often the fault applies (default: always)\n"
    "  \"signed\", \"expOffset\", \"content\" spoil a signed answer\n"
    "  \"kind\" reshapes the routed answer:\n"
    "    \"short-body\"             announces the whole length, sends half and drops the connection\n"
    "    \"trickle\"                sends the answer one byte a second\n"
    "    \"oversized\"              the answer padded with spaces to \"bytes\" in all, length announced;\n"
    "                             on GET /fixtures/<archive>: an archive larger than its product announces\n"
    "    \"oversized-unannounced\"  as \"oversized\", sent chunked without a length\n"
    "    \"deny\", \"invalid-grant\", \"omit-refresh-token\", \"expires-in-string\", \"with-issued-at\",\n"
    "    \"error-description\"      sign-in and token answers gone wrong\n"
    "Other control routes: /_fake/requests, /_fake/secrets, /_fake/held, /_fake/release, /_fake/discovery,\n"
    "/_fake/token-lifetime, /_fake/refresh-grace, /_fake/hub, /_fake/midi-remote-scripts, /_fake/tokens\n"
    "(see README.md). --refresh-grace: a rotated refresh token is taken once more (a grace period).\n";

int usage(const char* problem)
{
    std::cerr << "fake-backend: " << problem << "\n"
              << "usage: fake-backend --dir DIR [--port N] [--tls] [--sub S --given-name G --family-name F "
                 "--email E] [--access-token-lifetime SECONDS] [--refresh-grace] [--stop-at-end-of-input]\n";
    return 2;
}

// A whole decimal number from 0 to `largest`: digits only, no sign or blank around them.
std::optional<long> wholeNumber(const std::string& text, long largest)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > largest)
        return std::nullopt;
    return value;
}

// The options that take a value, by the member that keeps it: a text as given, the port (int) a
// whole number from 0 to 65535, a number of seconds (long) a whole number.
using Options = FakeBackend::Options;
const struct ValueOption {
    const char* name;
    std::variant<std::string Options::*, int Options::*, long Options::*> member;
} kValueOptions[] = {
    {"--dir", &Options::dir},
    {"--port", &Options::port},
    {"--sub", &Options::sub},
    {"--given-name", &Options::givenName},
    {"--family-name", &Options::familyName},
    {"--email", &Options::email},
    {"--access-token-lifetime", &Options::accessTokenLifetime},
};

const ValueOption* findValueOption(const std::string& name)
{
    for (const ValueOption& option : kValueOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

// Keeps the value, or keeps nothing and returns what the value must be: the fake then ends with
// the usage rather than listen on a port other than the one it reports.
const char* storeValue(const ValueOption& option, const std::string& value, Options& options)
{
    if (const auto* text = std::get_if<std::string Options::*>(&option.member)) {
        options.*(*text) = value;
        return nullptr;
    }
    if (const auto* port = std::get_if<int Options::*>(&option.member)) {
        const std::optional<long> number = wholeNumber(value, 65535);
        if (!number)
            return "a number from 0 to 65535";
        options.*(*port) = static_cast<int>(*number);
        return nullptr;
    }
    const std::optional<long> seconds = wholeNumber(value, std::numeric_limits<long>::max());
    if (!seconds)
        return "a whole number of seconds";
    options.*std::get<long Options::*>(option.member) = *seconds;
    return nullptr;
}

bool writeAtomically(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

void makeFolders(const std::string& path)
{
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        ::mkdir(path.substr(0, at).c_str(), 0700);
        if (at == std::string::npos)
            break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    FakeBackend::Options options;
    bool stopAtEndOfInput = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") {
            std::cout << kHelp;
            return 0;
        }
        if (arg == "--tls") {
            options.tls = true;
            continue;
        }
        if (arg == "--refresh-grace") {
            options.refreshGrace = true;
            continue;
        }
        if (arg == "--stop-at-end-of-input") {
            stopAtEndOfInput = true;
            continue;
        }
        const ValueOption* option = findValueOption(arg);
        if (!option)
            return usage(("unknown argument " + arg).c_str());
        if (!(v = value()))
            return usage(("missing value for " + arg).c_str());
        if (const char* wanted = storeValue(*option, v, options))
            return usage(("bad value for " + arg + " (" + wanted + "): " + v).c_str());
    }
    if (options.dir.empty())
        return usage("--dir is required");
    makeFolders(options.dir);

    // Signals are taken by one thread; every other thread (the server's too) blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    FakeBackend::Pkey signingKey = FakeBackend::generateEd25519();
    FakeBackend::Pkey wrongKey = FakeBackend::generateEd25519();
    if (!signingKey || !wrongKey) {
        std::cerr << "fake-backend: cannot generate keys\n";
        return 1;
    }
    if (!writeAtomically(options.dir + "/signing-public.pem", FakeBackend::publicKeyPem(signingKey.get()))) {
        std::cerr << "fake-backend: cannot write " << options.dir << "/signing-public.pem\n";
        return 1;
    }

    std::unique_ptr<httplib::Server> http;
    if (options.tls) {
        FakeBackend::TlsMaterial tls;
        if (!FakeBackend::generateTlsMaterial(tls) ||
            !writeAtomically(options.dir + "/ca.pem", FakeBackend::certificatePem(tls.caCert.get()))) {
            std::cerr << "fake-backend: cannot create the TLS certificates\n";
            return 1;
        }
        auto server = std::make_unique<httplib::SSLServer>(tls.serverCert.get(), tls.serverKey.get());
        if (!server->is_valid()) {
            std::cerr << "fake-backend: TLS set-up failed\n";
            return 1;
        }
        http = std::move(server);
    } else {
        http = std::make_unique<httplib::Server>();
    }

    FakeBackend::Server fake(options, std::move(signingKey), std::move(wrongKey));
    // Hangs hold a worker each: plenty of workers.
    http->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // An answer goes out as its head and then its body. Like the servers it stands in for, the fake
    // sends each at once: held back until the head is acknowledged, the body of an answer on a
    // kept-alive connection would wait for the client's delayed acknowledgement (up to 40 ms).
    http->set_tcp_nodelay(true);
    // A kept-alive connection serves up to 100 requests, as common servers allow (the library
    // closes it after 5).
    http->set_keep_alive_max_count(100);
    auto handler = [&fake](const httplib::Request& request, httplib::Response& response) {
        fake.handle(request, response);
    };
    http->Get(".*", handler);
    http->Post(".*", handler);
    http->Put(".*", handler);
    http->Delete(".*", handler);
    http->Patch(".*", handler);

    // The library listens with a backlog of 5, which drops connections that arrive together
    // (eight image transfers at once); each dropped one waits a second for its connect to be
    // sent again. The listening socket is noted as it is made and given a longer queue.
    int listening = -1;
    http->set_socket_options([&listening](int sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    int port = options.port;
    if (port == 0) {
        port = http->bind_to_any_port("127.0.0.1");
    } else if (!http->bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "fake-backend: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }
    if (listening >= 0)
        ::listen(listening, 128);
    std::string baseUrl = std::string(options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
    fake.setBaseUrl(baseUrl);

    std::thread listener([&http] { http->listen_after_bind(); });
    // One watcher ends the fake on SIGTERM, SIGINT or (when asked) the end of its input, and is
    // itself woken through `wake` and joined before the fake returns. A negative descriptor is
    // one poll leaves alone.
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    const int input = stopAtEndOfInput ? STDIN_FILENO : -1;
    std::thread watcher([signalFd, wake, input] {
        pollfd waits[3] = {{signalFd, POLLIN, 0}, {input, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (::poll(waits, 3, -1) < 0 && errno != EINTR)
                return;
            if (waits[2].revents)
                return;
            if (waits[0].revents) {
                signalfd_siginfo info{};
                if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    requestStop(info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT");
            }
            if (waits[1].revents) {
                char buffer[256];
                ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    waits[1].fd = -1;  // poll ignores it from now on
                    requestStop("end of input");
                }
            }
        }
    });

    if (!writeAtomically(options.dir + "/port", std::to_string(port) + "\n")) {
        std::cerr << "fake-backend: cannot write " << options.dir << "/port\n";
        requestStop("error");
    } else {
        std::cout << "fake-backend listening on " << baseUrl << std::endl;
    }

    {
        std::unique_lock<std::mutex> lock(stopMutex);
        stopWanted.wait(lock, [] { return stopRequested; });
    }
    std::cerr << "fake-backend: stopping (" << stopReason << ")" << std::endl;
    fake.stop();
    for (int i = 0; i < 200 && !http->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    http->stop();
    listener.join();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t woken = ::write(wake, &one, sizeof one);
    watcher.join();
    ::close(wake);
    ::close(signalFd);
    return 0;
}
