#include "DialledConnections.h"

#include "ListenerRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// The process's sockets connected to the path: their inodes and a number of each; nothing when
// stop is set while they are looked at (looked at every few descriptors). The peer's name is
// read through the number as listed first (nothing is changed through it, and a descriptor of
// any other file is never copied), then through a descriptor of the socket itself.
std::optional<std::unordered_map<ino_t, int>> connectionsTo(const std::string& path,
                                                            const std::atomic<bool>* stop = nullptr)
{
    constexpr size_t kStopLookEvery = 32;
    std::unordered_map<ino_t, int> found;
    const std::vector<int> numbers = openDescriptors();
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (stop && i % kStopLookEvery == 0 && stop->load())
            return std::nullopt;
        const int number = numbers[i];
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

void DialledConnections::claim(const void* owner, uint32_t pipe, const std::string& path,
                               const std::atomic<bool>& abandon)
{
    // The descriptors are looked at without the lock: a close of another socket, which takes
    // it, never waits for a host's many files. What was recorded after the look began is judged
    // by a later look.
    uint64_t began;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        began = records_;
    }
    const std::optional<std::unordered_map<ino_t, int>> looked = connectionsTo(path, &abandon);
    if (!looked)
        return;
    const std::unordered_map<ino_t, int>& connected = *looked;
    std::lock_guard<std::mutex> lock(mutex_);
    // What has been closed of the path's connections is forgotten.
    for (auto it = claims_.begin(); it != claims_.end();)
        it = it->second.path == path && it->second.record < began && connected.count(it->first) == 0 ? claims_.erase(it)
                                                                                                     : std::next(it);
    for (auto& untold : untold_) {
        if (untold.path != path || untold.record >= began)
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
        claims_[free.front()] = {owner, path, connected.at(free.front()), ++records_};
        return;
    }
    if (!free.empty())
        untold_.push_back({owner, pipe, path, std::move(free), ++records_});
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
    // A connection whose claim was left open is told now if only one of its candidates is
    // still open and free (the descriptors looked at without the lock, as for a claim).
    std::vector<Untold> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = untold_.begin(); it != untold_.end();) {
            if (it->owner != owner) {
                ++it;
                continue;
            }
            if (std::find(livePipes.begin(), livePipes.end(), it->pipe) != livePipes.end())
                open.push_back(std::move(*it));
            it = untold_.erase(it);
        }
    }
    std::vector<std::pair<ino_t, Claim>> told;
    for (const Untold& untold : open) {
        const std::optional<std::unordered_map<ino_t, int>> connected = connectionsTo(untold.path);
        std::vector<ino_t> left;
        for (const ino_t inode : untold.candidates)
            if (connected->count(inode) > 0)
                left.push_back(inode);
        if (left.size() == 1)
            told.push_back({left.front(), {owner, untold.path, connected->at(left.front()), 0}});
    }
    std::unordered_map<ino_t, Claim> own;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [inode, claim] : told)
            if (claims_.count(inode) == 0) {
                claim.record = ++records_;
                claims_.emplace(inode, claim);
            }
        for (const auto& [inode, claim] : claims_)
            if (claim.owner == owner) {
                own.emplace(inode, claim);
                ending_.insert(inode);
            }
    }
    struct Forget {
        DialledConnections& connections;
        const std::unordered_map<ino_t, Claim>& own;
        ~Forget()
        {
            std::lock_guard<std::mutex> lock(connections.mutex_);
            for (const auto& [inode, claim] : own) {
                connections.ending_.erase(inode);
                connections.claims_.erase(inode);
            }
        }
    } forget{*this, own};
    for (;;) {
        bool open = false;
        for (const auto& [inode, claim] : own) {
            // A descriptor of that socket itself, taken through the number it had when claimed:
            // nng never moves a connection to another number, so once the number holds another
            // file (or none), nng has closed the connection. Whatever happens to the number
            // meanwhile, nothing else is shut down.
            const int fd = ::fcntl(claim.number, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                continue;
            struct stat st { };
            if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode) {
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

bool DialledConnections::isEnding(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_.count(st.st_ino) > 0;
}

}  // namespace Tarvoline::Zelk
