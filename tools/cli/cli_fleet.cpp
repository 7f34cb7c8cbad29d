/*
 * Plans a firmware upgrade of many switches, prints the plan and shows how the run goes.
 * PlanUpgrade runs a discovery, for named targets or for every switch that answers, adds what a
 * resumed journal left unfinished and hands the candidates to BuildFleetPlan; PrintPlan and
 * PlanCountsLine then only read the result. FleetProgress keeps one lane for each row in flight:
 * Begin opens it, Status and Progress update it, End closes it and Finish writes the last line.
 * Its counts and the durations of ended switches feed the total line. On a terminal a block of
 * live lines is erased and redrawn in place; elsewhere plain lines are appended.
 */
#include "cli_fleet.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "cli_discover.h"
#include "cli_output.h"
#include "cli_replies.h"
#include "cli_target.h"
#include "cli_text.h"
#include "protocol/address_rules.h"
#include "operations/device_export.h"
#include "protocol/device_table.h"
#include "protocol/outcomes.h"
#include "protocol/session.h"
#include "protocol/upgrade_list.h"

namespace quorwin::cli {
namespace {

// Cells between the brackets of the progress bar, so each one stands for 5 percent.
constexpr int kBarWidth = 20;

// Whether the switch was found is tested first, here as in PlanStatus and PlanResult, so the three
// agree on a switch that did not answer whatever its skip reason says.
std::string PlanText(const FleetSwitch& s) {
    if (!s.candidate.found) return "not found";
    if (s.skip != SkipReason::None) return std::string("skip: ") + SkipReasonText(s.skip);
    return s.canary ? "upgrade (canary)" : "upgrade";
}

// What a switch of the plan shows as its status and result.
std::string PlanStatus(const FleetSwitch& s) {
    if (!s.candidate.found) return kNotFoundStatus;
    if (s.skip != SkipReason::None) return SkipReasonText(s.skip);
    return "wave " + std::to_string(s.wave) + (s.canary ? " (canary)" : "");
}
// A switch that is going to be upgraded counts as NotDone, since the plan is shown before anything
// has started.
SwitchResult PlanResult(const FleetSwitch& s) {
    if (!s.candidate.found) return SwitchResult::NotFound;
    return s.skip != SkipReason::None ? SwitchResult::Skipped : SwitchResult::NotDone;
}

// Any count but 1 takes the plural, 0 included.
std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The candidates named on the command line, each found or not. The
// discovery also waits for the switches of `also` (by MAC).
int NamedCandidates(Session& session, EventLoop& loop, const Options& options, const std::vector<Target>& targets,
                    const std::vector<Target>& also, std::vector<FleetCandidate>* out) {
    // The named targets come first, so entries[i] still belongs to targets[i] in the loop below;
    // the entries of `also` behind them are not read, as those switches are awaited here and added
    // later by PlanUpgrade.
    std::vector<Target> awaited = targets;
    awaited.insert(awaited.end(), also.begin(), also.end());
    std::vector<int> entries;
    // Missing switches are allowed, so a silent one becomes a candidate with `found` false and
    // appears in the plan. If none of the awaited switches answers, this still ends with
    // kExitNoAnswer.
    if (const int rc = DiscoverTargets(session, loop, options, awaited, true, &entries)) return rc;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        FleetCandidate c{targets[i].text, entries[i] >= 0, DeviceInfo{}};
        if (c.found) c.device = session.Devices().Get(entries[i]);
        out->push_back(c);
    }
    return kExitOk;
}

// Copies the session's device table in table order, giving the planning code a list that it can
// filter freely.
std::vector<DeviceInfo> Found(const Session& session) {
    std::vector<DeviceInfo> found;
    for (int i = 0; i < session.Devices().Count(); ++i) found.push_back(session.Devices().Get(i));
    return found;
}

// The switches the journal shows unfinished with this image, by MAC, for
// the discovery to wait for.
std::vector<Target> UnfinishedTargets(const std::vector<JournalRecord>& journal, const std::string& image_sha256,
                                      const std::optional<std::string>& product) {
    // Nothing has been discovered at this point, so the list of found switches is passed empty;
    // PlanUpgrade calls AddUnfinished again with the real list after the discovery.
    std::vector<FleetCandidate> unfinished;
    AddUnfinished(journal, image_sha256, {}, product, &unfinished);
    std::vector<Target> out;
    for (const FleetCandidate& c : unfinished) {
        Target t;
        t.text = FormatMacAddress(c.device.mac);
        t.by_mac = true;
        t.mac = c.device.mac;
        out.push_back(t);
    }
    return out;
}

// Every switch that answers, of the product asked for.
int AllCandidates(Session& session, EventLoop& loop, const Options& options, std::vector<FleetCandidate>* out) {
    // Nobody knows how many switches "all" means, so no condition ends the wait early.
    if (const int rc = Discover(session, loop, options.timeout_ms, [] { return false; })) return rc;
    const std::vector<DeviceInfo> found = Found(session);
    const std::string within = " within " + std::to_string(options.timeout_ms) + " ms";
    if (found.empty()) return Report(kExitNoAnswer, "no switch answered" + within, NoReplyHint(session));
    // The switches past the table's end would be left out of "all" without a word.
    if (const int more = session.Devices().Overflow(); more > 0) {
        return Report(kExitUsage,
                      std::to_string(found.size() + static_cast<std::size_t>(more)) + " switches answered" + within +
                          ", more than the " + std::to_string(kDeviceTableSize) + " one run can list",
                      "name the switches to upgrade, at most 256 in one run");
    }
    *out = ChooseAll(found, options.product);
    // Reading *options.product in the message relies on ChooseAll emptying a non-empty list only
    // when a product was asked for.
    if (out->empty()) {
        return Report(kExitNoAnswer,
                      "none of the " + std::to_string(found.size()) + " switches that answered" + within + " is a " +
                          *options.product,
                      "check the product name with 'quorwin-cli discover'");
    }
    return kExitOk;
}

}  // namespace

