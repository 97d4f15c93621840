#include "ListenerRegistry.h"

#include <spdlog/spdlog.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_set>

namespace Tarvoline::Zelk {

namespace {

// A listener that answers the handshake and does not hand the connection on within this long
// has stopped. One that works takes well under a millisecond, but nng pauses a listener for
// 100 ms after a connection hung up in the middle of its handshake, and a loaded machine adds
// its own delays: taking a working listener for stopped costs its waiting clients a new dial.
constexpr int kAdmitWaitMs = 1000;
// A connection not handed on this long while a retired listener may be parking it is taken
// for parked.
constexpr auto kParkedAfter = std::chrono::milliseconds(100);
// The watch's pace for a while after a connection ended before its handshake.
constexpr int kCloselyMs = 20;
constexpr auto kCloselyFor = std::chrono::seconds(2);
// ... and after any connection arrived (a close before the handshake follows its connect at
// once): a look every couple of milliseconds at first, so that a listener stopped by it is
// seen before the next peer connects, then at the close pace for a moment.
constexpr int kFinelyMs = 2;
constexpr auto kFinelyAfterArrival = std::chrono::milliseconds(20);
constexpr auto kCloselyAfterArrival = std::chrono::milliseconds(200);
// How often a full round probes every listener.
constexpr auto kProbeRoundEvery = std::chrono::minutes(10);

// The paths of this process's listening sockets (see isListeningPath). Never destroyed: nng's
// threads may ask while the program's static objects are being destroyed.
struct ListeningPaths {
    std::mutex mutex;
    std::multiset<std::string> paths;
};

ListeningPaths& listeningPaths()
{
    static ListeningPaths* const paths = new ListeningPaths();
    return *paths;
}

void forgetListeningPath(const std::string& path)
{
    ListeningPaths& listening = listeningPaths();
    std::lock_guard<std::mutex> lock(listening.mutex);
    if (auto it = listening.paths.find(path); it != listening.paths.end())
        listening.paths.erase(it);
}

// The listener's count of connections that ended before they reached the socket: the
// outcomes of an accept other than a connection handed on (nng counts a connection the socket
// refused afterwards, such as the probes', under "reject", which is not one of them).
std::atomic<uint64_t> keepCount{0};

// The listener's scope in a snapshot (nng_stat_find_listener of this nng finds only the first
// listener's).
nng_stat* listenerStats(nng_stat* stats, nng_listener listener)
{
    const int id = nng_listener_id(listener);
    if (!stats || id <= 0)
        return nullptr;
    for (nng_stat* scope = nng_stat_child(stats); scope; scope = nng_stat_next(scope)) {
        if (std::strcmp(nng_stat_name(scope), "listener") != 0)
            continue;
        nng_stat* own = nng_stat_find(scope, "id");
        if (own && nng_stat_value(own) == static_cast<uint64_t>(id))
            return scope;
    }
    return nullptr;
}

uint64_t endedEarlyCount(nng_stat* stats, nng_listener listener, uint64_t unknown)
{
    nng_stat* own = listenerStats(stats, listener);
    if (!own)
        return unknown;
    uint64_t sum = 0;
    for (const char* name : {"disconnect", "canceled", "other", "timeout", "proto", "auth", "oom"})
        if (nng_stat* counter = nng_stat_find(own, name))
            sum += nng_stat_value(counter);
    return sum;
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void ListenerEntry::noteAdmitted(uint32_t listener, uint32_t pipe, uint64_t peerPid, bool kept)
{
    if (kept) {
        std::lock_guard<std::mutex> lock(pipesMutex);
        if (pipeListeners.emplace(pipe, AdmittedPipe{listener, peerPid}).second)
            ++pipeCounts[listener];
    }
    {
        std::lock_guard<std::mutex> lock(countMutex);
        ++admitted;
        if (peerPid == static_cast<uint64_t>(::getpid()))
            ++admittedOwn;
    }
    countChanged.notify_all();
}

bool ListenerEntry::noteRemoved(uint32_t pipe)
{
    std::lock_guard<std::mutex> lock(pipesMutex);
    auto it = pipeListeners.find(pipe);
    if (it == pipeListeners.end())
        return false;
    const uint32_t listener = it->second.listener;
    pipeListeners.erase(it);
    auto count = pipeCounts.find(listener);
    if (count == pipeCounts.end() || --count->second > 0)
        return false;
    pipeCounts.erase(count);
    return retiredIds.count(listener) > 0;
}

size_t ListenerEntry::pipesOf(uint32_t listener)
{
    std::lock_guard<std::mutex> lock(pipesMutex);
    auto it = pipeCounts.find(listener);
    return it == pipeCounts.end() ? 0 : it->second;
}

int probeListenPath(const std::string& path, int timeoutMs)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    int result = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT)
            result = 0;
    } else {
        // The SP handshake: 00 'S' 'P' 00, protocol (16-bit big-endian, 0 here), 00 00.
        const unsigned char header[8] = {0x00, 0x53, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00};
        unsigned char answer[8];
        if (writeAll(fd, header, sizeof(header)) && readAll(fd, answer, sizeof(answer)))
            result = 1;
    }
    ::close(fd);
    return result;
}

