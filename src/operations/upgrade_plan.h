// SPDX-License-Identifier: GPL-3.0-or-later
// What goes into a firmware upgrade before it runs, judged the same way for
// the upgrade window and the command line: the image, the list of switches
// and what each of them gets. Each check answers nothing (accepted) or the
// refusal the user is shown, with a reason beside it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/device_table.h"
#include "protocol/upgrade_list.h"

namespace quorwin {

// Why an image was refused; every reason shows the same text.
enum class ImageFault {
    PathTooLong,  // more than 259 bytes
    NoFile,       // nothing can be found at the path (`error`: errno)
    NotAFile,     // a folder, a device, a pipe
    TooLarge,     // more blocks than TFTP can number
    Unreadable,   // there, but it cannot be opened for reading (`error`: errno)
};

struct ImageRefusal {
    ImageFault fault;
    int error;         // errno of NoFile and Unreadable, else 0
    const char* text;  // kIllegalImageText
};

// The refusal every image fault shows.
extern const char kIllegalImageText[];

// What the user can do about a refused image, for a front end that has room
// to say it beside the refusal; `given` is the path as the user named it.
std::string ImageRefusalReason(const ImageRefusal& refusal, const std::string& given);

// An image a switch can be given: a regular file that opens for reading, at
// most kTftpMaxImageSize bytes, named by at most 259 bytes. Only opened,
// never read. Accepted: `*size` is its size.
std::optional<ImageRefusal> CheckUpgradeImage(const std::string& path, int64_t* size);

// One switch chosen for the upgrade: its product name as listed and its MAC.
struct ChosenSwitch {
    std::string product_name;
    std::array<uint8_t, 6> mac{};
};

// The refusal of an upgrade that no switch was chosen for.
extern const char kNoSwitchChosenText[];

// Rewrites `list` from the chosen switches, in their order, each with what
// the table knows of it (addresses, versions, remembered image and
// password); one the table does not know is left out, and so is any beyond
// the list's room. False, with the list empty, when none was chosen.
bool BuildUpgradeList(const std::vector<ChosenSwitch>& chosen, const DeviceTable& devices, UpgradeList* list);

// A switch of the upgrade as the address check sees it.
struct PlannedSwitch {
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0;  // host order
};

// Two chosen switches on one address: the run finds a switch's row by its
// address, so each address may come once.
struct AddressClash {
    std::size_t first, second;  // indices into the switches given, first < second
    bool same_switch;            // one switch chosen twice (the same MAC)
    const char* text;            // "There are duplicated IP for selected items."
};
// The first pair, in order, that shares an address; none when all differ.
std::optional<AddressClash> FindAddressClash(const std::vector<PlannedSwitch>& switches);

// "Apply": the image goes to every entry of the product shown, the password
// to the switch shown (`shown_ip`) and to those of that product that have
// none yet. Answers the entries whose image changed.
std::vector<int> ApplyToProduct(UpgradeList* list, const std::string& product_name, uint32_t shown_ip,
                                const std::string& path, const std::string& password);

// One image and one password for every entry (the command line's upgrade).
void ApplyToAll(UpgradeList* list, const std::string& path, const std::string& password);

}  // namespace quorwin
