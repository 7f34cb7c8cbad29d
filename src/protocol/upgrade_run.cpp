// SPDX-License-Identifier: GPL-3.0-or-later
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

// Drives a firmware upgrade over a list of rows, several at a time, as a state machine fed by
// timers, trigger answers, TFTP datagrams and discovery replies. Each row taken up occupies a
// lane, which passes through trigger, transfer, a wait and rediscovery; EndLane then frees it and
// calls Refill, which takes up further rows or ends the run. The lanes share the row list, the
// failure count and one broadcast timer. A send may show a message during which the run changes or
// is destroyed, so a Guard is taken before it and checked before members are touched again.
constexpr uint16_t kTriggerProtocolVersion = 2;
constexpr uint16_t kTriggerInterfaceVersion = 3;
// Newer switches speak versions this program does not know.
constexpr uint16_t kHighestProtocolVersion = 2;
// The limits are inclusive: a switch reporting protocol 2 and interface 3 is triggered, while
// protocol 3 or interface 4 is refused before anything is sent.
constexpr uint16_t kHighestInterfaceVersion = 3;

const char kNetworkError[] = "Network connecting error!";

// One bit per timer kind lets a single unsigned record which timers run: an enumerator of value 2
// gives 1 << 2 = 4.
unsigned TimerBit(UpgradeTimer t) { return 1u << static_cast<unsigned>(t); }

// The loops that stop timers walk this list, so a kind left out of it would keep running after its
// lane or run has ended.
constexpr UpgradeTimer kAllTimers[] = {UpgradeTimer::Trigger, UpgradeTimer::Tftp,
                                       UpgradeTimer::PostTransferWait, UpgradeTimer::Rediscovery};

}  // namespace

// EncodeHeader writes in place, so the buffer has to be kHeaderSize long beforehand; the password
// field is appended behind the header.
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

// What the run knows of one switch it has taken up.
struct UpgradeRun::Lane {
    // OnDiscoveryReply sets this from its loader flag. EndRediscovery turns None into a timeout,
    // Loader into a corrupted image, and Normal into success or a verdict on the version.
    enum class Return { None, Normal, Loader };

    int row = -1;  // -1: free
    State phase = State::Idle;
    // Trigger answers and discovery replies find their lane by this address; it is cleared when
    // the lane is freed.
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0;
    // The number the trigger carried. With several lanes an answer has to repeat it to count.
    uint16_t sequence = 0;
    std::vector<uint8_t> trigger;  // the datagram a tick of its Trigger timer resends
    int trigger_resends = 0;
    std::string image_path;  // its row's, fixed for its transfer
    std::string status;      // its row's last Status
    std::string firmware_before;  // from the table of switches found
    std::string firmware_after;
    bool reported_after = false;  // it answered a broadcast sent for it, with readable fields
    Return returned = Return::None;
    bool waits_broadcasts = false;  // its first wait is over: the shared broadcasts are its
    int broadcasts = 0;             // sent for it
    unsigned timers = 0;            // bit per UpgradeTimer the host was asked to run
    // The transfer and its host live apart from the run, so that a transfer
    // call whose send destroys the run can unwind without touching it.
    std::shared_ptr<TftpLink> tftp;

    // The row alone marks a lane as taken, so whoever frees a lane must set it back to -1.
    bool InFlight() const { return row >= 0; }
    // What its answers told is forgotten when it is triggered and when its
    // rediscovery begins.
    void ForgetReturn() {
        returned = Return::None;
        firmware_after.clear();
        reported_after = false;
    }
};

// A lane's transfer host. It forwards to the run while the run exists; once
// the run is destroyed (inside a send that showed a message) it answers like
// a dead line, so the transfer call in progress unwinds harmlessly.
class UpgradeRun::TftpLink final : public TftpTransferHost {
public:
    // The transfer keeps a reference to this link as its host, so the link must stay at one
    // address; the lane holds it through a shared_ptr.
    TftpLink(UpgradeRun* r, int l) : run(r), lane(l), transfer(*this) {}

    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override {
        return run != nullptr && run->host_.SendTftp(data, len, ip);
    }
    bool ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* image_size) override {
        return run != nullptr &&
               run->host_.ReadImageBlock(run->lanes_[Index()]->image_path, index, out, count, image_size);
    }
    void StartResendTimer() override {
        if (run) run->StartRunTimer(UpgradeTimer::Tftp, lane, run->timings_.resend_ms);
    }
    void StopResendTimer() override {
        if (run) run->StopRunTimer(UpgradeTimer::Tftp, lane);
    }
    void ShowStatus(const std::string& text) override {
        if (run) run->SetStatus(lane, text);
    }
    void ShowProgress(const std::string& text) override {
        if (run) run->ShowRowProgress(lane, text, true);
    }

    std::size_t Index() const { return static_cast<std::size_t>(lane); }

    UpgradeRun* run;
    int lane;
    TftpTransfer transfer;
};

UpgradeRun::UpgradeRun(Session& session, UpgradeRunHost& host, MessageSink& messages, UpgradeTimings timings,
                       UpgradeRunOptions options)
    : session_(session), host_(host), messages_(messages), timings_(timings), options_(std::move(options)) {
    // At least one lane and at most as many as the list has entries: 0 becomes 1, and 1000 becomes
    // 256.
    options_.at_once = std::clamp(options_.at_once, 1, kUpgradeListSize);
    for (int i = 0; i < options_.at_once; ++i) {
        // A lane's index is also its timer number at the host and its slot in alive_->lanes, so
        // the order of this vector must not change.
        auto lane = std::make_unique<Lane>();
        lane->tftp = std::make_shared<TftpLink>(this, i);
        lanes_.push_back(std::move(lane));
    }
    // One change counter per lane, which the Guards compare to see whether the lane still is where
    // they left it.
    alive_->lanes.assign(lanes_.size(), 0);
}

