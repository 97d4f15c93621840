#pragma once

// A listening endpoint's accepted connections as the system sees them, apart from nng.
//
// This nng reports the end of every connection of the process on one thread of its own (the
// one that also finishes closed connections); a connection whose close never finishes holds
// that thread, and with it every later notice of every socket. An owner that must learn of a
// peer's end whatever happens to other sockets looks at the connection itself: the socket of
// the process that stands for it, and the peer's process.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Tarvoline::Zelk {

// The inodes of this process's connections accepted at the address (an "ipc://" address
// this process listens on) whose peer is the process peerPid.
std::vector<uint64_t> acceptedConnections(const std::string& address, uint64_t peerPid);

// The inodes of this process's connections accepted at the address whose peer has not closed
// its end: a connection missing here has ended, whether or not nng has said so.
std::unordered_set<uint64_t> openAcceptedConnections(const std::string& address);

// Whether the process has ended (an id that no process holds any more).
bool processEnded(uint64_t pid);

}  // namespace Tarvoline::Zelk
