// SPDX-License-Identifier: GPL-3.0-or-later
// What a switch takes as its settings, judged the same way for the settings
// dialogs and the command line: each check takes plain values and answers
// nothing (accepted) or the refusal the user is shown.
//
// Texts arrive as characters (code points): the window has them from its
// fields, the command line decodes what was typed. A switch stores each
// character as one byte, its Latin-1 code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/device_info.h"

namespace quorwin {

// Why an input was refused.
enum class InputFault {
    NotLatin1,  // a character that a switch cannot store
    Length,     // empty where it may not be, or longer than a switch stores
    Mismatch,   // the confirmation is not the new password
    Address,    // an address, mask or gateway a switch must not get
};

struct InputRefusal {
    InputFault fault;
    const char* text;  // the message shown ("Error", error icon)
};
using InputVerdict = std::optional<InputRefusal>;

// The bytes a switch stores for `characters`; false when one of them has no
// Latin-1 form (a plain conversion would send '?' in its place).
bool SwitchBytesOf(std::u32string_view characters, std::string* bytes);

// The texts a settings command takes, each with its own refusals.
enum class SettingText { SystemName, Location, Password, OldPassword, NewPassword };

// One text as the switch will store it, or why not: its characters first,
// then its length (names 0-20 bytes, passwords 1-20).
InputVerdict CheckSettingText(SettingText field, std::u32string_view characters, std::string* bytes);

// The switch's present password ("Password"), as the configuration, the DHCP
// refresh and the upgrade take it.
InputVerdict CheckPassword(std::u32string_view characters, std::string* bytes);

// The addresses of a switch with DHCP off; 0 stands for an empty field.
InputVerdict CheckAddresses(uint32_t ip, uint32_t mask, uint32_t gateway);

// "Configuration setting".
struct ConfigurationInput {
    // None: the switch keeps what it has (the command line sets only what is given).
    std::optional<std::u32string> system_name, location;
    std::u32string password;
    bool dhcp = false;  // on: the addresses are not read, the switch keeps its own
    uint32_t ip = 0, mask = 0, gateway = 0;
};
// Checks in the dialog's order (system name, location, password, then the
// addresses when DHCP is to be off). Accepted: `record` holds what the
// request sends; refused: `record` is unchanged.
InputVerdict CheckConfiguration(const ConfigurationInput& in, DeviceInfo* record);

// "Password change": the present password and the new one twice.
struct PasswordChangeInput {
    std::u32string old_password, new_password, confirmation;
};
// Old password, new password, then the confirmation (it must give the new
// password's bytes). Accepted: `record` holds both passwords; refused:
// `record` is unchanged.
InputVerdict CheckPasswordChange(const PasswordChangeInput& in, DeviceInfo* record);

}  // namespace quorwin
