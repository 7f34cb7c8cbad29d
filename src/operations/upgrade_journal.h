// SPDX-License-Identifier: GPL-3.0-or-later
// The journal of a fleet upgrade: one JSON line per switch, appended the
// moment its outcome is known and synced to disk, so that a run cut short
// by Ctrl-C or a power cut leaves a true record. A later run reads it to
// skip the switches that already have the image.
//
// A line (keys in this order, texts as JSON strings, a switch's bytes as
// their Latin-1 characters):
//   {"time": "2025-03-01T09:14:03.120Z", "mac": "02-51-57-00-01-01",
//    "ip": "10.77.0.11", "product": "QS-2400", "firmware_before": "1.0.0",
//    "firmware_after": "2.0.1", "image_sha256": "9f86...", "result": "ok",
//    "status": "Upgrade successful"}
// firmware_after is null when the switch did not report after its upgrade.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "operations/upgrade_results.h"

namespace quorwin {

struct JournalRecord {
    std::string time;  // UTC, ISO 8601 with milliseconds
    std::array<uint8_t, 6> mac{};
    std::string ip;
    std::string product;  // bytes as the switch reported them
    std::string firmware_before;
    std::optional<std::string> firmware_after;
    std::string image_sha256;  // lower-case hex
    SwitchResult result = SwitchResult::NotDone;
    std::string status;  // the status text the run left, bytes
};

// The line for a record, with its line break.
std::string JournalLine(const JournalRecord& r);
// Reads a line JournalLine wrote (its line break may be left off); false for
// anything else: not one flat JSON object, a key missing, a value of the
// wrong kind, a MAC or result that does not read.
bool ParseJournalLine(const std::string& line, JournalRecord* r);

// The present time as the journal writes it.
std::string JournalTimeNow();

// Appends records to a journal file, creating it when it does not exist.
class JournalWriter {
public:
    JournalWriter() = default;
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Opens `path` for appending, never through a symbolic link, and only a
    // regular file. A file it creates has its folder synced too; a file whose
    // last line was cut (a power cut in the middle of a write) has that line
    // ended first, so the next record reads. False (and the reason in
    // `error`: "it is a symbolic link", "it is not a regular file", or the
    // system's) when it cannot be.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return fd_ >= 0; }
    // One write of the whole line, then fsync: a reader never sees half a
    // line of a record this returned true for, and the record survives a
    // power cut. False (and the reason) when either fails.
    bool Append(const JournalRecord& r, std::string* error);
    void Close();

private:
    int fd_ = -1;
};

struct JournalContents {
    std::vector<JournalRecord> records;  // in file order
    std::vector<int> skipped_lines;      // 1-based numbers of lines that did not read (blank lines aside)
};
// Reads every line of a journal's text.
JournalContents ReadJournalText(const std::string& text);
// Reads every line of the file; false (and the reason) only when the file
// cannot be read.
bool ReadJournal(const std::string& path, JournalContents* out, std::string* error);

// Whether the journal shows the switch upgraded with this image: among its
// records of a run that touched the switch (ok, failed, not confirmed or
// abandoned), the last one is "ok" with this digest. A later failure, or an
// upgrade with another image, means the switch may not hold this image any
// more.
bool UpgradedWithImage(const std::vector<JournalRecord>& records, const std::array<uint8_t, 6>& mac,
                       const std::string& image_sha256);

}  // namespace quorwin