UpgradeRun::~UpgradeRun() {
    // Destroyed in the middle of a run (the window closed inside a message):
    // detached, the main window's discovery lists switches again.
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        // A transfer call still on the stack holds its own reference to the link. Clearing the
        // pointer here makes its next callback see that the run is gone.
        lanes_[i]->tftp->run = nullptr;
        for (UpgradeTimer t : kAllTimers) {
            if (lanes_[i]->timers & TimerBit(t)) host_.StopLaneTimer(t, static_cast<int>(i));
        }
    }
    for (UpgradeTimer t : kAllTimers) {
        if (run_timers_ & TimerBit(t)) host_.StopLaneTimer(t, kRunTimerLane);
    }
    session_.DetachUpgradeRun(this);
}

void UpgradeRun::Register() { session_.AttachUpgradeRun(this); }

// Triggering stands for the whole time a run is under way; the finer phase is kept in each lane.
// This therefore stays true during transfers and rediscovery.
bool UpgradeRun::Active() const { return state_ == State::Triggering; }

// While a run is under way the answer is the phase of the lowest row in flight: with row 4
// transferring and row 6 triggering it is Transferring.
UpgradeRun::State UpgradeRun::GetState() const {
    if (!Active()) return state_;
    const Lane* first = nullptr;
    for (const auto& l : lanes_) {
        if (l->InFlight() && (first == nullptr || l->row < first->row)) first = l.get();
    }
    // Between two switches the next one is about to be triggered.
    return first == nullptr ? State::Triggering : first->phase;
}

std::vector<UpgradeRun::LaneView> UpgradeRun::Lanes() const {
    std::vector<LaneView> out;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = *lanes_[i];
        if (!l.InFlight()) continue;
        const TftpTransfer& t = l.tftp->transfer;
        out.push_back(LaneView{static_cast<int>(i), l.row, l.phase, l.mac, l.ip, l.sequence, l.trigger_resends,
                               t.BytesRead(), t.ImageSize()});
    }
    // Lanes are reused, so their order is not that of the rows: lane 0 may already hold row 5
    // while lane 1 still works on row 1.
    std::sort(out.begin(), out.end(), [](const LaneView& a, const LaneView& b) { return a.row < b.row; });
    return out;
}

// Records the run's counter and, for a lane of 0 or more, that lane's counter as well. A negative
// lane gives a Guard that watches the run alone.
UpgradeRun::Guard UpgradeRun::Mark(int lane) const {
    Guard g{alive_, lane, alive_->run, 0};
    if (lane >= 0) g.seen = alive_->lanes[static_cast<std::size_t>(lane)];
    return g;
}

// False once the run is gone, has entered another state, or the guarded lane has moved on.
// Counters are compared, not phases, so a lane that ended and is now triggering a different row
// fails the check even though its phase looks the same. The counters may be read only after lock()
// has succeeded.
bool UpgradeRun::Intact(const Guard& g) {
    const std::shared_ptr<Alive> a = g.alive.lock();
    if (!a || a->run != g.run) return false;
    return g.lane < 0 || a->lanes[static_cast<std::size_t>(g.lane)] == g.seen;
}

// The counter moves even when the state stays the same, so every Guard taken before this call goes
// stale and the callers holding one return without acting.
void UpgradeRun::EnterRun(State s) {
    state_ = s;
    ++alive_->run;
}

// This makes stale only the Guards on this lane; those on the run or on other lanes stay good.
void UpgradeRun::EnterLane(int lane, State s) {
    lanes_[static_cast<std::size_t>(lane)]->phase = s;
    ++alive_->lanes[static_cast<std::size_t>(lane)];
}

// The bit is what StopRunTimer and the destructor go by: a timer started at the host without it
// would never be stopped there.
void UpgradeRun::StartRunTimer(UpgradeTimer timer, int lane, int ms) {
    if (lane < 0) {
        run_timers_ |= TimerBit(timer);
    } else {
        lanes_[static_cast<std::size_t>(lane)]->timers |= TimerBit(timer);
    }
    host_.StartLaneTimer(timer, lane, ms);
}

// Only a timer the run started is stopped: with one lane the host has one
// Rediscovery timer for the lane's first wait and for the broadcasts.
void UpgradeRun::StopRunTimer(UpgradeTimer timer, int lane) {
    unsigned& running = lane < 0 ? run_timers_ : lanes_[static_cast<std::size_t>(lane)]->timers;
    if (!(running & TimerBit(timer))) return;
    running &= ~TimerBit(timer);
    host_.StopLaneTimer(timer, lane);
}

void UpgradeRun::StopLaneTimers(int lane) {
    for (UpgradeTimer t : kAllTimers) StopRunTimer(t, lane);
}

// The text is also kept in the lane because EndLane and TellUnended pass it on with the outcome. A
// status that explains an ending must therefore be set before the lane ends.
void UpgradeRun::SetStatus(int lane, const std::string& text) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    l.status = text;
    if (RowExists(l.row)) host_.RowStatus(l.row, text);
}

