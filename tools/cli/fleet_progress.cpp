// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "operations/device_export.h"

namespace quorwin::cli {
namespace {

// Shows the progress of an upgrade on one stream, as a block of live lines redrawn in place on a
// terminal or as plain lines elsewhere. Begin opens a lane for a row, Status and Progress update
// it, and End removes it, stores how long it took and adjusts the counts; these three do nothing
// for a row that is not in flight. Draw erases the former block through ClearLive and prints the
// lanes and a total, so live_lines_ has to match what is on screen. The stored durations feed
// SecondsLeft, whose estimate closes the total line.
constexpr int kBarWidth = 20;

}  // namespace

std::string TotalLine(const FleetCounts& c, std::optional<int> seconds_left) {
    std::string line = UpgradeTotalsText(c);
    if (seconds_left) {
        // An estimate of 0 is raised to 1, since switches still remain whenever there is an
        // estimate. From 60 on, adding 30 rounds to the nearest minute: 89 s gives 119 / 60 = 1
        // min, 90 s gives 2 min.
        const int s = std::max(*seconds_left, 1);
        line += s < 60 ? ", about " + std::to_string(s) + " s left"
                       : ", about " + std::to_string((s + 30) / 60) + " min left";
    }
    return line;
}

std::string FinalLine(const FleetCounts& c) {
    std::string line = std::to_string(c.Done()) + "/" + std::to_string(c.total) + " done, " +
                       std::to_string(c.failed) + " failed";
    const std::pair<int, const char*> rest[] = {
        {c.in_flight, "in flight"},     {c.abandoned, "abandoned"}, {c.not_confirmed, "not confirmed"},
        {c.not_started, "not started"}, {c.not_done, "not done"},   {c.skipped, "skipped"},
        {c.not_found, "not found"}};
    for (const auto& [n, what] : rest) {
        if (n > 0) line += ", " + std::to_string(n) + " " + what;
    }
    return line;
}

std::optional<int> SecondsLeft(const std::vector<double>& ended_s, const std::vector<double>& in_flight_s,
                               int not_started, int lanes) {
    // The first test also keeps the mean below from dividing by zero.
    if (ended_s.empty() || (in_flight_s.empty() && not_started == 0)) return std::nullopt;
    const double mean = std::accumulate(ended_s.begin(), ended_s.end(), 0.0) / static_cast<double>(ended_s.size());
    double work = mean * not_started;
    // A lane that has outlasted the mean adds 0, not a negative amount. With a mean of 60 s, lanes
    // at 45 s and 80 s, 2 not started and 2 lanes: 120 + 15 + 0 = 135, halved to 67.5 and rounded
    // to 68.
    for (double elapsed : in_flight_s) work += std::max(mean - elapsed, 0.0);
    // Lanes in flight finish their switches side by side; the ones not
    // started queue behind them.
    const double left = work / std::max(lanes, 1);
    return static_cast<int>(std::lround(left));
}

FleetProgress::FleetProgress(std::FILE* out, bool terminal, int rows, int lanes, int width)
    : out_(out), terminal_(terminal), rows_(rows), lanes_(std::max(lanes, 1)), width_(width) {
    counts_.total = rows;
    if (terminal_ && width_ <= 0) {
        struct winsize ws {};
        width_ = ::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    }
}

std::string FleetProgress::Prefix(int row, const Lane& lane) const {
    return "[" + std::to_string(row + 1) + "/" + std::to_string(rows_) + "] " + lane.label;
}

std::string FleetProgress::LaneLine(int row, const Lane& lane) const {
    std::string line = Prefix(row, lane);
    if (lane.image_size > 0) {
        // The cap at 100 keeps `filled` within kBarWidth, so the count of dashes cannot go
        // negative and become a huge size. 3 of 8 bytes give 37%, and 37 * 20 / 100 draws 7 marks.
        const int64_t pct = lane.sent >= lane.image_size ? 100 : lane.sent * 100 / lane.image_size;
        const int filled = static_cast<int>(pct * kBarWidth / 100);
        line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + std::to_string(pct) + "%";
    }
    if (!lane.status.empty()) line += "  " + ShownText(lane.status);
    return line;
}

std::string FleetProgress::Total() const {
    std::vector<double> in_flight_s;
    const Clock::time_point t = now();
    for (const auto& [row, lane] : in_flight_) {
        in_flight_s.push_back(std::chrono::duration<double>(t - lane.started).count());
    }
    const int not_started = counts_.total - counts_.Done() - counts_.in_flight;
    return TotalLine(counts_, SecondsLeft(ended_s_, in_flight_s, std::max(not_started, 0), lanes_));
}

std::string FleetProgress::Fit(const std::string& line) const {
    // A line longer than the terminal wraps and the live lines could no
    // longer be counted.
    const std::size_t room = width_ > 1 ? static_cast<std::size_t>(width_ - 1) : 1;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so a cut falls before the first
        // byte of a character and never splits one.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (++chars > room) return line.substr(0, i);
    }
    return line;
}

