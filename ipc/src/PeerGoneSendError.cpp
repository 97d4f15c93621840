#include "PeerGoneSendError.h"

#include "DialledConnections.h"
#include "ListenerRegistry.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

// This nng takes EPIPE from the first send of a connection's handshake for "the socket was
// closed": a listener whose new connection was closed by its peer before the handshake then
// stops handing connections to its socket for good, and a dialer whose connection the other
// side closed in the middle of the handshake stops dialling. ECONNRESET, which says the same
// of the peer, makes both go on at once. The process's own sendmsg translates the one into the
// other for Unix stream sockets, the only kind nng's ipc transport sends on, and leaves every
// other outcome and every other socket as the system gives it. Programs get it by linking this
// library. In a shared object (a bundle) it never acts: the symbol stays the bundle's own, and
// the system's nng library, which a bundle shares with its host, calls the host's sendmsg. A
// host process is left as it is; a bundle's sockets do without it (their peer, the engine,
// closes no connection in its handshake while it runs, and a closing socket waits for its own
// sends before it ends its connections).
//
// A message that fails so on a connection one of the process's listeners took is reported sent
// instead. A failed send makes the protocol close the connection from outside its receive, and
// when that receive has just read the header of the peer's last message (a requester that sent
// it and left before the answer to its earlier one went out), this nng never finishes the
// connection and from then on reaps none (see ListenerRegistry.cpp). Reported sent, the message
// is dropped as the close would have dropped it, and the connection ends when its receive reads
// the peer's end. The same holds for a dialled connection that its closing socket is ending
// (DialledConnections.cpp). The handshake (its 8 bytes; a message's framing alone is 9) keeps
// the reset.
namespace {

using SendMessage = ssize_t (*)(int, const msghdr*, int);

ssize_t sendThroughSystemCall(int fd, const msghdr* message, int flags)
{
    return ::syscall(SYS_sendmsg, fd, message, flags);
}

SendMessage nextSendMessage()
{
    static std::atomic<SendMessage> next{nullptr};
    SendMessage found = next.load(std::memory_order_acquire);
    if (!found) {
        found = reinterpret_cast<SendMessage>(::dlsym(RTLD_NEXT, "sendmsg"));
        if (!found)
            found = &sendThroughSystemCall;
        next.store(found, std::memory_order_release);
    }
    return found;
}

bool isUnixStreamSocket(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX)
        return false;
    length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) == 0 && value == SOCK_STREAM;
}

// The 8 bytes a connection's handshake sends.
constexpr size_t kHandshakeLength = 8;

size_t lengthOf(const msghdr* message)
{
    size_t length = 0;
    for (size_t i = 0; message && i < message->msg_iovlen; ++i)
        length += message->msg_iov[i].iov_len;
    return length;
}

// A connection accepted by a listening socket of this process: its name is that socket's path.
bool isListenedConnection(int fd)
{
    sockaddr_un local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        length <= offsetof(sockaddr_un, sun_path) || local.sun_path[0] == '\0')
        return false;
    return Tarvoline::Zelk::isListeningPath(
        std::string(local.sun_path, strnlen(local.sun_path, sizeof local.sun_path)));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    const ssize_t sent = nextSendMessage()(fd, message, flags);
    if (sent < 0 && errno == EPIPE) {
        const bool unixStream = isUnixStreamSocket(fd);
        const size_t length = lengthOf(message);
        if (unixStream && length > kHandshakeLength &&
            (isListenedConnection(fd) || Tarvoline::Zelk::DialledConnections::instance().isEnding(fd)))
            return static_cast<ssize_t>(length);
        errno = unixStream ? ECONNRESET : EPIPE;
    }
    return sent;
}

namespace Tarvoline::Zelk {

void preparePeerGoneSendError() { nextSendMessage(); }

}  // namespace Tarvoline::Zelk
