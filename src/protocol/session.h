// SPDX-License-Identifier: GPL-3.0-or-later
// One session with the switches: what the reference file gave, the request
// sequence, the settings request awaiting its answer, the selected switch,
// the table of switches found, the upgrade list, the management transport and
// the upgrade run that hears the switches' answers (the run holds its own
// state: which switches it triggered, with which number, how they came back).
//
// One thread owns a session and everything in it: the GUI thread in the
// window, the main thread in the command line. Nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/device_info.h"
#include "protocol/device_table.h"
#include "protocol/management_transport.h"
#include "protocol/outcomes.h"
#include "protocol/records.h"
#include "protocol/session_params.h"
#include "protocol/upgrade_list.h"

namespace quorwin {

// Where a session's request counter starts. Switches only echo the number,
// but every host's replies are broadcast: were every copy of the program to
// start from the same number, two hosts' requests would carry the same
// numbers, and a trigger answer, which names only the switch and the number,
// would be taken by both. Drawn at random, two hosts' numbers meet once in
// 65,536.
using FirstSequenceSource = std::function<uint16_t()>;
// Uniform over 0..65535, from std::random_device.
uint16_t RandomFirstSequence();

class Session {
public:
    // The UDP transport.
    Session();
    // `first` gives the counter's first value (tests pass a known one).
    explicit Session(std::unique_ptr<ManagementTransport> transport,
                     const FirstSequenceSource& first = RandomFirstSequence);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- reference file ----------------------------------------------------
    void GetSessionParams(SessionParams* dest) const { *dest = params_; }
    const SessionParams& Params() const { return params_; }
    void SetSessionParams(const SessionParams& p) { params_ = p; }
    // The reference file read at start-up: cfg/define.ecf beside the
    // executable unless another path was set.
    std::string ReferenceFilePath() const;
    void SetReferenceFilePath(const std::string& path) { reference_path_ = path; }

    // --- request sequence --------------------------------------------------
    // It starts where the FirstSequenceSource says, never again reset.
    uint16_t GetRequestSequence() const { return sequence_; }
    // If `seq` equals the counter, advances it (mod 65536) and returns true.
    bool AcceptReplySequence(uint16_t seq);
    void SetRequestSequenceForTesting(uint16_t value) { sequence_ = value; }

    // --- the settings request awaiting its answer ----------------------------
    PendingSetting GetPendingSetting() const { return pending_; }
    // A settings request for `record` went out: `record` becomes the selected
    // switch and the last record sent, the kind's pending flag and the target
    // MAC are set (the other flags keep their values), and no answer is known.
    void SettingRequestSent(const DeviceInfo& record, SettingKind kind);
    // A switch answered a settings request with our number (the dispatcher
    // has judged it): it is the answer of the request that waits when it
    // comes from its target and answers its kind. An accepted set clears the
    // pending request, the selected switch and the last record sent (whoever
    // it answered); a DHCP refresh answered by its target (done or failed)
    // clears the pending request.
    void SettingAnswered(const SettingAnswer& answer);
    // The answer of the switch the last request went to; none yet: empty.
    const std::optional<SettingAnswer>& SettingRequestAnswer() const { return answer_; }

    // --- selected switch and the last settings request sent -----------------
    DeviceInfo GetSelectedDevice() const { return selected_; }
    void SetSelectedDevice(const DeviceInfo& d) { selected_ = d; }
    // The record the last successful settings request was built from. The
    // reply handlers take the password the switch accepted from here rather
    // than from the selected switch alone: another settings dialog opened
    // while a reply was still due reloads the selected switch.
    DeviceInfo LastSentSettingRecord() const { return last_sent_; }

    // --- tables --------------------------------------------------------------
    DeviceTable& Devices() { return *devices_; }
    const DeviceTable& Devices() const { return *devices_; }
    UpgradeList& UpgradeListRecord() { return *upgrade_list_; }
    const UpgradeList& UpgradeListRecord() const { return *upgrade_list_; }

    // --- transport -----------------------------------------------------------
    ManagementTransport& Transport() { return *transport_; }

    // --- the upgrade run ------------------------------------------------------
    // The run the dispatcher tells of trigger answers and, while it is under
    // way, of discovery replies: one at a time, the last attached. Detaching
    // a run that is not the attached one changes nothing.
    void AttachUpgradeRun(UpgradeReplyListener* run) { upgrade_run_ = run; }
    void DetachUpgradeRun(const UpgradeReplyListener* run) {
        if (upgrade_run_ == run) upgrade_run_ = nullptr;
    }
    UpgradeReplyListener* UpgradeListener() const { return upgrade_run_; }
    // An attached run is under way: discovery replies go to it, not to the list.
    bool UpgradeRunActive() const { return upgrade_run_ != nullptr && upgrade_run_->Active(); }

    // Zeroes the pending setting and its answer, the selected switch and the
    // last record sent (the counter is never reset; an attached run stays).
    void ClearProtocolRecords();

private:
    SessionParams params_;
    std::string reference_path_;
    uint16_t sequence_ = 0;
    PendingSetting pending_;
    DeviceInfo selected_;
    DeviceInfo last_sent_;
    std::optional<SettingAnswer> answer_;
    std::unique_ptr<DeviceTable> devices_;
    std::unique_ptr<UpgradeList> upgrade_list_;
    std::unique_ptr<ManagementTransport> transport_;
    UpgradeReplyListener* upgrade_run_ = nullptr;
};

}  // namespace quorwin
