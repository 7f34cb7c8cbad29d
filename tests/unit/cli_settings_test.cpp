// The command line's settings commands on a scripted transport: the switch
// and another host's switch answer what goes out, and the command must report
// its own switch's answer and no other.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli_settings.h"
#include "protocol/byte_order.h"
#include "protocol/packet_header.h"
#include "protocol/session_params.h"
#include "sim_tlvs.h"
#include "support/fake_management_transport.h"

namespace quorwin::cli {
namespace {

constexpr uint32_t kProduct = 0x51570001;
using Mac = std::array<uint8_t, 6>;
const Mac kOurs = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const Mac kTheirs = {0x00, 0x11, 0x22, 0x33, 0x44, 0x09};

struct Answer {
    const Mac* mac;
    uint8_t result;
};

// A switch answers on the header of the request it got: the reply flag set,
// the reply's command, its result, its own MAC and version; an acceptance
// describes the switch as it now is.
std::vector<uint8_t> AnswerTo(const uint8_t* request, uint16_t command, const Answer& a) {
    PacketHeader h = DecodeHeader(request, kHeaderSize);
    h.reply_flag = 1;
    h.command = command;
    h.result_code = a.result;
    h.mac = *a.mac;
    h.interface_version = 2;  // the switch's own
    std::vector<uint8_t> d(kHeaderSize);
    EncodeHeader(h, d.data());
    if (a.result == RESULT_OK) {
        sim::Description desc;
        desc.product_name = "QS-2400";
        desc.ip = a.mac == &kOurs ? 0x7F00000B : 0x7F000013;  // 127.0.0.11, .19
        desc.mask = 0xFF000000;
        desc.gateway = 0x7F000001;
        desc.interface_version = 2;
        sim::AppendDescription(&d, desc);
    }
    return d;
}

// Our switch answers the discovery, and both switches the settings request,
// with that request's own number. Another host's first request (number 0)
// may be answered while we discover.
class ScriptedSwitches : public test::FakeManagementTransport {
public:
    bool SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) override {
        if (!FakeManagementTransport::SendBroadcast(data, len, remote_port)) return false;
        if (len < kHeaderSize) return true;
        const uint16_t command = GetBe16(data + 12);
        if (command == CMD_DISCOVER) {
            for (const Answer& a : during_discovery) {
                std::vector<uint8_t> d = AnswerTo(data, CMD_SET_REPLY, a);
                PutBe16(d.data() + 26, 0);
                QueueDatagram(d);
            }
            QueueDatagram(AnswerTo(data, CMD_DISCOVER_REPLY, {&kOurs, RESULT_OK}));
        }
        const uint16_t reply = command == CMD_SET ? CMD_SET_REPLY : command == CMD_DHCP_REFRESH ? CMD_DHCP_REFRESH : 0;
        if (reply != 0) {
            for (const Answer& a : answers) QueueDatagram(AnswerTo(data, reply, a));
        }
        return true;
    }

    std::vector<Answer> during_discovery;  // set replies of another host's
    std::vector<Answer> answers;
};

struct Case {
    const char* name;
    const char* command;
    std::vector<Answer> during_discovery;
    std::vector<Answer> answers;
    int exit_code;
    std::string out;  // what stdout starts with
    std::string err;  // what stderr holds
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CliSettingsAnswer : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string base = ::testing::TempDir() + "cli_settings_" + std::to_string(::getpid());
        reference_ = base + ".ecf";
        password_ = base + ".pw";
        std::ofstream(reference_, std::ios::binary) << MakeReferenceFile(kProduct, 0x4D80);
        std::ofstream(password_, std::ios::binary) << "secret";
        ::chmod(password_.c_str(), 0600);  // a password file is its owner's alone
        // This process's own turn at the port, apart from other runs of the computer.
        lock_ = base + ".lock";
        ::setenv("QUORWIN_LOCK_FILE", lock_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUORWIN_LOCK_FILE");
        std::remove(reference_.c_str());
        std::remove(password_.c_str());
        std::remove(lock_.c_str());
    }
    std::string reference_, password_, lock_;
};

TEST_P(CliSettingsAnswer, ReportsOnlyItsOwnSwitchsAnswer) {
    const Case& c = GetParam();
    auto transport = std::make_unique<ScriptedSwitches>();
    transport->during_discovery = c.during_discovery;
    transport->answers = c.answers;
    Options o;
    o.command = c.command;
    o.targets = {"00:11:22:33:44:01"};
    o.reference_file = reference_;
    o.password_file = password_;
    o.new_password_file = password_;
    o.reply_timeout_ms = 300;
    if (o.command == "set") o.name = "hall";

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int rc = -1;
    if (o.command == "set") rc = CmdSet(o, std::move(transport));
    if (o.command == "password") rc = CmdPassword(o, std::move(transport));
    if (o.command == "dhcp-refresh") rc = CmdDhcpRefresh(o, std::move(transport));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(rc, c.exit_code) << "stdout: " << out << "stderr: " << err;
    if (c.out.empty()) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
    }
    if (c.err.empty()) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}

const std::string kRefused = "quorwin-cli: 00:11:22:33:44:01: Password error! -- check the password and try again";

INSTANTIATE_TEST_SUITE_P(
    Cli, CliSettingsAnswer,
    ::testing::Values(
        // Another host's request to another switch carried our number.
        Case{"SetAcceptedElsewhereRefusedHere", "set", {}, {{&kTheirs, 0}, {&kOurs, 2}}, 1, "", kRefused},
        Case{"SetRefusedElsewhereAcceptedHere", "set", {}, {{&kTheirs, 2}, {&kOurs, 0}}, 0, "Set Succesful\n", ""},
        Case{"PasswordAcceptedElsewhereRefusedHere", "password", {}, {{&kTheirs, 0}, {&kOurs, 2}}, 1, "",
             kRefused},
        Case{"DhcpDoneElsewhereFailedHere", "dhcp-refresh", {}, {{&kTheirs, 0}, {&kOurs, 6}}, 1, "",
             "00:11:22:33:44:01: DHCP refresh failure"},
        Case{"DhcpFailedElsewhereDoneHere", "dhcp-refresh", {}, {{&kTheirs, 6}, {&kOurs, 0}}, 0,
             "DHCP refresh successful\n", ""},
        // Only the other switch answers: ours has not.
        Case{"OnlyAnotherSwitchAnswers", "set", {}, {{&kTheirs, 0}}, 3, "",
             "00:11:22:33:44:01: no answer within 300 ms"},
        // The hint follows the switch's result code.
        Case{"SetParametersRefused", "set", {}, {{&kOurs, 4}}, 1, "",
             "00:11:22:33:44:01: Parameters error! -- the switch did not take these values"},
        Case{"DhcpRefusedForItsPassword", "dhcp-refresh", {}, {{&kOurs, 2}}, 1, "", kRefused},
        Case{"PasswordRefusedAsACommand", "password", {}, {{&kOurs, 3}}, 1, "",
             "00:11:22:33:44:01: Command error! -- this switch does not take this request"},
        // A refusal seen while discovering (nothing of ours waited then) is
        // not the answer to the request that follows.
        Case{"RefusalSeenWhileDiscovering", "set", {{&kTheirs, 2}}, {{&kOurs, 0}}, 0,
             "Set Succesful\n", ""}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace quorwin::cli
