// Tests write the simulator's config through WriteConfigFile and read its
// record through ReadRecordFile: both must give back exactly what went in.
#include <gtest/gtest.h>

#include "switchsim.h"

namespace quorwin::sim {
namespace {

TEST(SwitchSimConfig, FormattedConfigReadsBackToTheSameValues) {
    SwitchConfig c;
    c.mac = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    c.ip = 0xC0A80105;
    c.system_name = " edge #1; \\ ";  // blanks at the ends, comment characters, backslash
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
    EXPECT_EQ(back[0].drop_in, 0.1);
    EXPECT_EQ(back[0].ack_wrong_block, 0);
    EXPECT_TRUE(back[0].loader);
    EXPECT_EQ(back[1].mac, SwitchConfig{}.mac);

    for (const char* bad : {"[switch]\nnope = 1\n", "[switch]\ndrop_in = 1.5\n", "mac = 1\n",
                            "[switch]\nip = 10.77.0\n"})
        EXPECT_FALSE(ParseConfigText(bad, &back, &error)) << bad;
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
