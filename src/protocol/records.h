// SPDX-License-Identifier: GPL-3.0-or-later
// The records of a session's requests: the settings request awaiting its
// answer, and how the dispatcher meets the upgrade run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/device_info.h"

namespace quorwin {

// Which settings request a record was sent with.
enum class SettingKind { Configuration, Password, DhcpRefresh };

struct PendingSetting {
    uint8_t config_pending = 0;
    uint8_t password_pending = 0;
    uint8_t dhcp_refresh_pending = 0;
    std::array<uint8_t, 6> target_mac{};
};

// A switch's answer to an upgrade trigger, as the dispatcher read it.
struct TriggerAnswer {
    std::array<uint8_t, 6> mac{};
    uint16_t sequence = 0;
    uint8_t result = 0;  // RESULT_OK: the switch takes the image
    // A refusal's Status text: the code's, or for RESULT_SWITCH_TEXT the
    // switch's own up to its first zero, at most kTriggerTextMax bytes.
    std::string text;
    // It carried the session's counter, which it has moved on.
    bool carried_counter = false;
};
inline constexpr std::size_t kTriggerTextMax = 15;

// The upgrade run as the dispatcher sees it: what it asks the run, and the
// answers it hands on. The run judges whose answer it is.
class UpgradeReplyListener {
public:
    virtual ~UpgradeReplyListener() = default;
    // The run is under way: discovery replies are its, none goes to the list.
    virtual bool Active() const = 0;
    // A trigger of the run awaits its answer; then a trigger reply from any
    // other switch answers another host's trigger.
    virtual bool AwaitsTriggerAnswer() const = 0;
    // A trigger of the run awaits `mac`'s answer, or the run writes to `mac`
    // on an acceptance (the switch's own refusal may still come).
    virtual bool AwaitsTriggerAnswerFrom(const std::array<uint8_t, 6>& mac) const = 0;
    // A trigger reply from such a switch.
    virtual void OnTriggerAnswer(const TriggerAnswer& answer) = 0;
    // `mac` is a switch the run has taken up: its discovery replies go to it.
    virtual bool Upgrades(const std::array<uint8_t, 6>& mac) const = 0;
    // Such a switch answered a discovery, whoever sent it (replies are
    // broadcast): normally or from its loader, with what it reports (null
    // when its fields could not be read). Whether the answer tells how the
    // switch came back is the run's to judge.
    virtual void OnDiscoveryReply(const std::array<uint8_t, 6>& mac, bool loader, const DeviceInfo* reported) = 0;
};

}  // namespace quorwin
