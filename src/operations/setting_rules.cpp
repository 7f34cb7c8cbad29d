// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/setting_rules.h"

#include "protocol/address_rules.h"

namespace quorwin {
namespace {

// What differs from one text to the next. The greatest length is the same for all of them and is
// checked in CheckSettingText.
struct TextRule {
    bool may_be_empty;
    const char* not_latin1;
    const char* length;
};

// The messages are string literals, so the pointers handed on in an InputRefusal stay valid for as
// long as the program runs.
TextRule RuleOf(SettingText field) {
    switch (field) {
    case SettingText::SystemName:
        return {true, "System name must use Latin-1 characters only.", "System name must be 0-20 characters."};
    case SettingText::Location:
        return {true, "Location must use Latin-1 characters only.", "Location must be 0-20 characters."};
    case SettingText::Password:
        return {false, "Password must use Latin-1 characters only.", "Password must be 1-20 characters."};
    case SettingText::OldPassword:
        return {false, "Old password must use Latin-1 characters only.",
                "Old password length must be 1-20 characters."};
    case SettingText::NewPassword:
        return {false, "New password must use Latin-1 characters only.",
                "New password length must be 1-20 characters."};
    }
    // Reached only by a value that is none of the enumerators, as each of them returns above. With
    // no default in the switch, a compiler can warn when a new enumerator has no rule.
    return {false, "", ""};
}

InputRefusal Refuse(InputFault fault, const char* text) { return InputRefusal{fault, text}; }

}  // namespace

// Works on a string of its own, so `*bytes` is unchanged when a character is refused. An empty
// text is accepted and gives no bytes.
bool SwitchBytesOf(std::u32string_view characters, std::string* bytes) {
    std::string out;
    out.reserve(characters.size());
    for (const char32_t c : characters) {
        // U+00E9 is stored as the byte E9; the euro sign, U+20AC, is refused.
        if (c > 0xFF) return false;
        out.push_back(static_cast<char>(c));
    }
    *bytes = std::move(out);
    return true;
}

InputVerdict CheckSettingText(SettingText field, std::u32string_view characters, std::string* bytes) {
    const TextRule rule = RuleOf(field);
    std::string b;
    // Before the length: a text that is too long and also holds a character beyond Latin-1 gets
    // the character's message.
    if (!SwitchBytesOf(characters, &b)) return Refuse(InputFault::NotLatin1, rule.not_latin1);
    // One character gives one byte, so the bytes counted here are also the characters the user
    // typed.
    if ((b.empty() && !rule.may_be_empty) || b.size() > static_cast<std::size_t>(kShortTextMax)) {
        return Refuse(InputFault::Length, rule.length);
    }
    *bytes = std::move(b);
    return std::nullopt;
}

InputVerdict CheckPassword(std::u32string_view characters, std::string* bytes) {
    return CheckSettingText(SettingText::Password, characters, bytes);
}

InputVerdict CheckAddresses(uint32_t ip, uint32_t mask, uint32_t gateway) {
    if (ip == 0) return Refuse(InputFault::Address, "Illegal IP address!");
    if (mask == 0) return Refuse(InputFault::Address, "Illegal subnet mask!");
    if (gateway == 0) return Refuse(InputFault::Address, "Illegal gateway!");
    // Both address rules answer 0 for accepted, so a result other than 0 is the refusal, whatever
    // their names suggest. The zero tests come first, so an empty field gets its own message.
    if (IsLegalHostForMask(ip, mask) != 0) return Refuse(InputFault::Address, "Illegal subnet mask!");
    if (IsGatewayInSubnet(ip, gateway, mask) != 0) {
        return Refuse(InputFault::Address, "Gateway and IP address are not in the same subnet. ");
    }
    return std::nullopt;
}

InputVerdict CheckConfiguration(const ConfigurationInput& in, DeviceInfo* record) {
    // All changes go into a copy, written back only at the end: a wrong gateway found last must
    // not leave a new system name in `*record`.
    DeviceInfo r = *record;
    std::string bytes;
    // Absent and empty are different: without a value the record's name stays, while an empty text
    // passes the check and sets an empty name.
    if (in.system_name) {
        if (auto refusal = CheckSettingText(SettingText::SystemName, *in.system_name, &bytes)) return refusal;
        SetText(r.system_name, &r.system_name_len, kShortTextMax, bytes);
    }
    if (in.location) {
        if (auto refusal = CheckSettingText(SettingText::Location, *in.location, &bytes)) return refusal;
        SetText(r.location, &r.location_len, kShortTextMax, bytes);
    }
    if (auto refusal = CheckPassword(in.password, &bytes)) return refusal;
    SetText(r.password, &r.password_len, kShortTextMax, bytes);
    if (in.dhcp) {
        // The record's own addresses stay in the copy, and those in `in` are not even checked, so
        // they may be 0.
        r.dhcp_enabled = 1;
    } else {
        if (auto refusal = CheckAddresses(in.ip, in.mask, in.gateway)) return refusal;
        r.ip_address = in.ip;
        r.subnet_mask = in.mask;
        r.gateway = in.gateway;
        r.dhcp_enabled = 0;
    }
    *record = r;
    return std::nullopt;
}

InputVerdict CheckPasswordChange(const PasswordChangeInput& in, DeviceInfo* record) {
    std::string old_bytes, new_bytes, confirm_bytes;
    if (auto refusal = CheckSettingText(SettingText::OldPassword, in.old_password, &old_bytes)) return refusal;
    if (auto refusal = CheckSettingText(SettingText::NewPassword, in.new_password, &new_bytes)) return refusal;
    // A confirmation a switch could not store cannot match the new password.
    if (!SwitchBytesOf(in.confirmation, &confirm_bytes) || confirm_bytes != new_bytes) {
        return Refuse(InputFault::Mismatch, "Confirm password error.");
    }
    // No copy of the record is needed here, since nothing is written to it until all three texts
    // have passed.
    SetText(record->password, &record->password_len, kShortTextMax, old_bytes);
    SetText(record->new_password, &record->new_password_len, kShortTextMax, new_bytes);
    return std::nullopt;
}

}  // namespace quorwin
