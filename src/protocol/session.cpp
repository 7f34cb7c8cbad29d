// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/session.h"

#include <random>

#include "protocol/packet_header.h"

namespace quorwin {

uint16_t RandomFirstSequence() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> draw(0, 0xFFFF);
    return static_cast<uint16_t>(draw(device));
}

Session::Session() : Session(MakeUdpManagementTransport()) {}

// The source is called once, here; an empty one throws std::bad_function_call before the tables
// are made.
Session::Session(std::unique_ptr<ManagementTransport> transport, const FirstSequenceSource& first)
    : sequence_(first()),
      devices_(std::make_unique<DeviceTable>()),
      upgrade_list_(std::make_unique<UpgradeList>()),
      transport_(std::move(transport)) {}

Session::~Session() {
    // Closing in the destructor body happens before members are destroyed, so the tables and
    // records still exist while the transport shuts down. A session may have been built with a
    // null transport, hence the test.
    if (transport_) transport_->Close();
}

std::string Session::ReferenceFilePath() const {
    return reference_path_.empty() ? GetCfgFilePath(CFG_DEFINE_ECF) : reference_path_;
}

// Each accepted reply uses up its number: at 65535, a first reply with 65535 is taken and the
// counter becomes 0, so a second one is refused.
bool Session::AcceptReplySequence(uint16_t seq) {
    if (seq != sequence_) return false;
    sequence_ = static_cast<uint16_t>(sequence_ + 1);
    return true;
}

void Session::SettingRequestSent(const DeviceInfo& record, SettingKind kind) {
    selected_ = record;
    switch (kind) {
    case SettingKind::Configuration: pending_.config_pending = 1; break;
    case SettingKind::Password: pending_.password_pending = 1; break;
    case SettingKind::DhcpRefresh: pending_.dhcp_refresh_pending = 1; break;
    }
    pending_.target_mac = record.mac;
    last_sent_ = record;
    // Dropping the earlier answer keeps it from being read as the answer to this request.
    answer_.reset();
}

void Session::SettingAnswered(const SettingAnswer& answer) {
    const bool set = answer.command == CMD_SET_REPLY;
    const bool waits = set ? pending_.config_pending != 0 || pending_.password_pending != 0
                           : pending_.dhcp_refresh_pending != 0;
    // Worked out before the branches below, which wipe the flags and target MAC it depends on. A
    // refresh its target refuses with code 2 is still stored as the answer, but its pending flag
    // stays set; so do the flags after a refused set.
    const bool ours = waits && answer.mac == pending_.target_mac;
    if (ours) answer_ = answer;
    if (set && answer.Accepted()) {
        pending_ = PendingSetting{};
        selected_ = DeviceInfo{};
        last_sent_ = DeviceInfo{};
    } else if (!set && ours && (answer.Accepted() || answer.code == RESULT_DHCP_FAILURE)) {
        pending_ = PendingSetting{};
    }
}

void Session::ClearProtocolRecords() {
    pending_ = PendingSetting{};
    selected_ = DeviceInfo{};
    last_sent_ = DeviceInfo{};
    answer_.reset();
}

}  // namespace quorwin
