// SPDX-License-Identifier: GPL-3.0-or-later
// Text forms of addresses and the subnet rules.
#include <vector>

#include <gtest/gtest.h>

#include "protocol/address_rules.h"
#include "protocol/session_params.h"

namespace quorwin {
namespace {

// Checks address formatting and parsing, and the subnet rules, mostly through tables of cases that
// name the failing row. The rules do not return truth values: 0 means legal or in the subnet and
// -1 the opposite, while NotOnLocalSubnetOf gives 1 when no interface row covers the address.
// Addresses are host-order numbers with the first octet on top, as this helper builds them.
constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(AddressText, MacAndIpForms) {
    const uint8_t mac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
    EXPECT_EQ(FormatMacAddress(mac), "00-0A-1B-2C-3D-4E");
    EXPECT_EQ(FormatMacAddress(std::array<uint8_t, 6>{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}), "FF-EE-DD-CC-BB-AA");
    // Read byte by byte from the top, C0 A8 00 EF is 192, 168, 0 and 239.
    EXPECT_EQ(FormatIpAddress(0xC0A800EF), "192.168.0.239");
    EXPECT_EQ(FormatIpAddress(0), "0.0.0.0");
    EXPECT_EQ(FormatIpAddress(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(FormatIpAddress(Ip(10, 0, 100, 7)), "10.0.100.7");

    // The MAC text reads back into the same bytes.
    uint8_t back[6] = {};
    ASSERT_EQ(ParseHexText(FormatMacAddress(mac), back, sizeof back), 0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(mac, mac + 6));
}

TEST(AddressRules, IsLegalHostForMask) {
    struct Case {
        uint32_t address, mask;
        int result;
    };
    const Case cases[] = {
        {Ip(192, 168, 1, 255), Ip(255, 255, 255, 0), -1},
        {Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), -1},
        {Ip(192, 168, 1, 1), Ip(255, 255, 255, 0), 0},
        {Ip(192, 168, 1, 0), Ip(255, 255, 255, 255), 0},
        {Ip(0, 0, 0, 0), Ip(255, 255, 255, 255), 0},
        {Ip(10, 1, 255, 255), Ip(255, 255, 0, 0), -1},
        {Ip(10, 1, 255, 254), Ip(255, 255, 0, 0), 0},
        {Ip(10, 0, 0, 1), 0, 0},
        {0, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLegalHostForMask(c.address, c.mask), c.result)
            << FormatIpAddress(c.address) << "/" << FormatIpAddress(c.mask);
    }
}

TEST(AddressRules, GatewayAndSameSubnet) {
    const uint32_t mask = Ip(255, 255, 255, 0);
    EXPECT_EQ(IsGatewayInSubnet(Ip(192, 168, 1, 10), 0, mask), 0);
    EXPECT_EQ(IsGatewayInSubnet(Ip(192, 168, 1, 10), Ip(192, 168, 2, 1), mask), -1);
    EXPECT_EQ(IsGatewayInSubnet(Ip(192, 168, 1, 10), Ip(192, 168, 1, 1), mask), 0);
    EXPECT_EQ(IsSameSubnet(Ip(10, 1, 2, 3), Ip(10, 9, 9, 9), Ip(255, 0, 0, 0)), 0);
    EXPECT_EQ(IsSameSubnet(Ip(10, 1, 2, 3), Ip(11, 1, 2, 3), Ip(255, 0, 0, 0)), -1);
}

TEST(AddressRules, NotOnLocalSubnetOf) {
    const std::vector<LocalInterface> one = {{Ip(10, 0, 0, 5), Ip(255, 0, 0, 0)}};
    const std::vector<LocalInterface> two = {{Ip(192, 168, 0, 10), Ip(255, 255, 255, 0)},
                                             {Ip(192, 168, 1, 10), Ip(255, 255, 0, 0)}};
    const std::vector<LocalInterface> unset = {{0, 0}};
    struct Case {
        const char* name;
        const std::vector<LocalInterface>* rows;
        uint32_t address;
        int result;
    };
    const std::vector<LocalInterface> none;
    const Case cases[] = {
        {"same /8", &one, Ip(10, 200, 1, 1), 0},
        {"other", &one, Ip(192, 168, 0, 239), 1},
        {"second row's own mask", &two, Ip(192, 168, 5, 5), 0},
        {"first row", &two, Ip(192, 168, 0, 99), 0},
        {"neither", &two, Ip(192, 169, 0, 1), 1},
        {"0.0.0.0 row never matches", &unset, Ip(1, 2, 3, 4), 1},
        {"0.0.0.0 row, 0.0.0.0 address", &unset, 0, 1},
        {"no rows", &none, Ip(10, 0, 0, 1), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(NotOnLocalSubnetOf(c.address, *c.rows), c.result) << c.name;
}

// Web Access leaves the loopback interface out (a page opened there is this
// computer's) and takes no address that stands for the computer itself; the
// upgrade run's rule still counts every row.
TEST(AddressRules, LoopbackRowsLeftOutForTheBrowser) {
    const std::vector<LocalInterface> rows = {
        {Ip(127, 0, 0, 1), Ip(255, 0, 0, 0), true},
        {Ip(10, 99, 0, 1), Ip(255, 255, 255, 0), true},  // a second address on lo
        {Ip(10, 77, 0, 1), Ip(255, 255, 255, 0), false},
    };
    const std::vector<LocalInterface> everything = {{Ip(10, 0, 0, 1), 0, false}};  // a mask of 0 covers all
    struct Case {
        const char* name;
        const std::vector<LocalInterface>* rows;
        uint32_t address;
        // The expected results of the default call and of the call with LoopbackRows::Skip, in
        // that order.
        int counted, skipped;
    };
    const Case cases[] = {
        {"loopback's /8", &rows, Ip(127, 0, 0, 5), 0, 1},
        {"loopback itself", &rows, Ip(127, 0, 0, 1), 0, 1},
        {"another address on lo", &rows, Ip(10, 99, 0, 7), 0, 1},
        {"the LAN", &rows, Ip(10, 77, 0, 5), 0, 0},
        {"nowhere", &rows, Ip(192, 0, 2, 1), 1, 1},
        {"127/8 under a mask of 0", &everything, Ip(127, 1, 2, 3), 0, 1},
        {"0/8 under a mask of 0", &everything, Ip(0, 1, 2, 3), 0, 1},
        {"0.0.0.0 under a mask of 0", &everything, 0, 0, 1},
        {"a LAN address under a mask of 0", &everything, Ip(192, 0, 2, 1), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NotOnLocalSubnetOf(c.address, *c.rows), c.counted) << c.name;
        EXPECT_EQ(NotOnLocalSubnetOf(c.address, *c.rows, LoopbackRows::Skip), c.skipped) << c.name;
    }
    for (uint32_t a : {Ip(127, 0, 0, 0), Ip(127, 255, 255, 255), Ip(0, 0, 0, 0), Ip(0, 255, 255, 255)})
        EXPECT_TRUE(IsHostOnlyAddress(a)) << a;
    for (uint32_t a : {Ip(126, 255, 255, 255), Ip(128, 0, 0, 0), Ip(1, 0, 0, 0), Ip(10, 77, 0, 1)})
        EXPECT_FALSE(IsHostOnlyAddress(a)) << a;
}

TEST(AddressRules, MacTextsInTheUsualSpellings) {
    const std::array<uint8_t, 6> want = {0x00, 0x1A, 0x2b, 0xC3, 0x04, 0xFF};
    struct Case {
        const char* text;
        bool ok;
    };
    // Either one separator is used throughout or none at all, and letter case is free. The last
    // text has the usual 17 characters, 12 digits and 5 colons, so only a check of where the
    // separators stand can refuse it.
    const Case cases[] = {
        {"00:1a:2b:c3:04:ff", true},  {"00-1A-2B-C3-04-FF", true},  {"001A2Bc304fF", true},
        {"00:1a-2b:c3:04:ff", false}, {"00:1a:2b:c3:04", false},    {"00:1a:2b:c3:04:ff:", false},
        {"00:1a:2b:c3:04:fg", false}, {"001A2BC304F", false},       {"", false},
        {"0:1a:2b:c3:04:ff0", false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so bytes from an earlier success cannot make a later one pass.
        std::array<uint8_t, 6> mac{};
        EXPECT_EQ(ParseMacText(c.text, &mac), c.ok) << c.text;
        // For refused texts only the return value is checked; what is left in mac is not part of
        // the test.
        if (!c.ok) continue;
        EXPECT_EQ(mac, want) << c.text;
        EXPECT_EQ(FormatMacAddress(mac), "00-1A-2B-C3-04-FF");
    }
}

}  // namespace
}  // namespace quorwin
