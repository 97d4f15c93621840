#include "DialledConnections.h"

#include "ListenerRegistry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

// Whether the socket's peer is named by the path (a connection dialled to it).
bool isConnectedTo(int fd, const std::string& path)
{
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX ||
        length <= offsetof(sockaddr_un, sun_path))
        return false;
    const size_t size = strnlen(peer.sun_path,
                                std::min(sizeof peer.sun_path, length - offsetof(sockaddr_un, sun_path)));
    return path.size() == size && path.compare(0, size, peer.sun_path, size) == 0;
}

// The process's descriptors, listed before any is looked at.
std::vector<int> openDescriptors()
{
    std::vector<int> numbers;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return numbers;
    const int own = ::dirfd(folder);
    while (const dirent* item = ::readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(item->d_name, &end, 10);
        if (end != item->d_name && *end == '\0' && number != own)
            numbers.push_back(static_cast<int>(number));
    }
    ::closedir(folder);
    return numbers;
}

// The process's sockets connected to the path: their inodes and a number of each. The peer's
// name is read through the number as listed first (nothing is changed through it, and a
// descriptor of any other file is never copied), then through a descriptor of the socket itself.
std::unordered_map<ino_t, int> connectionsTo(const std::string& path)
{
    std::unordered_map<ino_t, int> found;
    for (const int number : openDescriptors()) {
        if (!isConnectedTo(number, path))
            continue;
        const int fd = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat st { };
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && isConnectedTo(fd, path))
            found.emplace(st.st_ino, number);
        ::close(fd);
    }
    return found;
}

}  // namespace

DialledConnections& DialledConnections::instance()
{
    static DialledConnections* const connections = new DialledConnections();
    return *connections;
}

bool DialledConnections::claim(const void* owner, uint32_t pipe, const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::unordered_map<ino_t, int> connected = connectionsTo(path);
    // What has been closed of the path's connections is forgotten.
    for (auto it = claims_.begin(); it != claims_.end();)
        it = it->second.path == path && connected.count(it->first) == 0 ? claims_.erase(it) : std::next(it);
    for (auto& untold : untold_) {
        if (untold.path != path)
            continue;
        auto& candidates = untold.candidates;
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](ino_t inode) { return connected.count(inode) == 0; }),
                         candidates.end());
    }
    untold_.erase(std::remove_if(untold_.begin(), untold_.end(),
                                 [](const Untold& untold) { return untold.candidates.empty(); }),
                  untold_.end());

    std::vector<ino_t> free;
    for (const auto& [inode, number] : connected)
        if (claims_.count(inode) == 0)
            free.push_back(inode);
    if (free.size() == 1) {
        claims_[free.front()] = {owner, path};
        return true;
    }
    if (!free.empty())
        untold_.push_back({owner, pipe, path, std::move(free)});
    return false;
}

