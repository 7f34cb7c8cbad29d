// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "operations/local_file.h"

namespace quorwin::cli {
namespace {

// Lines are written in pieces of about this size, whole lines each.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

EventsFile::~EventsFile() { Close(); }

void EventsFile::Close() {
    if (fd_ >= 0 && own_) ::close(fd_);
    fd_ = -1;
    own_ = false;
}

bool EventsFile::Open(const std::string& path, std::string* error) {
    Close();
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    const int fd = OpenRegularFile(path, O_WRONLY | O_APPEND, kMode, nullptr, error);
    if (fd < 0) return false;
    fd_ = fd;
    own_ = true;
    return true;
}

bool EventsFile::Reopen(std::string* error) {
    if (path_.empty() || path_ == "-") return true;
    const int fd = OpenRegularFile(path_, O_WRONLY | O_APPEND, kMode, nullptr, error);
    if (fd < 0) return false;
    Close();
    fd_ = fd;
    own_ = true;
    // The new file starts with a line of its own whatever the old one ended in.
    break_first_ = false;
    return true;
}

void EventsFile::UseDescriptorForTesting(int fd, bool own) {
    Close();
    fd_ = fd;
    own_ = own;
}

EventsFile::Outcome EventsFile::Append(std::vector<std::string> lines) {
    Outcome out;
    for (std::string& line : lines) pending_.push_back(std::move(line));
    while (pending_.size() > kPendingMax) {
        pending_.pop_front();
        ++out.dropped;
    }
    dropped_total_ += out.dropped;
    if (fd_ >= 0 && !Flush(&out.error)) {
        out.failed = true;
        ++write_failures_;
    }
    return out;
}

bool EventsFile::Flush(std::string* error) {
    while (!pending_.empty()) {
        // A piece of whole lines, after the line break a cut line needs.
        const std::size_t lead = break_first_ ? 1 : 0;
        std::string piece(lead, '\n');
        std::size_t lines = 0;
        while (lines < pending_.size() && (lines == 0 || piece.size() + pending_[lines].size() <= kPiece)) {
            piece += pending_[lines++];
        }
        // Where the file ended before: what a failed write left is cut off there.
        struct stat st {};
        const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        std::size_t done = 0;
        int write_errno = 0;
        while (done < piece.size()) {
            const ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                write_errno = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (done >= lead) break_first_ = false;
        // The lines the file took whole leave the queue.
        std::size_t whole = lead;
        std::size_t taken = 0;
        while (taken < lines && whole + pending_[taken].size() <= done) whole += pending_[taken++].size();
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        if (write_errno == 0) continue;
        *error = std::strerror(write_errno);
        if (done > whole) {
            // Part of a line went out: taken back, or else ended by the next write.
            const off_t end = st.st_size + static_cast<off_t>(whole);
            const bool cut = regular && ::ftruncate(fd_, end) == 0 && ::lseek(fd_, end, SEEK_SET) == end;
            if (!cut) break_first_ = true;
        }
        return false;
    }
    return true;
}

}  // namespace quorwin::cli