// per_block tells the host whether this is one of the frequent updates during a transfer or a
// single text. With with_counts false, as when a trigger is prepared, the row's bytes are shown as
// 0 of 0.
void UpgradeRun::ShowRowProgress(int lane, const std::string& text, bool per_block, bool with_counts) {
    const Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    if (!RowExists(l.row)) return;
    const TftpTransfer& t = l.tftp->transfer;
    host_.RowProgress(l.row, text, per_block);
    host_.RowBytes(l.row, with_counts ? t.BytesRead() : 0, with_counts ? t.ImageSize() : 0, per_block);
}

void UpgradeRun::SetRowIcon(int row, int icon) {
    if (RowExists(row)) host_.RowIcon(row, icon);
}

void UpgradeRun::ReportOutcome(int row, UpgradeResult result, const std::string& text, uint8_t code) {
    if (RowExists(row)) host_.RowOutcome(row, UpgradeOutcome{result, code, text});
}

// The phase is part of the match, so an answer that comes in the wrong phase finds no lane and
// gives -1.
int UpgradeRun::LaneOf(const std::array<uint8_t, 6>& mac, State phase) const {
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = *lanes_[i];
        if (l.InFlight() && l.phase == phase && l.mac == mac) return static_cast<int>(i);
    }
    return -1;
}

int UpgradeRun::FreeLane() const {
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        if (!lanes_[i]->InFlight()) return static_cast<int>(i);
    }
    return -1;
}

int UpgradeRun::InFlight() const {
    return static_cast<int>(std::count_if(lanes_.begin(), lanes_.end(), [](const auto& l) { return l->InFlight(); }));
}

// --- starting and ending runs and rows -------------------------------------------

void UpgradeRun::Start(std::vector<UpgradeRow> rows) {
    // A run that is under way is left alone. One that was halted or stopped is not active, so a
    // new one may follow it.
    if (Active()) return;
    rows_ = std::move(rows);
    for (const auto& l : lanes_) l->tftp->transfer.Reset();
    row_ = 0;
    next_row_ = 0;
    failures_ = 0;
    canary_failed_ = false;
    stopping_ = false;
    finishing_ = false;
    // This has to precede Refill, since MayStartRow refuses while the run is not active. With an
    // empty list Refill goes straight to EndRun, which still tells the host and shows the finish
    // message.
    EnterRun(State::Triggering);
    Refill();
}

bool UpgradeRun::MayStartRow() const {
    if (!Active() || stopping_ || finishing_ || canary_failed_ || !RowExists(next_row_)) return false;
    // A limit of 0 means none. With a limit of 3 the third failure holds back new rows, while
    // those in flight go on to their end.
    if (options_.max_failures > 0 && failures_ >= options_.max_failures) return false;
    // Canaries go one at a time, and the rest only once every canary is done.
    if (next_row_ < options_.canary) return InFlight() == 0;
    // With canary 2, rows 0 and 1 run one after the other, and row 2 waits until the lane of row 1
    // is free, however many lanes there are.
    const bool canary_in_flight = std::any_of(lanes_.begin(), lanes_.end(), [this](const auto& l) {
        return l->InFlight() && l->row < options_.canary;
    });
    return !canary_in_flight && InFlight() < options_.at_once;
}

// Takes up rows while lanes are free and rows may start; ends the run when
// nothing is in flight and nothing may start.
void UpgradeRun::Refill() {
    while (MayStartRow()) {
        const int lane = FreeLane();
        if (lane < 0) break;
        const Guard g = Mark();
        // next_row_ has moved on before StartRow runs. That matters because a row refused at once
        // ends its lane inside this call, and EndLane calls Refill again; the nested call must
        // find the following row, not the same one.
        StartRow(lane, next_row_++);
        if (!Intact(g)) return;
    }
    // A run also ends here when a failed canary, the failure limit or FinishInFlight holds back
    // the remaining rows: the last lane to be freed finds that nothing may start.
    if (Active() && InFlight() == 0) EndRun();
}

void UpgradeRun::StartRow(int lane, int row) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    l.row = row;
    l.status.clear();
    l.waits_broadcasts = false;
    l.broadcasts = 0;
    // The lane now stands for another row, so Guards taken for the previous one have to fail
    // already during the host calls below.
    ++alive_->lanes[static_cast<std::size_t>(lane)];
    row_ = row;
    if (RowExists(row)) host_.RowStarted(row);
    SetRowIcon(row, UPGRADE_ICON_ACTIVE);
    // The previous row's byte counts would otherwise appear in this row's progress texts and in
    // Lanes().
    l.tftp->transfer.Reset();
    TriggerLane(lane);
}

void UpgradeRun::EndRun() {
    StopEverything();
    // Rows are left over here when a stop, a failed canary or the failure limit held them back;
    // each still gets an outcome.
    for (int r = next_row_; RowExists(r); ++r) ReportOutcome(r, UpgradeResult::NotDone, "");
    next_row_ = static_cast<int>(rows_.size());
    const bool stopped = stopping_;
    row_ = 0;
    for (const auto& l : lanes_) l->tftp->transfer.Reset();
    // The run is Idle before the host hears of the end, so the host may start another run from
    // inside RunEnded. The Guard then goes stale and the finish message is not shown over the new
    // run.
    EnterRun(State::Idle);
    const Guard g = Mark();
    host_.RunEnded(!stopped);
    if (!Intact(g) || stopped) return;
    messages_.ShowMessage("Firmware upgrade finish.", "Information", ICON_INFORMATION);
}

void UpgradeRun::FailLane(int lane, UpgradeResult result, uint8_t code) {
    // The icon comes first, because EndLane frees the row and may put another one in this lane
    // before it returns.
    SetRowIcon(lanes_[static_cast<std::size_t>(lane)]->row, UPGRADE_ICON_FAILED);
    EndLane(lane, result, code);
}

