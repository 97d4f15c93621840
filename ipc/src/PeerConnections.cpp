#include "ipc/PeerConnections.h"

#include "ListenerRegistry.h"
#include "ipc/IPCAddress.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Tarvoline::Zelk {

namespace {

// Calls visit(descriptor, peer pid, inode) for each connection accepted at the address's path;
// the descriptor is a copy of our own, closed afterwards.
template <typename Visit>
void forEachAccepted(const std::string& address, const Visit& visit)
{
    const std::string path = ipcAddressPath(address);
    for (const int number : descriptorNumbers()) {
        std::string bound;
        const int fd = unixSocketOf(number, false, bound);
        if (fd < 0)
            continue;
        ucred peer{};
        socklen_t length = sizeof peer;
        struct stat st { };
        // An accepted connection carries the listening path as its own name; a connection
        // this process dialled there has none.
        if (bound == path && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && ::fstat(fd, &st) == 0)
            visit(fd, static_cast<uint64_t>(peer.pid), static_cast<uint64_t>(st.st_ino));
        ::close(fd);
    }
}

}  // namespace

std::vector<uint64_t> acceptedConnections(const std::string& address, uint64_t peerPid)
{
    std::vector<uint64_t> inodes;
    forEachAccepted(address, [&](int, uint64_t pid, uint64_t inode) {
        if (pid == peerPid)
            inodes.push_back(inode);
    });
    return inodes;
}

std::unordered_set<uint64_t> openAcceptedConnections(const std::string& address)
{
    std::unordered_set<uint64_t> open;
    forEachAccepted(address, [&](int fd, uint64_t, uint64_t inode) {
        pollfd state{fd, POLLRDHUP, 0};
        const bool ended = ::poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if (!ended)
            open.insert(inode);
    });
    return open;
}

bool processEnded(uint64_t pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace Tarvoline::Zelk
