// SPDX-License-Identifier: GPL-3.0-or-later
// Everything known about one switch, and the TLV codec that fills it.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/packet_header.h"

namespace quorwin {

enum TlvType : uint16_t {
    TLV_PRODUCT_NAME = 1,
    TLV_SYSTEM_NAME = 2,
    TLV_LOCATION = 3,
    TLV_IP_ADDRESS = 4,
    TLV_SUBNET_MASK = 5,
    TLV_GATEWAY = 6,
    TLV_NEW_PASSWORD = 8,
    TLV_PASSWORD = 9,
    TLV_DHCP = 10,
    TLV_FIRMWARE_VERSION = 11,
    TLV_EXTRA = 12,
    TLV_MESSAGE = 255,
};

inline constexpr int kProductNameMax = 40;
inline constexpr int kShortTextMax = 20;   // system name, location, passwords, firmware version
inline constexpr int kFirmwarePathMax = 259;
inline constexpr int kMessageMax = 15;

// A plain value: text fields are zero-terminated bytes with their length beside.
struct DeviceInfo {
    uint32_t product_id = 0;
    std::array<uint8_t, 6> mac{};
    char product_name[kProductNameMax + 1] = {};
    int32_t product_name_len = 0;
    char system_name[kShortTextMax + 1] = {};
    int32_t system_name_len = 0;
    char location[kShortTextMax + 1] = {};
    int32_t location_len = 0;
    char firmware_version[kShortTextMax + 1] = {};
    int32_t firmware_version_len = 0;
    char password[kShortTextMax + 1] = {};
    int32_t password_len = 0;
    char new_password[kShortTextMax + 1] = {};
    int32_t new_password_len = 0;
    char firmware_path[kFirmwarePathMax + 1] = {};
    int32_t firmware_path_len = 0;
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;
    uint32_t gateway = 0;
    uint16_t loader_mode = 0;
    uint16_t protocol_version = 0;
    uint16_t interface_version = 0;
    uint16_t reply_flag = 0;
    uint16_t dhcp_enabled = 0;
    uint16_t extra_word = 0;  // as received, not byte-swapped
    char message[kMessageMax + 1] = {};
    // The interfaces of this computer the switch's answers arrived on, each
    // once, in the order first heard; empty when the transport does not tell.
    std::vector<std::string> interfaces{};
};

// Copies at most `max` bytes of `text` into a fixed, zero-terminated text
// field and sets its length. The rest of the field is zeroed: a shorter text
// leaves nothing of a longer one behind.
template <std::size_t N>
void SetText(char (&field)[N], int32_t* len, int max, const std::string& text) {
    static_assert(N > 0);
    const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(std::max(max, 0)), N - 1);
    const std::size_t n = std::min(text.size(), room);
    std::fill(std::begin(field), std::end(field), '\0');
    if (n > 0) std::memcpy(field, text.data(), n);
    *len = static_cast<int32_t>(n);
}
// One text field into another: at most `max` bytes, and never more than the
// source holds or its length claims.
template <std::size_t A, std::size_t B>
void CopyText(const char (&from)[A], int32_t from_len, char (&to)[B], int32_t* to_len, int max) {
    const int32_t n = std::clamp<int32_t>(from_len, 0, std::min<int32_t>(max, static_cast<int32_t>(A)));
    SetText(to, to_len, max, std::string(from, static_cast<std::size_t>(n)));
}
inline std::string TextOf(const char* field, int32_t len) { return std::string(field, static_cast<std::size_t>(len < 0 ? 0 : len)); }

// The version column's text: "2.001.003" from protocol version, reply flag
// (in hex) and interface version.
std::string VersionText(uint16_t protocol_version, uint16_t reply_flag, uint16_t interface_version);

// The DHCP column's text: "Enable"/"Disable", empty for a loader or another
// protocol version, which do not report it.
std::string DhcpText(const DeviceInfo& d);

// Why the settings commands refuse a switch (loader mode, a protocol or
// interface version this program does not speak), or nullptr when they take it.
const char* SettingRefusal(const DeviceInfo& d);

// Appends one TLV_PASSWORD field with at most 20 bytes of the password (a
// negative length counts as 0).
void AppendPasswordField(std::vector<uint8_t>* out, const char* password, int32_t len);

enum DhcpChange : uint16_t { DHCP_UNCHANGED = 0, DHCP_TURN_OFF = 1, DHCP_TURN_ON = 2 };

// Writes the TLVs of a set request at `out` (room for 1460 bytes) and returns
// their byte count: password + new password for a password change, otherwise
// the configuration fields.
int BuildSettingTlvs(uint8_t* out, DeviceInfo d, uint16_t dhcp_change);

// dhcp_change for a request record's new state against the selected switch's old one.
uint16_t ComputeDhcpChange(uint16_t new_state, uint16_t old_state);

// Reads the TLV area [data, data+len) into d. 1 when read to its end or to a
// type that ends the parse, 0 when a text field was too long. Never reads
// outside [data, data+len). d->interface_version must be filled first. A
// new-password field is checked and skipped: it clears d's new password.
int ParseTlvs(const uint8_t* data, std::size_t len, DeviceInfo* d);

// `kept` with every interface of `heard` it lacks appended, in `heard`'s
// order: where a switch was heard so far, and where it is heard now.
std::vector<std::string> MergeInterfaces(std::vector<std::string> kept, const std::vector<std::string>& heard);

// A switch's entry replaced by its newer answer `d`, keeping every interface
// it was heard on before (MergeInterfaces).
void ReplaceKeepingInterfaces(DeviceInfo* entry, DeviceInfo d);

// Copies product_id, protocol_version, interface_version, reply_flag and mac
// from the header, sets loader_mode and clears the new password. The
// interface the reply arrived on becomes the record's one interface.
void FillFromHeader(const PacketHeader& h, DeviceInfo* d, uint16_t loader_mode);

}  // namespace quorwin
