#pragma once

// Which socket of the process dialled each of the process's connections, so that a dialling
// socket can end its own connections from inside before nng closes them (see the source file
// for why).
//
// nng does not tell which descriptor carries a connection. A dialled connection's descriptor is
// an unnamed Unix socket whose peer is named by the dialled path, and a process may hold several
// sockets dialling one path: as a connection reaches its socket, the one such descriptor that no
// socket of the process holds yet is taken to be its. When several are free (another socket's
// connection to the path is being made, or one of a closed socket's is not closed yet), the
// connection's descriptor is one of those: it is told when its socket closes, if by then only one
// of them is still open and free. Otherwise that connection stays unknown, and its socket's close
// goes on without ending it first. Descriptors that have been closed are forgotten as they are
// seen gone, and a socket's all when it closes.
//
// Every call may come from any thread, nng's included, at any time, the program's exit
// included (the instance is never destroyed). Claiming looks at all the process's descriptors
// once; ending a socket's connections looks at its own descriptors only (all of them once more
// only for a connection whose claim was left open), so a host that holds many files pays for
// them when an object connects, not each time its close looks again.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tarvoline::Zelk {

class DialledConnections {
public:
    static DialledConnections& instance();

    // A dialled connection `pipe` of the owner (a socket) reached it, and its protocol has not
    // read from it yet; path: the dialled path. Scans the process's descriptors once, and gives
    // up as soon as abandon is set (the owner closes, and closes the connection unread). A
    // connection whose descriptor cannot be told stays unknown.
    void claim(const void* owner, uint32_t pipe, const std::string& path, const std::atomic<bool>& abandon);

    // Makes the owner's dialled connections safe for nng to close, for a socket about to close
    // that has stopped dialling anew and goes on receiving meanwhile: each is shut down (its
    // peer sees the same end as from a close), and the socket reads it out and ends it as one
    // whose peer has gone. livePipes: the owner's connections not reported ended (only those are
    // told now). Returns once nng has closed every one of them (true) or at the deadline
    // (false); the owner's connections are forgotten either way.
    bool endConnections(const void* owner, const std::vector<uint32_t>& livePipes,
                        std::chrono::steady_clock::time_point deadline);

    // Whether the descriptor is a connection that endConnections is ending (a failed send on it
    // counts as sent, see PeerGoneSendError.cpp).
    bool isEnding(int fd);

private:
    DialledConnections() = default;

    struct Claim {
        const void* owner = nullptr;
        std::string path;
        int number = -1;  // the descriptor's number when it was claimed
        uint64_t record = 0;  // when it was recorded (records_)
    };
    // A connection whose descriptor is one of the candidates.
    struct Untold {
        const void* owner = nullptr;
        uint32_t pipe = 0;
        std::string path;
        std::vector<ino_t> candidates;
        uint64_t record = 0;
    };

    std::mutex mutex_;
    std::unordered_map<ino_t, Claim> claims_;  // by the socket's inode
    std::vector<Untold> untold_;
    std::unordered_set<ino_t> ending_;
    uint64_t records_ = 0;  // counts what was recorded in the two above
};

}  // namespace Tarvoline::Zelk
