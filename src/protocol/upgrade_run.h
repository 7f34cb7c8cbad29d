// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware upgrade of a list of switches. Each switch is checked,
// triggered (the trigger resent until the switch answers), written by TFTP,
// waited for, and watched coming back through discovery broadcasts.
//
// The run goes through its rows in their order with up to `at_once` switches
// in flight, each in a lane of its own: its row, its MAC and address, its
// phase, the sequence its trigger carries, its resends, its TFTP transfer,
// how it came back and how it ended. When a lane ends, the next row takes it.
// With one lane (the window's default) it goes one switch after the other,
// in the order the rows are shown, with the texts and bytes it has always
// had. The window and the command line run as many as they are asked for.
//
// What the lanes share:
// - The TFTP socket: the host sends every datagram to port 69 of a lane's
//   switch, and hands each received one to OnTftpDatagram with its source
//   address, which picks the lane.
// - The discovery broadcast: once a lane's first wait after its transfer is
//   over, it waits for its switch with every other such lane on one broadcast
//   each rediscover_interval_ms; each lane counts the broadcasts sent for it
//   and gives up after rediscover_tries. An answer of its switch counts only
//   after the first broadcast sent for it.
// - The session's request counter. A trigger carries the counter's value
//   when its lane takes the switch up (its resends carry the same), and the
//   trigger does not move it; a reply that carries the counter's value moves
//   it on by one, whoever it answers. A trigger reply is a lane's answer when
//   it comes from that lane's switch while the lane awaits it, and:
//   - with one lane, when it carries the counter's value: a
//     reply that finds the counter moved on is stale, as it always was;
//   - with several lanes, when it carries the sequence that lane's trigger
//     carried, so that another lane's answer, which moved the counter, leaves
//     this lane's answer its own. Two switches triggered with the same number
//     and answering in the same instant each get their own answer.
//   A reply from a switch no lane awaits, while any lane awaits one, is
//   another host's: it neither moves the counter nor reaches any lane.
//   An acceptance names only the switch and the number, so a lane may begin
//   writing on another host's; a refusal from its switch carrying its
//   trigger's number, while it writes, is its own answer: the write ends
//   and the row fails with the refusal's text.
//
// The run owns no socket, no timer and no widget. It is driven by events (a
// timer firing, a TFTP datagram, a switch's answer through the session's
// dispatcher) and asks its host to start and stop timers, to send TFTP
// datagrams and to show what happens in each row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/firmware_version.h"
#include "protocol/message.h"
#include "protocol/outcomes.h"
#include "protocol/records.h"
#include "protocol/image_file.h"
#include "protocol/tftp_transfer.h"

namespace quorwin {

class Session;

struct UpgradeTimings {
    int resend_ms = 1500;               // trigger, write request and data resends
    int post_transfer_wait_ms = 5000;   // after the final acknowledgement
    int rediscover_first_ms = 5000;     // before the first discovery broadcast
    int rediscover_interval_ms = 1000;  // between broadcasts
    int rediscover_tries = 110;
};

// How many switches, and which, the run takes up.
struct UpgradeRunOptions {
    // Switches in flight at most (lanes); 1 is one switch after the other.
    int at_once = 1;
    // The first `canary` rows go one at a time; when one of them does not
    // succeed, no further row starts (the rest end "not done").
    int canary = 0;
    // Once this many switches have failed (UpgradeFailed), no further row
    // starts; those in flight finish. 0: no limit.
    int max_failures = 0;
    // When set, a switch that comes back reporting another firmware version
    // has failed: "came back with 1.0.0, expected 2.0.1".
    std::string target_version;
    // A switch that comes back reporting the version it had before its
    // upgrade has not taken the image (VersionUnchanged, a failure), unless
    // a reflash of the same version is what the user asked for.
    bool same_version_ok = false;
};

// Every timer is a lane's (its Trigger, Tftp, PostTransferWait, and its
// Rediscovery: the first wait after PostTransferWait), except the run's own
// Rediscovery timer, lane kRunTimerLane, which paces the shared broadcasts.
// A run of one lane has lane 0 and the run's own.
enum class UpgradeTimer { Trigger, Tftp, PostTransferWait, Rediscovery };
inline constexpr int kRunTimerLane = -1;

// The picture in a row's first column.
enum UpgradeRowIcon : int { UPGRADE_ICON_ACTIVE = 0, UPGRADE_ICON_DONE = 1, UPGRADE_ICON_FAILED = 2 };

// One row of the run, as shown when the run starts. Its switch is the entry
// of the session's upgrade list with this address, looked up when its turn
// comes.
struct UpgradeRow {
    std::string ip_text;     // the address as the row shows it
    std::string image_path;  // the image's path as the file system takes it; empty when none
};

// What a host of the run does. It must run the run's timers, send its TFTP
// datagrams, and show the rows' Status, icons and progress; the rest is for
// a host that wants it. Every call comes from inside a call to the run (an
// event handler, Start, a stop, its destructor); calls about a row name rows
// the run was started with.
class UpgradeRunHost {
public:
    virtual ~UpgradeRunHost() = default;