// Works on the command line alone and needs no session. With --all it leaves `targets` empty. On a
// bad address it stops at once, and the targets parsed before it stay in the vector, so use the
// vector only after kExitOk.
int ParseUpgradeTargets(const Options& options, std::vector<Target>* targets) {
    if (options.all) return kExitOk;
    if (options.targets.empty()) {
        return Report(kExitUsage, "'upgrade' needs at least one switch", "name them by MAC or IP address, or give --all");
    }
    // Counts the texts as given, so a switch named twice counts twice. PlanUpgrade checks the
    // limit again on the finished plan.
    if (options.targets.size() > static_cast<std::size_t>(kUpgradeListSize)) {
        return Report(kExitUsage, "more than 256 switches in one upgrade", "split them into several runs");
    }
    for (const std::string& text : options.targets) {
        Target t;
        if (!ParseTarget(text, &t)) {
            return Report(kExitUsage, "'" + text + "' is neither a MAC nor an IPv4 address",
                          "write it as 00:11:22:33:44:55, 00-11-22-33-44-55, 001122334455 or 10.77.0.11");
        }
        targets->push_back(t);
    }
    return kExitOk;
}

// An unreadable file ends the command, while lines that are no record only bring a warning: a run
// cut short can leave a partial line, and the records around it are still worth using.
int ReadResumeJournal(const std::string& path, JournalContents* journal) {
    std::string error;
    if (!ReadJournal(path, journal, &error)) {
        return Report(kExitLocal, "the journal " + path + " cannot be read: " + error,
                      "name the file --journal wrote");
    }
    const std::vector<int>& bad = journal->skipped_lines;
    if (!bad.empty()) {
        std::string lines;
        for (std::size_t i = 0; i < bad.size() && i < 5; ++i) lines += (i ? ", " : "") + std::to_string(bad[i]);
        if (bad.size() > 5) lines += " and " + std::to_string(bad.size() - 5) + " more";
        Warn("the journal " + path + (bad.size() == 1 ? ": line " : ": lines ") + lines +
             (bad.size() == 1 ? " is" : " are") + " no record and left out (cut short, or not written by quorwin-cli)");
    }
    return kExitOk;
}