bool statSocketFile(const std::string& path, dev_t& device, ino_t& inode)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

// The process's socket descriptors, read before any is looked at (descriptors opened while
// looking do not show up as new ones). Only sockets: a copy of a descriptor of any other file
// would, when closed, release the process's record locks on that file (the instance lock).
std::vector<int> descriptorNumbers()
{
    std::vector<int> numbers;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return numbers;
    const int own = ::dirfd(folder);
    while (const dirent* item = ::readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0' || number == own)
            continue;
        char target[64] = {};
        const ssize_t length = ::readlinkat(own, item->d_name, target, sizeof target - 1);
        if (length > 7 && std::strncmp(target, "socket:", 7) == 0)
            numbers.push_back(static_cast<int>(number));
    }
    ::closedir(folder);
    return numbers;
}

// A descriptor of our own for the same socket as number when it is a Unix socket bound to a
// path, listening or not as asked, with that path; -1 otherwise. Whatever happens to the
// number meanwhile, the checks and what follows concern that one socket.
int unixSocketOf(int number, bool listening, std::string& boundPath)
{
    const int fd = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int value = 0;
    socklen_t length = sizeof value;
    sockaddr_un local{};
    socklen_t localLength = sizeof local;
    const bool found = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) == 0 && value == AF_UNIX &&
                       ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && (value != 0) == listening &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
                       localLength > offsetof(sockaddr_un, sun_path) && local.sun_path[0] != '\0';
    if (found) {
        boundPath.assign(local.sun_path, strnlen(local.sun_path, sizeof local.sun_path));
        return fd;
    }
    ::close(fd);
    return -1;
}

