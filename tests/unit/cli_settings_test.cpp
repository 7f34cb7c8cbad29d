// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's settings commands on a scripted transport: the switch
// and another host's switch answer what goes out, and the command must report
// its own switch's answer and no other.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli_help.h"
#include "cli_replies.h"
#include "cli_settings.h"
#include "protocol/byte_order.h"
#include "protocol/packet_header.h"
#include "protocol/session.h"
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
            if (discovered) QueueDatagram(AnswerTo(data, CMD_DISCOVER_REPLY, {&kOurs, RESULT_OK}));
        }
        const uint16_t reply = command == CMD_SET ? CMD_SET_REPLY : command == CMD_DHCP_REFRESH ? CMD_DHCP_REFRESH : 0;
        if (reply != 0) {
            for (const Answer& a : answers) QueueDatagram(AnswerTo(data, reply, a));
        }
        return true;
    }

    std::vector<Answer> during_discovery;  // set replies of another host's
    std::vector<Answer> answers;
    bool discovered = true;  // false: our switch does not answer the discovery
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

template <class Param>
class CliSettingsFixture : public ::testing::TestWithParam<Param> {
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
        SetJsonErrors(false);
    }
    std::string reference_, password_, lock_;
};
using CliSettingsAnswer = CliSettingsFixture<Case>;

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

// The lines of `err`, without their line breaks.
std::vector<std::string> Lines(const std::string& err) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < err.size();) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        lines.push_back(err.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A failure of `set` with --json: what made it fail, and the JSON line that
// must end stderr, after the line for people (its start and its end; the
// text between is the core's).
struct FailureCase {
    const char* name;
    std::vector<Answer> answers;
    bool discovered;
    ManagementTransport::OpenResult open;
    const char* system_name;
    bool port_held;       // another quorwin-cli of this host holds the port
    bool no_reference;    // the reference file cannot be read
    int exit_code;
    std::string starts;   // what the JSON line starts with
    std::string ends;     // what it ends with
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

using CliFailureJson = CliSettingsFixture<FailureCase>;

TEST_P(CliFailureJson, EndsStderrWithTheFailuresKey) {
    const FailureCase& c = GetParam();
    auto transport = std::make_unique<ScriptedSwitches>();
    transport->answers = c.answers;
    transport->discovered = c.discovered;
    transport->SetOpenResult(c.open);
    Options o;
    o.command = "set";
    o.targets = {"00:11:22:33:44:01"};
    o.reference_file = c.no_reference ? reference_ + ".missing" : reference_;
    o.password_file = password_;
    o.reply_timeout_ms = 300;
    o.timeout_ms = 300;
    o.lock_wait_s = 0;
    o.name = c.system_name;
    o.format = Format::Json;
    HostLock other;
    if (c.port_held) {
        ASSERT_EQ(other.Take(lock_, 0, {}), LockResult::Held);
    }

    SetJsonErrors(true);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = CmdSet(o, std::move(transport));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(rc, c.exit_code) << err;
    EXPECT_EQ(out, "");
    const std::vector<std::string> lines = Lines(err);
    ASSERT_GE(lines.size(), 2u) << err;
    const std::string& line = lines.back();
    EXPECT_EQ(line.substr(0, c.starts.size()), c.starts) << err;
    ASSERT_GE(line.size(), c.ends.size()) << err;
    EXPECT_EQ(line.substr(line.size() - c.ends.size()), c.ends) << err;
    // The line for people just before it, as without --json; no other line is JSON.
    EXPECT_EQ(lines[lines.size() - 2].rfind("quorwin-cli: ", 0), 0u) << err;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind('{', 0) == 0; }), 1)
        << err;
}

using Open = ManagementTransport::OpenResult;
const Answer kRefusal{&kOurs, 2};
const std::string kSwitch = "\"switch\": \"00:11:22:33:44:01\"}";