// `journal` may be null, which means that nothing is resumed. The order matters: the unfinished
// switches are read from the journal before the discovery, so that it can wait for them, and
// matched against the answers after it. `plan` is filled before the size check, so it counts only
// when kExitOk is returned.
int PlanUpgrade(Session& session, EventLoop& loop, const Options& options, const std::vector<Target>& targets,
                const std::vector<JournalRecord>* journal, const std::string& image_sha256, FleetPlan* plan) {
    std::vector<FleetCandidate> candidates;
    // Used for named targets only; AllCandidates waits out the whole discovery time anyway.
    const std::vector<Target> awaited =
        journal ? UnfinishedTargets(*journal, image_sha256, options.product) : std::vector<Target>();
    if (const int rc = options.all ? AllCandidates(session, loop, options, &candidates)
                                   : NamedCandidates(session, loop, options, targets, awaited, &candidates)) {
        return rc;
    }
    if (journal) AddUnfinished(*journal, image_sha256, Found(session), options.product, &candidates);
    FleetChoice choice;
    // An empty string means any version, so the choice's optional stays unset instead of asking
    // for a version with an empty name.
    if (!options.run.target_version.empty()) choice.target_version = options.run.target_version;
    choice.allow_downgrade = options.allow_downgrade;
    choice.canary = options.run.canary;
    choice.at_once = options.run.at_once;
    choice.journal = journal;
    choice.image_sha256 = image_sha256;
    *plan = BuildFleetPlan(std::move(candidates), choice);
    // --all and the journal bring in switches that ParseUpgradeTargets did not count. The test
    // takes the upgrades, not the rows, so switches listed but not upgraded do not use up the
    // limit.
    if (plan->Upgrades() > kUpgradeListSize) {
        return Report(kExitUsage, std::to_string(plan->Upgrades()) + " switches to upgrade, more than 256 in one upgrade",
                      "narrow them with --product, or name them in several runs");
    }
    return kExitOk;
}

const char kNotFoundStatus[] = "Not found by discovery";

// A candidate without a text from the command line is named by its MAC address, so the plan has a
// name for each row.
std::string TargetText(const FleetCandidate& c) {
    return c.target.empty() ? FormatMacAddress(c.device.mac) : c.target;
}

