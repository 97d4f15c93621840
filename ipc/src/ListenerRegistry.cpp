#include "ListenerRegistry.h"

#include <spdlog/spdlog.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace Tarvoline::Zelk {

namespace {

constexpr int kProbeTimeoutMs = 1000;
constexpr int kAdmitWaitMs = 1000;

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

void ListenerEntry::noteAdmitted()
{
    {
        std::lock_guard<std::mutex> lock(countMutex);
        ++admitted;
    }
    countChanged.notify_all();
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

void ListenerRegistry::activate(const std::shared_ptr<ListenerEntry>& entry, nng_listener listener)
{
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->listeners.push_back(listener);
        statSocketFile(entry->path, entry->device, entry->inode);
        entry->active = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!threadStarted_ && !stopping_) {
        threadStarted_ = true;
        thread_ = std::thread([this] { run(); });
    }
}

void ListenerRegistry::release(const std::shared_ptr<ListenerEntry>& entry)
{
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->active = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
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
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_));
        if (stopping_)
            break;
        lock.unlock();
        checkAll();
        lock.lock();
    }
}

void ListenerRegistry::checkAll()
{
    std::vector<std::shared_ptr<ListenerEntry>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = entries_;
    }
    for (const auto& entry : snapshot)
        checkOne(entry);
}

void ListenerRegistry::checkOne(const std::shared_ptr<ListenerEntry>& entry)
{
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (!entry->active)
            return;
    }
    uint64_t before;
    {
        std::lock_guard<std::mutex> lock(entry->countMutex);
        before = entry->admitted;
    }
    int probe = probeListenPath(entry->path, kProbeTimeoutMs);
    if (probe == 1) {
        std::unique_lock<std::mutex> lock(entry->countMutex);
        if (entry->countChanged.wait_for(lock, std::chrono::milliseconds(kAdmitWaitMs),
                                         [&] { return entry->admitted != before; }))
            return;
    } else if (probe < 0) {
        return;  // nothing learnt (the machine is short of descriptors, a timeout): next round
    }
    recreate(entry);
}

void ListenerRegistry::recreate(const std::shared_ptr<ListenerEntry>& entry)
{
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (!entry->active)
        return;
    struct stat st { };
    if (::lstat(entry->path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || st.st_dev != entry->device ||
            st.st_ino != entry->inode) {
            spdlog::warn("NNSocket: listener on {} is not answering and its path holds another "
                         "file; leaving it alone",
                         entry->address);
            return;
        }
        ::unlink(entry->path.c_str());
    }
    nng_listener listener = NNG_LISTENER_INITIALIZER;
    int rv = nng_listener_create(&listener, entry->socket, entry->address.c_str());
    if (rv == 0)
        rv = nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600);
    if (rv == 0)
        rv = nng_listener_start(listener, 0);
    if (rv != 0) {
        spdlog::error("NNSocket: re-creating the listener on {} failed: {} ({})", entry->address, nng_strerror(rv), rv);
        if (nng_listener_id(listener) > 0)
            nng_listener_close(listener);
        return;
    }
    entry->listeners.push_back(listener);
    statSocketFile(entry->path, entry->device, entry->inode);
    recreations_.fetch_add(1);
    spdlog::warn("NNSocket: listener on {} stopped accepting connections; re-created it", entry->address);
}

}  // namespace Tarvoline::Zelk
