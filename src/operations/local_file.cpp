// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorwin {
namespace {

// Why `path` could not be opened: a link or something other than a regular
// file said plainly, else the system's reason (`open_errno`).
std::string OpenFailure(const std::string& path, int open_errno) {
    struct stat st {};
    // lstat looks at the name itself, so a link is seen as a link and not as its target. The
    // caller passes errno as a value because this call may overwrite it.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
        if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    }
    return std::strerror(open_errno);
}

}  // namespace

// An existing file is tried first and a missing one is made only after that, so `*created` is true
// only for a file this very call made, and the mode of a file already there is left alone.
int OpenRegularFile(const std::string& path, int flags, mode_t create_mode, bool* created, std::string* error) {
    // Not blocking while it opens: a FIFO would wait for its other end.
    const int base = flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (created != nullptr) *created = false;
    int fd = -1;
    // Twice at most: another process may make the file between the two opens.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), base);
        if (fd >= 0 || errno != ENOENT || create_mode == 0) break;
        // O_EXCL fails with EEXIST when another process made the file since the open above; the
        // loop then goes round once more and opens that file instead.
        fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, create_mode);
        if (fd >= 0) {
            // With a umask of 077, a `create_mode` of 0644 would otherwise leave the file at 0600.
            if (::fchmod(fd, create_mode) != 0) {  // whatever the umask
                // Kept before close and unlink, which may set errno themselves.
                const int e = errno;
                ::close(fd);
                ::unlink(path.c_str());
                *error = std::strerror(e);
                return -1;
            }
            if (created != nullptr) *created = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = OpenFailure(path, errno);
        return -1;
    }
    struct stat st {};
    // Asked of the descriptor, not the path: the name may have been given to another file since
    // the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "it is not a regular file";
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is taken away; O_APPEND and the other status flags stay as the caller asked.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadAll(int fd, std::string* text, std::string* error, std::size_t max_bytes) {
    text->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        text->append(buf, static_cast<std::size_t>(n));
        // Tested after the append, so a text of exactly `max_bytes` passes, and `text` briefly
        // holds up to one buffer more than the limit.
        if (text->size() > max_bytes) {
            text->clear();
            *error = "it is larger than " + std::to_string(max_bytes) + " bytes";
            return false;
        }
    }
}

bool ReadRegularFile(const std::string& path, std::string* text, std::string* error, bool* missing,
                     std::size_t max_bytes) {
    if (missing != nullptr) *missing = false;
    const int fd = OpenRegularFile(path, O_RDONLY, 0, nullptr, error);
    if (fd < 0) {
        struct stat st {};
        // A fresh lstat, since OpenRegularFile hands back a text and no errno. A link whose target
        // is gone still exists as a name, so it is not reported missing.
        if (missing != nullptr) *missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
        return false;
    }
    const bool read = ReadAll(fd, text, error, max_bytes);
    ::close(fd);
    return read;
}

FileTrust TrustOf(const struct stat& st, uid_t uid, mode_t forbidden) {
    // The owner is judged before the mode. With 022 forbidden, a file of `uid` at 0664 leaves 020
    // and gives OpenMode, while 0644 leaves 0 and gives Ok.
    if (st.st_uid != uid) return FileTrust::OtherOwner;
    if ((st.st_mode & forbidden) != 0) return FileTrust::OpenMode;
    return FileTrust::Ok;
}

std::string OctalMode(mode_t mode) {
    char text[8];
    // The mask drops the file type that st_mode carries as well: 0100644 is printed as "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace quorwin