// Both formats write one entry per switch in plan order and flush, so the plan is out before
// anything that follows on stderr.
void PrintPlan(std::FILE* out, const FleetPlan& plan, Format format) {
    if (format == Format::Json) {
        // The summary's fields, as the run would leave them now that none
        // has started, with its wave beside.
        std::string text = "[";
        for (std::size_t i = 0; i < plan.switches.size(); ++i) {
            const FleetSwitch& s = plan.switches[i];
            const DeviceInfo& d = s.candidate.device;
            const bool found = s.candidate.found;
            // A switch that was not found has no answer behind its device fields, so null is
            // written in place of formatted defaults such as a zero address.
            auto text_or_null = [found](const std::string& bytes) {
                return found ? JsonString(bytes) : std::string("null");
            };
            text += (i == 0 ? "\n  " : ",\n  ");
            text += "{\"target\": " + JsonString(TargetText(s.candidate)) +
                    ", \"mac\": " + text_or_null(FormatMacAddress(d.mac)) +
                    ", \"ip\": " + text_or_null(FormatIpAddress(d.ip_address)) +
                    ", \"product\": " + text_or_null(FieldBytes(d.product_name)) +
                    ", \"firmware_before\": " + text_or_null(FieldBytes(d.firmware_version)) +
                    ", \"firmware_after\": null, \"status\": " + JsonString(PlanStatus(s)) +
                    ", \"result\": " + JsonString(SwitchResultText(PlanResult(s))) +
                    ", \"wave\": " + (s.Upgrades() ? std::to_string(s.wave) : std::string("null")) +
                    ", \"canary\": " + (s.canary ? "true" : "false") +
                    ", \"loader\": " + (found && d.loader_mode ? "true" : "false") + "}";
        }
        // An empty plan closes as "[]" on one line; otherwise the bracket goes on a line of its
        // own after the last object.
        text += plan.switches.empty() ? "]\n" : "\n]\n";
        std::fputs(text.c_str(), out);
        std::fflush(out);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const FleetSwitch& s : plan.switches) {
        const DeviceInfo& d = s.candidate.device;
        const bool found = s.candidate.found;
        std::string firmware = found ? ShownText(FieldBytes(d.firmware_version)) : "";
        // The blank is added only after a version text, so a switch in loader mode that reports
        // none shows "(loader)" alone.
        if (found && d.loader_mode) firmware += firmware.empty() ? "(loader)" : " (loader)";
        rows.push_back({ShownText(TargetText(s.candidate)), found ? FormatMacAddress(d.mac) : "",
                        found ? FormatIpAddress(d.ip_address) : "",
                        found ? ShownText(FieldBytes(d.product_name)) : "", firmware,
                        s.Upgrades() ? std::to_string(s.wave) : "-", PlanText(s)});
    }
    PrintTable(out, {"TARGET", "MAC", "IP", "PRODUCT", "FIRMWARE", "WAVE", "PLAN"}, rows);
    std::fflush(out);
}

// Ten upgrades with two canaries and four at once read "plan: 10 to upgrade (2 canaries one at a
// time, then 4 at once)"; counts of skipped and missing switches follow only when not zero.
std::string PlanCountsLine(const FleetPlan& plan) {
    const int upgrades = plan.Upgrades();
    int skipped = 0, not_found = 0;
    for (const FleetSwitch& s : plan.switches) {
        if (!s.candidate.found) ++not_found;
        if (s.skip != SkipReason::None) ++skipped;
    }
    std::string line = "plan: " + std::to_string(upgrades) + " to upgrade";
    if (upgrades > 0) {
        const int rest = upgrades - plan.canary;
        std::string how;
        if (plan.canary > 0) how = Plural(plan.canary, "canary", "canaries") + " one at a time";
        // When the canaries make up the whole plan nothing is left for the later waves, and the
        // "then" part is left out.
        if (rest > 0) {
            if (!how.empty()) how += ", then ";
            how += plan.at_once == 1 ? std::string("one at a time") : std::to_string(plan.at_once) + " at once";
        }
        line += " (" + how + ")";
    }
    if (skipped > 0) line += ", " + std::to_string(skipped) + " skipped";
    if (not_found > 0) line += ", " + std::to_string(not_found) + " not found";
    return line + "; nothing was sent";
}

// Without an estimate the line holds the totals alone. An estimate of 0 is shown as 1 s, since
// work is still open. From 60 s on it is rounded to the nearest minute: 89 s gives (89 + 30) / 60
// = 1 min, 90 s gives 2 min.
std::string TotalLine(const FleetCounts& c, std::optional<int> seconds_left) {
    std::string line = UpgradeTotalsText(c);
    if (seconds_left) {
        const int s = std::max(*seconds_left, 1);
        line += s < 60 ? ", about " + std::to_string(s) + " s left"
                       : ", about " + std::to_string((s + 30) / 60) + " min left";
    }
    return line;
}

