// SPDX-License-Identifier: GPL-3.0-or-later
// The TLV encoder of set requests and the decoder of replies.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/device_info.h"

namespace quorwin {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes one field: type and length with the high byte first, then the value. The length counts
// its own 4-byte header, so "pw" declares 6. A declared_len of 0 or more replaces the computed one
// while the value is still written whole, which lets a test state a length that does not match its
// bytes.
void Append(Bytes* out, uint16_t type, const Bytes& value, int declared_len = -1) {
    uint16_t len = static_cast<uint16_t>(declared_len >= 0 ? declared_len : static_cast<int>(value.size()) + 4);
    out->push_back(static_cast<uint8_t>(type >> 8));
    out->push_back(static_cast<uint8_t>(type));
    out->push_back(static_cast<uint8_t>(len >> 8));
    out->push_back(static_cast<uint8_t>(len));
    out->insert(out->end(), value.begin(), value.end());
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Parses from a heap copy of exactly the given size, so a read past the end
// is caught by the address sanitizer as well as by the values.
int Parse(const Bytes& area, DeviceInfo* d) {
    auto exact = std::make_unique<uint8_t[]>(area.size() + (area.empty() ? 1 : 0));
    if (!area.empty()) std::memcpy(exact.get(), area.data(), area.size());
    return ParseTlvs(exact.get(), area.size(), d);
}

// A record with no new password, so that the encoder picks the configuration form. Interface
// version 2 selects the two-byte DHCP value that the expected bytes below rely on.
DeviceInfo ConfigRecord() {
    DeviceInfo d;
    SetText(d.password, &d.password_len, kShortTextMax, "pw");
    SetText(d.product_name, &d.product_name_len, kProductNameMax, "GS-108");
    SetText(d.system_name, &d.system_name_len, kShortTextMax, "core");
    SetText(d.location, &d.location_len, kShortTextMax, "rack1");
    d.ip_address = 0xC0A80101;
    d.gateway = 0xC0A801FE;
    d.subnet_mask = 0xFFFFFF00;
    d.interface_version = 2;
    d.dhcp_enabled = 0;
    return d;
}

Bytes Build(const DeviceInfo& d, uint16_t dhcp_change) {
    // Filled with a marker so that the first byte behind the reported count can show whether the
    // encoder wrote further than it said. 1460 bytes is the TLV room of a full datagram.
    Bytes out(1460, 0xEE);
    int n = BuildSettingTlvs(out.data(), d, dhcp_change);
    EXPECT_GE(n, 0);
    EXPECT_EQ(out[static_cast<std::size_t>(n)], 0xEE) << "wrote past its count";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(BuildSettingTlvs, ConfigurationRequestInItsOrder) {
    Bytes want;
    Append(&want, TLV_PASSWORD, Text("pw"));
    Append(&want, TLV_PRODUCT_NAME, Text("GS-108"));
    Append(&want, TLV_SYSTEM_NAME, Text("core"));
    Append(&want, TLV_LOCATION, Text("rack1"));
    Append(&want, TLV_IP_ADDRESS, {0xC0, 0xA8, 0x01, 0x01});
    Append(&want, TLV_GATEWAY, {0xC0, 0xA8, 0x01, 0xFE});
    Append(&want, TLV_SUBNET_MASK, {0xFF, 0xFF, 0xFF, 0x00});
    Append(&want, TLV_DHCP, {0x00, 0x00});
    // Turning DHCP off encodes the same as leaving it alone: in both cases the addresses of the
    // record are sent as they stand.
    EXPECT_EQ(Build(ConfigRecord(), DHCP_UNCHANGED), want);
    EXPECT_EQ(Build(ConfigRecord(), DHCP_TURN_OFF), want);
}

TEST(BuildSettingTlvs, TurningDhcpOnSendsZeroAddresses) {
    DeviceInfo d = ConfigRecord();
    d.dhcp_enabled = 1;
    // The record still holds its non-zero addresses; it is the change argument that makes the
    // encoder send zeros. The DHCP value itself comes from dhcp_enabled.
    Bytes got = Build(d, DHCP_TURN_ON);
    Bytes tail;
    Append(&tail, TLV_IP_ADDRESS, {0, 0, 0, 0});
    Append(&tail, TLV_GATEWAY, {0, 0, 0, 0});
    Append(&tail, TLV_SUBNET_MASK, {0, 0, 0, 0});
    Append(&tail, TLV_DHCP, {0x00, 0x01});
    ASSERT_GE(got.size(), tail.size());
    // The three address fields take 8 bytes each and the DHCP field 6, so the last 30 bytes are
    // compared and the texts before them are left to the test above.
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(tail.size()), got.end()), tail);
}

TEST(BuildSettingTlvs, PasswordChangeIsTwoFieldsOnly) {
    DeviceInfo d = ConfigRecord();
    // A new password that is not empty switches the encoder to the other form: the names,
    // addresses and DHCP setting still in the record are left out, and 6 + 5 bytes remain.
    SetText(d.new_password, &d.new_password_len, kShortTextMax, "n");
    Bytes want;
    Append(&want, TLV_PASSWORD, Text("pw"));
    Append(&want, TLV_NEW_PASSWORD, Text("n"));
    EXPECT_EQ(Build(d, DHCP_UNCHANGED), want);
}

TEST(BuildSettingTlvs, EmptyTextsAreFourByteFields) {
    DeviceInfo d = ConfigRecord();
    SetText(d.password, &d.password_len, kShortTextMax, "");
    SetText(d.system_name, &d.system_name_len, kShortTextMax, "");
    SetText(d.location, &d.location_len, kShortTextMax, "");
    Bytes got = Build(d, DHCP_UNCHANGED);
    Bytes head;
    // An empty text is sent as a bare header with length 4 rather than dropped, so the order and
    // number of fields do not depend on which texts are set.
    Append(&head, TLV_PASSWORD, {});
    Append(&head, TLV_PRODUCT_NAME, Text("GS-108"));
    Append(&head, TLV_SYSTEM_NAME, {});
    Append(&head, TLV_LOCATION, {});
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(head.size())), head);
}

