#include "protocol/upgrade_run.h"

#include <algorithm>
#include <cstdio>

#include "protocol/address_rules.h"
#include "protocol/device_info.h"
#include "protocol/management_socket.h"
#include "protocol/packet_header.h"
#include "protocol/session.h"
#include "protocol/upgrade_list.h"

namespace quorwin {
namespace {

constexpr uint16_t kTriggerProtocolVersion = 2;
constexpr uint16_t kTriggerInterfaceVersion = 3;
// Newer switches speak versions this program does not know.
constexpr uint16_t kHighestProtocolVersion = 2;
constexpr uint16_t kHighestInterfaceVersion = 3;

const char kNetworkError[] = "Network connecting error!";

unsigned TimerBit(UpgradeTimer t) { return 1u << static_cast<unsigned>(t); }

constexpr UpgradeTimer kAllTimers[] = {UpgradeTimer::Trigger, UpgradeTimer::Tftp,
                                       UpgradeTimer::PostTransferWait, UpgradeTimer::Rediscovery};

}  // namespace

std::vector<uint8_t> BuildTriggerDatagram(const UpgradeEntry& e, uint32_t product_id, uint16_t sequence) {
    PacketHeader h;
    h.protocol_version = kTriggerProtocolVersion;
    h.reply_flag = 0;
    h.mac = e.mac;
    h.interface_version = kTriggerInterfaceVersion;
    h.command = CMD_UPGRADE_TRIGGER;
    h.result_code = RESULT_OK;
    h.product_id = product_id;
    h.sequence = sequence;  // a trigger does not advance the counter
    std::vector<uint8_t> d(kHeaderSize, 0);
    EncodeHeader(h, d.data());
    AppendPasswordField(&d, e.password, e.password_len);
    return d;
}

// The transfer's host. It forwards to the run while the run exists; once the
// run is destroyed (inside a send that showed a message) it answers like a
// dead line, so the transfer call in progress unwinds harmlessly.
class UpgradeRun::TftpLink final : public TftpTransferHost {
public:
    explicit TftpLink(UpgradeRun* r) : run(r), transfer(*this) {}

    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override {
        return run != nullptr && run->host_.SendTftp(data, len, ip);
    }
    bool ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* image_size) override {
        return run != nullptr && run->host_.ReadImageBlock(run->image_path_, index, out, count, image_size);
    }
    void StartResendTimer() override {
        if (run) run->StartRunTimer(UpgradeTimer::Tftp, run->timings_.resend_ms);
    }
    void StopResendTimer() override {
        if (run) run->StopRunTimer(UpgradeTimer::Tftp);
    }
    void ShowStatus(const std::string& text) override {
        if (run) run->SetStatus(text);
    }
    void ShowProgress(const std::string& text) override {
        if (run) run->host_.Progress(text, true);
    }

    UpgradeRun* run;
    TftpTransfer transfer;
};

UpgradeRun::UpgradeRun(Session& session, UpgradeRunHost& host, MessageSink& messages, UpgradeTimings timings)
    : session_(session), host_(host), messages_(messages), timings_(timings),
      tftp_(std::make_shared<TftpLink>(this)) {}

UpgradeRun::~UpgradeRun() {
    tftp_->run = nullptr;
    // Destroyed in the middle of a run (the window closed inside a message):
    // detached, the main window's discovery lists switches again.
    for (UpgradeTimer t : kAllTimers) {
        if (running_timers_ & TimerBit(t)) host_.StopTimer(t);
    }
    session_.DetachUpgradeRun(this);
}

void UpgradeRun::Register() { session_.AttachUpgradeRun(this); }

bool UpgradeRun::Active() const {
    return state_ == State::Triggering || state_ == State::Transferring ||
           state_ == State::PostTransferWait || state_ == State::Rediscovering;
}

bool UpgradeRun::Intact(const Guard& g) {
    const std::shared_ptr<unsigned> t = g.transitions.lock();
    return t && *t == g.seen;
}

void UpgradeRun::Enter(State s) {
    state_ = s;
    ++*transitions_;
}

void UpgradeRun::StartRunTimer(UpgradeTimer timer, int ms) {
    running_timers_ |= TimerBit(timer);
    host_.StartTimer(timer, ms);
}

void UpgradeRun::StopRunTimer(UpgradeTimer timer) {
    running_timers_ &= ~TimerBit(timer);
    host_.StopTimer(timer);
}

void UpgradeRun::StopRunTimers() {
    for (UpgradeTimer t : kAllTimers) StopRunTimer(t);
}

void UpgradeRun::SetStatus(const std::string& text) {
    status_ = text;
    if (RowExists(row_)) host_.RowStatus(row_, text);
}

