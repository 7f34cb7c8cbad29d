// The firmware upgrade of a list of switches, one after the other in the
// order they are shown: each is checked, triggered (the trigger resent until
// the switch answers), written by TFTP, waited for, and watched coming back
// through discovery broadcasts.
//
// The run owns no socket, no timer and no widget. It is driven by events (a
// timer firing, a TFTP datagram, the switch's answer to the trigger through
// the session's dispatcher) and asks its host to start and stop timers, to
// send TFTP datagrams and to show what happens in each row. The window and
// the command line are two hosts of the same run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/message.h"
#include "protocol/outcomes.h"
#include "protocol/records.h"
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

enum class UpgradeTimer { Trigger, Tftp, PostTransferWait, Rediscovery };

// The picture in a row's first column.
enum UpgradeRowIcon : int { UPGRADE_ICON_ACTIVE = 0, UPGRADE_ICON_DONE = 1, UPGRADE_ICON_FAILED = 2 };

// One row of the run, as shown when the run starts.
struct UpgradeRow {
    std::string ip_text;     // the address as the row shows it
    std::string image_path;  // the image's path as the file system takes it; empty when none
};

class UpgradeRunHost {
public:
    virtual ~UpgradeRunHost() = default;
    // Single-shot timers: (re)starts one; when it fires the host calls
    // UpgradeRun::OnTimer. Stopping one that is not running is harmless.
    virtual void StartTimer(UpgradeTimer timer, int ms) = 0;
    virtual void StopTimer(UpgradeTimer timer) = 0;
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
    // The "Upgrade State" line; `per_block` texts come once per block and may
    // be shown less often, the others are shown at once.
    virtual void Progress(const std::string& text, bool per_block) = 0;
    // The run is over (every row done, or stopped): the window enables its
    // buttons again when `buttons_back` is set. Every row done: true, just
    // before "Firmware upgrade finish." is shown. A row missing from the
    // upgrade list or a failed send: false. Stop() does not call it.
    virtual void RunEnded(bool buttons_back) = 0;
    // The firmware version a switch reported before its upgrade and the one
    // it reports now that it came back (empty: it did not say).
    virtual void RowFirmware(int row, const std::string& before, const std::string& after) {
        (void)row, (void)before, (void)after;
    }
    // How a row ended, as a value beside the Status text shown: once for
    // every row the run took up or gave up (after its last Status and icon).
    virtual void RowOutcome(int row, const UpgradeOutcome& outcome) { (void)row, (void)outcome; }
};

// Any call that can show a message (and so run a nested event loop in which
// the window, and with it the run, may be destroyed) is followed by a check
// that the run still exists and has not moved on before a member is touched.
class UpgradeRun : public UpgradeReplyListener {
public:
    // Where the run is; every event handler says in which of these it acts.
    enum class State {
        Idle,              // no run
        Triggering,        // trigger out, resent until answered
        Transferring,      // the TFTP write of the image
        PostTransferWait,  // the pause between the final block and the rediscovery
        Rediscovering,     // discovery broadcasts until the switch shows itself
        Halted,            // a row had no entry in the upgrade list: only closing remains
        Stopped,           // a send failed: only closing remains
    };

    // The session, the host and the sink must outlive the run.
    UpgradeRun(Session& session, UpgradeRunHost& host, MessageSink& messages,
               UpgradeTimings timings = UpgradeTimings{});
    // Detaches itself from the session and stops the timers it left running
    // (none after Stop()).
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
    // switches forgotten, nothing shown.
    void Stop();

    void OnTimer(UpgradeTimer timer);
    // One TFTP datagram and its source address (host order).
    void OnTftpDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip);

    // UpgradeReplyListener
    bool Active() const override;
    bool AwaitsTriggerAnswer() const override;
    bool AwaitsTriggerAnswerFrom(const std::array<uint8_t, 6>& mac) const override;
    // The answer counts when it carried the counter: one that finds the
    // counter moved on is stale.
    void OnTriggerAnswer(const TriggerAnswer& answer) override;
    bool Upgrades(const std::array<uint8_t, 6>& mac) const override;
    // Counts only once the rediscovery has broadcast for this switch.
    void OnDiscoveryReply(const std::array<uint8_t, 6>& mac, bool loader, const DeviceInfo* reported) override;

    // A switch the run has taken up and not yet ended.
    struct LaneView {
        int row = -1;
        State phase = State::Idle;
        std::array<uint8_t, 6> mac{};
        uint32_t ip = 0;         // host order, the row's address
        uint16_t sequence = 0;   // what its trigger carries
        int trigger_resends = 0;
    };
    std::vector<LaneView> Lanes() const;

    State GetState() const { return state_; }
    int CurrentRow() const { return row_; }
    const UpgradeTimings& Timings() const { return timings_; }

