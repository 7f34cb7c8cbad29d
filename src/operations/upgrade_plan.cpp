// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/upgrade_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/tftp_transfer.h"

namespace quorwin {
namespace {

// Settles what a firmware upgrade is given before it runs: it judges the image file, copies the
// chosen switches into the fixed-size upgrade list, looks for two that collide, and writes image
// path and password into the entries. The checks return nothing when they accept. The apply
// functions work only on the first list->count entries, so the list has to be built before them.
const char kDuplicatedIp[] = "There are duplicated IP for selected items.";

ImageRefusal RefuseImage(ImageFault fault, int error = 0) { return ImageRefusal{fault, error, kIllegalImageText}; }

UpgradeEntry& EntryAt(UpgradeList* list, int k) { return list->entries[static_cast<std::size_t>(k)]; }

}  // namespace

const char kIllegalImageText[] = "The firmware file you selected is illegal.";
const char kNoSwitchChosenText[] = "No devices selected.";

std::string ImageRefusalReason(const ImageRefusal& refusal, const std::string& given) {
    switch (refusal.fault) {
    case ImageFault::PathTooLong: return "its path is longer than 259 bytes; move it to a shorter one";
    case ImageFault::NoFile: return given + ": " + std::strerror(refusal.error);
    case ImageFault::NotAFile: return given + " is not a regular file";
    case ImageFault::TooLarge: return given + " is larger than 33,553,919 bytes, more than TFTP can number";
    case ImageFault::Unreadable: return given + " cannot be read: " + std::strerror(refusal.error);
    }
    return given;
}

std::optional<ImageRefusal> CheckUpgradeImage(const std::string& path, int64_t* size) {
    // Counted in bytes and tested before the file system is asked; a path of exactly
    // kFirmwarePathMax bytes still passes.
    if (path.size() > static_cast<std::size_t>(kFirmwarePathMax)) return RefuseImage(ImageFault::PathTooLong);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted and measured by its
    // target.
    if (::stat(path.c_str(), &st) != 0) return RefuseImage(ImageFault::NoFile, errno);
    if (!S_ISREG(st.st_mode)) return RefuseImage(ImageFault::NotAFile);
    if (st.st_size > kTftpMaxImageSize) return RefuseImage(ImageFault::TooLarge);
    // stat succeeds without read permission, so only an open proves the file readable. Pipes and
    // devices were refused above, since opening one could block or have effects of its own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return RefuseImage(ImageFault::Unreadable, errno);
    ::close(fd);
    *size = st.st_size;
    return std::nullopt;
}

bool BuildUpgradeList(const std::vector<ChosenSwitch>& chosen, const DeviceTable& devices, UpgradeList* list) {
    list->Clear();
    if (chosen.empty()) return false;
    int n = 0;
    for (const ChosenSwitch& c : chosen) {
        if (n >= kUpgradeListSize) break;
        const int i = devices.FindDeviceByMac(c.mac);
        // An unknown switch does not advance n, so the entries stay without gaps: of A, unknown B
        // and C, C lands in entry 1 and the count is 2. If none is known the answer is still true,
        // with a count of 0.
        if (i < 0) continue;
        UpgradeEntry& e = EntryAt(list, n);
        FillUpgradeEntry(devices.Get(i), &e);
        SetEntryProductName(&e, c.product_name);  // the name as it was listed
        ++n;
    }
    list->count = static_cast<uint16_t>(n);
    return true;
}

std::optional<AddressClash> FindAddressClash(const std::vector<PlannedSwitch>& switches) {
    for (std::size_t i = 0; i < switches.size(); ++i) {
        for (std::size_t k = i + 1; k < switches.size(); ++k) {
            // Either match is a clash: one address on two MACs, or one MAC listed with two
            // addresses.
            if (switches[i].ip != switches[k].ip && switches[i].mac != switches[k].mac) continue;
            return AddressClash{i, k, switches[i].mac == switches[k].mac, kDuplicatedIp};
        }
    }
    return std::nullopt;
}

std::vector<int> ApplyToProduct(UpgradeList* list, const std::string& product_name, uint32_t shown_ip,
                                const std::string& path, const std::string& password) {
    std::vector<int> changed;
    for (int k = 0; k < list->count && k < kUpgradeListSize; ++k) {
        UpgradeEntry& e = EntryAt(list, k);
        if (TextOf(e.product_name, e.product_name_len) != product_name) continue;
        SetEntryFirmwarePath(&e, path);
        // Recorded before the password is decided, so an entry that keeps its own password is
        // still reported as changed.
        changed.push_back(k);
        // Only a switch other than the one shown, with a password already set, is passed over; the
        // switch shown has its password replaced even when it had one.
        if (e.password_len != 0 && e.ip_address != shown_ip) continue;  // keeps its own
        SetEntryPassword(&e, password);
    }
    return changed;
}

void ApplyToAll(UpgradeList* list, const std::string& path, const std::string& password) {
    for (int k = 0; k < list->count && k < kUpgradeListSize; ++k) {
        SetEntryFirmwarePath(&EntryAt(list, k), path);
        SetEntryPassword(&EntryAt(list, k), password);
    }
}

}  // namespace quorwin