void UpgradeRun::ReportOutcome(int row, UpgradeResult result, const std::string& text, uint8_t code) {
    if (RowExists(row)) host_.RowOutcome(row, UpgradeOutcome{result, code, text});
}

void UpgradeRun::SetRowIcon(int row, int icon) {
    if (RowExists(row)) host_.RowIcon(row, icon);
}

void UpgradeRun::Start(std::vector<UpgradeRow> rows) {
    if (Active()) return;
    rows_ = std::move(rows);
    tftp_->transfer.Reset();
    row_ = 0;
    SetRowIcon(0, UPGRADE_ICON_ACTIVE);
    TriggerCurrentSwitch();
}

void UpgradeRun::Stop() {
    StopRunTimers();
    ForgetTarget();
    tftp_->transfer.Reset();
    row_ = 0;
    Enter(State::Idle);
}

void UpgradeRun::TriggerCurrentSwitch() {
    Enter(State::Triggering);
    SetStatus("Trigger device...");
    const UpgradeList& list = session_.UpgradeListRecord();
    const int k = RowExists(row_) ? list.FindUpgradeEntryByIp(rows_[static_cast<std::size_t>(row_)].ip_text) : -1;
    if (k < 0) {
        Halt();
        return;
    }
    const UpgradeEntry e = list.entries[static_cast<std::size_t>(k)];
    const UpgradeRow row = rows_[static_cast<std::size_t>(row_)];

    const char* refusal = nullptr;
    Guard g = Mark();
    if (NotOnLocalSubnet(e.ip_address, messages_) == 1) refusal = "Subnet is diverse.";
    else if (row.image_path.empty()) refusal = "Firmware file is not assigned.";
    else if (e.protocol_version > kHighestProtocolVersion) refusal = "Protocol version error!";
    else if (e.interface_version > kHighestInterfaceVersion) refusal = "Interface version error!";
    if (!Intact(g)) return;
    if (refusal) {
        SetStatus(refusal);
        FailCurrentRow(UpgradeResult::Unsuitable);
        return;
    }

    const int known = session_.Devices().FindDeviceByMac(e.mac);
    const DeviceInfo before = session_.Devices().Get(known);
    firmware_before_ = known < 0 ? std::string() : TextOf(before.firmware_version, before.firmware_version_len);
    ForgetReturn();

    trigger_sequence_ = session_.GetRequestSequence();
    trigger_ = BuildTriggerDatagram(e, session_.Params().product_id, trigger_sequence_);
    target_mac_ = e.mac;
    target_ip_ = HostOrderAddress(row.ip_text);
    trigger_resends_ = 0;
    host_.Progress("", false);

    g = Mark();
    const int sent = SendManagement(session_, trigger_.data(), trigger_.size(), messages_);
    if (!Intact(g)) return;
    if (sent == 0) {
        // The rest cannot be reached either.
        StopMarkingRest();
        return;
    }
    StartRunTimer(UpgradeTimer::Trigger, timings_.resend_ms);
}

void UpgradeRun::Halt() {
    // Only closing remains; the upgrade flag goes back at once, or the main
    // window's discovery would list nothing until the window closes.
    StopRunTimers();
    tftp_->transfer.Reset();
    ForgetTarget();
    Enter(State::Halted);
    ReportOutcome(row_, UpgradeResult::NotFound, status_);
    for (int r = row_ + 1; RowExists(r); ++r) ReportOutcome(r, UpgradeResult::NotDone, "");
    const Guard g = Mark();
    host_.RunEnded(false);
    if (!Intact(g)) return;
    messages_.ShowMessage("The device is not found in upgrade-list.", "Error", ICON_ERROR);
}