int unixSocketAt(int number, const std::string& path, bool listening)
{
    std::string bound;
    const int fd = unixSocketOf(number, listening, bound);
    if (fd >= 0 && bound != path) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts and closes the connections waiting at a listening socket of nng, so that their peers
// see the end. Never blocks in accept: nng's descriptors are non-blocking, anything else is left.
void closeWaitingConnections(int listening)
{
    const int flags = ::fcntl(listening, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0)
        return;
    for (int accepted; (accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        ::close(accepted);
}

// Whether nng has closed the listening socket (it stays open, shut down; a working listener
// never is).
bool isShutDown(int fd)
{
    pollfd state{fd, POLLIN, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

void releaseParkedConnections(ListenerEntry& entry, std::chrono::milliseconds minimumWait)
{
    std::unordered_set<uint64_t> admittedPeers;
    {
        std::lock_guard<std::mutex> lock(entry.pipesMutex);
        for (const auto& [pipe, admitted] : entry.pipeListeners)
            admittedPeers.insert(admitted.peerPid);
    }
    const auto now = std::chrono::steady_clock::now();
    std::unordered_map<ino_t, std::chrono::steady_clock::time_point> stillWaiting;
    for (const int number : descriptorNumbers()) {
        const int fd = unixSocketAt(number, entry.path, false);
        if (fd < 0)
            continue;
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        struct stat st { };
        bool parked = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 &&
                      admittedPeers.count(static_cast<uint64_t>(peer.pid)) == 0 && ::fstat(fd, &st) == 0;
        if (parked && minimumWait.count() > 0) {
            auto seen = entry.unadmittedSince.find(st.st_ino);
            const auto since = seen == entry.unadmittedSince.end() ? now : seen->second;
            parked = now - since >= minimumWait;
            if (!parked)
                stillWaiting.emplace(st.st_ino, since);
        }
        if (parked)
            ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    entry.unadmittedSince = std::move(stillWaiting);
}

// nng closes a connection's transfers when its socket or listener closes it. A transfer that has
// just read a message's header has its completion queued for nng's threads by then; when that
// completion runs it asks for the message's body on the closed transfer, which nng refuses
// without a word: the protocol's receive on that connection never ends, and nng's single reaper
// thread, which stops each closed connection by waiting for its receive, waits for good. From
// then on no connection of the process is ever reaped and no later socket close returns.
// That moment needs the body still unread. So the connections are shut down first (no peer can
// send more, and the peers see the same end as from a close) and the socket, still receiving,
// reads what they hold; once nothing is left to read in any of them, no transfer can be between
// a header and its body, and the close is safe. nng meanwhile ends each connection the way it
// ends one whose peer has gone, from inside its own receive. What arrives is dropped, as the
// close would have dropped it.
bool ListenerRegistry::endConnections(ListenerEntry& entry, std::chrono::steady_clock::time_point deadline)
{
    // Until the end, a send that fails on a connection shut down here counts as sent (see
    // PeerGoneSendError.cpp): the failure would close it from outside its receive.
    struct Ended {
        const std::string& path;
        ~Ended() { forgetListeningPath(path); }
    } ended{entry.path};
    {
        std::lock_guard<std::mutex> lock(entry.mutex);
        struct stat st { };
        if (::lstat(entry.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == entry.device &&
            st.st_ino == entry.inode)
            ::unlink(entry.path.c_str());
    }
    for (;;) {
        bool unread = false;
        for (const int number : descriptorNumbers()) {
            if (const int listening = unixSocketAt(number, entry.path, true); listening >= 0) {
                closeWaitingConnections(listening);
                ::close(listening);
                continue;
            }
            const int fd = unixSocketAt(number, entry.path, false);
            if (fd < 0)
                continue;
            ::shutdown(fd, SHUT_RDWR);
            int queued = 0;
            unread = unread || (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0);
            ::close(fd);
        }
        if (!unread)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kEndRoundPause);
    }
}

void dropConnectionsOfClosedListeners(const std::string& path)
{
    for (const int number : descriptorNumbers()) {
        const int fd = unixSocketAt(number, path, true);
        if (fd < 0)
            continue;
        if (isShutDown(fd))
            closeWaitingConnections(fd);
        ::close(fd);
    }
}

ListenerRegistry& ListenerRegistry::instance()
{
    static ListenerRegistry registry;
    return registry;
}

ListenerRegistry::~ListenerRegistry()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (stopArrivals_ >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(stopArrivals_, &one, sizeof one);
        (void)ignored;
    }
    if (arrivalThread_.joinable())
        arrivalThread_.join();
    for (const int fd : watchedSockets_)
        ::close(fd);
    for (const int fd : {epollFd_, stopArrivals_})
        if (fd >= 0)
            ::close(fd);
}

void ListenerRegistry::watchArrivals()
{
    epoll_event events[16];
    while (true) {
        const int n = ::epoll_wait(epollFd_, events, 16, -1);
        if (n < 0 && errno != EINTR)
            return;
        bool arrived = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == stopArrivals_)
                return;
            arrived = true;
        }
        if (!arrived)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            finelyUntil_ = now + kFinelyAfterArrival;
            closelyUntil_ = std::max(closelyUntil_, now + kCloselyAfterArrival);
            lookNow_ = true;
        }
        wake_.notify_all();
    }
}

void ListenerRegistry::rewatchListeningSockets()
{
    rewatchWanted_ = false;
    std::unordered_set<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries_)
            paths.insert(entry->path);
    }
    std::lock_guard<std::mutex> lock(arrivalsMutex_);
    if (epollFd_ < 0)
        return;
    // Ours go first: a listening socket nng has closed is released with them, and the scan
    // below finds only nng's. Each leaves the watch before it is closed: the watch keeps a
    // descriptor's entry for as long as the socket lives, which nng's own descriptor can
    // make for good.
    for (const int fd : watchedSockets_) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
    }
    watchedSockets_.clear();
    for (const int number : descriptorNumbers()) {
        if (number == epollFd_ || number == stopArrivals_)
            continue;
        std::string bound;
        const int fd = unixSocketOf(number, true, bound);
        if (fd < 0)
            continue;
        // A listening socket nng has closed takes no more arrivals.
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.fd = fd;
        if (paths.count(bound) > 0 && !isShutDown(fd) && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0)
            watchedSockets_.push_back(fd);
        else
            ::close(fd);
    }
}

