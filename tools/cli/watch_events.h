// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's events file: one JSON line per event, appended. A write the
// file does not take whole (a full disk) leaves no half line behind, and the
// events it did not take wait, in order, to be written before the next ones
// once it takes them again. A log rotation moves the file away; Reopen then
// opens the file at the path afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quorwin::cli {

class EventsFile {
public:
    // At most this many events wait for a file that does not take them; the
    // oldest beyond it are dropped (counted).
    static constexpr std::size_t kPendingMax = 10000;
    // The mode a new events file is made with, whatever the umask: the
    // service's group (an administrators' group, a log shipper) may read it.
    static constexpr unsigned kMode = 0640;

    EventsFile() = default;
    ~EventsFile();
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;

    // "-": standard output. Else `path`, appended to, never through a
    // symbolic link and only a regular file (a FIFO is refused at once),
    // made with kMode when missing. False and why in `error`.
    bool Open(const std::string& path, std::string* error);
    // Opens the path again: the next events go to the file now there. When
    // it cannot be, the file open so far stays in use (false and why).
    // Standard output stays as it is.
    bool Reopen(std::string* error);
    bool IsOpen() const { return fd_ >= 0; }

    struct Outcome {
        bool failed = false;       // a write failed: some events still wait
        std::string error;         // then why
        std::size_t dropped = 0;   // events dropped by this call, the bound passed
    };
    // Queues `lines` (each with its line break) after those still waiting,
    // then writes all it can, oldest first.
    Outcome Append(std::vector<std::string> lines);

    std::size_t Pending() const { return pending_.size(); }
    uint64_t DroppedTotal() const { return dropped_total_; }
    uint64_t WriteFailures() const { return write_failures_; }

    // Writes to `fd` as if opened by Open (the tests' pipes and files);
    // closed at the end when `own`.
    void UseDescriptorForTesting(int fd, bool own);

private:
    void Close();
    // Writes the waiting lines; false (and why) when a write failed.
    bool Flush(std::string* error);

    int fd_ = -1;
    bool own_ = false;
    std::string path_;
    std::deque<std::string> pending_;
    // The file ends in part of a line that could not be taken back: the next
    // write starts with a line break.
    bool break_first_ = false;
    uint64_t dropped_total_ = 0;
    uint64_t write_failures_ = 0;
};

}  // namespace quorwin::cli
