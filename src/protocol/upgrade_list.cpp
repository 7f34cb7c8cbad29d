// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/upgrade_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace quorwin {

// Fills and searches the fixed-size list of switches chosen for one upgrade. A found switch's
// record becomes an entry, with each text and its length set together under that text's limit;
// later a row's address text is turned into a host-order number and matched against the entries.
// The two CopyRemembered functions mirror each other, so password and image path can go from
// record to entry and back.
void FillUpgradeEntry(const DeviceInfo& d, UpgradeEntry* e) {
    SetEntryProductName(e, TextOf(d.product_name, d.product_name_len));
    e->mac = d.mac;
    CopyRememberedFrom(d, e);
    e->protocol_version = d.protocol_version;
    e->interface_version = d.interface_version;
    e->extra_word = d.extra_word;
    e->reply_flag = d.reply_flag;
    e->ip_address = d.ip_address;
    e->subnet_mask = d.subnet_mask;
}

uint32_t HostOrderAddress(const std::string& text) { return ntohl(inet_addr(text.c_str())); }

int UpgradeList::FindByAddress(uint32_t ip) const {
    // Both bounds matter: count is a plain 16-bit field that could exceed the 256 slots. Where two
    // entries share an address, the lower index wins.
    for (int i = 0; i < count && i < kUpgradeListSize; ++i) {
        if (entries[static_cast<std::size_t>(i)].ip_address == ip) return i;
    }
    return -1;
}

int UpgradeList::FindUpgradeEntryByIp(const std::string& ip_text) const {
    // Text that is no address becomes 0xFFFFFFFF and so gives -1, unless an entry holds
    // 255.255.255.255.
    return FindByAddress(HostOrderAddress(ip_text));
}

void SetEntryPassword(UpgradeEntry* e, const std::string& bytes) {
    SetText(e->password, &e->password_len, kShortTextMax, bytes);
}

void SetEntryFirmwarePath(UpgradeEntry* e, const std::string& bytes) {
    SetText(e->firmware_path, &e->firmware_path_len, kFirmwarePathMax, bytes);
}

void SetEntryProductName(UpgradeEntry* e, const std::string& bytes) {
    SetText(e->product_name, &e->product_name_len, kProductNameMax, bytes);
}

void CopyRememberedFrom(const DeviceInfo& d, UpgradeEntry* e) {
    CopyText(d.password, d.password_len, e->password, &e->password_len, kShortTextMax);
    CopyText(d.firmware_path, d.firmware_path_len, e->firmware_path, &e->firmware_path_len, kFirmwarePathMax);
}

void CopyRememberedTo(const UpgradeEntry& e, DeviceInfo* d) {
    CopyText(e.password, e.password_len, d->password, &d->password_len, kShortTextMax);
    CopyText(e.firmware_path, e.firmware_path_len, d->firmware_path, &d->firmware_path_len, kFirmwarePathMax);
}

}  // namespace quorwin
