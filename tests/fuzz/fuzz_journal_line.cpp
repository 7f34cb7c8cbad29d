// SPDX-License-Identifier: GPL-3.0-or-later
// Any journal text, a power cut's cut lines and whatever else a file may
// hold: each line is read or named as skipped, never out of bounds and never
// with an exception; and every record read is written again as one line that
// reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "operations/upgrade_journal.h"

namespace {

bool Same(const quorwin::JournalRecord& a, const quorwin::JournalRecord& b) {
    return a.time == b.time && a.mac == b.mac && a.ip == b.ip && a.product == b.product &&
           a.firmware_before == b.firmware_before && a.firmware_after == b.firmware_after &&
           a.image_sha256 == b.image_sha256 && a.result == b.result && a.status == b.status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const quorwin::JournalContents contents = quorwin::ReadJournalText(text);
    std::size_t lines = 0, blank = 0;
    for (std::size_t from = 0; from < text.size(); ++lines) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (text.find_first_not_of(" \t\r", from) >= end) ++blank;
        from = end + 1;
    }
    if (contents.records.size() + contents.skipped_lines.size() + blank != lines) std::abort();
    for (std::size_t i = 0; i < contents.skipped_lines.size(); ++i) {
        const int n = contents.skipped_lines[i];
        if (n < 1 || static_cast<std::size_t>(n) > lines) std::abort();
        if (i > 0 && n <= contents.skipped_lines[i - 1]) std::abort();
    }

    for (const quorwin::JournalRecord& r : contents.records) {
        const std::string line = quorwin::JournalLine(r);
        if (line.empty() || line.find('\n') != line.size() - 1) std::abort();
        quorwin::JournalRecord back;
        if (!quorwin::ParseJournalLine(line, &back) || !Same(back, r)) std::abort();
        if (quorwin::JournalLine(back) != line) std::abort();
    }

    // The whole input as one line: its line break may be left off.
    quorwin::JournalRecord r;
    if (quorwin::ParseJournalLine(text, &r) && !quorwin::ParseJournalLine(text + "\n", &r)) std::abort();
    return 0;
}
