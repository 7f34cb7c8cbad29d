#include "protocol/upgrade_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace quorwin {
namespace {

template <std::size_t N>
void ReplaceText(char (&field)[N], int32_t* len, int max, const std::string& bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(max));
    std::fill(std::begin(field), std::end(field), '\0');
    std::memcpy(field, bytes.data(), n);
    *len = static_cast<int32_t>(n);
}

template <std::size_t A, std::size_t B>
void CopyText(const char (&from)[A], int32_t from_len, char (&to)[B], int32_t* to_len, int max) {
    const int32_t n = std::clamp<int32_t>(from_len, 0, std::min<int32_t>(max, static_cast<int32_t>(A)));
    ReplaceText(to, to_len, max, std::string(from, static_cast<std::size_t>(n)));
}

}  // namespace

uint32_t HostOrderAddress(const std::string& text) { return ntohl(inet_addr(text.c_str())); }

int UpgradeList::FindByAddress(uint32_t ip) const {
    for (int i = 0; i < count && i < kUpgradeListSize; ++i) {
        if (entries[static_cast<std::size_t>(i)].ip_address == ip) return i;
    }
    return -1;
}

int UpgradeList::FindUpgradeEntryByIp(const std::string& ip_text) const {
    return FindByAddress(HostOrderAddress(ip_text));
}

void SetEntryPassword(UpgradeEntry* e, const std::string& bytes) {
    ReplaceText(e->password, &e->password_len, kShortTextMax, bytes);
}

void SetEntryFirmwarePath(UpgradeEntry* e, const std::string& bytes) {
    ReplaceText(e->firmware_path, &e->firmware_path_len, kFirmwarePathMax, bytes);
}

void SetEntryProductName(UpgradeEntry* e, const std::string& bytes) {
    ReplaceText(e->product_name, &e->product_name_len, kProductNameMax, bytes);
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
