// SPDX-License-Identifier: GPL-3.0-or-later
// The table of known switches.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/device_table.h"

namespace quorwin {
namespace {

DeviceInfo Switch(uint8_t a, uint8_t b, uint32_t ip) {
    DeviceInfo d;
    d.mac = {0x00, 0x1A, 0x00, 0x00, a, b};
    d.ip_address = ip;
    return d;
}

class DeviceTableTest : public ::testing::Test {
protected:
    // Large: keep it off the stack.
    std::unique_ptr<DeviceTable> table = std::make_unique<DeviceTable>();
};

TEST_F(DeviceTableTest, AppendsNewSwitchesAndReplacesKnownOnes) {
    bool replaced = true;
    EXPECT_EQ(table->Store(Switch(0, 1, 11), &replaced), 0);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(table->Store(Switch(0, 2, 22), &replaced), 1);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(table->Store(Switch(0, 1, 33), &replaced), 0);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(table->Count(), 2);
    EXPECT_EQ(table->Get(0).ip_address, 33u);
    EXPECT_EQ(table->Get(1).ip_address, 22u);
    EXPECT_EQ(table->FindDeviceByMac(Switch(0, 2, 0).mac), 1);
    EXPECT_EQ(table->FindDeviceByMac(Switch(0, 3, 0).mac), -1);
}

// A switch that answers on several interfaces of the computer is one entry:
// every interface it was heard on, once each in the order first heard, while
// the rest of the entry is its latest answer. A new discovery starts afresh.
TEST_F(DeviceTableTest, ASwitchHeardOnSeveralInterfacesKeepsEveryOne) {
    const struct {
        uint8_t last;
        uint32_t ip;
        std::vector<std::string> heard_on;
        std::vector<std::string> kept;
    } answers[] = {
        {1, 11, {"qw2"}, {"qw2"}},
        {1, 12, {"qw0"}, {"qw2", "qw0"}},
        {1, 13, {"qw2"}, {"qw2", "qw0"}},
        {1, 14, {}, {"qw2", "qw0"}},  // an answer whose interface is not known
        {2, 21, {"qw0"}, {"qw0"}},    // another switch has its own
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.ip);
        DeviceInfo d = Switch(0, a.last, a.ip);
        d.interfaces = a.heard_on;
        const int i = table->Store(d, nullptr);
        ASSERT_GE(i, 0);
        EXPECT_EQ(table->Get(i).interfaces, a.kept);
        EXPECT_EQ(table->Get(i).ip_address, a.ip);
    }
    EXPECT_EQ(table->Count(), 2);
    table->Clear();
    DeviceInfo again = Switch(0, 1, 15);
    again.interfaces = {"qw0"};
    EXPECT_EQ(table->Get(table->Store(again, nullptr)).interfaces, std::vector<std::string>{"qw0"});
}

TEST_F(DeviceTableTest, OnlyEntriesInUseAreFound) {
    // Unused entries are zero, but a zero MAC is not in the table.
    EXPECT_EQ(table->FindDeviceByMac(std::array<uint8_t, 6>{}), -1);
    EXPECT_EQ(table->Get(-1).ip_address, 0u);
    EXPECT_EQ(table->Get(kDeviceTableSize).ip_address, 0u);
}

TEST_F(DeviceTableTest, AFullTableRefusesNewSwitchesButStillReplaces) {
    for (int i = 0; i < kDeviceTableSize; ++i) {
        ASSERT_EQ(table->Store(Switch(static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 1), nullptr), i);
    }
    bool replaced = true;
    EXPECT_EQ(table->Store(Switch(9, 9, 2), &replaced), -1);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(table->Count(), kDeviceTableSize);
    EXPECT_EQ(table->FindDeviceByMac(Switch(9, 9, 0).mac), -1);
    EXPECT_EQ(table->Store(Switch(0, 255, 7), &replaced), 255);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(table->Get(255).ip_address, 7u);
    // What did not fit is counted, each switch once however often it
    // answers; a known one replaced is no overflow.
    EXPECT_EQ(table->Overflow(), 1);
    table->Store(Switch(9, 9, 3), nullptr);
    table->Store(Switch(9, 10, 3), nullptr);
    EXPECT_EQ(table->Overflow(), 2);

    table->Clear();
    EXPECT_EQ(table->Overflow(), 0);
    EXPECT_EQ(table->Count(), 0);
    EXPECT_EQ(table->Get(0).ip_address, 0u);
    EXPECT_EQ(table->Store(Switch(9, 9, 2), nullptr), 0);
}

TEST_F(DeviceTableTest, RediscoveryKeepsPathAndPassword) {
    table->Store(Switch(0, 1, 11), nullptr);
    DeviceInfo from;
    SetText(from.firmware_path, &from.firmware_path_len, kFirmwarePathMax, "/tmp/image.bin");
    SetText(from.password, &from.password_len, kShortTextMax, "secret");
    from.ip_address = 99;  // not copied
    EXPECT_TRUE(table->SetPathAndPassword(Switch(0, 1, 0).mac.data(), from));
    EXPECT_FALSE(table->SetPathAndPassword(Switch(0, 2, 0).mac.data(), from));
    DeviceInfo e = table->Get(0);
    EXPECT_EQ(TextOf(e.firmware_path, e.firmware_path_len), "/tmp/image.bin");
    EXPECT_EQ(TextOf(e.password, e.password_len), "secret");
    EXPECT_EQ(e.ip_address, 11u);

    table->Set(0, Switch(0, 5, 55));
    EXPECT_EQ(table->FindDeviceByMac(Switch(0, 5, 0).mac), 0);
}

// The password reply's write: only the password field changes, clamped to
// 20 bytes with its terminator, and an earlier longer password leaves no tail.
TEST_F(DeviceTableTest, SetPasswordWritesOnlyThePassword) {
    DeviceInfo d = Switch(0, 1, 11);
    SetText(d.firmware_path, &d.firmware_path_len, kFirmwarePathMax, "/tmp/image.bin");
    SetText(d.password, &d.password_len, kShortTextMax, "a-much-longer-secret");
    table->Store(d, nullptr);
    const std::array<uint8_t, 6> mac = Switch(0, 1, 0).mac;

    EXPECT_TRUE(table->SetPassword(mac.data(), "new", 3));
    DeviceInfo e = table->Get(0);
    EXPECT_EQ(e.password_len, 3);
    EXPECT_EQ(std::string(e.password, sizeof e.password), std::string("new") + std::string(18, '\0'));
    EXPECT_EQ(TextOf(e.firmware_path, e.firmware_path_len), "/tmp/image.bin");
    EXPECT_EQ(e.ip_address, 11u);

    const char longer[] = "0123456789abcdefghijKLMNO";  // 25 bytes
    EXPECT_TRUE(table->SetPassword(mac.data(), longer, 25));
    e = table->Get(0);
    EXPECT_EQ(e.password_len, kShortTextMax);
    EXPECT_EQ(TextOf(e.password, e.password_len), "0123456789abcdefghij");
    EXPECT_EQ(e.password[kShortTextMax], '\0');

    EXPECT_TRUE(table->SetPassword(mac.data(), longer, -4));
    e = table->Get(0);
    EXPECT_EQ(e.password_len, 0);
    EXPECT_EQ(e.password[0], '\0');

    EXPECT_FALSE(table->SetPassword(Switch(0, 2, 0).mac.data(), "x", 1));
    EXPECT_EQ(table->Count(), 1);
}

}  // namespace
}  // namespace quorwin
