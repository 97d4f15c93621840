#include "PeerGoneSendError.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// This nng takes EPIPE from the first send of a connection's handshake for "the socket was
// closed": a listener whose new connection was closed by its peer before the handshake then
// stops handing connections to its socket for good, and a dialer whose connection the other
// side closed in the middle of the handshake stops dialling. ECONNRESET, which says the same
// of the peer, makes both go on at once. The process's own sendmsg translates the one into the
// other for Unix stream sockets, the only kind nng's ipc transport sends on, and leaves every
// other outcome and every other socket as the system gives it. Programs get it by linking this
// library; a shared object (a bundle) keeps the symbol to itself, so a host process is left as
// it is.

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

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    const ssize_t sent = nextSendMessage()(fd, message, flags);
    if (sent < 0 && errno == EPIPE) {
        const bool unixStream = isUnixStreamSocket(fd);
        errno = unixStream ? ECONNRESET : EPIPE;
    }
    return sent;
}

namespace Tarvoline::Zelk {

void preparePeerGoneSendError() { nextSendMessage(); }

}  // namespace Tarvoline::Zelk
