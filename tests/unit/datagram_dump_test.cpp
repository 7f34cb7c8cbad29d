// SPDX-License-Identifier: GPL-3.0-or-later
// The --verbose dumps: every byte shown but the values of password fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/datagram_dump.h"
#include "protocol/device_info.h"
#include "protocol/settings_requests.h"
#include "protocol/upgrade_list.h"
#include "protocol/upgrade_run.h"
#include "support/fake_management_transport.h"

namespace quorwin {
namespace {

// The bytes a dump shows, read back: -1 where it shows "**".
std::vector<int> ShownBytes(const std::string& dump) {
    std::vector<int> out;
    std::size_t line_start = 0;
    while (line_start < dump.size()) {
        const std::size_t end = dump.find('\n', line_start);
        // On a last line without a newline, end is npos and the length stays huge, so substr takes
        // the rest of the dump.
        const std::string line = dump.substr(line_start, end - line_start);
        // "oooo " then 16 cells of three characters.
        for (std::size_t at = 5; at + 3 <= line.size() && at < 5 + 16 * 3; at += 3) {
            // A cell is one separator and two digits: the first cell starts at 5, so its digits
            // are at 6 and 7.
            const std::string cell = line.substr(at + 1, 2);
            // A blank cell means that a short line has no more bytes.
            if (cell == "  ") break;
            out.push_back(cell == "**" ? -1 : std::stoi(cell, nullptr, 16));
        }
        if (end == std::string::npos) break;
        line_start = end + 1;
    }
    return out;
}

DeviceInfo Record() {
    DeviceInfo d;
    d.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    SetText(d.system_name, &d.system_name_len, kShortTextMax, "core-sw");
    SetText(d.password, &d.password_len, kShortTextMax, "Secr3tPw");
    return d;
}

struct DumpCase {
    const char* name;
    std::vector<uint8_t> datagram;
    std::vector<std::string> secrets;  // password values, each masked where it stands
};

std::vector<DumpCase> Cases() {
    DeviceInfo config = Record();
    DeviceInfo change = Record();
    // A password change carries the old and the new value, so two secrets have to be masked in one
    // datagram.
    SetText(change.new_password, &change.new_password_len, kShortTextMax, "N3wPassw");
    UpgradeEntry entry;
    entry.mac = config.mac;
    SetEntryPassword(&entry, "TrigPass");
    return {
        {"configuration set", BuildSetRequest(config, DHCP_UNCHANGED, 0x51570001, 7), {"Secr3tPw"}},
        {"password change", BuildSetRequest(change, DHCP_UNCHANGED, 0x51570001, 7), {"Secr3tPw", "N3wPassw"}},
        {"DHCP refresh", BuildDhcpRefreshRequest(config, 0x51570001, 7), {"Secr3tPw"}},
        {"upgrade trigger", BuildTriggerDatagram(entry, 0x51570001, 7), {"TrigPass"}},
    };
}

TEST(DatagramDump, PasswordValuesAreMaskedEverythingElseShown) {
    for (const DumpCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string dump = HexDump(c.datagram.data(), c.datagram.size());
        const std::vector<int> shown = ShownBytes(dump);
        // A masked byte still counts, as -1, so the sizes agree only if each byte has its cell.
        // The loop below relies on this when it indexes both with i.
        ASSERT_EQ(shown.size(), c.datagram.size()) << dump;
        std::vector<bool> secret(c.datagram.size(), false);
        const std::string bytes(c.datagram.begin(), c.datagram.end());
        for (const std::string& s : c.secrets) {
            // The value is looked up in the raw datagram, not at a fixed offset. Only its first
            // occurrence is marked, so it has to stand there once: a second one, if masked, would
            // fail as a hidden byte.
            const std::size_t at = bytes.find(s);
            ASSERT_NE(at, std::string::npos);
            for (std::size_t i = at; i < at + s.size(); ++i) secret[i] = true;
        }
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (secret[i]) {
                EXPECT_EQ(shown[i], -1) << "byte " << i;
            } else {
                EXPECT_EQ(shown[i], c.datagram[i]) << "byte " << i;
            }
        }
        // Also catches a password shown as plain text, which ShownBytes would not notice because
        // it reads only the hex cells.
        for (const std::string& s : c.secrets) EXPECT_EQ(dump.find(s), std::string::npos);
    }
}

TEST(DatagramDump, LoggingTransportDumpsBothWaysAndPassesThrough) {
    auto fake = std::make_unique<test::FakeManagementTransport>();
    // Taken before the move, which leaves fake empty; through it the test sees what reached the
    // wrapped transport.
    test::FakeManagementTransport* inner = fake.get();
    std::vector<std::string> log;
    LoggingTransport t(std::move(fake), [&](const std::string& line) { log.push_back(line); });
    ASSERT_EQ(t.Open(19840), ManagementTransport::OpenResult::Ok);
    const std::vector<uint8_t> request = BuildDhcpRefreshRequest(Record(), 0x51570001, 1);
    EXPECT_TRUE(t.SendBroadcast(request.data(), request.size(), 19842));
    ASSERT_EQ(inner->SentDatagrams().size(), 1u);
    EXPECT_EQ(inner->SentDatagrams()[0].bytes, request);

    inner->QueueDatagram({0x00, 0x02, 0x00, 0x01});
    uint8_t buf[1500];
    EXPECT_EQ(t.Receive(buf, sizeof buf), 4);
    // Nothing is queued any more. This empty receive must not be logged, or the count below would
    // be 4 instead of one line each for open, send and receive.
    EXPECT_EQ(t.Receive(buf, sizeof buf), -1);

    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("UDP port 19840"), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(log[1].rfind("sent 52 bytes to 255.255.255.255:19842", 0), 0u) << log[1];
    EXPECT_EQ(log[1].find("Secr3tPw"), std::string::npos);
    EXPECT_EQ(log[2].rfind("received 4 bytes", 0), 0u) << log[2];

    // A failed send has to return false to the caller and still leave a line in the log.
    inner->FailSends(true);
    EXPECT_FALSE(t.SendBroadcast(request.data(), request.size(), 19842));
    EXPECT_EQ(log.back().rfind("NOT sent", 0), 0u);
}

}  // namespace
}  // namespace quorwin