private:
    class TftpLink;
    friend class TftpLink;

    // What a handler remembers before a call that may show a message: the run
    // is intact afterwards when it still exists and no transition happened.
    struct Guard {
        std::weak_ptr<unsigned> transitions;
        unsigned seen = 0;
    };
    Guard Mark() const { return Guard{transitions_, *transitions_}; }
    // Static: it must not touch a run that may be gone.
    static bool Intact(const Guard& g);
    void Enter(State s);

    void TriggerCurrentSwitch();
    void OnTriggerAccepted();
    void OnTriggerRefused(const TriggerAnswer& answer);
    void Halt();
    void StartWrite();
    void HandleTransferOutcome(TftpOutcome outcome);
    void RediscoveryAttempt();
    void RediscoveryCheck();
    void RediscoveryEnd();
    void ForgetReturn();
    void ForgetTarget();
    void FailCurrentRow(UpgradeResult result, uint8_t code = 0);
    void AdvanceToNextSwitch();
    void StopMarkingRest();

    void StartRunTimer(UpgradeTimer timer, int ms);
    void StopRunTimer(UpgradeTimer timer);
    void StopRunTimers();
    bool RowExists(int row) const { return row >= 0 && static_cast<std::size_t>(row) < rows_.size(); }
    void SetStatus(const std::string& text);
    void SetRowIcon(int row, int icon);
    // Tells the host how `row` ended; `text` is its last Status.
    void ReportOutcome(int row, UpgradeResult result, const std::string& text, uint8_t code = 0);

    Session& session_;
    UpgradeRunHost& host_;
    MessageSink& messages_;
    State state_ = State::Idle;
    int row_ = 0;
    UpgradeTimings timings_;
    std::vector<UpgradeRow> rows_;
    std::vector<uint8_t> trigger_;  // the datagram a tick of the Trigger timer resends
    int trigger_resends_ = 0;
    std::string image_path_;  // the current row's, fixed for its transfer
    std::string status_;      // the current row's last Status
    int rediscover_attempts_ = 0;
    // The switch of the current row, from its trigger until its row ends.
    std::array<uint8_t, 6> target_mac_{};
    uint32_t target_ip_ = 0;
    uint16_t trigger_sequence_ = 0;
    // How it answered the rediscovery's broadcasts.
    enum class Return { None, Normal, Loader };
    Return returned_ = Return::None;
    std::string firmware_before_;  // the current switch's, from the table of switches found
    std::string firmware_after_;
    bool reported_after_ = false;  // it answered one of the rediscovery's broadcasts
    bool rediscover_check_due_ = false;  // the next Rediscovery tick checks instead of sending
    unsigned running_timers_ = 0;        // bit per UpgradeTimer the host was asked to run
    // The transfer and its host live apart from the run, so that a transfer
    // call whose send destroys the run can unwind without touching it.
    std::shared_ptr<TftpLink> tftp_;
    // Counts transitions; its weak copies tell whether the run still exists.
    std::shared_ptr<unsigned> transitions_ = std::make_shared<unsigned>(0);
};

// A switch that came back "successful" reporting the version it had before.
inline bool FirmwareUnchanged(const std::string& before, const std::string& after) {
    return !before.empty() && before == after;
}
// "1.0.2 -> 1.0.3", with " (version unchanged)" when FirmwareUnchanged.
std::string FirmwareChangeText(const std::string& before, const std::string& after, const char* arrow = "->");

// The trigger of an entry: protocol version 2, interface version 3, the
// session's product id and present sequence, one password field.
std::vector<uint8_t> BuildTriggerDatagram(const struct UpgradeEntry& e, uint32_t product_id, uint16_t sequence);

}  // namespace quorwin
