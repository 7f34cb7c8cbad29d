// SPDX-License-Identifier: GPL-3.0-or-later
// The device list as CSV and JSON: what a spreadsheet or a script gets from
// switches whose texts any host on the LAN may have chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/device_export.h"
#include "operations/json_text.h"

using namespace quorwin;

namespace {

DeviceInfo Switch(const std::string& product, const std::string& name, const std::string& location) {
    DeviceInfo d;
    d.mac = {0x02, 0x51, 0x57, 0x00, 0x01, 0x01};
    d.ip_address = 0x0A4D000B;
    d.subnet_mask = 0xFFFFFF00;
    d.gateway = 0x0A4D0001;
    d.protocol_version = 2;
    d.reply_flag = 1;
    d.interface_version = 3;
    SetText(d.product_name, &d.product_name_len, kProductNameMax, product);
    SetText(d.system_name, &d.system_name_len, kShortTextMax, name);
    SetText(d.location, &d.location_len, kShortTextMax, location);
    SetText(d.firmware_version, &d.firmware_version_len, kShortTextMax, "1.0.0");
    return d;
}

}  // namespace

TEST(DeviceExport, CsvCellsNeverStartAFormulaAndAreQuotedWhenNeeded) {
    const struct {
        std::string text, cell;
    } cases[] = {
        {"=1+2", "'=1+2"},
        {"+41 55 000", "'+41 55 000"},
        {"-2", "'-2"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\tx", "'\tx"},
        {"\r=1", "\"'\r=1\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=a,b", "\"'=a,b\""},
        {" =1", "\" =1\""},  // not at the start: plain text to a spreadsheet, quoted for its blank
        {"a=b-c", "a=b-c"},
        {"core-1", "core-1"},
        {"rack 3, row 2", "\"rack 3, row 2\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"end ", "\"end \""},
        {"'quoted", "'quoted"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvCell(c.text), c.cell);
    }
}

// A switch that names itself like a formula: every text cell of the export
// is neutralised, escaped and quoted as one field, and the header names the
// window's columns, then the interfaces the switch answered on (one cell,
// the names joined by commas).
TEST(DeviceExport, DevicesCsvNeutralisesEveryTextColumn) {
    std::vector<DeviceInfo> devices = {Switch("+QS-2400", "=cmd|' /C calc'!A0", "@SUM(1,2)"),
                                       Switch("QS-800", "-\x09x", "B\xFCro"), Switch("QS", "n", "")};
    devices[1].loader_mode = 1;
    devices[0].interfaces = {"qw0"};
    devices[1].interfaces = {"qw2", "qw0"};
    EXPECT_EQ(DevicesCsv(devices),
              "mac,ip,protocol_version,product,system_name,location,dhcp,mask,gateway,firmware,loader,interface\n"
              "02-51-57-00-01-01,10.77.0.11,2.001.003,'+QS-2400,'=cmd|' /C calc'!A0,\"'@SUM(1,2)\",Disable,"
              "255.255.255.0,10.77.0.1,1.0.0,no,qw0\n"
              "02-51-57-00-01-01,10.77.0.11,2.001.003,QS-800,'-\\x09x,B\xC3\xBCro,,255.255.255.0,10.77.0.1,1.0.0,"
              "yes,\"qw2,qw0\"\n"
              "02-51-57-00-01-01,10.77.0.11,2.001.003,QS,n,,Disable,255.255.255.0,10.77.0.1,1.0.0,no,\n");
    EXPECT_EQ(DevicesCsv({}),
              "mac,ip,protocol_version,product,system_name,location,dhcp,mask,gateway,firmware,loader,interface\n");
}

// Where a switch answered closes its JSON object: an array of names, in
// the order heard, empty when the transport did not tell.
TEST(DeviceExport, DeviceJsonEndsWithTheInterfaces) {
    const struct {
        std::vector<std::string> interfaces;
        std::string tail;
    } cases[] = {
        {{}, ", \"loader\": false, \"interface\": []}"},
        {{"qw0"}, ", \"loader\": false, \"interface\": [\"qw0\"]}"},
        {{"qw2", "qw0"}, ", \"loader\": false, \"interface\": [\"qw2\", \"qw0\"]}"},
    };
    for (const auto& c : cases) {
        DeviceInfo d = Switch("QS", "n", "");
        d.interfaces = c.interfaces;
        const std::string json = JsonLine(DeviceJson(d));
        ASSERT_GE(json.size(), c.tail.size()) << json;
        EXPECT_EQ(json.substr(json.size() - c.tail.size()), c.tail) << json;
    }
}

TEST(DeviceExport, DevicesJsonKeepsTheTextsAsTheyAre) {
    EXPECT_EQ(DevicesJson({}), "[]\n");
    const std::string json = DevicesJson({Switch("QS", "=1+2", "a\"b\x07"), Switch("QS", "n", "")});
    EXPECT_EQ(json.substr(0, 4), "[\n  ");
    EXPECT_EQ(json.substr(json.size() - 4), "}\n]\n");
    EXPECT_NE(json.find("\"system_name\": \"=1+2\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"location\": \"a\\\"b\\u0007\""), std::string::npos) << json;
    EXPECT_NE(json.find("},\n  {"), std::string::npos) << json;
}
