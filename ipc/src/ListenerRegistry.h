#pragma once

// The process's register of listening addresses and the health check that watches them.
//
// A listener of this nng can stop handing new connections to its socket for good when a
// peer goes away in the middle of the connection handshake. It still accepts and answers
// the handshake itself, parking each new connection where nothing takes it, so a stopped
// listener looks alive from outside. Every connection that ends before its handshake is
// counted in the listener's statistics, and that is the only trace such a close leaves.
// The common cause, a peer that closes before the listener's first send, no longer stops it
// (PeerGoneSendError.h); the watch below is there for whatever else may.
//
// The watch therefore reads nng's statistics (one snapshot for all listeners, no I/O): a
// listener whose count of connections ended before the handshake moved may have stopped: it
// is probed at once (a connection whose admission is awaited), and re-created on the same
// socket and address when the probe is not handed on; the one it replaces is retired.
// A retired listener keeps the connections it admitted earlier (closing it would close them)
// and is closed as soon as it holds none; the connections it parks meanwhile are shut down
// once they have waited a moment, so that their peers connect again to the new one. Every
// connection arriving at a listening socket wakes the watch (a descriptor of the socket is
// watched for arrivals, nothing is accepted through it), which then looks every couple of
// milliseconds for a moment and every few milliseconds for a while: a close before the
// handshake is seen right after it happens. A listener that takes no connection cannot stop:
// with no arrival the watch looks only at the interval (for a socket file that was removed);
// every ten minutes a full round also connects to every listener and waits for the socket to
// admit the connection, for faults that leave no count.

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
    // Connections at the path that no admitted peer holds, by inode, with when they were first
    // seen: those that wait on while a retired listener may park them are shut down.
    std::unordered_map<ino_t, std::chrono::steady_clock::time_point> unadmittedSince;
    // A probe is under way (one at a time: each waits for its own connection's admission,
    // which the other's would pass for), and its end: the socket is closed only after it (see
    // ListenerRegistry::release).
    bool probing = false;
    std::condition_variable probeEnded;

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
    uint64_t admittedOwn = 0;  // of those, from this process: the probes' (in the engine)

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
    // Makes a listening socket that is about to close safe to close (see the source file for
    // why): the socket file is removed, so that no peer connects anew, connections still waiting
    // to be accepted are accepted and closed here, and every other connection at the path is
    // shut down. Returns once the socket has read everything those connections held (true), or
    // at the deadline (false). The entry is released already; the socket must go on receiving
    // meanwhile.
    bool endConnections(ListenerEntry& entry, std::chrono::steady_clock::time_point deadline);

    // Started: the health check watches it from now on.
    void activate(const std::shared_ptr<ListenerEntry>& entry, nng_listener listener);
    // Given back on close or on a failed listen; returns once no probe of the entry is under
    // way (at most the probe's own bounds), so that the socket is closed after it.
    void release(const std::shared_ptr<ListenerEntry>& entry);

    // The watch looks at once: the last connection of a retired listener ended (it is closed
    // then), or a listener came or went.
    void lookNow();

    void setInterval(int milliseconds);
    // The full round: the statistics, then a probe of every listener.
    void checkAll();
    uint64_t recreations() const { return recreations_.load(); }

    ~ListenerRegistry();

private:
    ListenerRegistry() = default;
    void run();
    // Waits for connections arriving at any listening socket and wakes the watch.
    void watchArrivals();
    // Watches the listening sockets of every listener from now on (after a listener came or
    // went).
    void rewatchListeningSockets();
    // The statistics of every listener and the socket files; closes emptied retired listeners.
    // Closely: right after an arrival, when retired listeners may be parking connections.
    void watch(bool closely);
    // Connects and waits for the socket to admit the connection; re-creates the listener
    // when it does not.
    void probe(const std::shared_ptr<ListenerEntry>& entry, const char* why);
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
    std::chrono::steady_clock::time_point finelyUntil_{};
    int intervalMs_ = 5000;
    std::thread thread_;
    std::atomic<uint64_t> recreations_{0};

    std::mutex arrivalsMutex_;  // guards the watched descriptors
    int epollFd_ = -1;
    int stopArrivals_ = -1;  // eventfd: the arrival watch ends
    std::vector<int> watchedSockets_;  // our own descriptors of the listening sockets
    std::atomic<bool> rewatchWanted_{false};
    std::thread arrivalThread_;
};

// Connects to a listening path, exchanges the 8-byte handshake naming protocol 0 and closes.
// 1: a listener answered; 0: nobody listens there (refused or no file); -1: other failure.
int probeListenPath(const std::string& path, int timeoutMs);
// The wait of a probe for a listener's handshake.
constexpr int kListenProbeTimeoutMs = 1000;

// A listener of this nng that stopped keeps the connections it parked even when it is closed:
// each connection to the entry's path that no admitted connection's process holds is shut
// down, so that its peer sees the end and connects again (the descriptor stays nng's). With a
// minimum wait, only connections seen unadmitted that long ago are (one in its handshake with
// a listener that works is left alone); entry.mutex held then.
void releaseParkedConnections(ListenerEntry& entry, std::chrono::milliseconds minimumWait = {});

// A listening socket of this nng that was closed while it held a listener that had stopped
// stays open in the process, shut down, and connections that waited in it to be accepted wait
// on for good: each listening socket at path that is shut down has them accepted and closed,
// so that their peers connect again.
void dropConnectionsOfClosedListeners(const std::string& path);

// While a closing socket reads what its connections hold: the pause before they are looked at
// again.
constexpr auto kEndRoundPause = std::chrono::milliseconds(2);

// The process's socket descriptors, listed before any is looked at.
std::vector<int> descriptorNumbers();
// A descriptor of our own for the same socket as number when it is a Unix socket bound to a
// path, listening or not as asked (boundPath: that path); -1 otherwise.
int unixSocketOf(int number, bool listening, std::string& boundPath);

// Whether a listening socket of this process is bound to the path: from its start until its
// connections were ended at its close (its file may be gone by then). Safe on any thread at any
// time, the program's exit included.
bool isListeningPath(const std::string& path);

// Records the device and inode of the socket file at path (false when it is not there).
bool statSocketFile(const std::string& path, dev_t& device, ino_t& inode);

}  // namespace Tarvoline::Zelk
