// SPDX-License-Identifier: GPL-3.0-or-later
// Tests write the simulator's config through WriteConfigFile and read its
// record through ReadRecordFile: both must give back exactly what went in.
#include <gtest/gtest.h>

#include "switchsim.h"

namespace quorwin::sim {
namespace {

// Turns config text into SwitchConfig values with ParseConfigText and record lines into
// RecordedDatagram values with ParseRecordLine, then checks them field by field. Most cases go
// both ways: a value is written by FormatConfig or FormatRecordLine and parsed again, so writer
// and parser must agree with each other. Texts that must be refused are listed beside the valid
// ones. ExpandSwitches is tested on a parsed section, because one section with a count stands for
// many switches.
TEST(SwitchSimConfig, FormattedConfigReadsBackToTheSameValues) {
    SwitchConfig c;
    c.mac = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    c.ip = 0xC0A80105;
    c.system_name = " edge #1; \\ ";  // blanks at the ends, comment characters, backslash
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold only "r". With it the text is three bytes: a letter, a NUL and a byte outside ASCII.
    c.location = std::string("r\0\xE9", 3);
    c.extra = 0xBEEF;
    c.drop_in = 0.1;
    c.ack_wrong_block = 0;
    c.loader = true;
    std::vector<SwitchConfig> back;
    std::string error;
    ASSERT_TRUE(ParseConfigText(FormatConfig({c, SwitchConfig{}}), &back, &error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].mac, c.mac);
    EXPECT_EQ(back[0].ip, c.ip);
    EXPECT_EQ(back[0].system_name, c.system_name);
    EXPECT_EQ(back[0].location, c.location);
    EXPECT_EQ(back[0].extra, 0xBEEF);
    // An exact comparison of doubles: 0.1 has no exact binary form, so the written text must carry
    // enough digits to parse to the very same value.
    EXPECT_EQ(back[0].drop_in, 0.1);
    EXPECT_EQ(back[0].ack_wrong_block, 0);
    EXPECT_TRUE(back[0].loader);
    EXPECT_EQ(back[1].mac, SwitchConfig{}.mac);

    // In turn: an unknown key, a probability above 1, a key before any section header, and an
    // address of three numbers.
    for (const char* bad : {"[switch]\nnope = 1\n", "[switch]\ndrop_in = 1.5\n", "mac = 1\n",
                            "[switch]\nip = 10.77.0\n"})
        EXPECT_FALSE(ParseConfigText(bad, &back, &error)) << bad;
}

// The keys of the soak and the upgrade tests: each value as written, what
// it sets, and that it reads back the same.
TEST(SwitchSimConfig, FaultAndLifecycleKeys) {
    // check may be null only where ok is false, since the loop moves on before calling it for a
    // refused line.
    struct Case {
        const char* line;
        bool ok;
        bool (*check)(const SwitchConfig&);
    } cases[] = {
        {"drop_in = 10%", true, [](const SwitchConfig& c) { return c.drop_in == 0.1; }},
        {"drop_out = 2.5 %", true, [](const SwitchConfig& c) { return c.drop_out == 0.025; }},
        {"drop_out = 0.3", true, [](const SwitchConfig& c) { return c.drop_out == 0.3; }},
        {"drop_in = 101%", false, nullptr},
        {"drop_in = %", false, nullptr},
        {"after_image = image", true, [](const SwitchConfig& c) { return c.after_image == AfterImage::ByImage; }},
        {"after_image = loader", true, [](const SwitchConfig& c) { return c.after_image == AfterImage::Loader; }},
        {"after_image = down", true, [](const SwitchConfig& c) { return c.after_image == AfterImage::Down; }},
        {"after_image = version 2.0.1 beta", true,
         [](const SwitchConfig& c) {
             // The version is the whole rest of the line, so the blank inside "2.0.1 beta" is
             // kept.
             return c.after_image == AfterImage::Version && c.after_image_version == "2.0.1 beta";
         }},
        {"after_image = version \\xE9", true, [](const SwitchConfig& c) { return c.after_image_version == "\xE9"; }},
        {"after_image = version", false, nullptr},
        {"after_image = back", false, nullptr},
        {"answer_until_reboot = 1", true, [](const SwitchConfig& c) { return c.answer_until_reboot; }},
        {"answer_until_reboot = 2", false, nullptr},
        {"dhcp_pool_size = 16", true, [](const SwitchConfig& c) { return c.dhcp_pool_size == 16; }},
        {"dhcp_pool_size = -1", false, nullptr},
        {"reboot_ms = 30000", true, [](const SwitchConfig& c) { return c.reboot_ms == 30000; }},
        {"malformed_tlv = 4", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<SwitchConfig> parsed;
        std::string error;
        // The section header is put in front because a key outside a section is refused whatever
        // its value.
        ASSERT_EQ(ParseConfigText(std::string("[switch]\n") + c.line + "\n", &parsed, &error), c.ok) << error;
        if (!c.ok) continue;
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_TRUE(c.check(parsed[0]));
        std::vector<SwitchConfig> back;
        ASSERT_TRUE(ParseConfigText(FormatConfig(parsed), &back, &error)) << error;
        EXPECT_EQ(FormatConfig(back), FormatConfig(parsed));
        // Equal texts alone would not be enough: if FormatConfig left the key out, both texts
        // would match while back[0] held the default.
        EXPECT_TRUE(c.check(back[0]));
    }
}

TEST(SwitchSimConfig, CountMakesDistinctSwitches) {
    std::vector<SwitchConfig> sections;
    std::string error;
    ASSERT_TRUE(ParseConfigText("[switch]\nmac = 00:00:00:00:00:FE\nip = 10.77.0.250\n"
                                "system_name = sw-%d\ncount = 256\n", &sections, &error)) << error;
    std::vector<SwitchConfig> all = ExpandSwitches(sections);
    ASSERT_EQ(all.size(), 256u);
    EXPECT_EQ(FormatMac(all[2].mac), "00:00:00:00:01:00");  // carries into the next byte
    EXPECT_EQ(FormatIpv4(all[6].ip), "10.77.1.0");
    EXPECT_EQ(all[255].system_name, "sw-255");
}

TEST(SwitchSimConfig, RecordLinesReadBack) {
    // The ports lie on both sides of 32767, so one kept in a signed 16-bit number would come back
    // wrong.
    RecordedDatagram d{1234, 0x0A4D0001, 64517, 0xFFFFFFFF, 19842, {0x00, 0x02, 0xFF}};
    RecordedDatagram back;
    ASSERT_TRUE(ParseRecordLine(FormatRecordLine(d), &back));
    EXPECT_EQ(back.ms, 1234);
    EXPECT_EQ(back.src_ip, d.src_ip);
    EXPECT_EQ(back.src_port, 64517);
    EXPECT_EQ(back.dst_ip, d.dst_ip);
    EXPECT_EQ(back.dst_port, 19842);
    EXPECT_EQ(back.bytes, d.bytes);
    EXPECT_FALSE(ParseRecordLine("12 10.77.0.1:1 10.77.0.2:2 0g", &back));
}

}  // namespace
}  // namespace quorwin::sim
