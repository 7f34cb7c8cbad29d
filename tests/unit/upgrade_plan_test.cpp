// SPDX-License-Identifier: GPL-3.0-or-later
// What goes into an upgrade before it runs, for the upgrade window and the
// command line alike: the image check, the list built from the chosen
// switches, the shared-address check and "Apply".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "protocol/address_rules.h"
#include "protocol/tftp_transfer.h"
#include "operations/upgrade_plan.h"

namespace quorwin {
namespace {

using Mac = std::array<uint8_t, 6>;

// The first octet lands in the top byte, so Ip(10, 77, 0, 11) is 0x0A4D000B. Adding a small number
// therefore counts up in the last octet, which the full-list test relies on.
constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }
// Only the last byte varies, so the tests can name a switch by one small number and compare lists
// of those numbers.
Mac MacOf(uint8_t last) { return {0x02, 0x51, 0x57, 0x00, 0x01, last}; }

// A folder of its own for each test, removed after it.
class UpgradeImageCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal. dir_ takes the finished name only once the folder exists.
        char name[] = "/tmp/quorwin-plan-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw on a file system error, so a failed cleanup never
        // fails a test. A file left with mode 0 can still be removed, since that needs rights on
        // the folder, not on the file.
        std::filesystem::remove_all(dir_, ec);
    }
    // Below 64 bytes the file holds that many 'f' characters. From 64 on it is created empty and
    // then extended, so 1000 gives 1000 zero bytes. The stream is a temporary that closes at the
    // end of its statement, before the size is changed.
    std::string File(const std::string& name, std::size_t size) {
        const std::string path = dir_ + "/" + name;
        { std::ofstream(path, std::ios::binary) << std::string(size < 64 ? size : 0, 'f'); }
        if (size >= 64) std::filesystem::resize_file(path, size);  // sparse: no disk spent
        return path;
    }
    std::string dir_;
};

TEST_F(UpgradeImageCheck, Refusals) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A name that brings the path to exactly 259 bytes, and one to 260.
    const std::size_t room = static_cast<std::size_t>(kFirmwarePathMax) - dir_.size() - 1;
    // The template makes a folder name of 24 characters, so with the slash 259 - 24 - 1 leaves 234
    // for the file name. Even the 235 of the longer one stays within the usual limit of 255 for a
    // single name, so both files can really be created.
    const std::string longest = File(std::string(room, 'p'), 10);
    const std::string too_long = File(std::string(room + 1, 'p'), 10);
    // Checks the limit as a plain number, because the reason shown to the user spells out 259 too:
    // changing the constant alone fails here.
    ASSERT_EQ(longest.size(), 259u);

    struct Case {
        const char* name;
        std::string path;
        // No value means the image is accepted. Only then is the size below compared; the zeros in
        // the refused rows are placeholders.
        std::optional<ImageFault> fault;
        int64_t size;
    };
    const Case cases[] = {
        {"an image", File("fw.bin", 1000), std::nullopt, 1000},
        {"an empty file", File("empty.bin", 0), std::nullopt, 0},
        {"the largest TFTP numbers", File("largest.bin", kTftpMaxImageSize), std::nullopt, kTftpMaxImageSize},
        {"one byte more", File("big.bin", kTftpMaxImageSize + 1), ImageFault::TooLarge, 0},
        {"path of 259 bytes", longest, std::nullopt, 10},
        {"path of 260 bytes", too_long, ImageFault::PathTooLong, 0},
        {"missing", dir_ + "/none.bin", ImageFault::NoFile, 0},
        {"empty path", "", ImageFault::NoFile, 0},
        {"a folder", dir_, ImageFault::NotAFile, 0},
        // Opening a pipe would wait for a writer: it is refused before.
        {"a pipe", fifo, ImageFault::NotAFile, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no file can have, so the end of the loop can tell that a refusal left
        // the caller's size untouched.
        int64_t size = -1;
        const std::optional<ImageRefusal> r = CheckUpgradeImage(c.path, &size);
        if (!c.fault) {
            // The streamed part is evaluated only when the expectation fails, that is, when there
            // is a refusal, so the empty optional is not dereferenced on success.
            EXPECT_FALSE(r.has_value()) << static_cast<int>(r->fault);
            EXPECT_EQ(size, c.size);
            continue;
        }
        // Fatal on purpose: the lines after it dereference the refusal. A failure here also ends
        // the cases that follow.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->fault, *c.fault);
        EXPECT_STREQ(r->text, "The firmware file you selected is illegal.");
        EXPECT_EQ(size, -1);
    }
    // The size pointer may be null when the caller wants only the verdict. The refusal also
    // carries the system's error number, from which the reason text is made.
    const std::optional<ImageRefusal> missing = CheckUpgradeImage(dir_ + "/none.bin", nullptr);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->error, ENOENT);
}