std::string FinalLine(const FleetCounts& c) {
    std::string line = std::to_string(c.Done()) + "/" + std::to_string(c.total) + " done, " +
                       std::to_string(c.failed) + " failed";
    // The order here is the order in the line. Done and failed are written even when zero, these
    // only when they are not.
    const std::pair<int, const char*> rest[] = {
        {c.in_flight, "in flight"},     {c.abandoned, "abandoned"}, {c.not_confirmed, "not confirmed"},
        {c.not_started, "not started"}, {c.not_done, "not done"},   {c.skipped, "skipped"},
        {c.not_found, "not found"}};
    for (const auto& [n, what] : rest) {
        if (n > 0) line += ", " + std::to_string(n) + " " + what;
    }
    return line;
}

// Estimates from the mean time of the ended switches. With 100 s and 140 s the mean is 120 s; four
// switches not started make 480 s, one in flight for 30 s adds 90 s, and one at 150 s adds
// nothing. Those 570 s over two lanes give 285 s.
std::optional<int> SecondsLeft(const std::vector<double>& ended_s, const std::vector<double>& in_flight_s,
                               int not_started, int lanes) {
    // With no ended switch there is no mean to divide out, and with nothing in flight or waiting
    // there is no time left to tell.
    if (ended_s.empty() || (in_flight_s.empty() && not_started == 0)) return std::nullopt;
    const double mean = std::accumulate(ended_s.begin(), ended_s.end(), 0.0) / static_cast<double>(ended_s.size());
    double work = mean * not_started;
    // A switch that takes longer than the mean counts as 0; a negative rest would eat into the
    // work of the others.
    for (double elapsed : in_flight_s) work += std::max(mean - elapsed, 0.0);
    // Lanes in flight finish their switches side by side; the ones not
    // started queue behind them.
    const double left = work / std::max(lanes, 1);
    return static_cast<int>(std::lround(left));
}

// `lanes` is raised to at least 1. A positive `width` is taken as given; otherwise the terminal is
// asked once, here, and 80 columns stand in when it gives no answer or reports 0.
FleetProgress::FleetProgress(std::FILE* out, bool terminal, int rows, int lanes, int width)
    : out_(out), terminal_(terminal), rows_(rows), lanes_(std::max(lanes, 1)), width_(width) {
    counts_.total = rows;
    if (terminal_ && width_ <= 0) {
        struct winsize ws {};
        width_ = ::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    }
}

// Rows count from 0 inside and from 1 on screen: row 0 of 12 shows "[1/12]".
std::string FleetProgress::Prefix(int row, const Lane& lane) const {
    return "[" + std::to_string(row + 1) + "/" + std::to_string(rows_) + "] " + lane.label;
}

std::string FleetProgress::LaneLine(int row, const Lane& lane) const {
    std::string line = Prefix(row, lane);
    // The size stays 0 until Progress first reports one, so there is no bar before then and no
    // division by zero.
    if (lane.image_size > 0) {
        // Capped at 100, because more would make the number of empty cells below negative, and its
        // cast to size_t huge.
        const int64_t pct = lane.sent >= lane.image_size ? 100 : lane.sent * 100 / lane.image_size;
        // Rounds down: 470 of 1000 bytes is 47%, and 47 * 20 / 100 fills 9 cells and leaves 11.
        // The bar is full only at 100%.
        const int filled = static_cast<int>(pct * kBarWidth / 100);
        line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + std::to_string(pct) + "%";
    }
    if (!lane.status.empty()) line += "  " + ShownText(lane.status);
    return line;
}

std::string FleetProgress::Total() const {
    std::vector<double> in_flight_s;
    // One reading of the clock serves all lanes, so their elapsed times belong to the same moment.
    const Clock::time_point t = now();
    for (const auto& [row, lane] : in_flight_) {
        in_flight_s.push_back(std::chrono::duration<double>(t - lane.started).count());
    }
    // What has neither ended nor is in flight still waits; the clamp below keeps a count that
    // overshoots the total from becoming negative work.
    const int not_started = counts_.total - counts_.Done() - counts_.in_flight;
    return TotalLine(counts_, SecondsLeft(ended_s_, in_flight_s, std::max(not_started, 0), lanes_));
}