    // Single-shot timers, one per kind and lane (lane kRunTimerLane: the
    // run's own): (re)starts one; when it fires the host calls
    // UpgradeRun::OnLaneTimer with the same kind and lane. The run stops
    // only timers it started.
    virtual void StartLaneTimer(UpgradeTimer timer, int lane, int ms) = 0;
    virtual void StopLaneTimer(UpgradeTimer timer, int lane) = 0;
    // Sends to port 69 of `ip` (host order) from the TFTP port; false when the
    // send failed (the host has told the user).
    virtual bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) = 0;
    // Reads a block of the image; by default the file at `path`.
    virtual bool ReadImageBlock(const std::string& path, uint32_t index, uint8_t* out, std::size_t* count,
                                int64_t* image_size) {
        return ReadImageFileBlock(path, index, out, count, image_size);
    }

    // What the rows show. Texts are bytes (Latin-1).
    virtual void RowStatus(int row, const std::string& text) = 0;
    virtual void RowIcon(int row, int icon) = 0;
    // A row's progress text ("Upgrade..1024/3000 bytes", "" when its switch
    // is taken up); `per_block` texts come once per block and may be shown
    // less often, the others are shown at once.
    virtual void RowProgress(int row, const std::string& text, bool per_block) = 0;

    // The values beside the texts, for a host that counts or draws them.
    // The run took the row up: its switch is in flight until its RowOutcome
    // (or a Stop(), which tells none).
    // Comes before the row's first Status and its ICON_ACTIVE.
    virtual void RowStarted(int row) { (void)row; }
    // Beside each RowProgress: the bytes of the image sent so far and the
    // image's size (0 until the transfer has read its first block; both 0
    // when the switch is taken up).
    virtual void RowBytes(int row, int64_t sent, int64_t image_size, bool per_block) {
        (void)row, (void)sent, (void)image_size, (void)per_block;
    }
    // The firmware version a switch reported before its upgrade and the one
    // it reports now that it came back (empty: it did not say).
    virtual void RowFirmware(int row, const std::string& before, const std::string& after) {
        (void)row, (void)before, (void)after;
    }
    // How a row ended, as a value beside the Status text shown: once for
    // every row the run took up or gave up (after its last Status and icon),
    // rows never started included when the run ends or stops.
    virtual void RowOutcome(int row, const UpgradeOutcome& outcome) { (void)row, (void)outcome; }

    // The run is over: every row done, or the rows left "not done" after a
    // canary or the failure limit (true, just before "Firmware upgrade
    // finish." is shown); a row missing from the upgrade list, a failed send,
    // or the end of a StopAfterTransfers (false). Stop() and Abandon() do not
    // call it.
    virtual void RunEnded(bool buttons_back) = 0;
};

// Any call that can show a message (and so run a nested event loop in which
// the window, and with it the run, may be destroyed) is followed by a check
// that the run still exists and that neither it nor the lane concerned has
// moved on before a member is touched.
class UpgradeRun : public UpgradeReplyListener {
public:
    // Where the run is, or a lane; every event handler says in which of these it acts.
    enum class State {
        Idle,              // no run; a free lane
        Triggering,        // trigger out, resent until answered
        Transferring,      // the TFTP write of the image
        PostTransferWait,  // the pause between the final block and the rediscovery
        Rediscovering,     // the first wait, then the shared broadcasts until the switch shows itself
        Halted,            // a row had no entry in the upgrade list: only closing remains
        Stopped,           // a send failed: only closing remains
    };

