// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "protocol/tftp_packets.h"
#include "protocol/tftp_transfer.h"

namespace quorwin {

// Serves image blocks in three ways: from a file opened for each block, from a descriptor held
// between blocks, and from a copy in memory. Each turns the block index into a byte offset and
// hands back the block's bytes, their count and the image length; the count falls short at the end
// and is 0 past it. HeldImageFile's descriptor, path and length change together, while
// ImageInMemory is an empty image until Load succeeds.
bool ReadImageFileBlock(const std::string& path, uint32_t index, uint8_t* out,
                        std::size_t* count, int64_t* image_size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        *image_size = static_cast<int64_t>(st.st_size);
        const off_t offset = static_cast<off_t>(index) * static_cast<off_t>(kTftpBlockSize);
        ssize_t n = -1;
        do {
            n = ::pread(fd, out, kTftpBlockSize, offset);
        } while (n < 0 && errno == EINTR);
        // A read at or past the end returns 0, which is success with an empty block: in a
        // 1024-byte file, index 2 gives offset 1024 and count 0.
        ok = n >= 0;
        *count = ok ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    return ok;
}

bool HeldImageFile::ReadLength() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    length_ = static_cast<int64_t>(st.st_size);
    return true;
}

bool HeldImageFile::ReadBlock(const std::string& path, uint32_t index, uint8_t* out, std::size_t* count,
                              int64_t* image_size) {
    const bool opened = fd_ < 0 || path != path_;
    if (opened) {
        Close();
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return false;
        path_ = path;
    }
    // Block 0 starts a transfer, which takes the length it sends from it.
    if ((opened || index == 0) && !ReadLength()) {
        // Dropping the descriptor and path makes the next call open afresh instead of reusing a
        // file whose length was not read.
        Close();
        return false;
    }
    // Widened before multiplying, since in 32 bits index 8,388,608 times 512 would wrap to 0.
    const int64_t offset = static_cast<int64_t>(index) * static_cast<int64_t>(kTftpBlockSize);
    ssize_t n = -1;
    do {
        n = ::pread(fd_, out, kTftpBlockSize, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    *count = static_cast<std::size_t>(n);
    *image_size = length_;
    return true;
}

void HeldImageFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    length_ = -1;
}

bool ImageInMemory::Load(const std::string& path, std::string* error) {
    // Cleared first, so a failed load leaves an empty image and not the previous one.
    bytes_.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "it is not a regular file";
        ::close(fd);
        return false;
    }
    // One byte more than the largest image tells a file that grew past it.
    constexpr std::size_t kLimit = static_cast<std::size_t>(kTftpMaxImageSize) + 1;
    // The spare byte lets an unchanged file reach its end without growing the buffer: 1000 bytes
    // get 1001, and the second read asks for 1 and returns 0.
    std::vector<uint8_t> bytes(std::min<std::size_t>(kLimit, static_cast<std::size_t>(st.st_size) + 1));
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // Going on with a full buffer would ask for 0 bytes, and the 0 returned would pass for
            // the end of the file.
            if (have == kLimit) break;
            bytes.resize(std::min(kLimit, have * 2 + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (have > static_cast<std::size_t>(kTftpMaxImageSize)) {
        *error = "it is larger than 33,553,919 bytes, more than TFTP can number";
        return false;
    }
    bytes.resize(have);
    bytes_ = std::move(bytes);
    return true;
}

bool ImageInMemory::ReadBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* image_size) const {
    // Clamped so the subtraction below cannot wrap: with 1000 bytes, index 1 starts at 512 and
    // gives 488, index 2 is cut from 1024 to 1000 and gives 0.
    const std::size_t from = std::min(static_cast<std::size_t>(index) * kTftpBlockSize, bytes_.size());
    *count = std::min<std::size_t>(kTftpBlockSize, bytes_.size() - from);
    if (*count > 0) std::memcpy(out, bytes_.data() + from, *count);
    *image_size = Size();
    return true;
}

}  // namespace quorwin
