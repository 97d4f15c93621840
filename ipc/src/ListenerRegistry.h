#pragma once

// The process's register of listening addresses and the health check that watches them.
//
// A listener of this nng can stop handing new connections to its socket for good when a
// peer goes away in the middle of the connection handshake. It still accepts and answers
// the handshake itself, parking each new connection where nothing takes it, so a stopped
// listener looks alive from outside. Every connection that ends before its handshake is
// counted in the listener's statistics, and that is the only trace such a close leaves.
//
// The watch therefore reads nng's statistics (one snapshot for all listeners, no I/O): a
// listener whose count of connections ended before the handshake moved may have stopped: it
// is probed at once (a connection whose admission is awaited), and re-created on the same
// socket and address when the probe is not handed on; the one it replaces is retired.
// A retired listener keeps the connections it admitted earlier (closing it would close them)
// and is closed as soon as it holds none; the connections it parked are shut down then. The
// watch looks at the interval while nothing happens and every few milliseconds for a while
// after such a close; every ten minutes a full round also connects to every
// listener and waits for the socket to admit the connection, for faults that leave no count.

#include <nng/nng.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tarvoline::Zelk {

struct ListenerEntry {
    std::string address;
    std::string path;
    nng_socket socket = NNG_SOCKET_INITIALIZER;

    std::mutex mutex;  // guards the fields below
    nng_listener current = NNG_LISTENER_INITIALIZER;
    std::vector<nng_listener> retired;  // replaced, closed once they hold no connection
    bool active = false;  // started and not yet released
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t endedEarly = 0;  // the current listener's connections that ended before the handshake
    bool recreateFailed = false;  // the last re-creation failed: try again
    uint64_t recreations = 0;

    // The listener of every connection admitted to the socket (nng forgets it before the
    // connection's end is reported), how many each listener holds, and the ids of retired
    // listeners; nng's pipe callbacks take only this mutex.
    std::mutex pipesMutex;
    struct AdmittedPipe {
        uint32_t listener = 0;
        uint64_t peerPid = 0;
    };
    std::unordered_map<uint32_t, AdmittedPipe> pipeListeners;
    std::unordered_map<uint32_t, size_t> pipeCounts;
    std::unordered_set<uint32_t> retiredIds;

    // Connections that reached the socket from one of its listeners.
    std::mutex countMutex;
    std::condition_variable countChanged;
    uint64_t admitted = 0;

    // From nng's pipe events: a connection reached the socket (kept: not refused at once).
    void noteAdmitted(uint32_t listener, uint32_t pipe, uint64_t peerPid, bool kept);
    // True when the listener that admitted the connection was retired and now holds none.
    bool noteRemoved(uint32_t pipe);
    size_t pipesOf(uint32_t listener);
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

    // The last connection of a retired listener ended: it is closed at once.
    void noteRetiredListenerEmptied();

    void setInterval(int milliseconds);
    // The full round: the statistics, then a probe of every listener.
    void checkAll();
    uint64_t recreations() const { return recreations_.load(); }

    ~ListenerRegistry();

private:
    ListenerRegistry() = default;
    void run();
    // The statistics of every listener and the socket files; closes emptied retired listeners.
    void watch();
    // Connects and waits for the socket to admit the connection; re-creates the listener
    // when it does not.
    void probe(const std::shared_ptr<ListenerEntry>& entry, int admitWaitMs, const char* why);
    // entry->mutex held.
    void recreate(ListenerEntry& entry, const char* why);
    void closeEmptyRetired(ListenerEntry& entry);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<ListenerEntry>> entries_;
    bool stopping_ = false;
    bool threadStarted_ = false;
    bool lookNow_ = false;
    std::chrono::steady_clock::time_point closelyUntil_{};
    int intervalMs_ = 250;
    std::thread thread_;
    std::atomic<uint64_t> recreations_{0};
};

// Connects to a listening path, exchanges the 8-byte handshake naming protocol 0 and closes.
// 1: a listener answered; 0: nobody listens there (refused or no file); -1: other failure.
int probeListenPath(const std::string& path, int timeoutMs);

// A listener of this nng that stopped keeps the connections it parked even when it is closed:
// each connection to the entry's path that no admitted connection's process holds is shut
// down, so that its peer sees the end and connects again (the descriptor stays nng's).
void releaseParkedConnections(ListenerEntry& entry);

// Records the device and inode of the socket file at path (false when it is not there).
bool statSocketFile(const std::string& path, dev_t& device, ino_t& inode);

}  // namespace Tarvoline::Zelk
