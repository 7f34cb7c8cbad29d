// The records of a session's requests: the upgrade run's command context and
// the settings request awaiting its answer.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/device_info.h"

namespace quorwin {

enum UpgradeState : uint8_t {
    UPGRADE_STATE_NONE = 0,
    UPGRADE_STATE_SUCCESS = 1,
    UPGRADE_STATE_TIMEOUT = 2,
    UPGRADE_STATE_CORRUPTED = 3,
};

struct CommandContext {
    uint8_t upgrade_active = 0;
    uint8_t trigger_pending = 0;
    uint8_t upgrade_state = 0;
    uint8_t trigger_result = 0;
    uint32_t target_ip = 0;
    std::array<uint8_t, 6> target_mac{};
    char error_text[15] = {};  // not terminated when full: read at most 15
};

// Which settings request a record was sent with.
enum class SettingKind { Configuration, Password, DhcpRefresh };

struct PendingSetting {
    uint8_t config_pending = 0;
    uint8_t password_pending = 0;
    uint8_t dhcp_refresh_pending = 0;
    std::array<uint8_t, 6> target_mac{};
};

// Who hears the upgraded switch's answers: the run that triggered it.
class TriggerReplyListener {
public:
    virtual ~TriggerReplyListener() = default;
    virtual void OnTriggerAccepted() = 0;
    // `copy` holds the refusal's result code and, for a switch's own text, that text.
    virtual void OnTriggerRefused(const CommandContext& copy) = 0;
    // The switch being upgraded answered a discovery, whoever sent it
    // (replies are broadcast): normally or from its loader, with what it
    // reports (null when its fields could not be read). Whether the answer
    // tells how the switch came back is the run's to judge.
    virtual void OnTargetDiscoveryReply(bool loader, const DeviceInfo* reported) { (void)loader, (void)reported; }
};

}  // namespace quorwin
