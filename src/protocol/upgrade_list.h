// SPDX-License-Identifier: GPL-3.0-or-later
// The switches of one firmware upgrade, as they were selected in the main
// window when "Firmware Upgrade" was pressed, and what the user assigned to
// each: image path and upgrade password.
//
// The list is part of the session (Session::UpgradeListRecord()).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/device_info.h"

namespace quorwin {

inline constexpr int kUpgradeListSize = 256;

struct UpgradeEntry {
    char product_name[kProductNameMax + 4] = {};  // 44 bytes, at most 40 used
    int32_t product_name_len = 0;
    std::array<uint8_t, 6> mac{};
    uint16_t protocol_version = 0;
    uint16_t interface_version = 0;
    uint16_t extra_word = 0;
    uint16_t reply_flag = 0;
    uint32_t ip_address = 0;  // host order
    uint32_t subnet_mask = 0;
    char password[kShortTextMax + 4] = {};  // 24 bytes, at most 20 used
    int32_t password_len = 0;
    char firmware_path[kFirmwarePathMax + 1] = {};
    int32_t firmware_path_len = 0;
};

struct UpgradeList {
    std::array<UpgradeEntry, kUpgradeListSize> entries{};
    uint16_t count = 0;

    void Clear() { *this = UpgradeList{}; }
    // The first entry in use whose address is `ip_text` read as inet_addr
    // reads it (a text that is no address gives 255.255.255.255); -1 when none.
    int FindUpgradeEntryByIp(const std::string& ip_text) const;
    int FindByAddress(uint32_t ip) const;
};

// Whole-text replacements: a shorter text leaves nothing of a longer one behind.
void SetEntryPassword(UpgradeEntry* e, const std::string& bytes);
void SetEntryFirmwarePath(UpgradeEntry* e, const std::string& bytes);
void SetEntryProductName(UpgradeEntry* e, const std::string& bytes);
// Copies what the program remembers per switch between an entry and a record.
void CopyRememberedFrom(const DeviceInfo& d, UpgradeEntry* e);
void CopyRememberedTo(const UpgradeEntry& e, DeviceInfo* d);

// An entry for a switch as found: its name, MAC, versions, addresses and
// what is remembered for it.
void FillUpgradeEntry(const DeviceInfo& d, UpgradeEntry* e);

// inet_addr's reading of a dotted text, in host order.
uint32_t HostOrderAddress(const std::string& text);

}  // namespace quorwin