    // A lane in flight, for a host that shows them.
    struct LaneView {
        int lane = 0;  // its timers' lane
        int row = -1;
        State phase = State::Idle;
        std::array<uint8_t, 6> mac{};
        uint32_t ip = 0;          // host order, the row's address
        uint16_t sequence = 0;    // what its trigger carries
        int trigger_resends = 0;
        int64_t bytes_sent = 0;   // of the image, as RowBytes tells them
        int64_t image_size = 0;   // 0 until its first block is out
    };

    // The session, the host and the sink must outlive the run.
    UpgradeRun(Session& session, UpgradeRunHost& host, MessageSink& messages,
               UpgradeTimings timings = UpgradeTimings{}, UpgradeRunOptions options = UpgradeRunOptions{});
    // Detaches itself from the session and stops the timers it left running
    // (none after Stop() or Abandon()).
    ~UpgradeRun() override;
    UpgradeRun(const UpgradeRun&) = delete;
    UpgradeRun& operator=(const UpgradeRun&) = delete;

    // Makes this run the one the dispatcher tells of trigger answers and
    // discovery replies (the destructor takes it back).
    void Register();

    // Starts with row 0. Ignored while a run is active. A run that halted or
    // stopped may be started again.
    void Start(std::vector<UpgradeRow> rows);
    // Ends everything at once (the window closes): timers stopped, the
    // switches forgotten, nothing shown, no outcome told.
    void Stop();
    // A graceful stop: no further row starts; a transfer in flight completes
    // (a switch left mid-transfer has no working image) and its switch ends
    // NotConfirmed, as does one already written and awaited; a switch whose
    // trigger awaits its answer ends NotStarted; rows never started end
    // NotDone. RunEnded(false) follows once no lane is in flight (at once
    // when none is transferring).
    void StopAfterTransfers();
    // Stops now: as Stop(), but every row not ended gets its outcome (a lane
    // mid-transfer Abandoned, one awaiting its trigger's answer NotStarted,
    // one written NotConfirmed, the rest NotDone). Returns the rows left in
    // the middle of their transfer: switches that may have no working
    // firmware.
    std::vector<int> Abandon();
    // No further row starts; the switches in flight go on to their end as
    // usual, then the rows never started end NotDone and the run ends as
    // after a failed canary (RunEnded(true)).
    void FinishInFlight();

    // A lane's timer (or, with kRunTimerLane, the run's own) fired.
    void OnLaneTimer(UpgradeTimer timer, int lane);
    // One TFTP datagram and its source address (host order): the transfer of
    // the lane whose switch has that address takes it.
    void OnTftpDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip);

    // UpgradeReplyListener
    bool Active() const override;
    bool AwaitsTriggerAnswer() const override;
    // A lane awaits `mac`'s answer, or writes to it (its refusal may follow).
    bool AwaitsTriggerAnswerFrom(const std::array<uint8_t, 6>& mac) const override;
    // Taken by the lane that awaits `mac`'s answer, or writes to it, by the rules above.
    void OnTriggerAnswer(const TriggerAnswer& answer) override;
    bool Upgrades(const std::array<uint8_t, 6>& mac) const override;
    // Counts only once a broadcast has been sent for that switch's lane.
    void OnDiscoveryReply(const std::array<uint8_t, 6>& mac, bool loader, const DeviceInfo* reported) override;

    // The lanes in flight, by row.
    std::vector<LaneView> Lanes() const;
    // The run's state; while it runs, the phase of its lowest row in flight.
    State GetState() const;
    // The row last taken up (0 when idle or stopped; the missing row when halted).
    int CurrentRow() const { return row_; }
    // Switches that have failed so far in this run (UpgradeFailed).
    int Failures() const { return failures_; }
    bool Stopping() const { return stopping_; }
    const UpgradeTimings& Timings() const { return timings_; }
    const UpgradeRunOptions& Options() const { return options_; }

