#pragma once

// The process's register of listening addresses and the health check that watches them.
//
// A listener of this nng can stop handing new connections to its socket for good when a
// peer goes away in the middle of the connection handshake. It still accepts and answers
// the handshake itself, so the only proof of health is the socket's own "pipe about to be
// added" event. Every second the check connects to each listening path, exchanges the 8-byte
// handshake naming protocol 0 (which the socket always refuses, so no message of a real
// peer is taken) and waits for that event. When it does not come, the listener is
// re-created on the same socket and address; the broken one stays until the socket closes,
// so the connections it accepted before keep working.

#include <nng/nng.h>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk {

struct ListenerEntry {
    std::string address;
    std::string path;
    nng_socket socket = NNG_SOCKET_INITIALIZER;

    std::mutex mutex;  // guards the fields below
    std::vector<nng_listener> listeners;
    bool active = false;  // started and not yet released
    dev_t device = 0;
    ino_t inode = 0;

    // Connections that reached the socket from one of its listeners.
    std::mutex countMutex;
    std::condition_variable countChanged;
    uint64_t admitted = 0;

    void noteAdmitted();
};

class ListenerRegistry {
public:
    static ListenerRegistry& instance();

    // A new entry for the address, or null when this process already listens there.
    std::shared_ptr<ListenerEntry> reserve(const std::string& address, const std::string& path, nng_socket socket);
    bool isReserved(const std::string& address) const;
    // Started: the health check watches it from now on.
    void activate(const std::shared_ptr<ListenerEntry>& entry, nng_listener listener);
    // Given back on close or on a failed listen.
    void release(const std::shared_ptr<ListenerEntry>& entry);

    void setInterval(int milliseconds);
    void checkAll();
    uint64_t recreations() const { return recreations_.load(); }

    ~ListenerRegistry();

private:
    ListenerRegistry() = default;
    void run();
    void checkOne(const std::shared_ptr<ListenerEntry>& entry);
    void recreate(const std::shared_ptr<ListenerEntry>& entry);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<ListenerEntry>> entries_;
    bool stopping_ = false;
    bool threadStarted_ = false;
    int intervalMs_ = 1000;
    std::thread thread_;
    std::atomic<uint64_t> recreations_{0};
};

// Connects to a listening path, exchanges the 8-byte handshake naming protocol 0 and closes.
// 1: a listener answered; 0: nobody listens there (refused or no file); -1: other failure.
int probeListenPath(const std::string& path, int timeoutMs);

// Records the device and inode of the socket file at path (false when it is not there).
bool statSocketFile(const std::string& path, dev_t& device, ino_t& inode);

}  // namespace Tarvoline::Zelk
