// SPDX-License-Identifier: GPL-3.0-or-later
// The table of switches found, keyed by MAC address. Part of the session, so
// it belongs to the session's thread.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "protocol/device_info.h"

namespace quorwin {

inline constexpr int kDeviceTableSize = 256;

class DeviceTable {
public:
    // Zeroes every record and the count.
    void Clear();
    uint16_t Count() const;
    // Index of the first entry in use with this MAC, -1 when none.
    int FindDeviceByMac(const uint8_t mac[6]) const;
    int FindDeviceByMac(const std::array<uint8_t, 6>& mac) const { return FindDeviceByMac(mac.data()); }
    // A copy of entry i (a zero record when i is out of range).
    DeviceInfo Get(int i) const;
    // Replaces the entry with d's MAC (returns its index) or appends d (returns
    // the new index); -1 when d is new and the table is full. *replaced tells which.
    // A replaced entry keeps the interfaces it was heard on, d's added: a
    // switch that answers on two links is one entry with both.
    int Store(const DeviceInfo& d, bool* replaced);
    // Rediscovery after an upgrade: the image path and password kept for a switch.
    bool SetPathAndPassword(const uint8_t mac[6], const DeviceInfo& from);
    // The password kept for a switch, written in place. At most
    // kShortTextMax bytes of `text` (a negative len counts as 0); the rest of
    // the field is zeroed. False when no entry has this MAC.
    bool SetPassword(const uint8_t mac[6], const char* text, int32_t len);
    // Writes the whole entry i.
    void Set(int i, const DeviceInfo& d);
    // Switches that answered while the table was full and so are not in it
    // (each MAC once), since the table was last cleared.
    int Overflow() const { return static_cast<int>(overflow_.size()); }

private:
    std::array<DeviceInfo, kDeviceTableSize> entries_{};
    uint16_t device_count_ = 0;
    // Bounded by the MACs a LAN can answer with in one discovery; cleared
    // with the table.
    std::set<std::array<uint8_t, 6>> overflow_;
};

}  // namespace quorwin
