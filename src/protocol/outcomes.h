// SPDX-License-Identifier: GPL-3.0-or-later
// What the core reports beside the texts it shows: the end of a switch's
// upgrade, the answer to a settings request and the start-up, each as a
// value a caller can decide by. The window shows the texts; the command line
// maps the values to its exit codes and hints. Nothing decides by a text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/session_params.h"

namespace quorwin {

// How one switch of an upgrade run ended.
enum class UpgradeResult {
    Succeeded,        // came back reporting normally (with the target version, when one was asked)
    Timeout,          // not seen again within the rediscovery
    ImageCorrupted,   // came back from its loader
    VersionMismatch,  // came back with another version than the target version
    VersionUnchanged, // came back "successful" with the version it had before, and no reflash was asked for
    Refused,          // it refused the trigger (the code says why)
    NoAnswer,         // the trigger was never answered
    TransferFailed,   // the TFTP write failed: an error packet, no answer, an image that cannot be read
    Unsuitable,       // not tried: on no local subnet, no image, a protocol or interface version too new
    NetworkError,     // a send failed and the run stopped
    NotFound,         // its row has no entry in the upgrade list (the run halted)
    NotDone,          // never started: a canary failed, too many failed, or the run was stopped
    NotStarted,       // stopped while its trigger awaited an answer: no image was sent
    NotConfirmed,     // its image was written, its return was not awaited
    Abandoned,        // left in the middle of its transfer: it may have no working firmware
};

struct UpgradeOutcome {
    UpgradeResult result = UpgradeResult::NotDone;
    uint8_t code = 0;  // Refused: the switch's result code
    std::string text;  // the row's Status when it ended (empty when it never had one)
};

// A switch that was tried and did not end upgraded: what canaries and the
// failure limit count.
bool UpgradeFailed(UpgradeResult r);

// The answer of the switch a settings request went to.
struct SettingAnswer {
    uint16_t command = 0;  // CMD_SET_REPLY or CMD_DHCP_REFRESH
    std::array<uint8_t, 6> mac{};
    uint8_t code = 0;  // the switch's result code: 0 accepted (a DHCP refresh's 6: its DHCP failed)
    std::string text;  // what the user was told ("Set Succesful", "Password error!", ...)
    bool Accepted() const { return code == 0; }
};

// How the start-up went: the reference file, then the management socket.
enum class StartupResult { Ok, ReferenceFile, Socket, PortInUse };

struct StartupOutcome {
    StartupResult result = StartupResult::Ok;
    ReferenceStatus reference = ReferenceStatus::Ok;  // ReferenceFile: what was wrong with it
    bool Ok() const { return result == StartupResult::Ok; }
};

}  // namespace quorwin
