#pragma once

#include "foundation/ErrorCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Tarvoline::Zelk {

// An archive as it arrives: written to a temporary file in the folder of its final place
// ("." + name + ".part-XXXXXX", 0600) and hashed (SHA-256) on the way, so that no more of it
// is ever in memory than the piece at hand. The file becomes the archive only by takeOver();
// otherwise it is removed when the receiver goes.
//
// write() is called by one thread at a time (the transfer's); the results are read after the
// transfer has ended.
class ArchiveReceiver {
public:
    ArchiveReceiver();
    ~ArchiveReceiver();
    ArchiveReceiver(const ArchiveReceiver&) = delete;
    ArchiveReceiver& operator=(const ArchiveReceiver&) = delete;

    // Creates the temporary file beside archivePath (and its folder), after removing the
    // temporaries of the same archive that an interrupted earlier download left there.
    ErrorCode open(const std::string& archivePath);
    // False once a write failed (error() says why); the transfer then ends.
    bool write(const uint8_t* data, size_t size);

    uint64_t size() const { return size_; }
    const ErrorCode& error() const { return error_; }
    // The SHA-256 of everything written, lower-case hexadecimal.
    std::string sha256Hex();
    // Closes the file and renames it to the archive's place.
    ErrorCode takeOver();
    // Closes and removes the temporary file now, not when the last holder lets the receiver go
    // (the transport may hold it a moment after the transfer ended). Only once the transfer ended.
    void discard();
    const std::string& temporaryPath() const { return temporary_; }

private:
    struct Digest;
    std::unique_ptr<Digest> digest_;
    std::string archivePath_;
    std::string temporary_;
    int fd_ = -1;
    uint64_t size_ = 0;
    ErrorCode error_;
};

}  // namespace Tarvoline::Zelk