INSTANTIATE_TEST_SUITE_P(
    Cli, CliFailureJson,
    ::testing::Values(
        // The switch's own text, and which switch, apart from each other.
        FailureCase{"Refused", {kRefusal}, true, Open::Ok, "hall", false, false, 1,
                    "{\"error\": \"refused\", \"exit\": 1, \"message\": \"Password error!\", ", kSwitch},
        FailureCase{"NoAnswerToTheRequest", {}, true, Open::Ok, "hall", false, false, 3,
                    "{\"error\": \"no_answer\", \"exit\": 3, \"message\": \"no answer within 300 ms\", ",
                    kSwitch},
        FailureCase{"NotFound", {}, false, Open::Ok, "hall", false, false, 3, "{\"error\": \"no_answer\", \"exit\": 3, ",
                    "}"},
        FailureCase{"NameTooLong", {}, true, Open::Ok, "123456789012345678901", false, false, 2,
                    "{\"error\": \"bad_input\", \"exit\": 2, \"message\": \"System name must be 0-20 characters.\"}",
                    "}"},
        // The core's text has a line break: the JSON line has none.
        FailureCase{"PortTakenByAnotherProgram", {}, true, Open::PortInUse, "hall", false, false, 4,
                    "{\"error\": \"port_taken\", \"exit\": 4, \"message\": \"",
                    " is already in use by another program (another Quorwin Discovery?). Close it and try again.\", "
                    "\"port\": 19840}"},
        // Another quorwin-cli's turn is no port taken: "busy", with its process id.
        FailureCase{"PortHeldByAnotherRun", {}, true, Open::Ok, "hall", true, false, 4,
                    "{\"error\": \"busy\", \"exit\": 4, \"message\": \"another quorwin-cli of this host holds its "
                    "turn at the management port (process " + std::to_string(::getpid()) + ")\", ",
                    "\"pid\": " + std::to_string(::getpid()) + "}"},
        FailureCase{"NoSocket", {}, true, Open::NoSocket, "hall", false, false, 4,
                    "{\"error\": \"local\", \"exit\": 4, \"message\": \"System resource allocate error(1000).\"}", "}"},
        FailureCase{"NoReferenceFile", {}, true, Open::Ok, "hall", false, true, 4, "{\"error\": \"local\", \"exit\": 4, ",
                    "}"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// Without --json, stderr holds the line for people alone.
TEST_F(CliFailureJson, PlainFailuresWriteNoJson) {
    auto transport = std::make_unique<ScriptedSwitches>();
    transport->answers = {kRefusal};
    Options o;
    o.command = "set";
    o.targets = {"00:11:22:33:44:01"};
    o.reference_file = reference_;
    o.password_file = password_;
    o.reply_timeout_ms = 300;
    o.name = "hall";
    ::testing::internal::CaptureStderr();
    const int rc = CmdSet(o, std::move(transport));
    EXPECT_EQ(rc, kExitRefused);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kRefused + "\n");
}

// A failure reported by its exit code alone has that code's key.
TEST(CliFailureJsonKeys, EachExitCodeHasItsKey) {
    const std::pair<int, std::string> cases[] = {
        {kExitRefused, "refused"}, {kExitUsage, "bad_input"},         {kExitNoAnswer, "no_answer"},
        {kExitLocal, "local"},     {kExitInterrupted, "interrupted"},
    };
    SetJsonErrors(true);
    for (const auto& [code, key] : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Report(code, "told\nhere", "do so"), code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "quorwin-cli: told here -- do so\n{\"error\": \"" + key + "\", \"exit\": " +
                      std::to_string(code) + ", \"message\": \"told here\"}\n");
    }
    SetJsonErrors(false);
}

// Scripts learn the keys from --help and the manual page: every key the
// command line writes is named in both.
TEST(CliFailureJsonDocs, HelpAndManualNameEveryKey) {
    std::ifstream in(std::string(QUORWIN_SOURCE_DIR) + "/tools/cli/quorwin-cli.1");
    const std::string man{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string help = HelpText("");
    ASSERT_FALSE(man.empty());
    for (const ErrorKind kind : {ErrorKind::Refused, ErrorKind::BadInput, ErrorKind::NoAnswer, ErrorKind::PortTaken,
                                 ErrorKind::Local, ErrorKind::Interrupted}) {
        // As the manual writes it: an underscore is no hyphen to escape.
        const std::string key = ErrorKey(kind);
        EXPECT_NE(help.find("\n  " + key + " "), std::string::npos) << key;
        EXPECT_NE(man.find(".B " + key + "\n"), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace quorwin::cli