// The common way out for one lane: it stops the timers, reports the outcome with the lane's last
// status, frees the lane and lets Refill go on. The lane may already hold a different row when
// this returns, or the run may have ended, so callers must not go on using it.
void UpgradeRun::EndLane(int lane, UpgradeResult result, uint8_t code) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    StopLaneTimers(lane);
    const int row = l.row;
    ReportOutcome(row, result, l.status, code);
    if (UpgradeFailed(result)) ++failures_;
    // Canaries are held to a stricter rule than the failure count: a timeout or an unchanged
    // version on one of them holds back the rest, whether or not UpgradeFailed counts it.
    if (row < options_.canary && result != UpgradeResult::Succeeded) canary_failed_ = true;
    l.row = -1;
    l.mac = {};
    l.ip = 0;
    l.ForgetReturn();
    l.waits_broadcasts = false;
    EnterLane(lane, State::Idle);
    Refill();
}

// --- the trigger -----------------------------------------------------------------

void UpgradeRun::TriggerLane(int lane) {
    // The row is checked against its list entry first, and an unsuitable switch is refused before
    // anything is sent. Otherwise one trigger is built, kept in the lane for the resends, and
    // sent.
    EnterLane(lane, State::Triggering);
    SetStatus(lane, "Trigger device...");
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    const UpgradeList& list = session_.UpgradeListRecord();
    const int k = RowExists(l.row) ? list.FindUpgradeEntryByIp(rows_[static_cast<std::size_t>(l.row)].ip_text) : -1;
    if (k < 0) {
        // A row without a list entry ends the whole run, not just this lane.
        Halt(lane);
        return;
    }
    // Both are copies because the subnet check can show a message, and the list or the rows may
    // change before it returns.
    const UpgradeEntry e = list.entries[static_cast<std::size_t>(k)];
    const UpgradeRow row = rows_[static_cast<std::size_t>(l.row)];

    const char* refusal = nullptr;
    Guard g = Mark(lane);
    if (NotOnLocalSubnet(e.ip_address, messages_) == 1) refusal = "Subnet is diverse.";
    else if (row.image_path.empty()) refusal = "Firmware file is not assigned.";
    else if (e.protocol_version > kHighestProtocolVersion) refusal = "Protocol version error!";
    else if (e.interface_version > kHighestInterfaceVersion) refusal = "Interface version error!";
    if (!Intact(g)) return;
    if (refusal) {
        SetStatus(lane, refusal);
        FailLane(lane, UpgradeResult::Unsuitable);
        return;
    }

    // Taken before the trigger leaves, so that EndRediscovery can compare it with what the switch
    // reports afterwards. A switch that is not in the table leaves the text empty.
    const int known = session_.Devices().FindDeviceByMac(e.mac);
    const DeviceInfo before = session_.Devices().Get(known);
    l.firmware_before = known < 0 ? std::string() : TextOf(before.firmware_version, before.firmware_version_len);
    l.ForgetReturn();

    l.sequence = session_.GetRequestSequence();
    l.trigger = BuildTriggerDatagram(e, session_.Params().product_id, l.sequence);
    // The MAC and address are stored before the send, so that an answer handled while the send is
    // still in progress already finds this lane.
    l.mac = e.mac;
    l.ip = HostOrderAddress(row.ip_text);
    l.trigger_resends = 0;
    ShowRowProgress(lane, "", false, false);

    g = Mark(lane);
    const int sent = SendManagement(session_, l.trigger.data(), l.trigger.size(), messages_);
    if (!Intact(g)) return;
    if (sent == 0) {
        // The rest cannot be reached either.
        StopMarkingRest();
        return;
    }
    StartRunTimer(UpgradeTimer::Trigger, lane, timings_.resend_ms);
}

void UpgradeRun::OnTriggerTimer(int lane) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    // A tick that arrives after the lane has left the trigger phase does nothing.
    if (!Active() || l.phase != State::Triggering) return;
    const Guard g = Mark(lane);
    const int sent = SendManagement(session_, l.trigger.data(), l.trigger.size(), messages_);
    if (!Intact(g)) return;
    if (sent == 0) {
        StopMarkingRest();
        return;
    }
    // The tick sends first and counts afterwards: with a limit of 20, ticks 1 to 20 start the
    // timer again, and tick 21 sends once more and then gives the switch up.
    if (++l.trigger_resends > kTftpMaxResends) {
        SetStatus(lane, "Trigger failure.Device didn't exist!");
        ShowRowProgress(lane, l.tftp->transfer.FailureProgressText(), false);
        l.trigger_resends = 0;
        FailLane(lane, UpgradeResult::NoAnswer);
        return;
    }
    StartRunTimer(UpgradeTimer::Trigger, lane, timings_.resend_ms);
}

bool UpgradeRun::AwaitsTriggerAnswer() const {
    if (!Active()) return false;
    return std::any_of(lanes_.begin(), lanes_.end(),
                       [](const auto& l) { return l->InFlight() && l->phase == State::Triggering; });
}

// A lane that is already transferring counts too, because the switch's refusal may still arrive
// then and OnTriggerAnswer has to see it.
bool UpgradeRun::AwaitsTriggerAnswerFrom(const std::array<uint8_t, 6>& mac) const {
    return Active() && (LaneOf(mac, State::Triggering) >= 0 || LaneOf(mac, State::Transferring) >= 0);
}