void UpgradeRun::OnTimer(UpgradeTimer timer) {
    running_timers_ &= ~TimerBit(timer);  // every timer is single-shot
    switch (timer) {
    case UpgradeTimer::Trigger: {
        if (state_ != State::Triggering) return;
        const Guard g = Mark();
        const int sent = SendManagement(session_, trigger_.data(), trigger_.size(), messages_);
        if (!Intact(g)) return;
        if (sent == 0) {
            StopMarkingRest();
            return;
        }
        if (++trigger_resends_ > kTftpMaxResends) {
            SetStatus("Trigger failure.Device didn't exist!");
            host_.Progress(tftp_->transfer.FailureProgressText(), false);
            trigger_resends_ = 0;
            FailCurrentRow(UpgradeResult::NoAnswer);
            return;
        }
        StartRunTimer(UpgradeTimer::Trigger, timings_.resend_ms);
        return;
    }
    case UpgradeTimer::Tftp: {
        if (state_ != State::Transferring) return;
        const std::shared_ptr<TftpLink> link = tftp_;
        const Guard g = Mark();
        const TftpOutcome outcome = link->transfer.OnResendTimer();
        if (!Intact(g)) return;
        // The transfer expects a periodic timer; the host's are single-shot.
        if (outcome == TftpOutcome::Continue && link->transfer.Active()) {
            StartRunTimer(UpgradeTimer::Tftp, timings_.resend_ms);
        }
        HandleTransferOutcome(outcome);
        return;
    }
    case UpgradeTimer::PostTransferWait:
        if (state_ != State::PostTransferWait) return;
        Enter(State::Rediscovering);
        rediscover_attempts_ = 0;
        rediscover_check_due_ = false;
        ForgetReturn();
        StartRunTimer(UpgradeTimer::Rediscovery, timings_.rediscover_first_ms);
        return;
    case UpgradeTimer::Rediscovery:
        if (state_ != State::Rediscovering) return;
        if (rediscover_check_due_) RediscoveryCheck();
        else RediscoveryAttempt();
        return;
    }
}

std::vector<UpgradeRun::LaneView> UpgradeRun::Lanes() const {
    if (!Active()) return {};
    return {LaneView{row_, state_, target_mac_, target_ip_, trigger_sequence_, trigger_resends_}};
}

bool UpgradeRun::AwaitsTriggerAnswer() const { return state_ == State::Triggering; }

bool UpgradeRun::AwaitsTriggerAnswerFrom(const std::array<uint8_t, 6>& mac) const {
    return AwaitsTriggerAnswer() && mac == target_mac_;
}

bool UpgradeRun::Upgrades(const std::array<uint8_t, 6>& mac) const { return Active() && mac == target_mac_; }

void UpgradeRun::OnTriggerAnswer(const TriggerAnswer& answer) {
    if (!AwaitsTriggerAnswerFrom(answer.mac) || !answer.carried_counter) return;
    if (answer.result == RESULT_OK) {
        OnTriggerAccepted();
    } else {
        OnTriggerRefused(answer);
    }
}

void UpgradeRun::OnTriggerAccepted() {
    StopRunTimer(UpgradeTimer::Trigger);
    StartWrite();
}

void UpgradeRun::OnTriggerRefused(const TriggerAnswer& answer) {
    StopRunTimer(UpgradeTimer::Trigger);
    SetStatus(answer.text);
    FailCurrentRow(UpgradeResult::Refused, answer.result);
}

void UpgradeRun::StartWrite() {
    if (!RowExists(row_)) return;
    Enter(State::Transferring);
    const UpgradeRow& row = rows_[static_cast<std::size_t>(row_)];
    image_path_ = row.image_path;
    const uint32_t dest = HostOrderAddress(row.ip_text);
    const std::shared_ptr<TftpLink> link = tftp_;
    const Guard g = Mark();
    const TftpOutcome outcome = link->transfer.Start(image_path_, dest);
    if (!Intact(g)) return;
    HandleTransferOutcome(outcome);
}

void UpgradeRun::OnTftpDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip) {
    if (state_ != State::Transferring) return;
    // The awaited address is the run's target, set before the trigger left.
    if (source_ip != target_ip_) return;
    const std::shared_ptr<TftpLink> link = tftp_;
    const Guard g = Mark();
    const TftpOutcome outcome = link->transfer.OnDatagram(data, len, source_ip);
    if (!Intact(g)) return;
    HandleTransferOutcome(outcome);
}

void UpgradeRun::HandleTransferOutcome(TftpOutcome outcome) {
    if (state_ != State::Transferring) return;
    switch (outcome) {
    case TftpOutcome::Continue:
        break;
    case TftpOutcome::Finished:
        StopRunTimer(UpgradeTimer::Trigger);
        StopRunTimer(UpgradeTimer::Tftp);
        Enter(State::PostTransferWait);
        StartRunTimer(UpgradeTimer::PostTransferWait, timings_.post_transfer_wait_ms);
        break;
    case TftpOutcome::Failed:
        FailCurrentRow(UpgradeResult::TransferFailed);
        break;
    case TftpOutcome::SendFailed:
        StopMarkingRest();
        break;
    }
}

void UpgradeRun::RediscoveryAttempt() {
    const Guard g = Mark();
    const int sent = SendDiscovery(session_, messages_);
    if (!Intact(g)) return;
    if (sent == 0) {
        RediscoveryEnd();
        return;
    }
    ++rediscover_attempts_;
    rediscover_check_due_ = true;
    StartRunTimer(UpgradeTimer::Rediscovery, timings_.rediscover_interval_ms);
}