std::shared_ptr<ListenerEntry> ListenerRegistry::reserve(const std::string& address, const std::string& path,
                                                         nng_socket socket)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_)
        if (entry->address == address)
            return nullptr;
    auto entry = std::make_shared<ListenerEntry>();
    entry->address = address;
    entry->path = path;
    entry->socket = socket;
    entries_.push_back(entry);
    return entry;
}

bool ListenerRegistry::isReserved(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->address == address; });
}

bool isListeningPath(const std::string& path)
{
    ListeningPaths& listening = listeningPaths();
    std::lock_guard<std::mutex> lock(listening.mutex);
    return listening.paths.count(path) > 0;
}

void ListenerRegistry::activate(const std::shared_ptr<ListenerEntry>& entry, nng_listener listener)
{
    {
        ListeningPaths& listening = listeningPaths();
        std::lock_guard<std::mutex> lock(listening.mutex);
        listening.paths.insert(entry->path);
    }
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->current = listener;
        entry->endedEarly = 0;
        statSocketFile(entry->path, entry->device, entry->inode);
        entry->active = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!threadStarted_ && !stopping_) {
            threadStarted_ = true;
            epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
            stopArrivals_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = stopArrivals_;
            if (epollFd_ >= 0 && stopArrivals_ >= 0 && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopArrivals_, &event) == 0)
                arrivalThread_ = std::thread([this] { watchArrivals(); });
            thread_ = std::thread([this] { run(); });
        }
    }
    rewatchWanted_ = true;
    lookNow();
}

void ListenerRegistry::release(const std::shared_ptr<ListenerEntry>& entry)
{
    {
        // A probe's connection that has finished its handshake waits in the listener for the
        // listener's next accept (up to 100 ms after a connection ended early, which is what
        // sets a probe off). Closing the socket meanwhile leaves that connection, and with it
        // the listener, open in nng for good: both descriptors leak. Waiting here lets the
        // connection reach the socket first, which then closes it with everything else.
        std::unique_lock<std::mutex> lock(entry->mutex);
        entry->active = false;
        entry->probeEnded.wait(lock, [&] { return !entry->probing; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }
    // The listener is closed after this: the watch lets go of its socket at its next look.
    rewatchWanted_ = true;
    lookNow();
}

void ListenerRegistry::lookNow()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lookNow_ = true;
    }
    wake_.notify_all();
}

void ListenerRegistry::setInterval(int milliseconds)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        intervalMs_ = std::max(10, milliseconds);
    }
    wake_.notify_all();
}