bool UpgradeRun::Upgrades(const std::array<uint8_t, 6>& mac) const {
    if (!Active()) return false;
    return std::any_of(lanes_.begin(), lanes_.end(), [&mac](const auto& l) { return l->InFlight() && l->mac == mac; });
}

void UpgradeRun::OnTriggerAnswer(const TriggerAnswer& answer) {
    if (!Active()) return;
    // Being written on an acceptance that carried its number, which another
    // host's trigger may have drawn too: the switch's own refusal, when it
    // comes, says that acceptance was not ours.
    const int writing = LaneOf(answer.mac, State::Transferring);
    if (writing >= 0) {
        // Repeated acceptances and answers with another number leave the transfer alone: if the
        // trigger carried 7, only a refusal carrying 7 ends it.
        if (answer.result != RESULT_OK && answer.sequence == lanes_[static_cast<std::size_t>(writing)]->sequence) {
            OnRefusedWhileWriting(writing, answer);
        }
        return;
    }
    const int lane = LaneOf(answer.mac, State::Triggering);
    if (lane < 0) return;
    // The counter rule of the header.
    const bool its_own = lanes_.size() == 1 ? answer.carried_counter
                                            : answer.sequence == lanes_[static_cast<std::size_t>(lane)]->sequence;
    // A single lane relies on carried_counter, while with several the answer must repeat the
    // lane's stored number: 7 sent and 8 answered is dropped, and the trigger timer keeps running.
    if (!its_own) return;
    if (answer.result == RESULT_OK) {
        OnTriggerAccepted(lane);
    } else {
        OnTriggerRefused(lane, answer);
    }
}

void UpgradeRun::OnTriggerAccepted(int lane) {
    StopRunTimer(UpgradeTimer::Trigger, lane);
    StartWrite(lane);
}

void UpgradeRun::OnTriggerRefused(int lane, const TriggerAnswer& answer) {
    StopRunTimer(UpgradeTimer::Trigger, lane);
    // The switch's own text becomes the row's status, and EndLane reports it together with the
    // result code.
    SetStatus(lane, answer.text);
    FailLane(lane, UpgradeResult::Refused, answer.result);
}

// Drops the transfer and its timer first, then treats the answer like a refusal that came before
// any writing began.
void UpgradeRun::OnRefusedWhileWriting(int lane, const TriggerAnswer& answer) {
    StopRunTimer(UpgradeTimer::Tftp, lane);
    lanes_[static_cast<std::size_t>(lane)]->tftp->transfer.Reset();
    OnTriggerRefused(lane, answer);
}

// --- the transfer ------------------------------------------------------------------

void UpgradeRun::StartWrite(int lane) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    if (!RowExists(l.row)) return;
    EnterLane(lane, State::Transferring);
    const UpgradeRow& row = rows_[static_cast<std::size_t>(l.row)];
    // This must be set before Start, which reads the first block, and the link takes the path for
    // each read from the lane.
    l.image_path = row.image_path;
    const uint32_t dest = HostOrderAddress(row.ip_text);
    // The local reference keeps the transfer alive through its own call, even when a send inside
    // it destroys the run and its lanes.
    const std::shared_ptr<TftpLink> link = l.tftp;
    // Taken after EnterLane, whose counter change would make an earlier Guard stale at once.
    const Guard g = Mark(lane);
    const TftpOutcome outcome = link->transfer.Start(l.image_path, dest);
    if (!Intact(g)) return;
    HandleTransferOutcome(lane, outcome);
}

void UpgradeRun::OnTftpDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip) {
    if (!Active()) return;
    // The lane whose switch has that address (set before its trigger left).
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = *lanes_[i];
        // A datagram goes to one lane at most; one from an address that no lane is writing to is
        // dropped.
        if (!l.InFlight() || l.phase != State::Transferring || l.ip != source_ip) continue;
        const int lane = static_cast<int>(i);
        const std::shared_ptr<TftpLink> link = l.tftp;
        const Guard g = Mark(lane);
        const TftpOutcome outcome = link->transfer.OnDatagram(data, len, source_ip);
        if (!Intact(g)) return;
        HandleTransferOutcome(lane, outcome);
        return;
    }
}

void UpgradeRun::OnTftpTimer(int lane) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    if (!Active() || l.phase != State::Transferring) return;
    const std::shared_ptr<TftpLink> link = l.tftp;
    const Guard g = Mark(lane);
    const TftpOutcome outcome = link->transfer.OnResendTimer();
    if (!Intact(g)) return;
    // The transfer expects a periodic timer; the host's are single-shot.
    if (outcome == TftpOutcome::Continue && link->transfer.Active()) {
        StartRunTimer(UpgradeTimer::Tftp, lane, timings_.resend_ms);
    }
    HandleTransferOutcome(lane, outcome);
}

void UpgradeRun::HandleTransferOutcome(int lane, TftpOutcome outcome) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    // The lane may have left the transfer before its outcome gets here; the outcome is then
    // ignored.
    if (!Active() || l.phase != State::Transferring) return;
    switch (outcome) {
    case TftpOutcome::Continue:
        break;
    case TftpOutcome::Finished:
        StopRunTimer(UpgradeTimer::Trigger, lane);
        StopRunTimer(UpgradeTimer::Tftp, lane);
        if (stopping_) {
            // Stopping: the image is in; its return is not awaited.
            SetRowIcon(l.row, UPGRADE_ICON_DONE);
            EndLane(lane, UpgradeResult::NotConfirmed);
            break;
        }
        // Nothing is sent to the switch during this wait; the timer leads to BeginRediscovery.
        EnterLane(lane, State::PostTransferWait);
        StartRunTimer(UpgradeTimer::PostTransferWait, lane, timings_.post_transfer_wait_ms);
        break;
    case TftpOutcome::Failed:
        FailLane(lane, UpgradeResult::TransferFailed);
        break;
    case TftpOutcome::SendFailed:
        // A send that fails ends every lane and the rows still to come, unlike a failed transfer,
        // which costs one row.
        StopMarkingRest();
        break;
    }
}

