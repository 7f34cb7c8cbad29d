/*
 * Writes an upgrade's progress to stderr in one of two forms, chosen by terminal_. With a
 * terminal, Begin selects the row, Status and Progress store their latest text, and Draw rebuilds
 * the line from both and overwrites the one on screen. Without one, Draw returns at once and
 * Status prints plain lines itself, comparing each text with the row's last. drawn_width_ carries
 * the width of the live line between Draw, ClearLive and End. Begin must come first for a row,
 * since Status and End ignore one that was not begun.
 */
#include "cli_progress.h"

#include <cinttypes>
#include <cstdio>

#include "cli_common.h"
#include "cli_text.h"

namespace quorwin::cli {
namespace {

constexpr int kBarWidth = 20;

// The two counts of a progress text ending in "N/M bytes"; false when it has none.
bool Counts(const std::string& text, long long* done, long long* total) {
    // Searches from the end and steps back over the digits: in "Upgrade..1024/3000 bytes" start
    // lands on the 1 of 1024, giving 1024 and 3000.
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return false;
    std::size_t start = slash;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == slash) return false;
    return std::sscanf(text.c_str() + start, "%lld/%lld bytes", done, total) == 2;
}

}  // namespace

std::string ProgressLines::Prefix(int row) const {
    const auto label = labels_.find(row);
    return "[" + std::to_string(row + 1) + "/" + std::to_string(rows_) + "] " +
           (label == labels_.end() ? std::string() : label->second);
}

void ProgressLines::Begin(int row, const std::string& label) {
    row_ = row;
    labels_[row] = label;
    status_.clear();
    progress_.clear();
    Draw(true);
}

void ProgressLines::Status(int row, const std::string& text) {
    if (terminal_) {
        if (row != row_ || text == status_) return;
        status_ = text;
        Draw(true);
        return;
    }
    // Plain lines: each begun switch's own, however many are in flight.
    if (labels_.count(row) == 0) return;
    std::string& last = plain_status_[row];
    if (text == last) return;
    last = text;
    std::fprintf(stderr, "%s: %s\n", Prefix(row).c_str(), ShownText(text).c_str());
    std::fflush(stderr);
}

void ProgressLines::Progress(const std::string& text, bool per_block) {
    progress_ = text;
    if (terminal_) Draw(!per_block);
}

void ProgressLines::End(int row) {
    if (row != row_) return;
    if (terminal_ && drawn_width_ > 0) {
        // The last per-block text may have been held back by the 100 ms limit, so a forced draw
        // shows it before the line is closed.
        Draw(true);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        drawn_width_ = 0;
    }
    row_ = -1;
}

void ProgressLines::Line(const std::string& text) {
    ClearLive();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (row_ >= 0) Draw(true);
}

void ProgressLines::ClearLive() {
    if (!terminal_ || drawn_width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_width_), "");
    drawn_width_ = 0;
}

void ProgressLines::Draw(bool force) {
    if (!terminal_ || row_ < 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;

    std::string line = Prefix(row_);
    long long done = 0, total = 0;
    if (Counts(progress_, &done, &total) && total > 0) {
        // Capping at 100 keeps filled within kBarWidth, whose remainder becomes a string length.
        // 1024 of 3000 gives 34%, and 34 * 20 / 100 gives 6 marks.
        const long long pct = done >= total ? 100 : done * 100 / total;
        const int filled = static_cast<int>(pct * kBarWidth / 100);
        line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + std::to_string(pct) + "%";
    }
    if (!status_.empty()) line += "  " + ShownText(status_);
    const std::size_t width = DisplayWidth(line);
    // Blanks over what a longer line before left on screen.
    const std::size_t pad = drawn_width_ > width ? drawn_width_ - width : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    // Counts the blanks too: after a 40-column line, a 30-column one gets 10 blanks and the width
    // stays 40, which is what ClearLive must erase.
    drawn_width_ = width + pad;
}

}  // namespace quorwin::cli