private:
    class TftpLink;
    friend class TftpLink;
    struct Lane;

    // What a handler remembers before a call that may show a message: the run
    // is intact afterwards when it still exists, the run has not been
    // started, stopped or ended meanwhile and, for a lane's handler, that
    // lane has not moved on.
    struct Alive {
        unsigned run = 0;
        std::vector<unsigned> lanes;
    };
    struct Guard {
        std::weak_ptr<Alive> alive;
        int lane = kRunTimerLane;
        unsigned run = 0;
        unsigned seen = 0;
    };
    Guard Mark(int lane = kRunTimerLane) const;
    // Static: it must not touch a run that may be gone.
    static bool Intact(const Guard& g);
    void EnterRun(State s);
    void EnterLane(int lane, State s);

    void Refill();
    bool MayStartRow() const;
    void StartRow(int lane, int row);
    void TriggerLane(int lane);
    void OnTriggerTimer(int lane);
    void OnTriggerAccepted(int lane);
    void OnTriggerRefused(int lane, const TriggerAnswer& answer);
    void OnRefusedWhileWriting(int lane, const TriggerAnswer& answer);
    void StartWrite(int lane);
    void OnTftpTimer(int lane);
    void HandleTransferOutcome(int lane, TftpOutcome outcome);
    void BeginRediscovery(int lane);
    void JoinBroadcasts(int lane);
    void BroadcastTick();
    void Broadcast();
    void EndRediscovery(int lane);
    void FailLane(int lane, UpgradeResult result, uint8_t code = 0);
    void EndLane(int lane, UpgradeResult result, uint8_t code = 0);
    void EndRun();
    void Halt(int lane);
    void StopMarkingRest();
    void StopEverything();
    void TellUnended(std::vector<int>* mid_transfer);

    int LaneOf(const std::array<uint8_t, 6>& mac, State phase) const;
    int FreeLane() const;
    int InFlight() const;
    bool BroadcastsWanted() const;
    void StartRunTimer(UpgradeTimer timer, int lane, int ms);
    void StopRunTimer(UpgradeTimer timer, int lane);
    void StopLaneTimers(int lane);
    bool RowExists(int row) const { return row >= 0 && static_cast<std::size_t>(row) < rows_.size(); }
    void SetStatus(int lane, const std::string& text);
    void SetRowIcon(int row, int icon);
    // The lane's row's progress text and, beside it, its transfer's counts
    // (both 0 without `with_counts`).
    void ShowRowProgress(int lane, const std::string& text, bool per_block, bool with_counts = true);
    // Tells the host how `row` ended; `text` is its last Status.
    void ReportOutcome(int row, UpgradeResult result, const std::string& text, uint8_t code = 0);

    Session& session_;
    UpgradeRunHost& host_;
    MessageSink& messages_;
    UpgradeTimings timings_;
    UpgradeRunOptions options_;
    State state_ = State::Idle;  // Idle, Triggering (running), Halted or Stopped
    int row_ = 0;
    std::vector<UpgradeRow> rows_;
    int next_row_ = 0;        // the first row not yet taken up
    int failures_ = 0;
    bool canary_failed_ = false;
    bool stopping_ = false;   // StopAfterTransfers: no further row starts
    bool finishing_ = false;  // FinishInFlight: no further row starts
    unsigned run_timers_ = 0;  // bit per UpgradeTimer of the run's own the host was asked to run
    std::vector<std::unique_ptr<Lane>> lanes_;
    // Bumped on every transition; its weak copies tell whether the run still exists.
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

// A switch that came back "successful" reporting the version it had before.
inline bool FirmwareUnchanged(const std::string& before, const std::string& after) {
    return !before.empty() && SameFirmwareVersion(before, after);
}
// "1.0.2 -> 1.0.3", with " (version unchanged)" when FirmwareUnchanged.
std::string FirmwareChangeText(const std::string& before, const std::string& after, const char* arrow = "->");

// The trigger of an entry: protocol version 2, interface version 3, the
// session's product id and present sequence, one password field.
std::vector<uint8_t> BuildTriggerDatagram(const struct UpgradeEntry& e, uint32_t product_id, uint16_t sequence);

}  // namespace quorwin
