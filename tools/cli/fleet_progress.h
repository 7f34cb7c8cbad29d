// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of "upgrade" on stderr while switches are in flight: on a
// terminal one live line per switch and a total line beneath ("12/48 done, 1
// failed, 3 in flight, about 4 min left"), otherwise plain lines; the counts
// always end stderr.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operations/upgrade_results.h"

namespace quorwin::cli {

// The counts of the switches of an upgrade, as the window keeps them.
using FleetCounts = UpgradeTally;
// "12/48 done, 1 failed, 3 in flight, about 4 min left": done counts the
// switches that ended either way; the time is left out while unknown.
std::string TotalLine(const FleetCounts& c, std::optional<int> seconds_left);
// The last line on stderr: "46/48 done, 1 failed, 2 not done, 3 skipped".
std::string FinalLine(const FleetCounts& c);
// What is left when each switch takes as long as the mean of those that
// ended: the ones not started, and the rest of each one in flight, shared by
// `lanes`; nothing while none has ended, or once none is left.
std::optional<int> SecondsLeft(const std::vector<double>& ended_s, const std::vector<double>& in_flight_s,
                               int not_started, int lanes);

class FleetProgress {
public:
    using Clock = std::chrono::steady_clock;

    // `rows`: the switches of the run, numbered 0.. in its order; `width`:
    // the terminal's columns, 0 to ask the terminal.
    FleetProgress(std::FILE* out, bool terminal, int rows, int lanes, int width = 0);

    // `label` names the switch in its lines ("10.77.0.11 02-51-57-00-01-01").
    void Begin(int row, const std::string& label);
    void Status(int row, const std::string& text);
    // The bytes of the image sent to the switch so far, of `image_size` (0:
    // not known yet, no bar); `per_block` counts come once per block and are
    // drawn at most every 100 ms.
    void Progress(int row, int64_t sent, int64_t image_size, bool per_block);
    // The switch is over, with `result`: its line is written for good.
    void End(int row, SwitchResult result);
    // Any other line (an error, a warning), kept apart from the live lines.
    void Line(const std::string& text);
    // Clears the live lines and writes the counts as the last line.
    void Finish(const FleetCounts& counts);

    const FleetCounts& Counts() const { return counts_; }
    // For tests: the clock the times are taken from.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    struct Lane {
        std::string label, status;
        int64_t sent = 0, image_size = 0;
        Clock::time_point started;
    };
    std::string Prefix(int row, const Lane& lane) const;
    std::string LaneLine(int row, const Lane& lane) const;
    std::string Total() const;
    void Draw(bool force);
    void ClearLive();
    void Write(const std::string& text);
    std::string Fit(const std::string& line) const;

    std::FILE* out_;
    bool terminal_;
    int rows_;
    int lanes_;
    int width_;
    std::map<int, Lane> in_flight_;
    std::vector<double> ended_s_;
    FleetCounts counts_;
    int live_lines_ = 0;  // on screen, below the cursor's line start
    Clock::time_point last_draw_{};
};

}  // namespace quorwin::cli