// --- the rediscovery ------------------------------------------------------------------

void UpgradeRun::BeginRediscovery(int lane) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    if (!Active() || l.phase != State::PostTransferWait) return;
    EnterLane(lane, State::Rediscovering);
    l.waits_broadcasts = false;
    l.broadcasts = 0;
    l.ForgetReturn();
    // This timer belongs to the lane alone. Until it fires, broadcasts sent for other lanes are
    // not counted for this one.
    StartRunTimer(UpgradeTimer::Rediscovery, lane, timings_.rediscover_first_ms);
}

// The lane's first wait is over: the next broadcast is for it too, at once
// when none is under way.
void UpgradeRun::JoinBroadcasts(int lane) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    if (!Active() || l.phase != State::Rediscovering || l.waits_broadcasts) return;
    l.waits_broadcasts = true;
    // A running timer means a broadcast is already out. The lane is not credited with that one and
    // gets its first at the next BroadcastTick.
    if (!(run_timers_ & TimerBit(UpgradeTimer::Rediscovery))) Broadcast();
}

bool UpgradeRun::BroadcastsWanted() const {
    return std::any_of(lanes_.begin(), lanes_.end(), [](const auto& l) {
        return l->InFlight() && l->phase == State::Rediscovering && l->waits_broadcasts;
    });
}

// An interval after a broadcast: each lane it was sent for looks whether its
// switch answered (or it has had every broadcast), then the next one goes out
// for the lanes still waiting.
void UpgradeRun::BroadcastTick() {
    if (!Active()) return;
    std::vector<std::pair<int, unsigned>> due;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = *lanes_[i];
        // A lane with a count of 0 joined after the last broadcast, so there is nothing to judge
        // it by yet.
        if (!l.InFlight() || l.phase != State::Rediscovering || !l.waits_broadcasts || l.broadcasts == 0) continue;
        // With 3 tries the lane ends at the tick after its third broadcast, so the last one is
        // given a full interval for its answer too.
        if (l.broadcasts >= timings_.rediscover_tries || l.returned != Lane::Return::None) {
            // The lane's counter is saved along with it: ending one lane can start new rows or end
            // others, and a lane that has moved on since must be skipped below.
            due.emplace_back(static_cast<int>(i), alive_->lanes[i]);
        }
    }
    for (const auto& [lane, seen] : due) {
        if (alive_->lanes[static_cast<std::size_t>(lane)] != seen) continue;
        // The Guard watches the run alone, since EndRediscovery changes the lane in any case.
        const Guard g = Mark();
        EndRediscovery(lane);
        if (!Intact(g)) return;
    }
    // When no lane waits, the timer stays off, which is how the next JoinBroadcasts knows to send
    // at once.
    if (BroadcastsWanted()) Broadcast();
}

void UpgradeRun::Broadcast() {
    const Guard g = Mark();
    const int sent = SendDiscovery(session_, messages_);
    if (!Intact(g)) return;
    // Gathered after the send, because lanes may have changed while it was in progress. A
    // broadcast that did not leave is not counted for anyone.
    std::vector<std::pair<int, unsigned>> waiting;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        Lane& l = *lanes_[i];
        if (!l.InFlight() || l.phase != State::Rediscovering || !l.waits_broadcasts) continue;
        if (sent != 0) ++l.broadcasts;
        waiting.emplace_back(static_cast<int>(i), alive_->lanes[i]);
    }
    if (sent != 0) {
        // One timer serves all waiting lanes, however many the broadcast was sent for.
        StartRunTimer(UpgradeTimer::Rediscovery, kRunTimerLane, timings_.rediscover_interval_ms);
        return;
    }
    // No broadcast can leave: every lane waiting ends with what it knows.
    for (const auto& [lane, seen] : waiting) {
        if (alive_->lanes[static_cast<std::size_t>(lane)] != seen) continue;
        const Guard again = Mark();
        EndRediscovery(lane);
        if (!Intact(again)) return;
    }
}

void UpgradeRun::OnDiscoveryReply(const std::array<uint8_t, 6>& mac, bool loader, const DeviceInfo* reported) {
    if (!Active()) return;
    // Until it reboots the switch answers discoveries (other hosts', a second
    // copy of ours): only an answer to a broadcast sent for it tells how it
    // came back.
    const int lane = LaneOf(mac, State::Rediscovering);
    if (lane < 0) return;
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    if (!l.waits_broadcasts || l.broadcasts == 0) return;
    // The answer is only noted here; the lane ends at the next BroadcastTick. A later answer
    // replaces an earlier one, so Loader followed by Normal counts as Normal.
    l.returned = loader ? Lane::Return::Loader : Lane::Return::Normal;
    // Without readable fields the switch still counts as returned, but no version is recorded from
    // this answer.
    if (reported == nullptr) return;
    l.firmware_after = TextOf(reported->firmware_version, reported->firmware_version_len);
    l.reported_after = true;
}

