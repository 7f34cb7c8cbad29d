// Process-wide protocol records: the request sequence counter, the upgrade
// run's command context, the pending settings request and the selected switch.
// The counter and the command context are reached from more than one thread:
// their accessors copy or write under a lock of their own.
#pragma once

#include <array>
#include <cstdint>

#include "device_info.h"

namespace quorwin {

// --- g_requestSequence ---------------------------------------------------
uint16_t GetRequestSequence();
// If `seq` equals the counter, advances it (mod 65536) and returns true.
bool AcceptReplySequence(uint16_t seq);
void SetRequestSequenceForTesting(uint16_t value);

// --- g_commandContext ----------------------------------------------------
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

CommandContext GetCommandContext();
void SetCommandContext(const CommandContext& ctx);  // used to clear it
void SetUpgradeActive(uint8_t v);
void SetTriggerPending(uint8_t v);
void SetUpgradeState(uint8_t v);
// Sets upgrade_state only when it is still `expected`; returns whether it did.
bool SetUpgradeStateIf(uint8_t expected, uint8_t v);
void SetTriggerResult(uint8_t v);
void SetTargetIp(uint32_t ip);
uint32_t GetTargetIp();
void SetTargetMac(const std::array<uint8_t, 6>& mac);
void SetErrorText(const char* text, int len);  // copies at most 15 bytes

// --- g_pendingSetting (GUI thread only) ----------------------------------
struct PendingSetting {
    uint8_t config_pending = 0;
    uint8_t password_pending = 0;
    uint8_t dhcp_refresh_pending = 0;
    std::array<uint8_t, 6> target_mac{};
};

PendingSetting GetPendingSetting();
void SetPendingSetting(const PendingSetting& p);
void SetConfigPending(uint8_t v);
void SetPasswordPending(uint8_t v);
void SetDhcpRefreshPending(uint8_t v);
void SetPendingTargetMac(const std::array<uint8_t, 6>& mac);

// --- g_selectedDevice (GUI thread only) ----------------------------------
DeviceInfo GetSelectedDevice();
void SetSelectedDevice(const DeviceInfo& d);

// Zeroes the command context, the pending setting and the selected device
// (the counter is never reset).
void ClearProtocolRecords();

}  // namespace quorwin