// nng closes a connection's transfers when its socket or dialer closes it, and a transfer that
// has just read a message's header then never finishes: nng's single reaper thread waits for it
// for good, and no connection of the process is reaped from then on (ListenerRegistry.cpp tells
// the whole of it). As for a listening socket, the connections are shut down first and the
// socket, still receiving, reads what they hold; nng then ends each of them from inside its own
// receive, as for a peer that went away, and the close finds none to close. What arrives is
// dropped, as the close would have dropped it. Here the wait goes on until nng has closed the
// descriptors: a message's body may still be on its way when its header has been read.
bool DialledConnections::endConnections(const void* owner, const std::vector<uint32_t>& livePipes,
                                        std::chrono::steady_clock::time_point deadline)
{
    std::unordered_map<ino_t, std::string> own;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Untold& untold : untold_) {
            if (untold.owner != owner || std::find(livePipes.begin(), livePipes.end(), untold.pipe) == livePipes.end())
                continue;
            const std::unordered_map<ino_t, int> connected = connectionsTo(untold.path);
            std::vector<ino_t> left;
            for (const ino_t inode : untold.candidates)
                if (connected.count(inode) > 0 && claims_.count(inode) == 0)
                    left.push_back(inode);
            if (left.size() == 1)
                claims_[left.front()] = {owner, untold.path};
        }
        untold_.erase(std::remove_if(untold_.begin(), untold_.end(),
                                     [owner](const Untold& untold) { return untold.owner == owner; }),
                      untold_.end());
        for (const auto& [inode, claim] : claims_)
            if (claim.owner == owner) {
                own.emplace(inode, claim.path);
                ending_.insert(inode);
            }
    }
    struct Forget {
        DialledConnections& connections;
        const std::unordered_map<ino_t, std::string>& own;
        ~Forget()
        {
            std::lock_guard<std::mutex> lock(connections.mutex_);
            for (const auto& [inode, path] : own) {
                connections.ending_.erase(inode);
                connections.claims_.erase(inode);
            }
        }
    } forget{*this, own};
    if (own.empty())
        return true;
    std::unordered_set<std::string> paths;
    for (const auto& [inode, path] : own)
        paths.insert(path);
    for (;;) {
        bool open = false;
        for (const std::string& path : paths)
            for (const auto& [inode, number] : connectionsTo(path)) {
                if (own.count(inode) == 0)
                    continue;
                // A descriptor of that socket itself: whatever happens to the number meanwhile,
                // nothing else is shut down.
                const int fd = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
                if (fd < 0)
                    continue;
                struct stat st { };
                if (::fstat(fd, &st) == 0 && st.st_ino == inode) {
                    open = true;
                    ::shutdown(fd, SHUT_RDWR);
                }
                ::close(fd);
            }
        if (!open)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kEndRoundPause);
    }
}

void DialledConnections::stopDialling(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.insert(path);
    stoppedCount_.store(stopped_.size());
}

void DialledConnections::resumeDialling(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = stopped_.find(path); it != stopped_.end())
        stopped_.erase(it);
    stoppedCount_.store(stopped_.size());
}

bool DialledConnections::isDiallingStopped(const char* path, size_t length)
{
    if (stoppedCount_.load() == 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_.count(std::string(path, length)) > 0;
}

bool DialledConnections::isEnding(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_.count(st.st_ino) > 0;
}

// A dialler of this nng whose connection ends dials again, and about every other time at once
// whatever its reconnect times say, closing socket or not. A connection it makes while its socket
// is closing would be closed from outside by nng's close (a peer that sends at once may be caught
// in a message), and one still being made when the dialer closes is never closed. While a closing
// socket ends its dialled connections, the process's connects to their paths are therefore
// refused, which the dialler takes as a peer not there yet. Another socket of the process that
// connects to such a path in those few milliseconds does so at its next attempt. Programs get
// this by linking this library; a shared object (a bundle) keeps the symbol to itself.
namespace {

using Connect = int (*)(int, const sockaddr*, socklen_t);

int connectThroughSystemCall(int fd, const sockaddr* address, socklen_t length)
{
    return static_cast<int>(::syscall(SYS_connect, fd, address, length));
}

Connect nextConnect()
{
    static std::atomic<Connect> next{nullptr};
    Connect found = next.load(std::memory_order_acquire);
    if (!found) {
        found = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
        if (!found)
            found = &connectThroughSystemCall;
        next.store(found, std::memory_order_release);
    }
    return found;
}

}  // namespace

void prepareDiallingStop() { nextConnect(); }

}  // namespace Tarvoline::Zelk

extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* address, socklen_t length)
{
    if (address && address->sa_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path)) {
        const auto* named = reinterpret_cast<const sockaddr_un*>(address);
        const size_t size = strnlen(named->sun_path,
                                    std::min(sizeof named->sun_path, length - offsetof(sockaddr_un, sun_path)));
        if (size > 0 && Tarvoline::Zelk::DialledConnections::instance().isDiallingStopped(named->sun_path, size)) {
            errno = ECONNREFUSED;
            return -1;
        }
    }
    return Tarvoline::Zelk::nextConnect()(fd, address, length);
}