void UpgradeRun::EndRediscovery(int lane) {
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    StopRunTimer(UpgradeTimer::Rediscovery, lane);
    StopRunTimer(UpgradeTimer::Tftp, lane);

    // What the user chose for the switch is remembered in its table entry, so
    // the next upgrade list offers it again.
    const UpgradeList& list = session_.UpgradeListRecord();
    // The search does not end at the first match: where several entries share the address, the
    // later one's path and password are stored last.
    for (int i = 0; i < list.count && i < kUpgradeListSize; ++i) {
        const UpgradeEntry& e = list.entries[static_cast<std::size_t>(i)];
        if (e.ip_address != l.ip) continue;
        DeviceInfo remembered;
        CopyRememberedTo(e, &remembered);
        if (!session_.Devices().SetPathAndPassword(l.mac.data(), remembered)) break;
    }

    // This stands when the switch has not answered any broadcast sent for it.
    std::string text = "Timeout";
    UpgradeResult result = UpgradeResult::Timeout;
    int icon = UPGRADE_ICON_DONE;
    if (l.returned == Lane::Return::Normal) {
        text = "Upgrade successful";
        result = UpgradeResult::Succeeded;
        const std::string& want = options_.target_version;
        // A return without readable fields misses the target as well: with a target of 2.1 the
        // text is "came back with ?, expected 2.1". Reaching the target does not skip the next
        // check, so equal versions before and after still give VersionUnchanged unless
        // same_version_ok is set.
        if (!want.empty() && !(l.reported_after && SameFirmwareVersion(l.firmware_after, want))) {
            text = "came back with " + (l.reported_after ? l.firmware_after : std::string("?")) + ", expected " + want;
            result = UpgradeResult::VersionMismatch;
            icon = UPGRADE_ICON_FAILED;
        } else if (!options_.same_version_ok && l.reported_after && FirmwareUnchanged(l.firmware_before, l.firmware_after)) {
            // The row keeps its text and picture; the outcome says that the
            // image did not take.
            result = UpgradeResult::VersionUnchanged;
        }
    } else if (l.returned == Lane::Return::Loader) {
        text = "Image corrupted";
        result = UpgradeResult::ImageCorrupted;
    }
    SetStatus(lane, text);
    if (l.reported_after && l.returned != Lane::Return::None) host_.RowFirmware(l.row, l.firmware_before, l.firmware_after);
    SetRowIcon(l.row, icon);
    ShowRowProgress(lane, l.tftp->transfer.CompleteText(), false);
    EndLane(lane, result);
}

// --- timers ------------------------------------------------------------------------------

void UpgradeRun::OnLaneTimer(UpgradeTimer timer, int lane) {
    if (lane >= static_cast<int>(lanes_.size())) return;
    // Every timer is single-shot.
    if (lane < 0) {
        // The bit goes before the handler runs, because the handler may start the same timer
        // again. Cleared afterwards, the new timer would count as not running: it could not be
        // stopped, and JoinBroadcasts would send an extra broadcast.
        run_timers_ &= ~TimerBit(timer);
        if (timer == UpgradeTimer::Rediscovery) BroadcastTick();
        return;
    }
    lanes_[static_cast<std::size_t>(lane)]->timers &= ~TimerBit(timer);
    switch (timer) {
    case UpgradeTimer::Trigger: OnTriggerTimer(lane); return;
    case UpgradeTimer::Tftp: OnTftpTimer(lane); return;
    case UpgradeTimer::PostTransferWait: BeginRediscovery(lane); return;
    case UpgradeTimer::Rediscovery: JoinBroadcasts(lane); return;
    }
}

// --- stopping ------------------------------------------------------------------------------

void UpgradeRun::StopEverything() {
    for (std::size_t i = 0; i < lanes_.size(); ++i) StopLaneTimers(static_cast<int>(i));
    for (UpgradeTimer t : kAllTimers) StopRunTimer(t, kRunTimerLane);
}

// Every lane in flight, by row, and every row never started get their
// outcome; the lanes are freed.
void UpgradeRun::TellUnended(std::vector<int>* mid_transfer) {
    std::vector<int> order;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        if (lanes_[i]->InFlight()) order.push_back(static_cast<int>(i));
    }
    std::sort(order.begin(), order.end(),
              [this](int a, int b) { return lanes_[static_cast<std::size_t>(a)]->row < lanes_[static_cast<std::size_t>(b)]->row; });
    for (int lane : order) {
        Lane& l = *lanes_[static_cast<std::size_t>(lane)];
        // This fits the lanes past their transfer: the image is in, but the switch was not seen to
        // come back. The two earlier phases replace it below.
        UpgradeResult result = UpgradeResult::NotConfirmed;
        if (l.phase == State::Triggering) result = UpgradeResult::NotStarted;
        if (l.phase == State::Transferring) {
            result = UpgradeResult::Abandoned;
            if (mid_transfer) mid_transfer->push_back(l.row);
        }
        SetRowIcon(l.row, result == UpgradeResult::NotConfirmed ? UPGRADE_ICON_DONE : UPGRADE_ICON_FAILED);
        ReportOutcome(l.row, result, l.status);
        // The lane is freed by hand and not through EndLane, whose Refill would take up new rows
        // in the middle of the ending.
        l.row = -1;
        l.mac = {};
        l.ip = 0;
        EnterLane(lane, State::Idle);
    }
    for (int r = next_row_; RowExists(r); ++r) ReportOutcome(r, UpgradeResult::NotDone, "");
    // Past the end, so that nothing can be started and no later ending reports these rows again.
    next_row_ = static_cast<int>(rows_.size());
}