void ListenerRegistry::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto lastProbeRound = std::chrono::steady_clock::now();
    while (!stopping_) {
        const auto before = std::chrono::steady_clock::now();
        int pause = intervalMs_;
        if (before < finelyUntil_)
            pause = std::min(kFinelyMs, pause);
        else if (before < closelyUntil_)
            pause = std::min(kCloselyMs, pause);
        wake_.wait_for(lock, std::chrono::milliseconds(pause), [&] { return stopping_ || lookNow_; });
        if (stopping_)
            break;
        lookNow_ = false;
        const auto now = std::chrono::steady_clock::now();
        const bool closely = now < closelyUntil_;
        const bool probeRound = !closely && now - lastProbeRound >= kProbeRoundEvery;
        if (probeRound)
            lastProbeRound = now;
        lock.unlock();
        if (probeRound)
            checkAll();
        else
            watch(closely);
        if (rewatchWanted_)
            rewatchListeningSockets();
        lock.lock();
    }
}

void ListenerRegistry::watch(bool closely)
{
    std::vector<std::shared_ptr<ListenerEntry>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = entries_;
    }
    nng_stat* stats = nullptr;
    if (snapshot.empty() || nng_stats_get(&stats) != 0)
        stats = nullptr;
    std::vector<std::shared_ptr<ListenerEntry>> suspects;
    for (const auto& entry : snapshot) {
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (!entry->active)
            continue;
        const uint64_t ended = endedEarlyCount(stats, entry->current, entry->endedEarly);
        struct stat st { };
        const bool fileGone = ::lstat(entry->path.c_str(), &st) != 0 && errno == ENOENT;
        if (ended != entry->endedEarly) {
            // Mostly the listener goes on: a client closing its socket while it reconnects
            // ends a connection early too. The probe tells.
            entry->endedEarly = ended;
            suspects.push_back(entry);
        } else if (fileGone) {
            recreate(*entry, "its socket file is gone");
        } else if (entry->recreateFailed) {
            recreate(*entry, "the last attempt failed");
        }
        closeEmptyRetired(*entry);
        // A retired listener that had stopped still parks what reached it before the new one
        // took its path, and a closed one keeps what waited to be accepted.
        if (closely && !entry->retired.empty())
            releaseParkedConnections(*entry, kParkedAfter);
        if (closely && entry->recreations > 0)
            dropConnectionsOfClosedListeners(entry->path);
    }
    if (stats)
        nng_stats_free(stats);
    if (suspects.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closelyUntil_ = std::chrono::steady_clock::now() + kCloselyFor;
    }
    for (const auto& entry : suspects)
        probe(entry, "a connection ended before its handshake");
}

void ListenerRegistry::checkAll()
{
    watch(false);
    std::vector<std::shared_ptr<ListenerEntry>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = entries_;
    }
    for (const auto& entry : snapshot)
        probe(entry, "its probe was not admitted");
}

void ListenerRegistry::probe(const std::shared_ptr<ListenerEntry>& entry, const char* why)
{
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (!entry->active || entry->probing)
            return;
        entry->probing = true;
    }
    struct InFlight {
        ListenerEntry& entry;
        ~InFlight()
        {
            {
                std::lock_guard<std::mutex> lock(entry.mutex);
                entry.probing = false;
            }
            entry.probeEnded.notify_all();
        }
    } inFlight{*entry};
    uint64_t before;
    {
        std::lock_guard<std::mutex> lock(entry->countMutex);
        before = entry->admittedOwn;
    }
    int probe = probeListenPath(entry->path, kListenProbeTimeoutMs);
    if (probe == 1) {
        // Its own connection, not a peer's that came first: until that is admitted it waits
        // in the listener.
        std::unique_lock<std::mutex> lock(entry->countMutex);
        if (entry->countChanged.wait_for(lock, std::chrono::milliseconds(kAdmitWaitMs),
                                         [&] { return entry->admittedOwn != before; }))
            return;
    } else if (probe < 0) {
        return;  // nothing learnt (the machine is short of descriptors, a timeout): next round
    }
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (entry->active)
        recreate(*entry, probe == 0 ? "nothing answers at its path" : why);
}

