// Test fixture standing in for the desktop application that the engine launches. It appends
// its arguments as a JSON array line to $ZELK_GUI_RECORD, and every message it receives as a
// line "MSG <type> <payload>", after a line "PID <its pid>". With $ZELK_GUI_CONNECT_MS it
// connects to its parent engine's GUI endpoint after that many milliseconds, as the desktop
// application does (pings until the engine answers, then "connect"), stays $ZELK_GUI_STAY_MS
// (default 3000) and then sends "disconnect"; without it, it never connects. Its last line says
// how it ended: "EXIT", "DIALFAIL", or "NOANSWER" when no ping was answered within the
// minute the engine gives a launched application to connect. Further switches for tests that start it
// themselves: $ZELK_GUI_ENGINE_PID names the engine to dial in place of the parent,
// $ZELK_GUI_MAP_FILE is a file it keeps mapped (as the real application keeps a module loaded)
// until it exits, and $ZELK_GUI_QUIT_ON is a message type upon which it disconnects at once.

#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;

namespace {

std::string recordPath;
std::string quitOn;
bool quitReceived = false;
bool pingAnswered = false;
constexpr int kAnswerWaitMs = 60000;

void record(const std::string& line)
{
    std::ofstream out(recordPath, std::ios::app);
    out << line << "\n";
}

class Recorder : public IIPCSocketMessageHandler {
public:
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        record("MSG " + message.messageType + " " + message.payload.dump());
        if (message.messageType == "pingRsp")
            pingAnswered = true;
        if (!quitOn.empty() && message.messageType == quitOn)
            quitReceived = true;
        return {};
    }
};

int envMilliseconds(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

void serveFor(IPCSocket& socket, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end && !quitReceived) {
        socket.processIncomingMessages();
        sleepMilliseconds(10);
    }
}

// Pings every 100 ms until one is answered: the engine's GUI endpoint takes one peer at a
// time and lets one that dials beside it go with what it sent, and on a loaded machine the
// engine may take a while to take the connection on. False when no answer came in time.
bool pingUntilAnswered(IPCSocket& socket, const std::string& engine, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!pingAnswered) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        socket.send("ping", engine, nullptr);
        for (int i = 0; i < 10 && !pingAnswered; ++i) {
            socket.processIncomingMessages();
            sleepMilliseconds(10);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = std::getenv("ZELK_GUI_RECORD");
    if (!path)
        return 2;
    recordPath = path;
    nlohmann::json arguments = nlohmann::json::array();
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    record(arguments.dump());
    record("PID " + std::to_string(::getpid()));
    if (const char* file = std::getenv("ZELK_GUI_MAP_FILE")) {
        int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        struct stat info { };
        if (fd < 0 || ::fstat(fd, &info) != 0 ||
            ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) {
            record("MAPFAIL");
            return 1;
        }
        ::close(fd);
        record("MAPPED");
    }
    if (const char* type = std::getenv("ZELK_GUI_QUIT_ON"))
        quitOn = type;
    if (!std::getenv("ZELK_GUI_CONNECT_MS"))
        return 0;
    sleepMilliseconds(envMilliseconds("ZELK_GUI_CONNECT_MS", 0));

    Recorder recorder;
    const char* enginePid = std::getenv("ZELK_GUI_ENGINE_PID");
    const pid_t engineProcess = enginePid ? static_cast<pid_t>(std::atoi(enginePid)) : ::getppid();
    const std::string engine = makeGuiServiceAddress(processIdSuffix(engineProcess));
    IPCSocket socket(&recorder, makeIPCAddress("gui.fixture", currentProcessIdSuffix()), IPCSocketRole::PairClient);
    if (socket.open().failed() || socket.dial(engine).failed()) {
        record("DIALFAIL");
        return 1;
    }
    if (!pingUntilAnswered(socket, engine, kAnswerWaitMs)) {
        record("NOANSWER");
        return 1;
    }
    socket.send("connect", engine, *GuiConnectMessage::toJson(GuiConnectMessage{}));
    serveFor(socket, envMilliseconds("ZELK_GUI_STAY_MS", 3000));
    socket.send("disconnect", engine, nullptr);
    quitReceived = false;
    serveFor(socket, 100);
    record("EXIT");
    return 0;
}