// The silent ending: lanes and timers are cleared, but no row gets an outcome and the host is not
// told that the run ended.
void UpgradeRun::Stop() {
    StopEverything();
    for (const auto& l : lanes_) {
        l->tftp->transfer.Reset();
        l->row = -1;
        l->mac = {};
        l->ip = 0;
    }
    for (std::size_t i = 0; i < lanes_.size(); ++i) EnterLane(static_cast<int>(i), State::Idle);
    row_ = 0;
    EnterRun(State::Idle);
}

void UpgradeRun::StopAfterTransfers() {
    if (!Active() || stopping_) return;
    // Set before any lane ends, since EndLane calls Refill, which would otherwise take up the next
    // row.
    stopping_ = true;
    std::vector<std::pair<int, unsigned>> ending;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = *lanes_[i];
        // Lanes in the middle of a transfer are left to finish it; HandleTransferOutcome then ends
        // them without waiting for the switch to return.
        if (l.InFlight() && l.phase != State::Transferring) ending.emplace_back(static_cast<int>(i), alive_->lanes[i]);
    }
    std::sort(ending.begin(), ending.end(), [this](const auto& a, const auto& b) {
        return lanes_[static_cast<std::size_t>(a.first)]->row < lanes_[static_cast<std::size_t>(b.first)]->row;
    });
    for (const auto& [lane, seen] : ending) {
        Lane& l = *lanes_[static_cast<std::size_t>(lane)];
        if (alive_->lanes[static_cast<std::size_t>(lane)] != seen || !l.InFlight()) continue;
        const bool triggering = l.phase == State::Triggering;
        SetRowIcon(l.row, triggering ? UPGRADE_ICON_FAILED : UPGRADE_ICON_DONE);
        const Guard g = Mark();
        EndLane(lane, triggering ? UpgradeResult::NotStarted : UpgradeResult::NotConfirmed);
        // Freeing the last lane ends the run inside EndLane, and then nothing remains to be done
        // here.
        if (!Intact(g)) return;
    }
    // Nothing was in flight at all: the run ends here.
    if (Active() && InFlight() == 0) EndRun();
}

// Holds back new rows but lets those in flight go all the way through rediscovery. The run then
// ends as a normal one, with the finish message.
void UpgradeRun::FinishInFlight() {
    if (!Active() || stopping_ || finishing_) return;
    finishing_ = true;
    // Nothing in flight: the run ends here.
    if (InFlight() == 0) EndRun();
}

// Ends the run at once and returns the rows whose transfer was cut off, in row order. Outcomes are
// reported, but RunEnded is not called; with no run under way the result is empty.
std::vector<int> UpgradeRun::Abandon() {
    std::vector<int> mid_transfer;
    if (!Active()) return mid_transfer;
    StopEverything();
    TellUnended(&mid_transfer);
    for (const auto& l : lanes_) l->tftp->transfer.Reset();
    row_ = 0;
    EnterRun(State::Idle);
    return mid_transfer;
}

void UpgradeRun::Halt(int lane) {
    // Only closing remains; the run is no longer under way at once, or the
    // main window's discovery would list nothing until the window closes.
    StopEverything();
    Lane& l = *lanes_[static_cast<std::size_t>(lane)];
    const int missing = l.row;
    const std::string status = l.status;
    // The missing row leaves its lane before TellUnended goes over the lanes, or it would get a
    // second outcome after NotFound.
    l.row = -1;
    l.mac = {};
    EnterLane(lane, State::Idle);
    ReportOutcome(missing, UpgradeResult::NotFound, status);
    TellUnended(nullptr);
    for (const auto& other : lanes_) other->tftp->transfer.Reset();
    // Here row_ keeps pointing at the row that was not found, where the other endings set it to 0.
    row_ = missing;
    EnterRun(State::Halted);
    const Guard g = Mark();
    host_.RunEnded(false);
    if (!Intact(g)) return;
    messages_.ShowMessage("The device is not found in upgrade-list.", "Error", ICON_ERROR);
}

void UpgradeRun::StopMarkingRest() {
    StopEverything();
    // Every switch in flight and every row not yet started, in row order.
    std::vector<int> rows;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        Lane& l = *lanes_[i];
        if (l.InFlight()) rows.push_back(l.row);
        l.tftp->transfer.Reset();
        l.row = -1;
        l.mac = {};
        l.ip = 0;
        EnterLane(static_cast<int>(i), State::Idle);
    }
    std::sort(rows.begin(), rows.end());
    // Rows in flight all lie below next_row_, so appending keeps the order: with rows 2 and 4 in
    // flight, next_row_ at 5 and seven rows in all, the list is 2, 4, 5, 6.
    for (int r = next_row_; RowExists(r); ++r) rows.push_back(r);
    next_row_ = static_cast<int>(rows_.size());
    for (int r : rows) {
        host_.RowStatus(r, kNetworkError);
        host_.RowIcon(r, UPGRADE_ICON_FAILED);
        ReportOutcome(r, UpgradeResult::NetworkError, kNetworkError);
    }
    row_ = 0;
    EnterRun(State::Stopped);
    // This comes last, when the lanes are free and the state is Stopped, so the host may start a
    // new run from here.
    host_.RunEnded(false);
}

// An empty version is shown as "?": before "1.0", after empty and arrow "->" give "1.0 -> ?".
std::string FirmwareChangeText(const std::string& before, const std::string& after, const char* arrow) {
    std::string text = (before.empty() ? std::string("?") : before) + " " + arrow + " " +
                       (after.empty() ? std::string("?") : after);
    if (FirmwareUnchanged(before, after)) text += " (version unchanged)";
    return text;
}

}  // namespace quorwin