void UpgradeRun::RediscoveryCheck() {
    rediscover_check_due_ = false;
    if (rediscover_attempts_ >= timings_.rediscover_tries || returned_ != Return::None) {
        RediscoveryEnd();
        return;
    }
    RediscoveryAttempt();
}

void UpgradeRun::RediscoveryEnd() {
    StopRunTimer(UpgradeTimer::Rediscovery);
    StopRunTimer(UpgradeTimer::Tftp);

    // What the user chose for the switch is remembered in its table entry, so
    // the next upgrade list offers it again.
    const UpgradeList& list = session_.UpgradeListRecord();
    for (int i = 0; i < list.count && i < kUpgradeListSize; ++i) {
        const UpgradeEntry& e = list.entries[static_cast<std::size_t>(i)];
        if (e.ip_address != target_ip_) continue;
        DeviceInfo remembered;
        CopyRememberedTo(e, &remembered);
        if (!session_.Devices().SetPathAndPassword(target_mac_.data(), remembered)) break;
    }

    const char* text = "Timeout";
    UpgradeResult result = UpgradeResult::Timeout;
    if (returned_ == Return::Normal) {
        text = "Upgrade successful";
        result = UpgradeResult::Succeeded;
    } else if (returned_ == Return::Loader) {
        text = "Image corrupted";
        result = UpgradeResult::ImageCorrupted;
    }
    SetStatus(text);
    if (reported_after_ && returned_ != Return::None) host_.RowFirmware(row_, firmware_before_, firmware_after_);
    ForgetTarget();
    SetRowIcon(row_, UPGRADE_ICON_DONE);
    host_.Progress(tftp_->transfer.CompleteText(), false);
    ReportOutcome(row_, result, text);
    AdvanceToNextSwitch();
}

void UpgradeRun::OnDiscoveryReply(const std::array<uint8_t, 6>& mac, bool loader, const DeviceInfo* reported) {
    // Until it reboots the switch answers discoveries (other hosts', a second
    // copy of ours): only an answer to the rediscovery tells how it came back.
    if (state_ != State::Rediscovering || rediscover_attempts_ == 0 || mac != target_mac_) return;
    returned_ = loader ? Return::Loader : Return::Normal;
    if (reported == nullptr) return;
    firmware_after_ = TextOf(reported->firmware_version, reported->firmware_version_len);
    reported_after_ = true;
}

// What the current switch's answers told is forgotten when it is triggered,
// when its rediscovery begins and when its row ends.
void UpgradeRun::ForgetReturn() {
    returned_ = Return::None;
    firmware_after_.clear();
    reported_after_ = false;
}

void UpgradeRun::ForgetTarget() {
    target_mac_ = {};
    target_ip_ = 0;
    ForgetReturn();
}

std::string FirmwareChangeText(const std::string& before, const std::string& after, const char* arrow) {
    std::string text = (before.empty() ? std::string("?") : before) + " " + arrow + " " +
                       (after.empty() ? std::string("?") : after);
    if (FirmwareUnchanged(before, after)) text += " (version unchanged)";
    return text;
}

void UpgradeRun::FailCurrentRow(UpgradeResult result, uint8_t code) {
    SetRowIcon(row_, UPGRADE_ICON_FAILED);
    ReportOutcome(row_, result, status_, code);
    AdvanceToNextSwitch();
}

void UpgradeRun::AdvanceToNextSwitch() {
    StopRunTimers();
    ForgetReturn();
    ++row_;
    if (!RowExists(row_)) {
        row_ = 0;
        ForgetTarget();
        tftp_->transfer.Reset();
        Enter(State::Idle);
        const Guard g = Mark();
        host_.RunEnded(true);
        if (!Intact(g)) return;
        messages_.ShowMessage("Firmware upgrade finish.", "Information", ICON_INFORMATION);
        return;
    }
    SetRowIcon(row_, UPGRADE_ICON_ACTIVE);
    tftp_->transfer.Reset();
    TriggerCurrentSwitch();
}

void UpgradeRun::StopMarkingRest() {
    StopRunTimers();
    for (int r = row_; RowExists(r); ++r) {
        host_.RowStatus(r, kNetworkError);
        host_.RowIcon(r, UPGRADE_ICON_FAILED);
        ReportOutcome(r, UpgradeResult::NetworkError, kNetworkError);
    }
    ForgetTarget();
    tftp_->transfer.Reset();
    row_ = 0;
    Enter(State::Stopped);
    host_.RunEnded(false);
}

}  // namespace quorwin