std::string FleetProgress::Fit(const std::string& line) const {
    // A line longer than the terminal wraps and the live lines could no
    // longer be counted.
    const std::size_t room = width_ > 1 ? static_cast<std::size_t>(width_ - 1) : 1;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) do not count as characters, so a cut falls before a
        // lead byte and never inside a character. With room for 2, "aéb" is cut to its first three
        // bytes, "aé".
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (++chars > room) return line.substr(0, i);
    }
    return line;
}

void FleetProgress::Write(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

// Relies on the cursor standing just below the live block, where Draw leaves it. Other text
// written to the terminal in between would shift the count, which is why messages during a run go
// through Line.
void FleetProgress::ClearLive() {
    if (!terminal_ || live_lines_ == 0) return;
    // Up to the first live line, and everything from there down erased.
    Write("\x1b[" + std::to_string(live_lines_) + "A\r\x1b[J");
    live_lines_ = 0;
}

// Redraws the live block: one line for each lane in flight, in row order, then the total. `force`
// passes over the limit of one redraw in 100 ms and is for changes that must show at once.
void FleetProgress::Draw(bool force) {
    if (!terminal_) return;
    const Clock::time_point t = now();
    if (!force && t - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = t;
    ClearLive();
    // Before the first switch begins there is nothing worth a total line; the old block has
    // already been erased.
    if (in_flight_.empty() && counts_.Done() == 0) return;
    std::string block;
    for (const auto& [row, lane] : in_flight_) block += Fit(LaneLine(row, lane)) + "\n";
    block += Fit(Total()) + "\n";
    // Must equal the number of newlines in `block`, since ClearLive moves up by this many lines.
    // Fit keeps each of them to one screen row.
    live_lines_ = static_cast<int>(in_flight_.size()) + 1;
    Write(block);
}

// A second Begin for a row in flight resets its label, status, progress and start time, but is not
// counted as another start.
void FleetProgress::Begin(int row, const std::string& label) {
    const auto [it, started] = in_flight_.try_emplace(row);
    it->second = Lane{label, std::string(), 0, 0, now()};
    if (started) counts_.Start();
    Draw(true);
}

// A row not in flight or an unchanged text is ignored, so repeating a status adds no further line
// to plain output.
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
    // Steps reported per block come often and are held to the redraw limit; other steps are drawn
    // at once. Off a terminal Draw returns right away, so progress writes nothing there.
    Draw(!per_block);
}

// Closes the lane whatever the result, and its duration enters the mean behind the time estimate.
// A row not in flight is ignored and not counted.
void FleetProgress::End(int row, SwitchResult result) {
    const auto it = in_flight_.find(row);
    if (it == in_flight_.end()) return;
    // Taken before the lane is erased, as its status and progress are gone afterwards.
    const std::string last = LaneLine(row, it->second);
    ended_s_.push_back(std::chrono::duration<double>(now() - it->second.started).count());
    in_flight_.erase(it);
    counts_.End(result, true);
    if (terminal_) {
        // The order leaves the switch's last line standing above the live block: erase the block,
        // write the line where it began, then draw the remaining lanes below.
        ClearLive();
        Write(last + "\n");
        Draw(true);
    } else if (lanes_ > 1) {
        // Plain lines of switches side by side: where the whole stands.
        Write(Total() + "\n");
    }
}

// Puts a message above the live block, which is erased first and drawn again after it. Off a
// terminal it is a plain line.
void FleetProgress::Line(const std::string& text) {
    ClearLive();
    Write(text + "\n");
    Draw(true);
}

// The caller's counts replace those kept here, so the last line tells the run's own outcome. Lanes
// still open are dropped without a line of their own, and the live block is erased so that only
// the final line remains.
void FleetProgress::Finish(const FleetCounts& counts) {
    ClearLive();
    in_flight_.clear();
    counts_ = counts;
    Write(FinalLine(counts) + "\n");
}

}  // namespace quorwin::cli