TEST_F(UpgradeImageCheck, ImageThatCannotBeOpened) {
    // Root opens any file of the folder: a file the kernel refuses to open
    // for reading stands in then.
    std::string path = File("locked.bin", 10);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (::geteuid() == 0) path = "/sys/bus/pci/rescan";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) GTEST_SKIP() << "no file here that cannot be opened for reading";
    int64_t size = -1;
    const std::optional<ImageRefusal> r = CheckUpgradeImage(path, &size);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->fault, ImageFault::Unreadable);
    EXPECT_EQ(r->error, EACCES);
    EXPECT_EQ(size, -1);
}

// What the user is told beside the refusal: the path as named, and what to
// do or what the system said.
TEST(UpgradeImageRefusal, ReasonBesideTheRefusal) {
    struct Case {
        ImageRefusal refusal;
        const char* given;
        const char* reason;
    };
    // The size limit comes from 16-bit block numbers and 512-byte blocks, the last of which must
    // be short to end the transfer: 65,534 * 512 + 511 = 33,553,919. One byte more would fill
    // block 65,535 and need another block after it.
    const Case cases[] = {
        {{ImageFault::PathTooLong, 0, kIllegalImageText}, "fw.bin",
         "its path is longer than 259 bytes; move it to a shorter one"},
        {{ImageFault::NoFile, ENOENT, kIllegalImageText}, "fw/none.bin", "fw/none.bin: No such file or directory"},
        {{ImageFault::NotAFile, 0, kIllegalImageText}, "/tmp", "/tmp is not a regular file"},
        {{ImageFault::TooLarge, 0, kIllegalImageText}, "big.bin",
         "big.bin is larger than 33,553,919 bytes, more than TFTP can number"},
        {{ImageFault::Unreadable, EACCES, kIllegalImageText}, "locked.bin",
         "locked.bin cannot be read: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The name printed is the one passed in, not a path kept in the refusal, so a relative
        // name stays as the user typed it. Only the too-long case leaves the name out.
        EXPECT_EQ(ImageRefusalReason(c.refusal, c.given), c.reason);
    }
}

// The versions and the reply flag are all nonzero, so a field that was not copied into an upgrade
// entry shows up as 0. SetText fills a text and its length together.
DeviceInfo Switch(uint8_t last, const char* product, uint32_t ip) {
    DeviceInfo d;
    d.mac = MacOf(last);
    SetText(d.product_name, &d.product_name_len, kProductNameMax, product);
    d.ip_address = ip;
    d.subnet_mask = Ip(255, 255, 255, 0);
    d.protocol_version = 2;
    d.interface_version = 3;
    d.reply_flag = 1;
    return d;
}

TEST(UpgradePlan, ListFromTheChosenSwitches) {
    DeviceTable table;
    DeviceInfo remembered = Switch(2, "QS-2400", Ip(10, 77, 0, 12));
    SetText(remembered.password, &remembered.password_len, kShortTextMax, "pw2");
    SetText(remembered.firmware_path, &remembered.firmware_path_len, kFirmwarePathMax, "/fw/old.bin");
    table.Store(Switch(1, "QS-2400", Ip(10, 77, 0, 11)), nullptr);
    table.Store(remembered, nullptr);
    table.Store(Switch(3, "QS-800", Ip(10, 77, 0, 13)), nullptr);

    struct Case {
        const char* name;
        std::vector<ChosenSwitch> chosen;
        // False only when nothing was chosen. A choice made up of unknown switches still returns
        // true with a count of 0, so true does not promise that there is anything to upgrade.
        bool built;
        std::vector<uint8_t> macs;  // last MAC byte of each entry, in order
    };
    const Case cases[] = {
        {"none chosen", {}, false, {}},
        {"one", {{"QS-2400", MacOf(1)}}, true, {1}},
        {"in the order chosen", {{"QS-800", MacOf(3)}, {"QS-2400", MacOf(1)}, {"QS-2400", MacOf(2)}}, true, {3, 1, 2}},
        {"unknown ones left out", {{"QS-2400", MacOf(9)}, {"QS-800", MacOf(3)}, {"X", MacOf(8)}}, true, {3}},
        {"only unknown ones", {{"X", MacOf(9)}}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeList list;
        list.count = 5;  // whatever was there before goes
        // No case fills more than three entries, so this address would survive in entry 4 if the
        // builder reset only the count.
        list.entries[4].ip_address = 1;
        EXPECT_EQ(BuildUpgradeList(c.chosen, table, &list), c.built);
        ASSERT_EQ(list.count, c.macs.size());
        for (std::size_t k = 0; k < c.macs.size(); ++k) {
            const DeviceInfo d = table.Get(table.FindDeviceByMac(MacOf(c.macs[k])));
            const UpgradeEntry& e = list.entries[k];
            EXPECT_EQ(e.mac, d.mac);
            EXPECT_EQ(e.ip_address, d.ip_address);
            EXPECT_EQ(e.interface_version, 3);
            EXPECT_EQ(e.reply_flag, 1);
        }
        // Nothing of a left-out switch, nor of the old list, lingers after the count.
        for (std::size_t k = c.macs.size(); k < 6; ++k) {
            EXPECT_EQ(list.entries[k].product_name_len, 0);
            EXPECT_EQ(list.entries[k].ip_address, 0u);
        }
    }

    // The name as listed; what was remembered for the switch comes along.
    UpgradeList list;
    // The table knows this MAC as "QS-2400". Getting "shown name" back proves that the name comes
    // from the choice, while the password and image path come from the record found by MAC alone.
    ASSERT_TRUE(BuildUpgradeList({{"shown name", MacOf(2)}}, table, &list));
    const UpgradeEntry& e = list.entries[0];
    EXPECT_EQ(TextOf(e.product_name, e.product_name_len), "shown name");
    EXPECT_EQ(TextOf(e.password, e.password_len), "pw2");
    EXPECT_EQ(TextOf(e.firmware_path, e.firmware_path_len), "/fw/old.bin");
}

TEST(UpgradePlan, NoMoreEntriesThanTheListHolds) {
    DeviceTable table;
    std::vector<ChosenSwitch> chosen;
    for (int i = 0; i < kUpgradeListSize; ++i) {
        DeviceInfo d = Switch(0, "QS", Ip(10, 1, 0, 0) + static_cast<uint32_t>(i));
        // The index is split over two MAC bytes, so each stored switch stays distinct even if the
        // list grows beyond 256 entries; a repeated MAC would not give a new device.
        d.mac[4] = static_cast<uint8_t>(i >> 8);
        d.mac[5] = static_cast<uint8_t>(i);
        ASSERT_GE(table.Store(d, nullptr), 0);
        chosen.push_back({"QS", d.mac});
    }
    // The extra one is a switch the table knows, so being unknown cannot be why it is left out.
    chosen.push_back(chosen.front());  // one more than there is room for
    UpgradeList list;
    // Too many switches is not a failure: the result is still true and the surplus is dropped, so
    // a caller that cares must compare the counts.
    ASSERT_TRUE(BuildUpgradeList(chosen, table, &list));
    EXPECT_EQ(list.count, kUpgradeListSize);
    EXPECT_EQ(list.entries[kUpgradeListSize - 1].ip_address, Ip(10, 1, 0, 255));
}

TEST(UpgradePlan, SharedAddresses) {
    struct Case {
        const char* name;
        std::vector<PlannedSwitch> switches;
        // Positions in the switches above, the lower one first.
        std::optional<std::pair<std::size_t, std::size_t>> clash;
        // Tells one switch listed twice (equal MACs) from two switches that share an address.
        bool same_switch;
    };
    const uint32_t a = Ip(10, 77, 0, 11), b = Ip(10, 77, 0, 12), c = Ip(10, 77, 0, 13);
    const Case cases[] = {
        {"none", {}, std::nullopt, false},
        {"one", {{MacOf(1), a}}, std::nullopt, false},
        {"all apart", {{MacOf(1), a}, {MacOf(2), b}, {MacOf(3), c}}, std::nullopt, false},
        {"two switches on one address", {{MacOf(1), a}, {MacOf(2), b}, {MacOf(3), a}}, std::make_pair(0u, 2u),
         false},
        {"one switch twice", {{MacOf(1), a}, {MacOf(1), a}}, std::make_pair(0u, 1u), true},
        // Pairs in order of their first switch: (0, 3) comes before (1, 2).
        {"first switch's pair first", {{MacOf(1), a}, {MacOf(2), b}, {MacOf(3), b}, {MacOf(4), a}},
         std::make_pair(0u, 3u), false},
        {"later pair", {{MacOf(1), a}, {MacOf(2), b}, {MacOf(2), b}}, std::make_pair(1u, 2u), true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const std::optional<AddressClash> clash = FindAddressClash(t.switches);
        // Fatal, since past this point both optionals are dereferenced; once they agree, testing
        // one of them is enough.
        ASSERT_EQ(clash.has_value(), t.clash.has_value());
        if (!clash) continue;
        EXPECT_EQ(clash->first, t.clash->first);
        EXPECT_EQ(clash->second, t.clash->second);
        EXPECT_EQ(clash->same_switch, t.same_switch);
        EXPECT_STREQ(clash->text, "There are duplicated IP for selected items.");
    }
}

// Four switches of two products; the second of product A already has a password.
UpgradeList FourSwitches() {
    DeviceTable table;
    DeviceInfo with_password = Switch(2, "A", Ip(10, 0, 0, 2));
    SetText(with_password.password, &with_password.password_len, kShortTextMax, "kept-long-password");
    table.Store(Switch(1, "A", Ip(10, 0, 0, 1)), nullptr);
    table.Store(with_password, nullptr);
    table.Store(Switch(3, "B", Ip(10, 0, 0, 3)), nullptr);
    table.Store(Switch(4, "A", Ip(10, 0, 0, 4)), nullptr);
    UpgradeList list;
    // The order here fixes the indexes used below: entries 0, 1 and 3 are product A, entry 2 is
    // product B. The entries keep their own texts, so the list outlives the local table.
    BuildUpgradeList({{"A", MacOf(1)}, {"A", MacOf(2)}, {"B", MacOf(3)}, {"A", MacOf(4)}}, table, &list);
    return list;
}

TEST(UpgradePlan, ApplyToTheShownProduct) {
    struct Case {
        const char* name;
        std::string product;
        // Address of the switch whose details are on show. It alone has an existing password
        // replaced; others of the product get the new one only if they have none.
        uint32_t shown;
        std::vector<int> changed;
        std::vector<std::string> paths, passwords;  // of the four entries afterwards
    };
    const Case cases[] = {
        {"shown switch without a password", "A", Ip(10, 0, 0, 1), {0, 1, 3},
         {"/fw/a.bin", "/fw/a.bin", "", "/fw/a.bin"}, {"pw", "kept-long-password", "", "pw"}},
        {"shown switch with a password gets the new one", "A", Ip(10, 0, 0, 2), {0, 1, 3},
         {"/fw/a.bin", "/fw/a.bin", "", "/fw/a.bin"}, {"pw", "pw", "", "pw"}},
        {"another product", "B", Ip(10, 0, 0, 3), {2}, {"", "", "/fw/a.bin", ""}, {"", "kept-long-password", "pw", ""}},
        {"a product nobody has", "C", Ip(10, 0, 0, 1), {}, {"", "", "", ""}, {"", "kept-long-password", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because applying edits the list in place.
        UpgradeList list = FourSwitches();
        EXPECT_EQ(ApplyToProduct(&list, c.product, c.shown, "/fw/a.bin", "pw"), c.changed);
        for (std::size_t k = 0; k < 4; ++k) {
            const UpgradeEntry& e = list.entries[k];
            EXPECT_EQ(TextOf(e.firmware_path, e.firmware_path_len), c.paths[k]) << k;
            EXPECT_EQ(TextOf(e.password, e.password_len), c.passwords[k]) << k;
        }
    }

    // A shorter image and password after longer ones leave nothing of them behind.
    UpgradeList list = FourSwitches();
    // Entry 1 is the shown switch in both calls, so its password is replaced each time and not
    // kept from the first.
    ApplyToProduct(&list, "A", Ip(10, 0, 0, 2), "/a/much/longer/path/to/fw.bin", "a-long-password");
    ApplyToProduct(&list, "A", Ip(10, 0, 0, 2), "/fw.bin", "pw");
    const UpgradeEntry& e = list.entries[1];
    // Read up to the terminating zero instead of by length: without a new terminator this would
    // give "/fw.bin/longer/path/to/fw.bin".
    EXPECT_EQ(std::string(e.firmware_path), "/fw.bin");
    EXPECT_EQ(e.firmware_path_len, 7);
    EXPECT_EQ(std::string(e.password), "pw");
    EXPECT_EQ(e.password_len, 2);
}

TEST(UpgradePlan, ApplyToAllGivesEveryEntryBoth) {
    UpgradeList list = FourSwitches();
    // Neither product nor shown switch plays a part here, so entry 1 loses the password that
    // applying to a product would have kept.
    ApplyToAll(&list, "/fw/all.bin", "pw");
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(TextOf(list.entries[k].firmware_path, list.entries[k].firmware_path_len), "/fw/all.bin") << k;
        EXPECT_EQ(TextOf(list.entries[k].password, list.entries[k].password_len), "pw") << k;
    }
    EXPECT_EQ(list.entries[4].firmware_path_len, 0);  // none beyond the count
}

}  // namespace
}  // namespace quorwin
