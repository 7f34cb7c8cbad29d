// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/device_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quorwin {
namespace {

// A bound on the overflow's memory: a LAN answering with more MACs than
// this is told as "at least" this many.
constexpr std::size_t kOverflowCounted = 65536;

int FindIn(const std::array<DeviceInfo, kDeviceTableSize>& entries, uint16_t count, const uint8_t mac[6]) {
    // Only the first count slots are searched. The blank slots behind them hold an all-zero MAC
    // and would otherwise match one.
    for (int i = 0; i < count; ++i) {
        if (std::equal(entries[i].mac.begin(), entries[i].mac.end(), mac)) return i;
    }
    return -1;
}

}  // namespace

void DeviceTable::Clear() {
    entries_.fill(DeviceInfo{});
    device_count_ = 0;
    overflow_.clear();
}

uint16_t DeviceTable::Count() const {
    return device_count_;
}

int DeviceTable::FindDeviceByMac(const uint8_t mac[6]) const {
    return FindIn(entries_, device_count_, mac);
}

DeviceInfo DeviceTable::Get(int i) const {
    // The check is against the table's size, not the number of stored switches, so an index past
    // the last switch returns that slot's content, which is blank after Clear.
    if (i < 0 || i >= kDeviceTableSize) return DeviceInfo{};
    return entries_[static_cast<std::size_t>(i)];
}

// Returns the switch's index, or -1 when it is new and the table is full. A known MAC is updated
// in place even then, so indices stay valid until Clear. *replaced is false both for a new entry
// and for a switch that found no room.
int DeviceTable::Store(const DeviceInfo& d, bool* replaced) {
    int i = FindIn(entries_, device_count_, d.mac.data());
    if (replaced != nullptr) *replaced = i >= 0;
    if (i < 0) {
        if (device_count_ >= kDeviceTableSize) {
            // Only a switch never seen counts, however often it answers.
            if (overflow_.size() < kOverflowCounted) overflow_.insert(d.mac);
            return -1;
        }
        i = device_count_++;
        entries_[static_cast<std::size_t>(i)] = d;
        return i;
    }
    // The newer answer replaces the whole entry except its list of interfaces. A password or path
    // set on the entry survives only if d carries it.
    ReplaceKeepingInterfaces(&entries_[static_cast<std::size_t>(i)], d);
    return i;
}

bool DeviceTable::SetPathAndPassword(const uint8_t mac[6], const DeviceInfo& from) {
    int i = FindIn(entries_, device_count_, mac);
    if (i < 0) return false;
    DeviceInfo& e = entries_[static_cast<std::size_t>(i)];
    // The whole array is copied, terminator included, so nothing of a longer earlier path remains.
    std::copy(std::begin(from.firmware_path), std::end(from.firmware_path), std::begin(e.firmware_path));
    e.firmware_path_len = from.firmware_path_len;
    std::copy(std::begin(from.password), std::end(from.password), std::begin(e.password));
    e.password_len = from.password_len;
    return true;
}

bool DeviceTable::SetPassword(const uint8_t mac[6], const char* text, int32_t len) {
    const int32_t n = std::clamp<int32_t>(len, 0, kShortTextMax);
    int i = FindIn(entries_, device_count_, mac);
    if (i < 0) return false;
    DeviceInfo& e = entries_[static_cast<std::size_t>(i)];
    // Zeroing first supplies the terminator, since at most kShortTextMax bytes follow in a field
    // one byte longer. It also means `text` must not point into this entry's own password.
    std::memset(e.password, 0, sizeof e.password);
    if (n > 0) std::memcpy(e.password, text, static_cast<std::size_t>(n));
    e.password_len = n;
    return true;
}

void DeviceTable::Set(int i, const DeviceInfo& d) {
    if (i < 0 || i >= kDeviceTableSize) return;
    // Unlike Store, this neither merges interfaces nor changes the count, so a record written at
    // or past the count is not found by MAC.
    entries_[static_cast<std::size_t>(i)] = d;
}

}  // namespace quorwin