TEST(BuildSettingTlvs, DhcpFieldFollowsTheInterfaceVersion) {
    struct Case {
        uint16_t interface_version;
        uint16_t dhcp;
        Bytes field;
    };
    // Version 1 sends one byte, and any non-zero setting becomes 1: 7 goes out as 01 with length
    // 5. The other versions here, 0 included, send the 16-bit value unchanged with length 6, so 7
    // stays 00 07 and 0x0102 goes out as 01 02.
    const Case cases[] = {
        {1, 7, {0x00, 0x0A, 0x00, 0x05, 0x01}},
        {1, 0, {0x00, 0x0A, 0x00, 0x05, 0x00}},
        {2, 7, {0x00, 0x0A, 0x00, 0x06, 0x00, 0x07}},
        {0, 0x0102, {0x00, 0x0A, 0x00, 0x06, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        DeviceInfo d = ConfigRecord();
        d.interface_version = c.interface_version;
        d.dhcp_enabled = c.dhcp;
        Bytes got = Build(d, DHCP_UNCHANGED);
        ASSERT_GE(got.size(), c.field.size());
        EXPECT_EQ(Bytes(got.end() - static_cast<long>(c.field.size()), got.end()), c.field)
            << c.interface_version << "/" << c.dhcp;
    }
}

TEST(BuildSettingTlvs, LengthsOutsideTheFieldsAreClamped) {
    DeviceInfo d = ConfigRecord();
    // Both lengths are impossible for their buffers. The encoder has to bring them into range, 999
    // down to kShortTextMax and -5 up to 0, before it copies or writes a length field.
    d.password_len = 999;
    d.system_name_len = -5;
    Bytes got = Build(d, DHCP_UNCHANGED);
    DeviceInfo back;
    // The TLV area does not say which DHCP form it uses, so the decoder has to be told the version
    // before it parses. The same holds wherever a record is parsed in these tests.
    back.interface_version = 2;
    ASSERT_EQ(Parse(got, &back), 1);
    EXPECT_EQ(back.password_len, kShortTextMax);
    EXPECT_EQ(back.system_name_len, 0);
}

TEST(ComputeDhcpChange, Table) {
    struct Case {
        uint16_t n, o, change;
    };
    // A first value of 0 gives 1 unless the second is 0 as well, and a first value of 1 gives 2
    // unless the second is 1 as well, so {1, 3} counts as a change. A first value of 2 gives 0
    // even though the two differ.
    const Case cases[] = {{0, 1, 1}, {0, 5, 1}, {1, 0, 2}, {1, 3, 2}, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(ComputeDhcpChange(c.n, c.o), c.change) << c.n << "/" << c.o;
}

TEST(ParseTlvs, ReadsWhatTheEncoderWrote) {
    DeviceInfo in = ConfigRecord();
    in.dhcp_enabled = 1;
    Bytes area = Build(in, DHCP_UNCHANGED);
    // The encoder does not write these three in the configuration form, so they are added by hand
    // to cover the decoder's other fields.
    Append(&area, TLV_FIRMWARE_VERSION, Text("v2.5.5"));
    Append(&area, TLV_EXTRA, {0x12, 0x34});
    Append(&area, TLV_MESSAGE, Text("hello"));
    DeviceInfo d;
    d.interface_version = 2;
    ASSERT_EQ(Parse(area, &d), 1);
    EXPECT_EQ(TextOf(d.password, d.password_len), "pw");
    EXPECT_EQ(TextOf(d.product_name, d.product_name_len), "GS-108");
    EXPECT_EQ(TextOf(d.system_name, d.system_name_len), "core");
    EXPECT_EQ(TextOf(d.location, d.location_len), "rack1");
    EXPECT_EQ(TextOf(d.firmware_version, d.firmware_version_len), "v2.5.5");
    EXPECT_STREQ(d.message, "hello");
    EXPECT_EQ(d.ip_address, 0xC0A80101u);
    EXPECT_EQ(d.gateway, 0xC0A801FEu);
    EXPECT_EQ(d.subnet_mask, 0xFFFFFF00u);
    EXPECT_EQ(d.dhcp_enabled, 1);
    // Kept in the order received: the bytes in memory are 12 34.
    uint8_t raw[2];
    // Looking at the bytes keeps the check independent of the host: the same memory reads as
    // 0x3412 on a little-endian machine and as 0x1234 on a big-endian one.
    std::memcpy(raw, &d.extra_word, 2);
    EXPECT_EQ(raw[0], 0x12);
    EXPECT_EQ(raw[1], 0x34);
}

TEST(ParseTlvs, TextLimits) {
    struct Case {
        uint16_t type;
        std::size_t size;
        int result;
    };
    // The longest accepted values are 40 bytes for the product name, 20 for the short texts and 15
    // for the message. One byte more is refused, not cut, which differs from SetText.
    const Case cases[] = {
        {TLV_PRODUCT_NAME, 40, 1}, {TLV_PRODUCT_NAME, 41, 0}, {TLV_SYSTEM_NAME, 20, 1},
        {TLV_SYSTEM_NAME, 21, 0},  {TLV_LOCATION, 21, 0},     {TLV_PASSWORD, 21, 0},
        {TLV_NEW_PASSWORD, 20, 1}, {TLV_NEW_PASSWORD, 21, 0}, {TLV_FIRMWARE_VERSION, 21, 0},
        {TLV_MESSAGE, 15, 1},      {TLV_MESSAGE, 16, 0},
    };
    for (const Case& c : cases) {
        Bytes area;
        Append(&area, TLV_IP_ADDRESS, {10, 0, 0, 1});
        Append(&area, c.type, Bytes(c.size, 'x'));
        DeviceInfo d;
        EXPECT_EQ(Parse(area, &d), c.result) << c.type << " " << c.size;
        // Fields are stored as they are met, so a result of 0 does not mean an untouched record:
        // the address ahead of the refused text has already been written.
        EXPECT_EQ(d.ip_address, 0x0A000001u) << "fields before stay";
    }
    Bytes area;
    Append(&area, TLV_PRODUCT_NAME, Bytes(40, 'p'));
    DeviceInfo d;
    ASSERT_EQ(Parse(area, &d), 1);
    EXPECT_EQ(d.product_name_len, 40);
    // Building the string from the bare pointer stops only at a zero byte, so this also shows that
    // a name of the full 40 characters is terminated.
    EXPECT_EQ(std::string(d.product_name), std::string(40, 'p'));
}

TEST(ParseTlvs, ADeclaredLengthBelowFourIsRefused) {
    // A length includes the 4 header bytes, so a smaller one would mean a negative value size. The
    // field is refused before its text is stored.
    for (int declared : {0, 1, 2, 3}) {
        Bytes area;
        Append(&area, TLV_SYSTEM_NAME, Text("abcd"), declared);
        DeviceInfo d;
        EXPECT_EQ(Parse(area, &d), 0) << declared;
        EXPECT_EQ(d.system_name_len, 0);
    }
}

TEST(ParseTlvs, AnUnusedTypeEndsTheParseWithSuccess) {
    // A type the decoder does not use is a stop mark, not a field to step over. The system name
    // behind it stays unread although the area is well formed, and the result is still 1.
    for (uint16_t stop : {0, 7, 13, 254, 256, 0xFFFF}) {
        Bytes area;
        Append(&area, TLV_PRODUCT_NAME, Text("name"));
        Append(&area, stop, Text("xx"));
        Append(&area, TLV_SYSTEM_NAME, Text("after"));
        DeviceInfo d;
        EXPECT_EQ(Parse(area, &d), 1) << stop;
        EXPECT_EQ(TextOf(d.product_name, d.product_name_len), "name");
        EXPECT_EQ(d.system_name_len, 0) << stop;
    }
}

TEST(ParseTlvs, FixedFieldsIgnoreTheirDeclaredLength) {
    Bytes area;
    Append(&area, TLV_IP_ADDRESS, {10, 0, 0, 9, 0xAA, 0xBB, 0xCC, 0xDD}, 12);
    DeviceInfo d;
    // The next field is read from the byte behind the first 8: type 0xAABB.
    ASSERT_EQ(Parse(area, &d), 1);
    EXPECT_EQ(d.ip_address, 0x0A000009u);

    area.clear();
    // Each of these lengths would lead astray if it were used: 99 and 50 point past the end, and 2
    // would be refused in a text field. The name at the end is found only if the parser steps by
    // the fixed sizes 8, 8 and 6.
    Append(&area, TLV_GATEWAY, {10, 0, 0, 1}, 99);
    Append(&area, TLV_SUBNET_MASK, {255, 0, 0, 0}, 2);
    Append(&area, TLV_EXTRA, {0x01, 0x02}, 50);
    Append(&area, TLV_SYSTEM_NAME, Text("sw"));
    // A fresh record, so that nothing left from the first parse can satisfy the checks below.
    d = DeviceInfo{};
    ASSERT_EQ(Parse(area, &d), 1);
    EXPECT_EQ(d.gateway, 0x0A000001u);
    EXPECT_EQ(d.subnet_mask, 0xFF000000u);
    EXPECT_EQ(TextOf(d.system_name, d.system_name_len), "sw");
}

TEST(ParseTlvs, DhcpFormFollowsTheInterfaceVersion) {
    struct Case {
        uint16_t interface_version;
        Bytes value;
        uint16_t dhcp;
    };
    // The one-byte form of version 1 is sign-extended to 16 bits: 0x80 becomes 0xFF80 and 0xFF
    // becomes 0xFFFF. The other versions read two bytes, high byte first, so 01 00 is 0x0100.
    const Case cases[] = {
        {1, {0x01}, 1}, {1, {0xFF}, 0xFFFF}, {1, {0x80}, 0xFF80}, {2, {0x00, 0x01}, 1}, {0, {0x01, 0x00}, 0x0100},
    };
    for (const Case& c : cases) {
        Bytes area;
        Append(&area, TLV_DHCP, c.value, 99);  // length not consulted
        // A field behind the DHCP one shows that the parser moved on by the right amount, 5 bytes
        // for version 1 and 6 otherwise. A wrong step would read the location's type from the
        // wrong place.
        Append(&area, TLV_LOCATION, Text("L"));
        DeviceInfo d;
        d.interface_version = c.interface_version;
        ASSERT_EQ(Parse(area, &d), 1);
        EXPECT_EQ(d.dhcp_enabled, c.dhcp) << c.interface_version;
        EXPECT_EQ(TextOf(d.location, d.location_len), "L") << c.interface_version;
    }
}

TEST(ParseTlvs, EmptyAreaChangesNothing) {
    DeviceInfo d;
    d.ip_address = 42;
    SetText(d.system_name, &d.system_name_len, kShortTextMax, "kept");
    EXPECT_EQ(Parse({}, &d), 1);
    // Parse passes a real pointer even for an empty area, so the null pointer with length 0 needs
    // its own call.
    EXPECT_EQ(ParseTlvs(nullptr, 0, &d), 1);
    EXPECT_EQ(d.ip_address, 42u);
    EXPECT_EQ(TextOf(d.system_name, d.system_name_len), "kept");
}

// A system-name field of 5 bytes ends exactly at 9. With the area one byte
// short its last byte reads as zero; one byte longer and the next type is
// incomplete and ends the parse.
TEST(ParseTlvs, BoundsAtTheEndOfTheArea) {
    Bytes full;
    Append(&full, TLV_SYSTEM_NAME, Text("abcde"));
    full.push_back(0x00);  // high byte of a following type 2
    full.push_back(0x02);
    struct Case {
        std::size_t len;
        std::string name;
        int name_len;
    };
    // The field is 4 header bytes and 5 of text. At 8 the declared length still sets name_len to
    // 5, and the missing "e" is stored as a zero. At 10 only the high byte of the next type is
    // there, and the result is the same as at 9.
    const Case cases[] = {{8, std::string("abcd") + '\0', 5}, {9, "abcde", 5}, {10, "abcde", 5}};
    for (const Case& c : cases) {
        DeviceInfo d;
        EXPECT_EQ(Parse(Bytes(full.begin(), full.begin() + static_cast<long>(c.len)), &d), 1) << c.len;
        EXPECT_EQ(d.system_name_len, c.name_len) << c.len;
        // The explicit count keeps the zero that stands in for a missing byte in the comparison; a
        // plain C string would end before it.
        EXPECT_EQ(std::string(d.system_name, 5), c.name) << c.len;
    }
    // With the whole following type present, its missing length reads as 0,
    // which wraps and is refused.
    DeviceInfo d;
    EXPECT_EQ(Parse(full, &d), 0);
}

// A 1500-byte datagram: 1460 bytes of TLVs, the last field starting in the
// last two bytes.
TEST(ParseTlvs, FieldStartingInTheLastBytesOfAFullDatagram) {
    Bytes area;
    // 60 fields of 24 bytes make 1440, and the 18 bytes of the location field bring the area to
    // 1458. A two-byte tail then ends exactly at 1460.
    for (int i = 0; i < 60; ++i) Append(&area, TLV_SYSTEM_NAME, Bytes(20, static_cast<uint8_t>('a' + i % 26)));
    Append(&area, TLV_LOCATION, Text("14-byte-value!"));
    ASSERT_EQ(area.size(), 1458u);
    struct Case {
        Bytes tail;
        int result;
        uint32_t ip;
    };
    // The outcome depends on the kind of field. An address has a fixed size and its length is not
    // consulted, so the absent value is taken as 0. A text needs its length, and an absent one
    // reads as 0, which is below 4.
    const Case cases[] = {
        {{0x00, TLV_IP_ADDRESS}, 1, 0},           // value past the end reads as 0
        {{0x00, TLV_PRODUCT_NAME}, 0, 0x0A000001},  // length 0 wraps: refused
        {{0x00, TLV_DHCP}, 1, 0x0A000001},
        {{0x00}, 1, 0x0A000001},                   // one byte: type 0x0000 ends the parse
    };
    for (const Case& c : cases) {
        Bytes whole = area;
        whole.insert(whole.end(), c.tail.begin(), c.tail.end());
        DeviceInfo d;
        // Starts non-zero so that an address overwritten with the zeros read past the end can be
        // told from one that was never touched.
        d.ip_address = 0x0A000001;
        d.dhcp_enabled = 9;
        EXPECT_EQ(Parse(whole, &d), c.result) << whole.size();
        EXPECT_EQ(d.ip_address, c.ip);
        EXPECT_EQ(TextOf(d.location, d.location_len), "14-byte-value!");
    }
}

// A discovery reply is filled as the main window fills it: header, then TLVs.
// Whatever new password the reply carries, or the record held before, the
// record then asks for the configuration form, never a password change.
TEST(ParseTlvs, AReplyNeverLeavesANewPasswordInTheRecord) {
    const Bytes config = Build(ConfigRecord(), DHCP_UNCHANGED);
    Bytes field;
    Append(&field, TLV_NEW_PASSWORD, Text("fromswitch"));
    // The insert position has to fall between two whole fields; anywhere else the new bytes would
    // land inside a value and shift the types behind it.
    const std::size_t second = 4 + 2;  // behind the password field "pw"
    struct Case {
        const char* name;
        std::size_t at;  // where the new-password field goes; npos: none
    };
    const Case cases[] = {
        {"none", std::string::npos}, {"first", 0}, {"second", second}, {"last", config.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes area = config;
        if (c.at != std::string::npos)
            area.insert(area.begin() + static_cast<long>(c.at), field.begin(), field.end());
        DeviceInfo d;
        // Left in place, this text would make Build choose the two-field password form, so the
        // comparison at the end of the loop would fail. The case "none" shows that it has to go
        // even when the reply carries no such field.
        SetText(d.new_password, &d.new_password_len, kShortTextMax, "typed");
        PacketHeader h;
        h.reply_flag = 1;
        h.command = CMD_DISCOVER_REPLY;
        h.interface_version = 2;
        // The header comes first because it supplies the interface version by which the DHCP value
        // is decoded.
        FillFromHeader(h, &d, 0);
        ASSERT_EQ(Parse(area, &d), 1);
        EXPECT_EQ(d.new_password_len, 0);
        // The whole buffer is compared, not only the length, so no characters of either password
        // may remain behind a length of 0.
        EXPECT_EQ(std::string(d.new_password, sizeof d.new_password), std::string(sizeof d.new_password, '\0'));
        // The fields around it are read, and a set request from the record is
        // the configuration form the switch answered with.
        EXPECT_EQ(Build(d, DHCP_UNCHANGED), config);
    }
}

TEST(DeviceInfo, SetTextAndFillFromHeader) {
    DeviceInfo d;
    // SetText cuts a text that is too long, here 30 characters to 20, and reports the stored
    // length.
    SetText(d.system_name, &d.system_name_len, kShortTextMax, std::string(30, 's'));
    EXPECT_EQ(d.system_name_len, 20);
    EXPECT_EQ(std::string(d.system_name), std::string(20, 's'));
    // A short text over a longer one: it reads back as "ab" only if a zero is written behind it,
    // as the old characters would follow otherwise.
    SetText(d.system_name, &d.system_name_len, kShortTextMax, "ab");
    EXPECT_EQ(std::string(d.system_name), "ab");

    PacketHeader h;
    h.protocol_version = 2;
    h.reply_flag = 1;
    h.mac = {1, 2, 3, 4, 5, 6};
    h.interface_version = 1;
    h.product_id = 0x51570001;
    // The last argument is not part of the header; it ends up in loader_mode, while the other
    // values checked below come from the header.
    FillFromHeader(h, &d, 1);
    EXPECT_EQ(d.product_id, 0x51570001u);
    EXPECT_EQ(d.mac, h.mac);
    EXPECT_EQ(d.protocol_version, 2);
    EXPECT_EQ(d.interface_version, 1);
    EXPECT_EQ(d.reply_flag, 1);
    EXPECT_EQ(d.loader_mode, 1);
}

}  // namespace
}  // namespace quorwin
