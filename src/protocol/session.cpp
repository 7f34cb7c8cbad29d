#include "protocol/session.h"

#include <algorithm>
#include <cstring>

#include "protocol/packet_header.h"

namespace quorwin {

Session::Session() : Session(MakeUdpManagementTransport()) {}

Session::Session(std::unique_ptr<ManagementTransport> transport)
    : devices_(std::make_unique<DeviceTable>()),
      upgrade_list_(std::make_unique<UpgradeList>()),
      transport_(std::move(transport)) {}

Session::~Session() {
    if (transport_) transport_->Close();
}

std::string Session::ReferenceFilePath() const {
    return reference_path_.empty() ? GetCfgFilePath(CFG_DEFINE_ECF) : reference_path_;
}

bool Session::AcceptReplySequence(uint16_t seq) {
    if (seq != sequence_) return false;
    sequence_ = static_cast<uint16_t>(sequence_ + 1);
    return true;
}

bool Session::SetUpgradeStateIf(uint8_t expected, uint8_t v) {
    if (context_.upgrade_state != expected) return false;
    context_.upgrade_state = v;
    return true;
}

void Session::SetErrorText(const char* text, int len) {
    std::memset(context_.error_text, 0, sizeof context_.error_text);
    const std::size_t n = std::min<std::size_t>(len < 0 ? 0 : static_cast<std::size_t>(len),
                                                sizeof context_.error_text);
    if (text != nullptr && n > 0) std::memcpy(context_.error_text, text, n);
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
    answer_.reset();
}

void Session::SettingAnswered(const SettingAnswer& answer) {
    const bool set = answer.command == CMD_SET_REPLY;
    const bool waits = set ? pending_.config_pending != 0 || pending_.password_pending != 0
                           : pending_.dhcp_refresh_pending != 0;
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
    context_ = CommandContext{};
    pending_ = PendingSetting{};
    selected_ = DeviceInfo{};
    last_sent_ = DeviceInfo{};
    answer_.reset();
}

}  // namespace quorwin
