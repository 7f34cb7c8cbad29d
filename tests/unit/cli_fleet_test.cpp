// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line shows of a fleet upgrade: the plan of --dry-run, the
// counts and time left, and the progress as a terminal shows it (live lines
// redrawn in place, finished switches kept above them) or as plain lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fleet_plan_output.h"
#include "fleet_planning.h"
#include "fleet_progress.h"
#include "cli_help.h"

namespace quorwin::cli {
namespace {

// Collects what is written to a FILE*.
class Capture {
public:
    Capture() : file_(open_memstream(&buf_, &len_)) {}
    ~Capture() {
        std::fclose(file_);
        std::free(buf_);
    }
    std::FILE* file() { return file_; }
    std::string Text() {
        std::fflush(file_);
        return std::string(buf_, len_);
    }

private:
    char* buf_ = nullptr;
    std::size_t len_ = 0;
    std::FILE* file_;
};

// The lines a terminal shows after `bytes`: line feeds, carriage returns,
// cursor up (ESC [ n A) and erase to the end of the screen (ESC [ J). The
// line the cursor ends on is left out when empty.
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t row = 0, col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (++row == lines.size()) lines.emplace_back();
            col = 0;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\x1b') {
            EXPECT_EQ(bytes.at(i + 1), '[');
            std::size_t k = i + 2;
            int n = 0;
            while (bytes.at(k) >= '0' && bytes.at(k) <= '9') n = n * 10 + (bytes[k++] - '0');
            if (bytes[k] == 'A') {
                row -= std::min<std::size_t>(row, static_cast<std::size_t>(std::max(n, 1)));
            } else if (bytes[k] == 'J') {
                lines[row].resize(std::min(col, lines[row].size()));
                lines.resize(row + 1);
            } else {
                ADD_FAILURE() << "escape ending in " << bytes[k];
            }
            i = k;
        } else {
            std::string& line = lines[row];
            if (line.size() <= col) line.resize(col + 1, ' ');
            line[col++] = c;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(CliFleet, CountsAndTimeLeft) {
    FleetCounts c;
    c.total = 48;
    c.ok = 11;
    c.failed = 1;
    c.in_flight = 3;
    EXPECT_EQ(TotalLine(c, 240), "12/48 done, 1 failed, 3 in flight, about 4 min left");
    EXPECT_EQ(TotalLine(c, std::nullopt), "12/48 done, 1 failed, 3 in flight");
    EXPECT_EQ(TotalLine(c, 59), "12/48 done, 1 failed, 3 in flight, about 59 s left");
    EXPECT_EQ(TotalLine(c, 0), "12/48 done, 1 failed, 3 in flight, about 1 s left");
    EXPECT_EQ(TotalLine(c, 89), "12/48 done, 1 failed, 3 in flight, about 1 min left");
    EXPECT_EQ(TotalLine(c, 90), "12/48 done, 1 failed, 3 in flight, about 2 min left");

    FleetCounts end;
    end.total = 48;
    end.Add(SwitchResult::Failed);
    for (int i = 0; i < 45; ++i) end.Add(SwitchResult::Ok);
    for (int i = 0; i < 3; ++i) end.Add(SwitchResult::Skipped);
    end.Add(SwitchResult::NotDone);
    end.Add(SwitchResult::NotConfirmed);
    end.Add(SwitchResult::NotFound);
    EXPECT_EQ(FinalLine(end), "46/48 done, 1 failed, 1 not confirmed, 1 not done, 3 skipped, 1 not found");

    EXPECT_FALSE(SecondsLeft({}, {10.0}, 5, 2).has_value());  // nothing ended: unknown
    // Mean 90 s: two not started (180) and 60 s left of the one in flight, three lanes.
    EXPECT_EQ(SecondsLeft({60.0, 120.0}, {30.0}, 2, 3), 80);
    // One in flight longer than the mean: nothing counted for it.
    EXPECT_EQ(SecondsLeft({10.0}, {25.0}, 0, 1), 0);
    EXPECT_FALSE(SecondsLeft({10.0}, {}, 0, 1).has_value());  // none left
}

FleetCandidate Named(const char* target, uint8_t last, const char* firmware, bool loader = false) {
    FleetCandidate c{target, true, DeviceInfo{}};
    c.device.mac = {0x02, 0x51, 0x57, 0x00, 0x01, last};
    c.device.ip_address = 0x0A4D0000u + last;
    SetText(c.device.product_name, &c.device.product_name_len, kProductNameMax, "QS-2400");
    SetText(c.device.firmware_version, &c.device.firmware_version_len, kShortTextMax, firmware);
    c.device.loader_mode = loader ? 1 : 0;
    return c;
}

TEST(CliFleet, PlanAsTableAndJson) {
    FleetCandidate all = Named("", 3, "1.0.0", true);  // chosen as one of all
    std::vector<FleetCandidate> candidates = {Named("02:51:57:00:01:01", 1, "1.0.0"), Named("10.77.0.2", 2, "2.0.1"),
                                              all, Named("10.77.0.4", 4, "1.0.0"),
                                              FleetCandidate{"10.77.0.99", false, DeviceInfo{}}};
    FleetChoice choice;
    choice.target_version = "2.0.1";
    choice.canary = 1;
    choice.at_once = 4;
    const FleetPlan plan = BuildFleetPlan(candidates, choice);

    Capture table;
    PrintPlan(table.file(), plan, Format::Plain);
    EXPECT_EQ(table.Text(),
              "TARGET             MAC                IP         PRODUCT  FIRMWARE        WAVE  PLAN\n"
              "02:51:57:00:01:01  02-51-57-00-01-01  10.77.0.1  QS-2400  1.0.0           1     upgrade (canary)\n"
              "10.77.0.2          02-51-57-00-01-02  10.77.0.2  QS-2400  2.0.1           -     skip: already current\n"
              "02-51-57-00-01-03  02-51-57-00-01-03  10.77.0.3  QS-2400  1.0.0 (loader)  -     skip: in its loader; "
              "name it to upgrade it\n"
              "10.77.0.4          02-51-57-00-01-04  10.77.0.4  QS-2400  1.0.0           2     upgrade\n"
              "10.77.0.99                                                                -     not found\n");

    // The summary's fields as the run would leave each switch now, its wave beside.
    Capture json;
    PrintPlan(json.file(), plan, Format::Json);
    EXPECT_EQ(json.Text(),
              "[\n"
              "  {\"target\": \"02:51:57:00:01:01\", \"mac\": \"02-51-57-00-01-01\", \"ip\": \"10.77.0.1\", "
              "\"product\": \"QS-2400\", \"firmware_before\": \"1.0.0\", \"firmware_after\": null, \"status\": "
              "\"wave 1 (canary)\", \"result\": \"not done\", \"wave\": 1, \"canary\": true, \"loader\": false},\n"
              "  {\"target\": \"10.77.0.2\", \"mac\": \"02-51-57-00-01-02\", \"ip\": \"10.77.0.2\", \"product\": "
              "\"QS-2400\", \"firmware_before\": \"2.0.1\", \"firmware_after\": null, \"status\": \"already "
              "current\", \"result\": \"skipped\", \"wave\": null, \"canary\": false, \"loader\": false},\n"
              "  {\"target\": \"02-51-57-00-01-03\", \"mac\": \"02-51-57-00-01-03\", \"ip\": \"10.77.0.3\", "
              "\"product\": \"QS-2400\", \"firmware_before\": \"1.0.0\", \"firmware_after\": null, \"status\": "
              "\"in its loader; name it to upgrade it\", \"result\": \"skipped\", \"wave\": null, \"canary\": false, "
              "\"loader\": true},\n"
              "  {\"target\": \"10.77.0.4\", \"mac\": \"02-51-57-00-01-04\", \"ip\": \"10.77.0.4\", \"product\": "
              "\"QS-2400\", \"firmware_before\": \"1.0.0\", \"firmware_after\": null, \"status\": \"wave 2\", "
              "\"result\": \"not done\", \"wave\": 2, \"canary\": false, \"loader\": false},\n"
              "  {\"target\": \"10.77.0.99\", \"mac\": null, \"ip\": null, \"product\": null, \"firmware_before\": "
              "null, \"firmware_after\": null, \"status\": \"Not found by discovery\", \"result\": \"not found\", "
              "\"wave\": null, \"canary\": false, \"loader\": false}\n"
              "]\n");

    EXPECT_EQ(PlanCountsLine(plan), "plan: 2 to upgrade (1 canary one at a time, then 4 at once), 2 skipped, 1 not "
                                    "found; nothing was sent");
    EXPECT_EQ(PlanCountsLine(BuildFleetPlan(candidates, FleetChoice{})),
              "plan: 3 to upgrade (one at a time), 1 skipped, 1 not found; nothing was sent");
    choice.canary = 3;
    EXPECT_EQ(PlanCountsLine(BuildFleetPlan({candidates[0], candidates[3]}, choice)),
              "plan: 2 to upgrade (2 canaries one at a time); nothing was sent");
    EXPECT_EQ(PlanCountsLine(BuildFleetPlan({candidates[1]}, choice)),
              "plan: 0 to upgrade, 1 skipped; nothing was sent");
}

// Three switches two at a time on a terminal: what the screen holds at each
// step, and at the end the finished lines and the counts, nothing else.
TEST(CliFleet, ProgressOnATerminal) {
    Capture out;
    FleetProgress p(out.file(), true, 3, 2, 200);
    FleetProgress::Clock::time_point t{};
    p.now = [&t] { return t; };
    p.Begin(0, "10.77.0.11 A");
    p.Begin(1, "10.77.0.12 B");
    p.Status(0, "Trigger device...");
    p.Progress(1, 512, 1024, false);
    EXPECT_EQ(Screen(out.Text()), (std::vector<std::string>{"[1/3] 10.77.0.11 A  Trigger device...",
                                                            "[2/3] 10.77.0.12 B  [##########----------] 50%",
                                                            "0/3 done, 0 failed, 2 in flight"}));
    // A block's progress within 100 ms of the last drawing waits.
    const std::string before = out.Text();
    t += std::chrono::milliseconds(50);
    p.Progress(1, 1024, 1024, true);
    EXPECT_EQ(out.Text(), before);

    t += std::chrono::seconds(10);
    p.End(0, SwitchResult::Ok);
    p.Line("quorwin-cli: a warning");
    EXPECT_EQ(Screen(out.Text()), (std::vector<std::string>{"[1/3] 10.77.0.11 A  Trigger device...",
                                                            "quorwin-cli: a warning",
                                                            "[2/3] 10.77.0.12 B  [####################] 100%",
                                                            "1/3 done, 0 failed, 1 in flight, about 5 s left"}));
    p.Begin(2, "10.77.0.13 C");
    p.Status(1, "Timeout");
    p.End(1, SwitchResult::Failed);
    p.End(2, SwitchResult::Ok);
    EXPECT_EQ(p.Counts().ok, 2);
    EXPECT_EQ(p.Counts().failed, 1);
    FleetCounts end = p.Counts();
    end.Add(SwitchResult::Skipped);
    p.Finish(end);
    EXPECT_EQ(Screen(out.Text()), (std::vector<std::string>{"[1/3] 10.77.0.11 A  Trigger device...",
                                                            "quorwin-cli: a warning",
                                                            "[2/3] 10.77.0.12 B  [####################] 100%  Timeout",
                                                            "[3/3] 10.77.0.13 C",
                                                            "3/3 done, 1 failed, 1 skipped"}));
}

// Live lines never wrap: a wrapped line would be one more than the cursor
// goes back up, and the screen would fill with stale copies.
TEST(CliFleet, LiveLinesFitTheTerminal) {
    Capture out;
    FleetProgress p(out.file(), true, 2, 2, 24);
    p.Begin(0, "10.77.0.11 02-51-57-00-01-01");
    p.Begin(1, "10.77.0.12 02-51-57-00-01-02");
    for (int i = 0; i < 5; ++i) p.Status(0, "step " + std::to_string(i));
    const std::vector<std::string> screen = Screen(out.Text());
    ASSERT_EQ(screen.size(), 3u);
    for (const std::string& line : screen) EXPECT_LE(line.size(), 23u) << line;
    EXPECT_EQ(screen[0], "[1/2] 10.77.0.11 02-51-");
}

// Not a terminal: a line per change of a switch's status as before, and with
// several in flight where the whole stands after each one ends.
TEST(CliFleet, PlainLines) {
    for (int lanes : {1, 2}) {
        Capture out;
        FleetProgress p(out.file(), false, 2, lanes);
        p.Begin(0, "10.77.0.11 A");
        p.Status(0, "Trigger device...");
        p.Status(0, "Trigger device...");  // unchanged: no line
        p.Progress(0, 512, 1024, false);
        p.Status(0, "Upgrade successful");
        p.End(0, SwitchResult::Ok);
        p.Begin(1, "10.77.0.12 B");
        p.Status(1, "Timeout");
        p.End(1, SwitchResult::Failed);
        p.Finish(p.Counts());
        EXPECT_EQ(out.Text(), "[1/2] 10.77.0.11 A: Trigger device...\n"
                              "[1/2] 10.77.0.11 A: Upgrade successful\n" +
                                  std::string(lanes == 1 ? "" : "1/2 done, 0 failed, 0 in flight, about 1 s left\n") +
                                  "[2/2] 10.77.0.12 B: Timeout\n" +
                                  (lanes == 1 ? "" : "2/2 done, 1 failed, 0 in flight\n") +
                                  "2/2 done, 1 failed\n")
            << "lanes " << lanes;
    }
}

// A text with every run of blanks and line breaks (and the man page's
// escaped hyphens) as one blank, for phrases that a reflow may break.
std::string Flat(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\-") == 0) ++i;  // the man page's "\-" is a hyphen
        const char c = text[i];
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

std::string ManPage() {
    std::ifstream in(std::string(QUORWIN_SOURCE_DIR) + "/tools/cli/quorwin-cli.1");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "not started" is what the run gives a switch whose trigger awaited its
// answer when the run stopped (UpgradeRun::StopAfterTransfers): the help and
// the manual page say so, and name the options of the fleet's choice.
TEST(CliFleet, HelpAndManualSayWhatTheRunDoes) {
    const std::string help = Flat(HelpText("upgrade"));
    const std::string man = Flat(ManPage());
    ASSERT_FALSE(man.empty());
    EXPECT_NE(help.find("\"not started\" for one whose trigger had not been answered yet (no image was sent to it"),
              std::string::npos)
        << help;
    EXPECT_NE(man.find("not started (its trigger had not been answered when the run stopped; no image was sent)"),
              std::string::npos);
    for (const std::string& text : {help, man}) {
        EXPECT_EQ(text.find("trigger was accepted"), std::string::npos);
        EXPECT_EQ(text.find("(triggered, no transfer)"), std::string::npos);
        for (const char* option : {"--every-product", "--reflash-same-version", "--allow-downgrade"}) {
            EXPECT_NE(text.find(option), std::string::npos) << option;
        }
        for (const char* phrase : {"newer than target", "unchanged"}) {
            EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
        }
    }
}

}  // namespace
}  // namespace quorwin::cli