void FleetProgress::Write(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void FleetProgress::ClearLive() {
    if (!terminal_ || live_lines_ == 0) return;
    // Up to the first live line, and everything from there down erased.
    Write("\x1b[" + std::to_string(live_lines_) + "A\r\x1b[J");
    live_lines_ = 0;
}

void FleetProgress::Draw(bool force) {
    if (!terminal_) return;
    const Clock::time_point t = now();
    // A skipped draw loses nothing: the lane already holds the new numbers and the next draw shows
    // them.
    if (!force && t - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = t;
    ClearLive();
    if (in_flight_.empty() && counts_.Done() == 0) return;
    std::string block;
    for (const auto& [row, lane] : in_flight_) block += Fit(LaneLine(row, lane)) + "\n";
    block += Fit(Total()) + "\n";
    live_lines_ = static_cast<int>(in_flight_.size()) + 1;
    Write(block);
}

void FleetProgress::Begin(int row, const std::string& label) {
    // A row begun again while still in flight gets a fresh lane and start time, but is not counted
    // as started twice.
    const auto [it, started] = in_flight_.try_emplace(row);
    it->second = Lane{label, std::string(), 0, 0, now()};
    if (started) counts_.Start();
    Draw(true);
}

void FleetProgress::Status(int row, const std::string& text) {
    const auto it = in_flight_.find(row);
    if (it == in_flight_.end() || it->second.status == text) return;
    it->second.status = text;
    if (terminal_) {
        Draw(true);
    } else {
        Write(Prefix(row, it->second) + ": " + ShownText(text) + "\n");
    }
}

void FleetProgress::Progress(int row, int64_t sent, int64_t image_size, bool per_block) {
    const auto it = in_flight_.find(row);
    if (it == in_flight_.end()) return;
    it->second.sent = sent;
    it->second.image_size = image_size;
    Draw(!per_block);
}

void FleetProgress::End(int row, SwitchResult result) {
    const auto it = in_flight_.find(row);
    if (it == in_flight_.end()) return;
    // Built before the erase below, which destroys the lane it reads.
    const std::string last = LaneLine(row, it->second);
    ended_s_.push_back(std::chrono::duration<double>(now() - it->second.started).count());
    in_flight_.erase(it);
    counts_.End(result, true);
    if (terminal_) {
        // The live block goes first, so that the finished line takes its place and the new block
        // is drawn beneath it.
        ClearLive();
        Write(last + "\n");
        Draw(true);
    } else if (lanes_ > 1) {
        // Plain lines of switches side by side: where the whole stands.
        Write(Total() + "\n");
    }
}

void FleetProgress::Line(const std::string& text) {
    ClearLive();
    Write(text + "\n");
    Draw(true);
}

void FleetProgress::Finish(const FleetCounts& counts) {
    ClearLive();
    in_flight_.clear();
    counts_ = counts;
    Write(FinalLine(counts) + "\n");
}

}  // namespace quorwin::cli
