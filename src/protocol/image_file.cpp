#include "protocol/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/tftp_packets.h"

namespace quorwin {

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
        Close();
        return false;
    }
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

}  // namespace quorwin
