// The upgrade's progress on stderr: on a terminal one live line for the
// switch in flight, redrawn in place with a bar; otherwise (a log file, a
// pipe, or several switches in flight) one plain line per change of a
// switch's status.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace quorwin::cli {

class ProgressLines {
public:
    ProgressLines(bool terminal, int rows) : terminal_(terminal), rows_(rows) {}

    // `label` names the switch in its lines.
    void Begin(int row, const std::string& label);
    void Status(int row, const std::string& text);
    // A progress text of the run ("Upgrade..1024/3000 bytes"); `per_block`
    // ones come once per block and are drawn at most every 100 ms.
    void Progress(const std::string& text, bool per_block);
    // The switch is finished: its line is completed.
    void End(int row);
    // Any other line (an error, the end of the run), kept apart from the live line.
    void Line(const std::string& text);

private:
    void Draw(bool force);
    void ClearLive();
    std::string Prefix(int row) const;

    bool terminal_;
    int rows_;
    int row_ = -1;
    std::map<int, std::string> labels_;  // of the switches begun
    std::map<int, std::string> plain_status_;  // each switch's last plain line
    std::string status_;
    std::string progress_;
    std::size_t drawn_width_ = 0;  // of the live line on screen, 0 when none
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace quorwin::cli