void ListenerRegistry::recreate(ListenerEntry& entry, const char* why)
{
    struct stat st { };
    if (::lstat(entry.path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || st.st_dev != entry.device ||
            st.st_ino != entry.inode) {
            spdlog::warn("NNSocket: listener on {} is not answering and its path holds another "
                         "file; leaving it alone",
                         entry.address);
            entry.recreateFailed = false;
            return;
        }
    }
    // nng removes the socket file when a listener closes: one that holds no connection is
    // closed before the new one takes the path, one that does is retired and its file removed.
    const auto oldId = static_cast<uint32_t>(nng_listener_id(entry.current));
    if (entry.pipesOf(oldId) == 0) {
        nng_listener_close(entry.current);
        entry.current = NNG_LISTENER_INITIALIZER;
        releaseParkedConnections(entry);
    } else {
        std::lock_guard<std::mutex> lock(entry.pipesMutex);
        entry.retiredIds.insert(oldId);
    }
    if (nng_listener_id(entry.current) > 0)
        entry.retired.push_back(entry.current);
    entry.current = NNG_LISTENER_INITIALIZER;
    ::unlink(entry.path.c_str());
    nng_listener listener = NNG_LISTENER_INITIALIZER;
    int rv = nng_listener_create(&listener, entry.socket, entry.address.c_str());
    if (rv == 0)
        rv = nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600);
    if (rv == 0)
        rv = nng_listener_start(listener, 0);
    if (rv != 0) {
        if (!entry.recreateFailed)
            spdlog::error("NNSocket: re-creating the listener on {} failed: {} ({})", entry.address, nng_strerror(rv),
                          rv);
        entry.recreateFailed = true;
        if (nng_listener_id(listener) > 0)
            nng_listener_close(listener);
        return;
    }
    entry.recreateFailed = false;
    entry.current = listener;
    // A connection parked in a stopped listener that stays retired would wait forever.
    if (!entry.retired.empty())
        releaseParkedConnections(entry);
    entry.endedEarly = 0;
    entry.unadmittedSince.clear();
    statSocketFile(entry.path, entry.device, entry.inode);
    recreations_.fetch_add(1);
    rewatchWanted_ = true;
    // A peer closing connections in a loop would fill the log: the first and every hundredth.
    if (++entry.recreations == 1 || entry.recreations % 100 == 0)
        spdlog::warn("NNSocket: listener on {} stopped accepting connections, or may have ({}); re-created it; "
                     "{} so far",
                     entry.address, why, entry.recreations);
}

void ListenerRegistry::closeEmptyRetired(ListenerEntry& entry)
{
    for (auto it = entry.retired.begin(); it != entry.retired.end();) {
        const auto id = static_cast<uint32_t>(nng_listener_id(*it));
        if (entry.pipesOf(id) > 0) {
            ++it;
            continue;
        }
        // Closing it closes the connections it parked and its listening descriptor. It also
        // removes the socket file at its path, which is the current listener's by now: a
        // second name keeps the file meanwhile.
        std::string keep;
        for (int attempt = 0; attempt < 4 && keep.empty(); ++attempt) {
            std::string candidate = entry.path + ".keep" + std::to_string(::getpid()) + "_" +
                                    std::to_string(++keepCount);
            if (::link(entry.path.c_str(), candidate.c_str()) == 0)
                keep = candidate;
        }
        nng_listener_close(*it);
        releaseParkedConnections(entry);
        if (!keep.empty()) {
            struct stat st { };
            if (::lstat(entry.path.c_str(), &st) != 0)
                ::rename(keep.c_str(), entry.path.c_str());
            else
                ::unlink(keep.c_str());
        }
        {
            std::lock_guard<std::mutex> lock(entry.pipesMutex);
            entry.retiredIds.erase(id);
        }
        it = entry.retired.erase(it);
        rewatchWanted_ = true;
    }
}

}  // namespace Tarvoline::Zelk
