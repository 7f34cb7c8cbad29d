// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware upgrade run without a window, a socket or a clock: a fake host
// records the rows and the timers (tests fire them), the session sends through
// a recording transport, and the dispatcher's part (the switch answering the
// trigger, answering a discovery) is played by calling the run as the
// dispatcher does, or by the dispatcher itself on datagrams queued in the
// transport.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "operations/upgrade_results.h"
#include "protocol/byte_order.h"
#include "protocol/device_info.h"
#include "protocol/dispatcher.h"
#include "protocol/management_socket.h"
#include "protocol/packet_header.h"
#include "protocol/session.h"
#include "protocol/tftp_packets.h"
#include "protocol/upgrade_list.h"
#include "protocol/upgrade_run.h"
#include "support/fake_management_transport.h"
#include "support/message_log.h"
#include "support/replies.h"

using namespace quorwin;
using quorwin::test::FakeManagementTransport;
using testsupport::ResultReply;
using testsupport::Tlv;

namespace {

constexpr uint16_t kLocalPort = 50100;
constexpr uint16_t kRemotePort = 50102;
constexpr uint32_t kProductId = 0x01C0FFEE;
constexpr uint16_t kSequence = 0x1234;
constexpr std::size_t kImageSize = 1300;  // two full blocks and a short one

const char kNotInList[] = "The device is not found in upgrade-list.";
const char kFinish[] = "Firmware upgrade finish.";
const char kNoSwitches[] = "No switches found. Please check the link status of your PC's Ethernet connection.";
const char kNetworkError[] = "Network connecting error!";

// Each timer its own value, so a timer started with another's is caught.
UpgradeTimings TestTimings() {
    UpgradeTimings t;
    t.resend_ms = 11;
    t.post_transfer_wait_ms = 22;
    t.rediscover_first_ms = 33;
    t.rediscover_interval_ms = 44;
    t.rediscover_tries = 4;
    return t;
}

std::array<uint8_t, 6> MacOf(uint8_t last) { return {0x00, 0x11, 0x22, 0x33, 0x44, last}; }

struct TftpSent {
    std::vector<uint8_t> bytes;
    uint32_t ip = 0;
};

class FakeHost : public UpgradeRunHost {
public:
    // One lane: its timers and the run's own, one of each kind running at a time.
    void StartLaneTimer(UpgradeTimer timer, int lane, int ms) override {
        running[timer] = ms;
        lane_of[timer] = lane;
        ++calls;
    }
    void StopLaneTimer(UpgradeTimer timer, int lane) override {
        const auto it = lane_of.find(timer);
        if (it != lane_of.end() && it->second == lane) running.erase(timer);
    }
    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override {
        ++calls;
        if (static_cast<int>(tftp_attempts++) == fail_tftp_at) {
            if (on_tftp_failure) on_tftp_failure();
            return false;
        }
        tftp.push_back({std::vector<uint8_t>(data, data + len), ip});
        return true;
    }
    void RowStatus(int row, const std::string& text) override {
        statuses[row].push_back(text);
        ++calls;
    }
    void RowIcon(int row, int icon) override {
        icons[row].push_back(icon);
        ++calls;
    }
    void RowProgress(int, const std::string& text, bool per_block) override {
        progress.emplace_back(text, per_block);
        ++calls;
    }
    void RunEnded(bool buttons_back) override {
        run_ended.push_back(buttons_back);
        ++calls;
    }
    void RowFirmware(int row, const std::string& before, const std::string& after) override {
        firmware.push_back({row, before, after});
        ++calls;
    }
    void RowOutcome(int row, const UpgradeOutcome& outcome) override {
        outcomes[row].push_back(outcome);
        ++calls;
    }
    void RowStarted(int row) override {
        started.push_back({row, statuses[row].size()});
        ++calls;
    }
    void RowBytes(int row, int64_t sent, int64_t image_size, bool per_block) override {
        bytes.push_back({row, sent, image_size, per_block});
        ++calls;
    }

    bool Running(UpgradeTimer t) const { return running.count(t) != 0; }
    std::string Status(int row) const {
        const auto it = statuses.find(row);
        return it == statuses.end() || it->second.empty() ? std::string() : it->second.back();
    }
    int Icon(int row) const {
        const auto it = icons.find(row);
        return it == icons.end() || it->second.empty() ? -1 : it->second.back();
    }
    TftpPacket LastTftp() const { return ParseTftpPacket(tftp.back().bytes.data(), tftp.back().bytes.size()); }
    // The row's one outcome (a second one is a fault); none: NotDone with the text "none".
    UpgradeOutcome Outcome(int row) const {
        const auto it = outcomes.find(row);
        if (it == outcomes.end() || it->second.empty()) return UpgradeOutcome{UpgradeResult::NotDone, 0, "none"};
        EXPECT_EQ(it->second.size(), 1u) << "row " << row << " ended more than once";
        return it->second.back();
    }

    std::map<UpgradeTimer, int> running;  // timer -> the ms it was started with
    std::map<UpgradeTimer, int> lane_of;  // timer -> the lane it was last started for
    std::vector<TftpSent> tftp;
    int tftp_attempts = 0;
    int fail_tftp_at = -1;  // index of the TFTP send that fails
    std::function<void()> on_tftp_failure;  // the host telling the user of it
    std::map<int, std::vector<std::string>> statuses;
    std::map<int, std::vector<int>> icons;
    std::vector<std::pair<std::string, bool>> progress;
    std::vector<bool> run_ended;
    struct Firmware {
        int row;
        std::string before, after;
        bool operator==(const Firmware&) const = default;
        friend void PrintTo(const Firmware& f, std::ostream* os) {
            *os << "{row " << f.row << ": " << f.before << " -> " << f.after << "}";
        }
    };
    std::vector<Firmware> firmware;
    std::map<int, std::vector<UpgradeOutcome>> outcomes;
    std::vector<std::pair<int, std::size_t>> started;  // row, its Status texts shown before
    struct Bytes {
        int row;
        int64_t sent, image_size;
        bool per_block;
        bool operator==(const Bytes&) const = default;
        friend void PrintTo(const Bytes& b, std::ostream* os) {
            *os << "{row " << b.row << ": " << b.sent << "/" << b.image_size << (b.per_block ? " per block}" : "}");
        }
    };
    std::vector<Bytes> bytes;
    int calls = 0;  // every call that shows something, sends or starts a timer
};

struct Switch {
    uint8_t mac_last;
    const char* ip;
    const char* password = "pw1";
    bool with_image = true;
    uint16_t protocol_version = 2;
    uint16_t interface_version = 3;
};

// Public: the tables' lambdas drive the fixture.
class UpgradeRunTest : public ::testing::Test {
public:
    void SetUp() override {
        auto transport = std::make_unique<FakeManagementTransport>();
        net = transport.get();
        session = std::make_unique<Session>(std::move(transport));
        SessionParams p;
        p.local_port = kLocalPort;
        p.product_id = kProductId;
        p.remote_port = kRemotePort;
        session->SetSessionParams(p);
        session->SetRequestSequenceForTesting(kSequence);
        ASSERT_EQ(session->Transport().Open(kLocalPort), ManagementTransport::OpenResult::Ok);

        image_path = ::testing::TempDir() + "upgrade_run_image_" + std::to_string(::getpid()) + ".bin";
        image.resize(kImageSize);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
        std::ofstream(image_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    void TearDown() override {
        run.reset();
        std::remove(image_path.c_str());
    }

    // The switch in the device table and the upgrade list, and its row.
    void Add(const Switch& s) {
        DeviceInfo d;
        d.mac = MacOf(s.mac_last);
        d.ip_address = HostOrderAddress(s.ip);
        bool replaced = false;
        ASSERT_GE(session->Devices().Store(d, &replaced), 0);
        UpgradeList& list = session->UpgradeListRecord();
        UpgradeEntry& e = list.entries[list.count++];
        e.mac = d.mac;
        e.ip_address = d.ip_address;
        e.protocol_version = s.protocol_version;
        e.interface_version = s.interface_version;
        SetEntryPassword(&e, s.password);
        if (s.with_image) SetEntryFirmwarePath(&e, image_path);
        rows.push_back({s.ip, s.with_image ? image_path : std::string()});
    }
    void AddAll(const std::vector<Switch>& switches) {
        for (const Switch& s : switches) Add(s);
    }

    // The run, attached to the session as the window attaches its own.
    void MakeRun(UpgradeTimings t = TestTimings()) {
        run = std::make_unique<UpgradeRun>(*session, host, sink, t);
        run->Register();
    }
    void StartRun() {
        if (!run) MakeRun();
        run->Start(rows);
    }

    // A host timer fires; it must have been running.
    void Fire(UpgradeTimer t) {
        ASSERT_TRUE(host.Running(t)) << "timer " << static_cast<int>(t) << " was not running";
        host.running.erase(t);
        run->OnLaneTimer(t, host.lane_of[t]);
    }
    // The switch the run deals with; before and after a run, the first one.
    std::array<uint8_t, 6> Current() const {
        const std::vector<UpgradeRun::LaneView> lanes = run->Lanes();
        return lanes.empty() ? MacOf(0x01) : lanes.front().mac;
    }
    // An answer to a trigger told to the run directly, as the dispatcher
    // tells it, with the session's number (which stays where it is).
    void Answer(uint8_t code, const std::string& text = "") {
        TriggerAnswer a;
        a.mac = Current();
        a.sequence = session->GetRequestSequence();
        a.result = code;
        a.text = text;
        a.carried_counter = true;
        run->OnTriggerAnswer(a);
    }
    // The switch's answer to its trigger as it sends it, through the
    // dispatcher, with the session's number (which it moves on).
    void Accept() { Refuse(RESULT_OK, ""); }
    void Refuse(uint8_t code, const std::string& text);
    // The switch answers a discovery (normally or from its loader), told to
    // the run as the dispatcher tells it.
    void SwitchAnswers(bool loader) {
        DeviceInfo reported;
        reported.loader_mode = loader ? 1 : 0;
        run->OnDiscoveryReply(Current(), loader, &reported);
    }
    void TftpFrom(uint32_t ip, const std::vector<uint8_t>& packet) {
        run->OnTftpDatagram(packet.data(), packet.size(), ip);
    }
    // The switch acknowledges what was sent last.
    void AckLast() {
        const TftpPacket p = host.LastTftp();
        TftpFrom(host.tftp.back().ip, BuildTftpAck(p.opcode == TFTP_DATA ? p.block : 0));
    }
    void AckUntilWritten() {
        for (int i = 0; i < 100 && run->GetState() == UpgradeRun::State::Transferring; ++i) AckLast();
        ASSERT_EQ(run->GetState(), UpgradeRun::State::PostTransferWait);
    }
    // From the trigger to the first discovery broadcast.
    void AcceptWriteAndWait() {
        Accept();
        AckUntilWritten();
        Fire(UpgradeTimer::PostTransferWait);
        ASSERT_EQ(run->GetState(), UpgradeRun::State::Rediscovering);
    }
    std::vector<uint8_t> Written() const {
        std::vector<uint8_t> out;
        for (const TftpSent& s : host.tftp) {
            const TftpPacket p = ParseTftpPacket(s.bytes.data(), s.bytes.size());
            if (p.opcode == TFTP_DATA) out.insert(out.end(), p.payload, p.payload + p.payload_len);
        }
        return out;
    }
    std::vector<FakeManagementTransport::Sent> SentWithCommand(uint16_t command) const {
        std::vector<FakeManagementTransport::Sent> out;
        for (const auto& s : net->SentDatagrams()) {
            if (s.bytes.size() >= kHeaderSize && GetBe16(s.bytes.data() + 12) == command) out.push_back(s);
        }
        return out;
    }
    // The trigger of an entry; each answer the dispatcher took moved the number on.
    std::vector<uint8_t> TriggerFor(int entry, uint16_t sequence = kSequence) const {
        return BuildTriggerDatagram(session->UpgradeListRecord().entries[static_cast<std::size_t>(entry)],
                                    kProductId, sequence);
    }
    // What the window's readiness handler does: read while the descriptor
    // says something waits, hand each datagram to the dispatcher.
    int Pump() {
        ReplyHandlers none;
        int handled = 0;
        for (int i = 0; i < 100; ++i) {
            pollfd p{net->ReadinessFd(), POLLIN, 0};
            if (::poll(&p, 1, 0) != 1) break;
            uint8_t buf[kDatagramMax];
            const long n = ReceiveManagement(*session, buf, sizeof buf);
            if (n < 0) break;
            DispatchReply(*session, buf, static_cast<std::size_t>(n), none, sink);
            ++handled;
        }
        return handled;
    }
    // No run under way: the main window lists discovery replies again, and
    // no switch's answer reaches the run.
    void ExpectNothingUnderWay() {
        EXPECT_FALSE(session->UpgradeRunActive());
        if (!run) return;
        EXPECT_FALSE(run->AwaitsTriggerAnswer());
        EXPECT_TRUE(run->Lanes().empty());
        for (uint8_t last = 1; last <= 3; ++last) EXPECT_FALSE(run->Upgrades(MacOf(last)));
    }

    std::unique_ptr<Session> session;
    FakeManagementTransport* net = nullptr;
    FakeHost host;
    testsupport::MessageLog sink;
    std::string image_path;
    std::vector<uint8_t> image;
    std::vector<UpgradeRow> rows;
    std::unique_ptr<UpgradeRun> run;  // last: destroyed before what it uses
};

// --- the trigger on the wire ------------------------------------------------------

struct TriggerCase {
    const char* name;
    std::string password;  // bytes in the entry's field
    int32_t password_len;
    std::size_t sent_len;  // password bytes on the wire
};
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunTriggerBytes : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(UpgradeRunTriggerBytes, EveryFieldOfTheHeaderAndThePasswordField) {
    const TriggerCase& c = GetParam();
    UpgradeEntry e;
    e.mac = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    e.protocol_version = 1;   // the switch's versions do not go into the trigger
    e.interface_version = 2;
    std::memcpy(e.password, c.password.data(), std::min(c.password.size(), sizeof e.password));
    e.password_len = c.password_len;

    const std::vector<uint8_t> d = BuildTriggerDatagram(e, 0x8899AABB, 0xC3D4);
    ASSERT_EQ(d.size(), 44 + c.sent_len);
    EXPECT_EQ(GetBe16(&d[0]), 2) << "protocol version";
    EXPECT_EQ(GetBe16(&d[2]), 0) << "reply flag";
    EXPECT_TRUE(std::equal(e.mac.begin(), e.mac.end(), d.begin() + 4)) << "MAC";
    EXPECT_EQ(GetBe16(&d[10]), 3) << "interface version";
    EXPECT_EQ(GetBe16(&d[12]), CMD_UPGRADE_TRIGGER);
    EXPECT_EQ(GetBe16(&d[14]), 0) << "result code";
    EXPECT_EQ(GetBe32(&d[16]), 0x8899AABBu) << "product id";
    EXPECT_EQ(GetBe16(&d[26]), 0xC3D4) << "sequence";
    for (std::size_t i : {20, 21, 22, 23, 24, 25, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}) {
        EXPECT_EQ(d[i], 0) << "reserved byte " << i;
    }
    EXPECT_EQ(GetBe16(&d[40]), TLV_PASSWORD);
    EXPECT_EQ(GetBe16(&d[42]), 4 + c.sent_len) << "the field's length counts its own four bytes";
    EXPECT_EQ(std::string(d.begin() + 44, d.end()), c.password.substr(0, c.sent_len));
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunTriggerBytes,
    ::testing::Values(TriggerCase{"NoPassword", "", 0, 0}, TriggerCase{"Short", "pw1", 3, 3},
                      TriggerCase{"Twenty", "abcdefghijklmnopqrst", 20, 20},
                      // A length past the 20 a password may have sends only 20.
                      TriggerCase{"OverLong", "abcdefghijklmnopqrstuvwx", 24, 20},
                      TriggerCase{"NegativeLength", "abc", -5, 0}),
    [](const ::testing::TestParamInfo<TriggerCase>& i) { return std::string(i.param.name); });

// --- a whole switch -------------------------------------------------------------------

TEST_F(UpgradeRunTest, SuccessfulUpgradeFromTriggerToRediscovery) {
    AddAll({{0x01, "127.0.0.11", "pw1"}});
    MakeRun();
    StartRun();

    // The trigger: the entry's, with the session's identifier and present
    // sequence, to the switches' port; the counter does not move.
    ASSERT_EQ(net->SentDatagrams().size(), 1u);
    EXPECT_EQ(net->SentDatagrams()[0].port, kRemotePort);
    EXPECT_EQ(net->SentDatagrams()[0].bytes, TriggerFor(0));
    EXPECT_EQ(GetBe16(net->SentDatagrams()[0].bytes.data() + 10), 3);
    EXPECT_EQ(std::string(net->SentDatagrams()[0].bytes.begin() + 44, net->SentDatagrams()[0].bytes.end()), "pw1");
    EXPECT_EQ(session->GetRequestSequence(), kSequence);
    EXPECT_TRUE(session->UpgradeRunActive());
    EXPECT_TRUE(run->AwaitsTriggerAnswerFrom(MacOf(0x01)));
    EXPECT_FALSE(run->AwaitsTriggerAnswerFrom(MacOf(0x02)));
    ASSERT_EQ(run->Lanes().size(), 1u);
    EXPECT_EQ(run->Lanes()[0].row, 0);
    EXPECT_EQ(run->Lanes()[0].ip, 0x7F00000Bu);
    EXPECT_EQ(run->Lanes()[0].sequence, kSequence);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Triggering);
    EXPECT_EQ(host.running, (std::map<UpgradeTimer, int>{{UpgradeTimer::Trigger, 11}}));
    EXPECT_EQ(host.icons[0], std::vector<int>{UPGRADE_ICON_ACTIVE});
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), std::make_pair(std::string(), false));

    // A second start while running changes nothing.
    run->Start(rows);
    EXPECT_EQ(net->SentDatagrams().size(), 1u);

    Accept();
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Transferring);
    EXPECT_FALSE(run->AwaitsTriggerAnswer());
    EXPECT_FALSE(host.Running(UpgradeTimer::Trigger));
    EXPECT_EQ(host.running[UpgradeTimer::Tftp], 11);
    ASSERT_EQ(host.tftp.size(), 1u);
    EXPECT_EQ(host.LastTftp().opcode, TFTP_WRQ);
    EXPECT_EQ(host.LastTftp().filename, image_path);
    EXPECT_EQ(host.LastTftp().mode, "octet");
    EXPECT_EQ(host.tftp[0].ip, 0x7F00000Bu);

    // Acknowledgements from another address, or a late trigger answer, move nothing.
    TftpFrom(0x7F00000C, BuildTftpAck(0));
    Accept();
    EXPECT_EQ(host.tftp.size(), 1u);

    AckUntilWritten();
    EXPECT_EQ(Written(), image);
    for (const TftpSent& s : host.tftp) EXPECT_EQ(s.ip, 0x7F00000Bu);
    EXPECT_EQ(host.statuses[0],
              (std::vector<std::string>{"Trigger device...", "TFTP-TX write request...", "TFTP-TX data...",
                                        "TFTP-TX data...", "TFTP-TX data...",
                                        "TFTP-TX finish.Check the device alive?"}));
    EXPECT_EQ(host.progress.back(), std::make_pair(std::string("Upgrade..1300/1300 bytes"), true));
    EXPECT_EQ(host.running, (std::map<UpgradeTimer, int>{{UpgradeTimer::PostTransferWait, 22}}));

    Fire(UpgradeTimer::PostTransferWait);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Rediscovering);
    EXPECT_EQ(host.running, (std::map<UpgradeTimer, int>{{UpgradeTimer::Rediscovery, 33}}));
    EXPECT_TRUE(SentWithCommand(CMD_DISCOVER).empty()) << "the first broadcast waits";

    Fire(UpgradeTimer::Rediscovery);
    ASSERT_EQ(SentWithCommand(CMD_DISCOVER).size(), 1u);
    EXPECT_EQ(SentWithCommand(CMD_DISCOVER)[0].port, kRemotePort);
    EXPECT_EQ(host.running[UpgradeTimer::Rediscovery], 44);

    SwitchAnswers(false);
    Fire(UpgradeTimer::Rediscovery);

    EXPECT_EQ(host.Status(0), "Upgrade successful");
    EXPECT_EQ(host.Outcome(0).result, UpgradeResult::Succeeded);
    EXPECT_EQ(host.Outcome(0).text, "Upgrade successful");
    EXPECT_EQ(host.icons[0], (std::vector<int>{UPGRADE_ICON_ACTIVE, UPGRADE_ICON_DONE}));
    EXPECT_EQ(host.progress.back(), std::make_pair(std::string("Complete..1300/1300 bytes"), false));
    EXPECT_EQ(SentWithCommand(CMD_DISCOVER).size(), 1u);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Idle);
    EXPECT_TRUE(host.running.empty());
    ExpectNothingUnderWay();
    EXPECT_EQ(host.run_ended, std::vector<bool>{true});
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, kFinish);
    EXPECT_EQ(sink.messages[0].caption, "Information");
    EXPECT_EQ(sink.messages[0].icon, ICON_INFORMATION);

    // The image and password chosen are remembered for the switch.
    const DeviceInfo d = session->Devices().Get(session->Devices().FindDeviceByMac(MacOf(0x01)));
    EXPECT_EQ(TextOf(d.firmware_path, d.firmware_path_len), image_path);
    EXPECT_EQ(TextOf(d.password, d.password_len), "pw1");
}

// Beside the texts the values: a row taken up is told before its first
// Status, once; each progress text comes with the counts it shows.
TEST_F(UpgradeRunTest, TellsTheValuesBesideTheTexts) {
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    StartRun();
    EXPECT_EQ(host.started, (std::vector<std::pair<int, std::size_t>>{{0, 0}}));
    Accept();
    AckUntilWritten();
    Fire(UpgradeTimer::PostTransferWait);
    Fire(UpgradeTimer::Rediscovery);
    SwitchAnswers(false);
    Fire(UpgradeTimer::Rediscovery);
    ASSERT_EQ(host.Outcome(0).result, UpgradeResult::Succeeded);
    EXPECT_EQ(host.started, (std::vector<std::pair<int, std::size_t>>{{0, 0}, {1, 0}}));
    Refuse(RESULT_PASSWORD, "");
    ASSERT_EQ(host.Outcome(1).result, UpgradeResult::Refused);
    EXPECT_EQ(host.started.size(), 2u);

    // The first row: nothing when taken up, a block at a time, the whole at
    // the end; the second: nothing, as its text.
    const int64_t size = static_cast<int64_t>(image.size());
    EXPECT_EQ(host.bytes, (std::vector<FakeHost::Bytes>{{0, 0, 0, false},
                                                        {0, 512, size, true},
                                                        {0, 1024, size, true},
                                                        {0, size, size, true},
                                                        {0, size, size, false},
                                                        {1, 0, 0, false}}));
    ASSERT_EQ(host.progress.size(), host.bytes.size());
    for (std::size_t i = 0; i < host.bytes.size(); ++i) {
        const FakeHost::Bytes& b = host.bytes[i];
        const std::string counts = std::to_string(b.sent) + "/" + std::to_string(b.image_size) + " bytes";
        const std::string& text = host.progress[i].first;
        EXPECT_TRUE(text.empty() ? b.image_size == 0 : text.ends_with(".." + counts)) << text;
        EXPECT_EQ(host.progress[i].second, b.per_block) << text;
    }
}

struct RediscoveryCase {
    const char* name;
    int answer_after;       // broadcasts before the switch is seen; -1: never
    bool loader;            // it answers from its loader
    int fail_broadcast_at;  // 0-based broadcast whose send fails; -1: none
    const char* status;
    int broadcasts;         // that left
    UpgradeResult result;
};
void PrintTo(const RediscoveryCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunRediscovery : public UpgradeRunTest, public ::testing::WithParamInterface<RediscoveryCase> {};

TEST_P(UpgradeRunRediscovery, EndsWithHowTheSwitchAnswered) {
    const RediscoveryCase& c = GetParam();
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    StartRun();
    AcceptWriteAndWait();
    const int sends_before = net->SendAttempts();
    if (c.fail_broadcast_at >= 0) net->FailSendAt(sends_before + c.fail_broadcast_at);

    bool answered = false;
    for (int i = 0; i < 50 && run->CurrentRow() == 0; ++i) {
        Fire(UpgradeTimer::Rediscovery);
        if (!answered && run->CurrentRow() == 0 &&
            static_cast<int>(SentWithCommand(CMD_DISCOVER).size()) == c.answer_after) {
            SwitchAnswers(c.loader);
            answered = true;
        }
    }
    EXPECT_EQ(static_cast<int>(SentWithCommand(CMD_DISCOVER).size()), c.broadcasts);
    EXPECT_EQ(host.Status(0), c.status);
    EXPECT_EQ(host.Outcome(0).result, c.result);
    EXPECT_EQ(host.Outcome(0).text, c.status);
    EXPECT_EQ(host.Icon(0), UPGRADE_ICON_DONE);
    EXPECT_EQ(sink.count(kNoSwitches), c.fail_broadcast_at >= 0 ? 1 : 0);
    // On with the next switch, the state of the last one gone.
    EXPECT_EQ(run->CurrentRow(), 1);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Triggering);
    EXPECT_TRUE(session->UpgradeRunActive());
    EXPECT_TRUE(run->AwaitsTriggerAnswerFrom(MacOf(0x02)));
    EXPECT_FALSE(run->Upgrades(MacOf(0x01)));
    EXPECT_EQ(net->SentDatagrams().back().bytes, TriggerFor(1, kSequence + 1));
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunRediscovery,
    ::testing::Values(
        RediscoveryCase{"SeenAtSecondBroadcast", 2, false, -1, "Upgrade successful", 2, UpgradeResult::Succeeded},
        RediscoveryCase{"LoaderReply", 1, true, -1, "Image corrupted", 1, UpgradeResult::ImageCorrupted},
        // Exactly rediscover_tries broadcasts (4), then the end.
        RediscoveryCase{"NoReply", -1, false, -1, "Timeout", 4, UpgradeResult::Timeout},
        // A reply in the interval after the last broadcast still counts.
        RediscoveryCase{"SeenAfterTheLastBroadcast", 4, false, -1, "Upgrade successful", 4, UpgradeResult::Succeeded},
        RediscoveryCase{"FailedBroadcast", -1, false, 1, "Timeout", 1, UpgradeResult::Timeout}),
    [](const ::testing::TestParamInfo<RediscoveryCase>& i) { return std::string(i.param.name); });

// --- the switch refuses or stays silent ----------------------------------------------

struct RefusalCase {
    const char* name;
    uint8_t code;
    std::string switch_text;  // what the dispatcher copied from the answer
    const char* status;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunTriggerRefused : public UpgradeRunTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UpgradeRunTriggerRefused, ShowsTheReasonAndGoesOn) {
    const RefusalCase& c = GetParam();
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    StartRun();
    Refuse(c.code, c.switch_text);

    EXPECT_EQ(host.Status(0), c.status);
    EXPECT_EQ(host.Outcome(0).result, UpgradeResult::Refused);
    EXPECT_EQ(host.Outcome(0).code, c.code);
    EXPECT_EQ(host.Outcome(0).text, c.status);
    EXPECT_EQ(host.icons[0], (std::vector<int>{UPGRADE_ICON_ACTIVE, UPGRADE_ICON_FAILED}));
    EXPECT_FALSE(run->AwaitsTriggerAnswerFrom(MacOf(0x01)));
    EXPECT_TRUE(host.tftp.empty());
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(run->CurrentRow(), 1);
    EXPECT_EQ(host.icons[1], std::vector<int>{UPGRADE_ICON_ACTIVE});
    ASSERT_EQ(net->SentDatagrams().size(), 2u);
    EXPECT_EQ(net->SentDatagrams()[1].bytes, TriggerFor(1, kSequence + 1)) << "the refusal took the number";
    EXPECT_EQ(host.running, (std::map<UpgradeTimer, int>{{UpgradeTimer::Trigger, 11}}));
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunTriggerRefused,
    ::testing::Values(RefusalCase{"PasswordCode", RESULT_PASSWORD, "", "Password error!"},
                      RefusalCase{"InterfaceCode", RESULT_INTERFACE_VERSION, "", "Interface version error!"},
                      // The switch's own text: at most 15 bytes (a longer one is not
                      // read, see the dispatcher's cases), up to the first zero.
                      RefusalCase{"SwitchTextAtItsLongest", RESULT_SWITCH_TEXT, "Refused because",
                                  "Refused because"},
                      RefusalCase{"SwitchTextToItsZero", RESULT_SWITCH_TEXT, std::string("Busy\0ignored", 12), "Busy"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(UpgradeRunTest, SilentSwitchGetsTwentyOneResendsThenFails) {
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    StartRun();
    for (int i = 1; i <= kTftpMaxResends; ++i) {
        Fire(UpgradeTimer::Trigger);
        ASSERT_TRUE(run->AwaitsTriggerAnswerFrom(MacOf(0x01))) << "resend " << i;
        ASSERT_EQ(host.running[UpgradeTimer::Trigger], 11);
    }
    EXPECT_EQ(run->CurrentRow(), 0);
    EXPECT_EQ(host.Status(0), "Trigger device...");

    Fire(UpgradeTimer::Trigger);  // the 21st resend
    const auto triggers = SentWithCommand(CMD_UPGRADE_TRIGGER);
    ASSERT_EQ(triggers.size(), 23u);  // 1 + 21 for the first switch, 1 for the second
    for (int i = 0; i < 22; ++i) EXPECT_EQ(triggers[static_cast<std::size_t>(i)].bytes, TriggerFor(0));
    EXPECT_EQ(triggers[22].bytes, TriggerFor(1));
    EXPECT_EQ(host.Status(0), "Trigger failure.Device didn't exist!");
    EXPECT_EQ(host.Outcome(0).result, UpgradeResult::NoAnswer);
    EXPECT_EQ(host.Icon(0), UPGRADE_ICON_FAILED);
    EXPECT_NE(std::find(host.progress.begin(), host.progress.end(),
                        std::make_pair(std::string("Upgrade fail..0/0 bytes"), false)),
              host.progress.end());
    EXPECT_EQ(run->CurrentRow(), 1);
    EXPECT_TRUE(sink.messages.empty());
}

struct TransferFailureCase {
    const char* name;
    bool error_packet;  // else silence
    const char* status;
};
void PrintTo(const TransferFailureCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunTransferFails : public UpgradeRunTest, public ::testing::WithParamInterface<TransferFailureCase> {};

TEST_P(UpgradeRunTransferFails, MarksTheSwitchAndGoesOn) {
    const TransferFailureCase& c = GetParam();
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    StartRun();
    Accept();
    AckLast();  // block 1 out
    if (c.error_packet) {
        TftpFrom(0x7F00000B, BuildTftpError(2, "Disk full"));
    } else {
        // Each resend re-arms the single-shot timer; Fire fails if one did not.
        for (int i = 0; i <= kTftpMaxResends && run->CurrentRow() == 0; ++i) Fire(UpgradeTimer::Tftp);
    }
    EXPECT_EQ(host.Status(0), c.status);
    EXPECT_EQ(host.Outcome(0).result, UpgradeResult::TransferFailed);
    EXPECT_EQ(host.Outcome(0).text, c.status);
    EXPECT_EQ(host.Icon(0), UPGRADE_ICON_FAILED);
    EXPECT_EQ(host.progress.back().first, "");  // the next trigger's
    EXPECT_NE(std::find_if(host.progress.begin(), host.progress.end(),
                           [](const auto& p) { return p.first == "Upgrade fail..512/1300 bytes"; }),
              host.progress.end());
    EXPECT_EQ(run->CurrentRow(), 1);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Triggering);
    EXPECT_FALSE(host.Running(UpgradeTimer::Tftp));
    EXPECT_TRUE(run->AwaitsTriggerAnswerFrom(MacOf(0x02)));
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunTransferFails,
    ::testing::Values(TransferFailureCase{"NoAnswer", false, "TFTP-Tx failure.Device didn't exist!"},
                      TransferFailureCase{"ErrorPacket", true, "Disk full"}),
    [](const ::testing::TestParamInfo<TransferFailureCase>& i) { return std::string(i.param.name); });

// --- checks before the trigger ---------------------------------------------------------

struct PreCheckCase {
    const char* name;
    Switch refused;
    const char* status;
};
void PrintTo(const PreCheckCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunPreCheck : public UpgradeRunTest, public ::testing::WithParamInterface<PreCheckCase> {};

TEST_P(UpgradeRunPreCheck, RefusesWithoutTriggering) {
    const PreCheckCase& c = GetParam();
    AddAll({c.refused, {0x02, "127.0.0.12"}});
    StartRun();
    EXPECT_EQ(host.statuses[0], (std::vector<std::string>{"Trigger device...", c.status}));
    EXPECT_EQ(host.Outcome(0).result, UpgradeResult::Unsuitable);
    EXPECT_EQ(host.Outcome(0).text, c.status);
    EXPECT_EQ(host.icons[0], (std::vector<int>{UPGRADE_ICON_ACTIVE, UPGRADE_ICON_FAILED}));
    EXPECT_TRUE(sink.messages.empty());
    // The first datagram out is the next switch's trigger.
    ASSERT_EQ(net->SentDatagrams().size(), 1u);
    EXPECT_EQ(net->SentDatagrams()[0].bytes, TriggerFor(1));
    EXPECT_EQ(run->CurrentRow(), 1);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Triggering);
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunPreCheck,
    ::testing::Values(
        // 192.0.2.0/24 is reserved for documentation: no interface has it.
        PreCheckCase{"OtherSubnet", {0x01, "192.0.2.10"}, "Subnet is diverse."},
        PreCheckCase{"NoImage", {0x01, "127.0.0.11", "pw1", false}, "Firmware file is not assigned."},
        PreCheckCase{"ProtocolVersion", {0x01, "127.0.0.11", "pw1", true, 3, 3}, "Protocol version error!"},
        PreCheckCase{"InterfaceVersion", {0x01, "127.0.0.11", "pw1", true, 2, 4}, "Interface version error!"},
        // Both too new: the protocol version is looked at first.
        PreCheckCase{"BothVersions", {0x01, "127.0.0.11", "pw1", true, 9, 9}, "Protocol version error!"}),
    [](const ::testing::TestParamInfo<PreCheckCase>& i) { return std::string(i.param.name); });

class UpgradeRunNotInList : public UpgradeRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(UpgradeRunNotInList, HaltsAndGivesTheMainWindowItsDiscoveryBack) {
    const int missing_row = GetParam();
    if (missing_row == 1) Add({0x01, "127.0.0.11", "pw1", false});  // refused before the missing one
    rows.push_back({"127.0.0.99", image_path});                       // a row no entry has
    Add({0x03, "127.0.0.13"});
    StartRun();

    EXPECT_EQ(run->GetState(), UpgradeRun::State::Halted);
    EXPECT_FALSE(run->Active());
    EXPECT_EQ(run->CurrentRow(), missing_row);
    EXPECT_EQ(host.Status(missing_row), "Trigger device...");
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, kNotInList);
    EXPECT_EQ(sink.messages[0].caption, "Error");
    EXPECT_EQ(sink.messages[0].icon, ICON_ERROR);
    ExpectNothingUnderWay();
    EXPECT_TRUE(net->SentDatagrams().empty());
    EXPECT_TRUE(host.running.empty());
    EXPECT_EQ(host.run_ended, std::vector<bool>{false});
    EXPECT_TRUE(host.statuses[missing_row + 1].empty()) << "nothing after the missing row is tried";
    EXPECT_EQ(host.Outcome(missing_row).result, UpgradeResult::NotFound);
    EXPECT_EQ(host.Outcome(missing_row + 1).result, UpgradeResult::NotDone);
    EXPECT_EQ(host.Outcome(missing_row + 1).text, "");

    // Only closing remains: a late answer does nothing.
    Accept();
    EXPECT_TRUE(host.tftp.empty());
}

INSTANTIATE_TEST_SUITE_P(UpgradeRun, UpgradeRunNotInList, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return "Row" + std::to_string(i.param); });

// --- a failed send stops everything ------------------------------------------------------

struct SendFailureCase {
    const char* name;
    std::function<void(UpgradeRunTest&)> arrange;  // before the start
    std::function<void(UpgradeRunTest&)> act;      // after it
    bool told_by_run;  // the management path tells the user; the TFTP host tells it itself
};
void PrintTo(const SendFailureCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunSendFails : public UpgradeRunTest, public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(UpgradeRunSendFails, MarksThisAndEveryLaterRow) {
    const SendFailureCase& c = GetParam();
    // Row 0 is done before the failure; rows 1 and 2 are what it stops.
    AddAll({{0x01, "127.0.0.11", "pw1", false}, {0x02, "127.0.0.12"}, {0x03, "127.0.0.13"}});
    c.arrange(*this);
    StartRun();
    c.act(*this);

    EXPECT_EQ(run->GetState(), UpgradeRun::State::Stopped);
    EXPECT_EQ(host.Status(0), "Firmware file is not assigned.");
    EXPECT_EQ(host.Outcome(0).result, UpgradeResult::Unsuitable);
    for (int r : {1, 2}) {
        EXPECT_EQ(host.Status(r), kNetworkError) << "row " << r;
        EXPECT_EQ(host.Icon(r), UPGRADE_ICON_FAILED) << "row " << r;
        EXPECT_EQ(host.Outcome(r).result, UpgradeResult::NetworkError) << "row " << r;
    }
    ExpectNothingUnderWay();
    EXPECT_TRUE(host.running.empty());
    EXPECT_EQ(host.run_ended, std::vector<bool>{false});
    EXPECT_EQ(sink.count(kNoSwitches), c.told_by_run ? 1 : 0);
    EXPECT_EQ(sink.count(kFinish), 0);
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunSendFails,
    ::testing::Values(
        SendFailureCase{"FirstTrigger", [](UpgradeRunTest& f) { f.net->FailSendAt(0); }, [](UpgradeRunTest&) {},
                        true},
        SendFailureCase{"TriggerResend", [](UpgradeRunTest& f) { f.net->FailSendAt(3); },
                        [](UpgradeRunTest& f) {
                            for (int i = 0; i < 3; ++i) f.Fire(UpgradeTimer::Trigger);
                        },
                        true},
        SendFailureCase{"WriteRequest", [](UpgradeRunTest& f) { f.host.fail_tftp_at = 0; },
                        [](UpgradeRunTest& f) { f.Accept(); }, false},
        SendFailureCase{"DataBlock", [](UpgradeRunTest& f) { f.host.fail_tftp_at = 2; },
                        [](UpgradeRunTest& f) {
                            f.Accept();
                            f.AckLast();
                            f.AckLast();
                        },
                        false},
        SendFailureCase{"TftpResend", [](UpgradeRunTest& f) { f.host.fail_tftp_at = 1; },
                        [](UpgradeRunTest& f) {
                            f.Accept();
                            f.Fire(UpgradeTimer::Tftp);
                        },
                        false}),
    [](const ::testing::TestParamInfo<SendFailureCase>& i) { return std::string(i.param.name); });

// --- several switches ----------------------------------------------------------------------

TEST_F(UpgradeRunTest, ThreeSwitchesInTheirRowOrderThenOneFinishMessage) {
    AddAll({{0x01, "127.0.0.11", "a"}, {0x02, "127.0.0.12", "b"}, {0x03, "127.0.0.13", "c"}});
    // Rows in another order than the list: the rows decide.
    std::swap(rows[0], rows[2]);
    StartRun();

    ASSERT_TRUE(run->AwaitsTriggerAnswerFrom(MacOf(0x03)));
    AcceptWriteAndWait();
    Fire(UpgradeTimer::Rediscovery);
    SwitchAnswers(false);
    Fire(UpgradeTimer::Rediscovery);

    ASSERT_TRUE(run->AwaitsTriggerAnswerFrom(MacOf(0x02)));
    Refuse(RESULT_PASSWORD, "");

    ASSERT_TRUE(run->AwaitsTriggerAnswerFrom(MacOf(0x01)));
    const std::size_t first_of_last = host.tftp.size();
    AcceptWriteAndWait();
    Fire(UpgradeTimer::Rediscovery);
    SwitchAnswers(true);
    EXPECT_TRUE(sink.messages.empty());
    Fire(UpgradeTimer::Rediscovery);

    EXPECT_EQ(host.Status(0), "Upgrade successful");
    EXPECT_EQ(host.Status(1), "Password error!");
    EXPECT_EQ(host.Status(2), "Image corrupted");
    EXPECT_EQ(host.Outcome(0).result, UpgradeResult::Succeeded);
    EXPECT_EQ(host.Outcome(1).result, UpgradeResult::Refused);
    EXPECT_EQ(host.Outcome(1).code, RESULT_PASSWORD);
    EXPECT_EQ(host.Outcome(2).result, UpgradeResult::ImageCorrupted);
    EXPECT_EQ(host.icons[0], (std::vector<int>{UPGRADE_ICON_ACTIVE, UPGRADE_ICON_DONE}));
    EXPECT_EQ(host.icons[1], (std::vector<int>{UPGRADE_ICON_ACTIVE, UPGRADE_ICON_FAILED}));
    EXPECT_EQ(host.icons[2], (std::vector<int>{UPGRADE_ICON_ACTIVE, UPGRADE_ICON_DONE}));
    EXPECT_EQ(host.tftp.front().ip, 0x7F00000Du);
    EXPECT_EQ(host.tftp[first_of_last].ip, 0x7F00000Bu);
    const auto triggers = SentWithCommand(CMD_UPGRADE_TRIGGER);
    ASSERT_EQ(triggers.size(), 3u);
    EXPECT_EQ(triggers[0].bytes, TriggerFor(2));
    EXPECT_EQ(triggers[1].bytes, TriggerFor(1, kSequence + 1));
    EXPECT_EQ(triggers[2].bytes, TriggerFor(0, kSequence + 2));

    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, kFinish);
    EXPECT_EQ(host.run_ended, std::vector<bool>{true});
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Idle);
    EXPECT_EQ(run->CurrentRow(), 0);
    ExpectNothingUnderWay();
    EXPECT_TRUE(host.running.empty());

    // A finished run can be started again.
    run->Start(rows);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Triggering);
    EXPECT_TRUE(session->UpgradeRunActive());
}

// --- stopping and destruction ------------------------------------------------------------------

class UpgradeRunStop : public UpgradeRunTest, public ::testing::WithParamInterface<UpgradeRun::State> {};

TEST_P(UpgradeRunStop, LeavesNothingRunningAndIgnoresLateEvents) {
    const UpgradeRun::State phase = GetParam();
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    run = std::make_unique<UpgradeRun>(*session, host, sink, TestTimings());
    run->Register();
    StartRun();
    if (phase != UpgradeRun::State::Triggering) Accept();
    if (phase == UpgradeRun::State::PostTransferWait || phase == UpgradeRun::State::Rediscovering) AckUntilWritten();
    if (phase == UpgradeRun::State::Rediscovering) {
        Fire(UpgradeTimer::PostTransferWait);
        Fire(UpgradeTimer::Rediscovery);
    }
    ASSERT_EQ(run->GetState(), phase);
    ASSERT_FALSE(host.running.empty());

    run->Stop();
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Idle);
    EXPECT_FALSE(run->Active());
    EXPECT_TRUE(host.running.empty());
    ExpectNothingUnderWay();

    // Whatever arrives late moves nothing and shows nothing.
    const int calls = host.calls;
    const std::size_t sent = net->SentDatagrams().size();
    for (UpgradeTimer t : {UpgradeTimer::Trigger, UpgradeTimer::Tftp, UpgradeTimer::PostTransferWait,
                           UpgradeTimer::Rediscovery}) {
        run->OnLaneTimer(t, 0);
        run->OnLaneTimer(t, kRunTimerLane);
    }
    Accept();
    Answer(RESULT_PASSWORD, "Password error!");
    SwitchAnswers(false);
    TftpFrom(0x7F00000B, BuildTftpAck(0));
    TftpFrom(0x7F00000B, BuildTftpAck(1));
    EXPECT_EQ(host.calls, calls);
    EXPECT_EQ(net->SentDatagrams().size(), sent);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(host.run_ended.empty());
    ExpectNothingUnderWay();
    EXPECT_EQ(session->UpgradeListener(), run.get()) << "stopping is not closing";
}

INSTANTIATE_TEST_SUITE_P(UpgradeRun, UpgradeRunStop,
                         ::testing::Values(UpgradeRun::State::Triggering, UpgradeRun::State::Transferring,
                                           UpgradeRun::State::PostTransferWait, UpgradeRun::State::Rediscovering),
                         [](const ::testing::TestParamInfo<UpgradeRun::State>& i) {
                             switch (i.param) {
                             case UpgradeRun::State::Triggering: return std::string("Triggering");
                             case UpgradeRun::State::Transferring: return std::string("Transferring");
                             case UpgradeRun::State::PostTransferWait: return std::string("PostTransferWait");
                             default: return std::string("Rediscovering");
                             }
                         });

TEST_F(UpgradeRunTest, DestructionUnregistersAndClearsARunningRun) {
    AddAll({{0x01, "127.0.0.11"}});
    MakeRun();
    run->Register();
    EXPECT_EQ(session->UpgradeListener(), run.get());
    StartRun();
    Accept();
    ASSERT_TRUE(host.Running(UpgradeTimer::Tftp));
    run.reset();
    EXPECT_EQ(session->UpgradeListener(), nullptr);
    EXPECT_TRUE(host.running.empty());
    ExpectNothingUnderWay();

    // A run that is not the registered one leaves the registration alone.
    MakeRun();
    UpgradeRun other(*session, host, sink, TestTimings());
    other.Register();
    run.reset();
    EXPECT_EQ(session->UpgradeListener(), &other);
}

struct DeathCase {
    const char* name;
    std::function<void(UpgradeRunTest&)> act;  // ends in the call inside which the run is destroyed
    std::size_t messages;                       // shown up to then
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunDestroyedInside : public UpgradeRunTest, public ::testing::WithParamInterface<DeathCase> {};

// The window closes while a message is up: the run is destroyed inside the
// call that showed it, and must touch nothing of itself afterwards (ASan
// reports any use after free).
TEST_P(UpgradeRunDestroyedInside, AMessageOrAFailedSend) {
    const DeathCase& c = GetParam();
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    MakeRun();
    run->Register();
    int calls_at_death = -1;
    auto destroy = [this, &calls_at_death] {
        if (!run) return;
        run.reset();
        calls_at_death = host.calls;
    };
    sink.on_message = [&](const Message&) { destroy(); };
    host.on_tftp_failure = destroy;

    c.act(*this);

    ASSERT_EQ(run, nullptr) << "the run was not destroyed where the case meant";
    EXPECT_EQ(host.calls, calls_at_death) << "the run went on after its destruction";
    EXPECT_EQ(sink.messages.size(), c.messages);
    EXPECT_EQ(session->UpgradeListener(), nullptr);
    EXPECT_TRUE(host.running.empty());
    ExpectNothingUnderWay();
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunDestroyedInside,
    ::testing::Values(
        DeathCase{"FailedTrigger",
                  [](UpgradeRunTest& f) {
                      f.net->FailSends(true);
                      f.StartRun();
                  },
                  1},
        DeathCase{"FailedTriggerResend",
                  [](UpgradeRunTest& f) {
                      f.StartRun();
                      f.net->FailSends(true);
                      f.Fire(UpgradeTimer::Trigger);
                  },
                  1},
        DeathCase{"NotInListMessage",
                  [](UpgradeRunTest& f) {
                      f.rows.insert(f.rows.begin(), UpgradeRow{"127.0.0.99", ""});
                      f.StartRun();
                  },
                  1},
        // The TFTP host tells of a failed send itself; the window closes there.
        DeathCase{"FailedWriteRequest",
                  [](UpgradeRunTest& f) {
                      f.host.fail_tftp_at = 0;
                      f.StartRun();
                      f.Accept();
                  },
                  0},
        DeathCase{"FailedDataBlock",
                  [](UpgradeRunTest& f) {
                      f.host.fail_tftp_at = 1;
                      f.StartRun();
                      f.Accept();
                      f.AckLast();
                  },
                  0},
        DeathCase{"FailedTftpResend",
                  [](UpgradeRunTest& f) {
                      f.host.fail_tftp_at = 1;
                      f.StartRun();
                      f.Accept();
                      f.Fire(UpgradeTimer::Tftp);
                  },
                  0},
        DeathCase{"FailedDiscovery",
                  [](UpgradeRunTest& f) {
                      f.StartRun();
                      f.AcceptWriteAndWait();
                      f.net->RefuseBroadcast(true);
                      f.Fire(UpgradeTimer::Rediscovery);
                  },
                  1},
        DeathCase{"FinishMessage",
                  [](UpgradeRunTest& f) {
                      f.rows = {UpgradeRow{"127.0.0.11", ""}};  // refused at once: the run ends
                      f.StartRun();
                  },
                  1}),
    [](const ::testing::TestParamInfo<DeathCase>& i) { return std::string(i.param.name); });

// --- the switch's answers through the transport and the dispatcher --------------------------

// Replies as a switch sends them: reply flag set, the session's identifier,
// the switch's interface version 3.
constexpr uint16_t kSwitchInterface = 3;

void UpgradeRunTest::Refuse(uint8_t code, const std::string& text) {
    ASSERT_TRUE(net->QueueDatagram(
        ResultReply(CMD_UPGRADE_TRIGGER_REPLY, code, Current(), session->GetRequestSequence(), kProductId, text,
                    kSwitchInterface)));
    ASSERT_EQ(Pump(), 1);
}

// A discovery reply of `mac` (normal or from its loader) that reports `version`.
std::vector<uint8_t> ReplyReporting(uint16_t command, const std::array<uint8_t, 6>& mac, const std::string& version) {
    std::vector<uint8_t> reply = ResultReply(command, RESULT_OK, mac, 0, kProductId, "", kSwitchInterface);
    const std::vector<uint8_t> field = Tlv(TLV_FIRMWARE_VERSION, version);
    reply.insert(reply.end(), field.begin(), field.end());
    return reply;
}

struct AnswerCase {
    const char* name;
    uint8_t trigger_result;
    std::string trigger_text;
    uint16_t comes_back_as;  // 0: no discovery reply
    uint8_t comes_back_mac;
    const char* status;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunThroughDispatcher : public UpgradeRunTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UpgradeRunThroughDispatcher, AnswersReachTheRegisteredRun) {
    const AnswerCase& c = GetParam();
    AddAll({{0x01, "127.0.0.11"}});
    MakeRun();
    run->Register();
    StartRun();

    // A late answer to an older trigger is not this one's.
    ASSERT_TRUE(net->QueueDatagram(ResultReply(CMD_UPGRADE_TRIGGER_REPLY, RESULT_OK, MacOf(0x01), kSequence - 1,
                                               kProductId, "", kSwitchInterface)));
    ASSERT_TRUE(net->QueueDatagram(
        ResultReply(CMD_UPGRADE_TRIGGER_REPLY, c.trigger_result, MacOf(0x01), kSequence,
                    kProductId, c.trigger_text, kSwitchInterface)));
    EXPECT_EQ(Pump(), 2);
    EXPECT_EQ(net->QueuedCount(), 0u);

    if (c.trigger_result == RESULT_OK) {
        ASSERT_EQ(run->GetState(), UpgradeRun::State::Transferring);
        AckUntilWritten();
        Fire(UpgradeTimer::PostTransferWait);
        for (int i = 0; i < 20 && run->GetState() == UpgradeRun::State::Rediscovering; ++i) {
            Fire(UpgradeTimer::Rediscovery);
            if (c.comes_back_as != 0 && run->GetState() == UpgradeRun::State::Rediscovering) {
                net->QueueDatagram(ResultReply(c.comes_back_as, RESULT_OK, MacOf(c.comes_back_mac), 0,
                                               kProductId, "", kSwitchInterface));
                EXPECT_EQ(Pump(), 1);
            }
        }
        EXPECT_EQ(Written(), image);
    }
    EXPECT_EQ(host.Status(0), c.status);
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Idle);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, kFinish);
    ExpectNothingUnderWay();
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunThroughDispatcher,
    ::testing::Values(AnswerCase{"BackNormal", RESULT_OK, "", CMD_DISCOVER_REPLY, 0x01, "Upgrade successful"},
                      AnswerCase{"BackInLoader", RESULT_OK, "", CMD_LOADER_DISCOVER_REPLY, 0x01, "Image corrupted"},
                      // Another switch answering the broadcasts is not the one upgraded.
                      AnswerCase{"OtherSwitchAnswers", RESULT_OK, "", CMD_DISCOVER_REPLY, 0x07, "Timeout"},
                      AnswerCase{"RefusedWithCode", RESULT_PASSWORD, "", 0, 0, "Password error!"},
                      // The switch's text at its longest, 15 bytes.
                      AnswerCase{"RefusedWithText", RESULT_SWITCH_TEXT, "Image too large", 0, 0, "Image too large"}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// --- a refusal after an acceptance ------------------------------------------------------------------

// An acceptance names only the switch and the number: another host's
// trigger to the same switch with the same number is accepted in our name.
// While the run writes, the switch's refusal of our own trigger ends the
// write; nothing else that comes meanwhile does.
struct LateAnswerCase {
    const char* name;
    uint8_t mac_last;
    uint8_t result;
    uint16_t sequence;  // the number it carries
    const char* text;   // a switch's own text (RESULT_SWITCH_TEXT)
    bool ends_write;
    const char* status;  // the row's at the end
};
void PrintTo(const LateAnswerCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunRefusalWhileWriting : public UpgradeRunTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(UpgradeRunRefusalWhileWriting, OnlyItsOwnRefusalEndsTheWrite) {
    const LateAnswerCase& c = GetParam();
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    StartRun();
    Accept();
    ASSERT_EQ(run->GetState(), UpgradeRun::State::Transferring);
    AckLast();  // the write request: the first block goes out
    ASSERT_EQ(host.LastTftp().opcode, TFTP_DATA);

    ASSERT_TRUE(net->QueueDatagram(ResultReply(CMD_UPGRADE_TRIGGER_REPLY, c.result, MacOf(c.mac_last), c.sequence,
                                               kProductId, c.text, kSwitchInterface)));
    ASSERT_EQ(Pump(), 1);

    if (c.ends_write) {
        const std::size_t sent = host.tftp.size();
        EXPECT_FALSE(host.Running(UpgradeTimer::Tftp));
        TftpFrom(0x7F00000B, BuildTftpAck(1));
        EXPECT_EQ(host.tftp.size(), sent) << "no block after the refusal";
        EXPECT_EQ(host.Icon(0), UPGRADE_ICON_FAILED);
        EXPECT_EQ(host.Outcome(0).result, UpgradeResult::Refused);
        EXPECT_EQ(host.Outcome(0).code, c.result);
        // The next row is taken up.
        EXPECT_EQ(Current(), MacOf(0x02));
        EXPECT_EQ(run->GetState(), UpgradeRun::State::Triggering);
    } else {
        AckUntilWritten();
        EXPECT_EQ(Written(), image);
    }
    EXPECT_EQ(host.Status(0), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunRefusalWhileWriting,
    ::testing::Values(
        LateAnswerCase{"ItsOwnRefusal", 0x01, RESULT_PASSWORD, kSequence, "", true, "Password error!"},
        LateAnswerCase{"ItsOwnRefusalInItsWords", 0x01, RESULT_SWITCH_TEXT, kSequence, "Busy upgrading", true,
                       "Busy upgrading"},
        LateAnswerCase{"RefusalOfAnotherNumber", 0x01, RESULT_PASSWORD, kSequence + 1, "", false,
                       "TFTP-TX finish.Check the device alive?"},
        LateAnswerCase{"AnotherSwitchRefuses", 0x02, RESULT_PASSWORD, kSequence, "", false,
                       "TFTP-TX finish.Check the device alive?"},
        LateAnswerCase{"ASecondAcceptance", 0x01, RESULT_OK, kSequence, "", false,
                       "TFTP-TX finish.Check the device alive?"}),
    [](const ::testing::TestParamInfo<LateAnswerCase>& i) { return std::string(i.param.name); });

// --- a switch's answer before its rediscovery ----------------------------------------------------

// Replies are broadcast: the switch being upgraded answers other hosts'
// discoveries (and a second copy of ours) until it reboots, and may never
// come back. Only an answer after the rediscovery's first broadcast for that
// switch tells how it came back; an earlier one, at any point of the run,
// changes nothing, not even for the next switch.
enum class Early { Triggering, Transferring, PostTransferWait, BeforeFirstBroadcast, OnAFailedRowBefore };

using EarlyCase = std::tuple<Early, uint16_t, uint16_t>;  // when, answered as, comes back as (0: never)

std::string EarlyName(const ::testing::TestParamInfo<EarlyCase>& i) {
    const char* when[] = {"Triggering", "Transferring", "PostTransferWait", "BeforeFirstBroadcast",
                          "OnAFailedRowBefore"};
    auto as = [](uint16_t command) {
        return command == 0 ? "Never" : command == CMD_LOADER_DISCOVER_REPLY ? "Loader" : "Normal";
    };
    return std::string(when[static_cast<int>(std::get<0>(i.param))]) + "_Answers" + as(std::get<1>(i.param)) +
           "_Back" + as(std::get<2>(i.param));
}

class UpgradeRunEarlyAnswer : public UpgradeRunTest, public ::testing::WithParamInterface<EarlyCase> {
public:
    // The switch's answer to some discovery, through the transport and the dispatcher.
    void Answers(uint8_t mac, uint16_t command, const std::string& version) {
        ASSERT_TRUE(net->QueueDatagram(ReplyReporting(command, MacOf(mac), version)));
        ASSERT_EQ(Pump(), 1);
    }
    void AcceptTrigger(uint8_t mac) {
        ASSERT_TRUE(net->QueueDatagram(
            ResultReply(CMD_UPGRADE_TRIGGER_REPLY, RESULT_OK, MacOf(mac), session->GetRequestSequence(),
                        kProductId, "", kSwitchInterface)));
        ASSERT_EQ(Pump(), 1);
        ASSERT_EQ(run->GetState(), UpgradeRun::State::Transferring);
    }
};

TEST_P(UpgradeRunEarlyAnswer, CountsOnlyAfterTheFirstBroadcast) {
    const auto [when, early_as, back_as] = GetParam();
    AddAll({{0x01, "127.0.0.11"}, {0x02, "127.0.0.12"}});
    for (int i = 0; i < 2; ++i) {
        DeviceInfo known = session->Devices().Get(i);
        SetText(known.firmware_version, &known.firmware_version_len, kShortTextMax, "1.0.2");
        session->Devices().Set(i, known);
    }
    MakeRun();
    run->Register();
    StartRun();

    // The row judged is the first, or the second after the first failed
    // with its switch's answer in its transfer.
    int row = 0;
    uint8_t mac = 0x01;
    if (when == Early::OnAFailedRowBefore) {
        AcceptTrigger(0x01);
        Answers(0x01, early_as, "6.6.6");
        TftpFrom(0x7F00000B, BuildTftpError(2, "Disk full"));
        ASSERT_EQ(host.Status(0), "Disk full");
        row = 1;
        mac = 0x02;
    }
    ASSERT_EQ(run->CurrentRow(), row);
    if (when == Early::Triggering) Answers(mac, early_as, "6.6.6");
    AcceptTrigger(mac);
    if (when == Early::Transferring) Answers(mac, early_as, "6.6.6");
    AckUntilWritten();
    if (when == Early::PostTransferWait) Answers(mac, early_as, "6.6.6");
    Fire(UpgradeTimer::PostTransferWait);
    if (when == Early::BeforeFirstBroadcast) Answers(mac, early_as, "6.6.6");
    ASSERT_TRUE(SentWithCommand(CMD_DISCOVER).empty());

    for (int i = 0; i < 20 && run->CurrentRow() == row; ++i) {
        Fire(UpgradeTimer::Rediscovery);
        if (back_as != 0 && run->GetState() == UpgradeRun::State::Rediscovering) Answers(mac, back_as, "2.0.0");
    }

    const char* outcome = back_as == 0                           ? "Timeout"
                          : back_as == CMD_LOADER_DISCOVER_REPLY ? "Image corrupted"
                                                                 : "Upgrade successful";
    EXPECT_EQ(host.Status(row), outcome);
    EXPECT_EQ(host.Icon(row), UPGRADE_ICON_DONE);
    // A silent switch is given every broadcast; one that came back, one.
    EXPECT_EQ(static_cast<int>(SentWithCommand(CMD_DISCOVER).size()), back_as == 0 ? TestTimings().rediscover_tries : 1);
    std::vector<FakeHost::Firmware> firmware;
    if (back_as != 0) firmware.push_back({row, "1.0.2", "2.0.0"});
    EXPECT_EQ(host.firmware, firmware);
    EXPECT_FALSE(run->Upgrades(MacOf(mac))) << "its row ended: its answers are no longer the run's";
}

INSTANTIATE_TEST_SUITE_P(UpgradeRun, UpgradeRunEarlyAnswer,
                         ::testing::Combine(::testing::Values(Early::Triggering, Early::Transferring,
                                                              Early::PostTransferWait, Early::BeforeFirstBroadcast,
                                                              Early::OnAFailedRowBefore),
                                            ::testing::Values(uint16_t{CMD_DISCOVER_REPLY},
                                                              uint16_t{CMD_LOADER_DISCOVER_REPLY}),
                                            ::testing::Values(uint16_t{0}, uint16_t{CMD_DISCOVER_REPLY},
                                                              uint16_t{CMD_LOADER_DISCOVER_REPLY})),
                         EarlyName);

// --- the fake transport the tests stand on -------------------------------------------------------

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(UpgradeRunFakeTransport, BehavesLikeASocket) {
    FakeManagementTransport t;
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(t.ReadinessFd(), -1);
    const uint8_t byte = 0x5A;
    EXPECT_FALSE(t.SendBroadcast(&byte, 1, 9)) << "closed";
    EXPECT_FALSE(t.QueueDatagram({1})) << "nothing reaches a closed endpoint";
    EXPECT_FALSE(t.EnableBroadcast());

    ASSERT_EQ(t.Open(4000), ManagementTransport::OpenResult::Ok);
    EXPECT_EQ(t.LocalPort(), 4000);
    const int fd = t.ReadinessFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    ASSERT_TRUE(t.QueueDatagram({1, 2, 3}));
    ASSERT_TRUE(t.QueueDatagram(std::vector<uint8_t>(20, 7)));
    EXPECT_TRUE(Readable(fd));

    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(t.Receive(buf, sizeof buf), 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(Readable(fd)) << "one still waits";
    EXPECT_EQ(t.Receive(buf, sizeof buf), -1) << "longer than the buffer: consumed and refused";
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>(8, 0));
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(t.Receive(buf, sizeof buf), -1);

    EXPECT_TRUE(t.EnableBroadcast());
    EXPECT_TRUE(t.SendBroadcast(&byte, 1, 9));
    t.FailSendAt(t.SendAttempts());  // the next one; the send while closed counted too
    EXPECT_FALSE(t.SendBroadcast(&byte, 1, 10));
    EXPECT_TRUE(t.SendBroadcast(&byte, 1, 11));
    t.FailSends(true);
    EXPECT_FALSE(t.SendBroadcast(&byte, 1, 12));
    EXPECT_EQ(t.SendAttempts(), 5);
    ASSERT_EQ(t.SentDatagrams().size(), 2u);
    EXPECT_EQ(t.SentDatagrams()[0].port, 9);
    EXPECT_EQ(t.SentDatagrams()[1].port, 11);
    t.RefuseBroadcast(true);
    EXPECT_FALSE(t.EnableBroadcast());

    ASSERT_TRUE(t.QueueDatagram({9}));
    t.Close();
    EXPECT_EQ(t.ReadinessFd(), -1);
    EXPECT_EQ(t.QueuedCount(), 0u) << "closing drops what waited";
    EXPECT_FALSE(Readable(fd));
    t.SetOpenResult(ManagementTransport::OpenResult::BindFailed);
    EXPECT_EQ(t.Open(4000), ManagementTransport::OpenResult::BindFailed);
    EXPECT_FALSE(t.IsOpen());
}

// --- the firmware version before and after ----------------------------------------------

struct FirmwareCase {
    const char* name;
    const char* after;       // what the switch reports when it comes back
    uint16_t comes_back_as;  // 0: it never does
    std::vector<FakeHost::Firmware> shown;
    const char* text;        // FirmwareChangeText of what was shown
};
void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

class UpgradeRunFirmware : public UpgradeRunTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(UpgradeRunFirmware, TheRowShowsTheVersionBeforeAndAfter) {
    const FirmwareCase& c = GetParam();
    AddAll({{0x01, "127.0.0.11"}});
    DeviceInfo known = session->Devices().Get(0);
    SetText(known.firmware_version, &known.firmware_version_len, kShortTextMax, "1.0.2");
    session->Devices().Set(0, known);
    MakeRun();
    run->Register();
    StartRun();
    ASSERT_TRUE(net->QueueDatagram(ResultReply(CMD_UPGRADE_TRIGGER_REPLY, RESULT_OK, MacOf(0x01), kSequence,
                                               kProductId, "", kSwitchInterface)));
    ASSERT_EQ(Pump(), 1);
    AckUntilWritten();
    Fire(UpgradeTimer::PostTransferWait);
    for (int i = 0; i < 20 && run->GetState() == UpgradeRun::State::Rediscovering; ++i) {
        Fire(UpgradeTimer::Rediscovery);
        if (c.comes_back_as != 0 && run->GetState() == UpgradeRun::State::Rediscovering) {
            ASSERT_TRUE(net->QueueDatagram(ReplyReporting(c.comes_back_as, MacOf(0x01), c.after)));
            ASSERT_EQ(Pump(), 1);
        }
    }
    ASSERT_EQ(run->GetState(), UpgradeRun::State::Idle);
    EXPECT_EQ(host.firmware, c.shown);
    if (!c.shown.empty()) {
        EXPECT_EQ(FirmwareChangeText(c.shown[0].before, c.shown[0].after), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeRunFirmware,
    ::testing::Values(
        FirmwareCase{"NewVersion", "1.0.3", CMD_DISCOVER_REPLY, {{0, "1.0.2", "1.0.3"}}, "1.0.2 -> 1.0.3"},
        FirmwareCase{"SameVersion", "1.0.2", CMD_DISCOVER_REPLY, {{0, "1.0.2", "1.0.2"}},
                     "1.0.2 -> 1.0.2 (version unchanged)"},
        FirmwareCase{"Loader", "0.9", CMD_LOADER_DISCOVER_REPLY, {{0, "1.0.2", "0.9"}}, "1.0.2 -> 0.9"},
        FirmwareCase{"NeverBack", "", 0, {}, ""}),
    [](const ::testing::TestParamInfo<FirmwareCase>& i) { return std::string(i.param.name); });

// --- lanes: several switches in flight ----------------------------------------------------

// A host of several lanes: a timer per kind and lane, a progress line per row.
class LaneHost : public FakeHost {
public:
    void StartLaneTimer(UpgradeTimer timer, int lane, int ms) override {
        lane_running[{timer, lane}] = ms;
        ++calls;
    }
    void StopLaneTimer(UpgradeTimer timer, int lane) override { lane_running.erase({timer, lane}); }
    void RowProgress(int row, const std::string& text, bool per_block) override {
        row_progress[row].emplace_back(text, per_block);
        ++calls;
    }

    std::map<std::pair<UpgradeTimer, int>, int> lane_running;
    std::map<int, std::vector<std::pair<std::string, bool>>> row_progress;
};

class UpgradeLanes : public UpgradeRunTest {
public:
    void MakeLanes(UpgradeRunOptions options) {
        run = std::make_unique<UpgradeRun>(*session, lanes, sink, TestTimings(), options);
        run->Register();
    }
    // Switches .11, .12, ... with MACs ...:01, ...:02, ... reporting 1.0.0.
    void AddSwitches(int n) {
        for (int i = 1; i <= n; ++i) {
            Add({static_cast<uint8_t>(i), ips_[static_cast<std::size_t>(i - 1)]});
            DeviceInfo d = session->Devices().Get(i - 1);
            SetText(d.firmware_version, &d.firmware_version_len, kShortTextMax, "1.0.0");
            session->Devices().Set(i - 1, d);
        }
    }
    static uint32_t Ip(int row) { return 0x7F00000Bu + static_cast<uint32_t>(row); }

    int LaneOfRow(int row) const {
        for (const UpgradeRun::LaneView& v : run->Lanes()) {
            if (v.row == row) return v.lane;
        }
        return -1;
    }
    UpgradeRun::State Phase(int row) const {
        for (const UpgradeRun::LaneView& v : run->Lanes()) {
            if (v.row == row) return v.phase;
        }
        return UpgradeRun::State::Idle;
    }
    // A timer of the row's lane (or of the run) fires; it must have been running.
    void FireLane(UpgradeTimer t, int lane) {
        ASSERT_TRUE(lanes.lane_running.count({t, lane}) != 0)
            << "timer " << static_cast<int>(t) << " of lane " << lane << " was not running";
        lanes.lane_running.erase({t, lane});
        run->OnLaneTimer(t, lane);
    }
    void FireRow(UpgradeTimer t, int row) {
        const int lane = LaneOfRow(row);
        ASSERT_GE(lane, 0) << "row " << row << " is not in flight";
        FireLane(t, lane);
    }
    // Replies queued together reach the dispatcher in one read.
    void Deliver(const std::vector<std::vector<uint8_t>>& replies) {
        for (const auto& r : replies) ASSERT_TRUE(net->QueueDatagram(r));
        ASSERT_EQ(Pump(), static_cast<int>(replies.size()));
    }
    std::vector<uint8_t> TriggerReply(int row, uint8_t result, uint16_t sequence) const {
        return ResultReply(CMD_UPGRADE_TRIGGER_REPLY, result, MacOf(static_cast<uint8_t>(row + 1)), sequence,
                           kProductId, "", kSwitchInterface);
    }
    // The switch at the row's address acknowledges what it got last.
    void AckFrom(int row) {
        for (auto it = lanes.tftp.rbegin(); it != lanes.tftp.rend(); ++it) {
            if (it->ip != Ip(row)) continue;
            const TftpPacket p = ParseTftpPacket(it->bytes.data(), it->bytes.size());
            TftpFrom(Ip(row), BuildTftpAck(p.opcode == TFTP_DATA ? p.block : 0));
            return;
        }
        ADD_FAILURE() << "nothing was sent to row " << row;
    }
    std::vector<uint8_t> WrittenTo(int row) const {
        std::vector<uint8_t> out;
        for (const TftpSent& sent : lanes.tftp) {
            const TftpPacket p = ParseTftpPacket(sent.bytes.data(), sent.bytes.size());
            if (sent.ip == Ip(row) && p.opcode == TFTP_DATA) out.insert(out.end(), p.payload, p.payload + p.payload_len);
        }
        return out;
    }
    // The row's transfer to its end, its switch acknowledging each block.
    void WriteRow(int row, UpgradeRun::State after = UpgradeRun::State::PostTransferWait) {
        for (int i = 0; i < 20 && Phase(row) == UpgradeRun::State::Transferring; ++i) AckFrom(row);
        ASSERT_EQ(Phase(row), after);
    }
    // From the end of the transfer to waiting for the shared broadcasts.
    void WaitForReturn(int row) {
        FireRow(UpgradeTimer::PostTransferWait, row);
        FireRow(UpgradeTimer::Rediscovery, row);
    }
    // The row's switch answers a discovery, reporting `version`.
    void BackAs(int row, uint16_t command, const std::string& version) {
        Deliver({ReplyReporting(command, MacOf(static_cast<uint8_t>(row + 1)), version)});
    }
    int Broadcasts() const { return static_cast<int>(SentWithCommand(CMD_DISCOVER).size()); }
    std::vector<int> TriggeredRows() const {
        std::vector<int> out;
        for (const auto& t : SentWithCommand(CMD_UPGRADE_TRIGGER)) {
            const int row = t.bytes[9] - 1;
            if (out.empty() || out.back() != row) out.push_back(row);
        }
        return out;
    }
    UpgradeResult Result(int row) const { return lanes.Outcome(row).result; }

    LaneHost lanes;

private:
    const std::vector<const char*> ips_ = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"};
};

// Two switches triggered with the same number answer in the same instant:
// each answer reaches its own lane, each image goes to its own switch, one
// broadcast serves both while they reboot, and a switch's answers never end
// the other's row.
TEST_F(UpgradeLanes, TwoSwitchesAnsweringTogetherEachGetTheirOwnAnswer) {
    AddSwitches(3);
    UpgradeRunOptions o;
    o.at_once = 2;
    MakeLanes(o);
    StartRun();
    EXPECT_EQ(TriggeredRows(), (std::vector<int>{0, 1})) << "two at once, the third waits";
    for (const UpgradeRun::LaneView& v : run->Lanes()) EXPECT_EQ(v.sequence, kSequence);
    EXPECT_TRUE(lanes.running.empty());

    // A third switch (another host's) answers with our number first: no lane's.
    Deliver({ResultReply(CMD_UPGRADE_TRIGGER_REPLY, RESULT_OK, MacOf(0x09), kSequence,
                         kProductId, "", kSwitchInterface),
             TriggerReply(1, RESULT_OK, kSequence), TriggerReply(0, RESULT_OK, kSequence)});
    EXPECT_EQ(Phase(0), UpgradeRun::State::Transferring);
    EXPECT_EQ(Phase(1), UpgradeRun::State::Transferring);
    EXPECT_EQ(session->GetRequestSequence(), kSequence + 1) << "the first of ours moved the counter, once";

    // Acknowledgements interleave; one from row 1's address never moves row 0.
    AckFrom(0);
    AckFrom(1);
    TftpFrom(Ip(1), BuildTftpAck(1));
    AckFrom(0);
    WriteRow(1);
    WriteRow(0);
    EXPECT_EQ(WrittenTo(0), image);
    EXPECT_EQ(WrittenTo(1), image);

    WaitForReturn(0);
    EXPECT_EQ(Broadcasts(), 1);
    WaitForReturn(1);
    EXPECT_EQ(Broadcasts(), 1) << "row 1 waits for the next broadcast";
    // Row 1's switch answers before a broadcast was sent for it: not its return.
    BackAs(1, CMD_LOADER_DISCOVER_REPLY, "0.1");
    BackAs(0, CMD_DISCOVER_REPLY, "2.0.1");
    FireLane(UpgradeTimer::Rediscovery, kRunTimerLane);
    EXPECT_EQ(Result(0), UpgradeResult::Succeeded);
    EXPECT_EQ(lanes.Status(0), "Upgrade successful");
    EXPECT_EQ(Broadcasts(), 2) << "one broadcast for row 1";
    EXPECT_EQ(TriggeredRows(), (std::vector<int>{0, 1, 2})) << "row 0's lane took row 2";
    ASSERT_EQ(LaneOfRow(2), 0);
    EXPECT_EQ(run->Lanes()[1].sequence, kSequence + 1);

    BackAs(1, CMD_DISCOVER_REPLY, "2.0.1");
    FireLane(UpgradeTimer::Rediscovery, kRunTimerLane);
    EXPECT_EQ(Result(1), UpgradeResult::Succeeded);
    EXPECT_EQ(lanes.firmware, (std::vector<FakeHost::Firmware>{{0, "1.0.0", "2.0.1"}, {1, "1.0.0", "2.0.1"}}));
    EXPECT_EQ(lanes.row_progress[0].back(), std::make_pair(std::string("Complete..1300/1300 bytes"), false));
    EXPECT_TRUE(sink.messages.empty());
}

// The counter with one lane and with several: a reply that finds the counter
// moved on (here by a set reply while nothing of ours waited for one) is
// stale for the window's one lane, and still its lane's answer with several.
class UpgradeLanesCounter : public UpgradeLanes, public ::testing::WithParamInterface<int> {};

TEST_P(UpgradeLanesCounter, ACounterMovedElsewhereLeavesALaneItsAnswerOnlyWithSeveralLanes) {
    const int at_once = GetParam();
    AddSwitches(1);
    UpgradeRunOptions o;
    o.at_once = at_once;
    MakeLanes(o);
    StartRun();
    Deliver({ResultReply(CMD_SET_REPLY, RESULT_OK, MacOf(0x07), kSequence, kProductId, "", kSwitchInterface)});
    ASSERT_EQ(session->GetRequestSequence(), kSequence + 1);
    Deliver({TriggerReply(0, RESULT_OK, kSequence)});
    EXPECT_EQ(Phase(0), at_once == 1 ? UpgradeRun::State::Triggering : UpgradeRun::State::Transferring);
}

INSTANTIATE_TEST_SUITE_P(UpgradeRun, UpgradeLanesCounter, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "AtOnce" + std::to_string(i.param); });

struct CanaryCase {
    const char* name;
    bool canary_passes;
    std::vector<int> triggered;  // rows, in the order their triggers first left
    std::vector<UpgradeResult> results;
};
void PrintTo(const CanaryCase& c, std::ostream* os) { *os << c.name; }

class UpgradeLanesCanary : public UpgradeLanes, public ::testing::WithParamInterface<CanaryCase> {};

// Two canaries of five, three at once: the canaries one after the other,
// then the rest together; a failing canary leaves the rest not done.
TEST_P(UpgradeLanesCanary, TheRestWaitsForTheCanaries) {
    const CanaryCase& c = GetParam();
    AddSwitches(5);
    UpgradeRunOptions o;
    o.at_once = 3;
    o.canary = 2;
    MakeLanes(o);
    StartRun();
    EXPECT_EQ(TriggeredRows(), std::vector<int>{0});

    Deliver({TriggerReply(0, RESULT_OK, session->GetRequestSequence())});
    WriteRow(0);
    WaitForReturn(0);
    EXPECT_EQ(TriggeredRows(), std::vector<int>{0}) << "nothing starts beside a canary";
    BackAs(0, CMD_DISCOVER_REPLY, "2.0.1");
    FireLane(UpgradeTimer::Rediscovery, kRunTimerLane);
    EXPECT_EQ(TriggeredRows(), (std::vector<int>{0, 1}));

    if (c.canary_passes) {
        Deliver({TriggerReply(1, RESULT_OK, session->GetRequestSequence())});
        WriteRow(1);
        WaitForReturn(1);
        BackAs(1, CMD_DISCOVER_REPLY, "2.0.1");
        FireLane(UpgradeTimer::Rediscovery, kRunTimerLane);
        EXPECT_EQ(run->Lanes().size(), 3u) << "after the canaries, three at once";
        // Each switch answers with the number its trigger carried, the same for the three.
        const uint16_t carried = session->GetRequestSequence();
        for (int row : {2, 3, 4}) Deliver({TriggerReply(row, RESULT_PASSWORD, carried)});
    } else {
        Deliver({TriggerReply(1, RESULT_PASSWORD, session->GetRequestSequence())});
    }
    EXPECT_EQ(TriggeredRows(), c.triggered);
    for (int row = 0; row < 5; ++row) EXPECT_EQ(Result(row), c.results[static_cast<std::size_t>(row)]) << "row " << row;
    EXPECT_EQ(run->GetState(), UpgradeRun::State::Idle);
    EXPECT_EQ(lanes.run_ended, std::vector<bool>{true});
    EXPECT_EQ(sink.count(kFinish), 1);
    EXPECT_TRUE(lanes.lane_running.empty());
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeLanesCanary,
    ::testing::Values(CanaryCase{"CanariesPass",
                                 true,
                                 {0, 1, 2, 3, 4},
                                 {UpgradeResult::Succeeded, UpgradeResult::Succeeded, UpgradeResult::Refused,
                                  UpgradeResult::Refused, UpgradeResult::Refused}},
                      CanaryCase{"SecondCanaryRefused",
                                 false,
                                 {0, 1},
                                 {UpgradeResult::Succeeded, UpgradeResult::Refused, UpgradeResult::NotDone,
                                  UpgradeResult::NotDone, UpgradeResult::NotDone}}),
    [](const ::testing::TestParamInfo<CanaryCase>& i) { return std::string(i.param.name); });

// Once the limit of failures is reached no further switch starts; the one in
// flight finishes.
TEST_F(UpgradeLanes, AtTheFailureLimitNoNewSwitchStartsAndTheOneInFlightFinishes) {
    AddSwitches(4);
    UpgradeRunOptions o;
    o.at_once = 2;
    o.max_failures = 1;
    MakeLanes(o);
    StartRun();
    Deliver({TriggerReply(0, RESULT_OK, kSequence)});
    Deliver({TriggerReply(1, RESULT_PASSWORD, kSequence)});
    EXPECT_EQ(Result(1), UpgradeResult::Refused);
    EXPECT_EQ(run->Failures(), 1);
    EXPECT_EQ(TriggeredRows(), (std::vector<int>{0, 1})) << "row 2 does not start";
    ASSERT_EQ(run->Lanes().size(), 1u);

    WriteRow(0);
    WaitForReturn(0);
    BackAs(0, CMD_DISCOVER_REPLY, "2.0.1");
    FireLane(UpgradeTimer::Rediscovery, kRunTimerLane);
    EXPECT_EQ(Result(0), UpgradeResult::Succeeded);
    EXPECT_EQ(Result(2), UpgradeResult::NotDone);
    EXPECT_EQ(Result(3), UpgradeResult::NotDone);
    EXPECT_EQ(TriggeredRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(lanes.run_ended, std::vector<bool>{true});
}

// Four switches, three at once, caught in three phases, and one never started.
class UpgradeLanesStopping : public UpgradeLanes {
public:
    void Arrange() {
        AddSwitches(4);
        UpgradeRunOptions o;
        o.at_once = 3;
        MakeLanes(o);
        StartRun();
        // Row 0 stays silent; row 1 is written and waits for its return; row 2 is mid-transfer.
        Deliver({TriggerReply(1, RESULT_OK, kSequence), TriggerReply(2, RESULT_OK, kSequence)});
        WriteRow(1);
        WaitForReturn(1);
        AckFrom(2);
        AckFrom(2);
        ASSERT_EQ(Phase(0), UpgradeRun::State::Triggering);
        ASSERT_EQ(Phase(1), UpgradeRun::State::Rediscovering);
        ASSERT_EQ(Phase(2), UpgradeRun::State::Transferring);
        triggers_ = SentWithCommand(CMD_UPGRADE_TRIGGER).size();
        broadcasts_ = Broadcasts();
    }
    // Nothing more went out to a switch: no trigger, no discovery.
    void ExpectNothingNewOnTheManagementPort() {
        EXPECT_EQ(SentWithCommand(CMD_UPGRADE_TRIGGER).size(), triggers_);
        EXPECT_EQ(Broadcasts(), broadcasts_);
    }

private:
    std::size_t triggers_ = 0;
    int broadcasts_ = 0;
};

TEST_F(UpgradeLanesStopping, AGracefulStopLetsTheTransferInFlightComplete) {
    Arrange();
    run->StopAfterTransfers();
    EXPECT_TRUE(run->Stopping());
    EXPECT_EQ(Result(0), UpgradeResult::NotStarted);
    EXPECT_EQ(Result(1), UpgradeResult::NotConfirmed);
    EXPECT_EQ(Result(3), UpgradeResult::NotDone);
    EXPECT_TRUE(lanes.run_ended.empty()) << "row 2's transfer is still going";
    ASSERT_EQ(run->Lanes().size(), 1u);
    EXPECT_TRUE(run->Active());

    WriteRow(2, UpgradeRun::State::Idle);  // written, and not awaited
    EXPECT_EQ(WrittenTo(2), image);
    EXPECT_EQ(Result(2), UpgradeResult::NotConfirmed);
    EXPECT_EQ(lanes.Icon(2), UPGRADE_ICON_DONE);
    EXPECT_EQ(lanes.run_ended, std::vector<bool>{false});
    EXPECT_EQ(sink.count(kFinish), 0);
    EXPECT_FALSE(run->Active());
    EXPECT_TRUE(lanes.lane_running.empty());
    ExpectNothingNewOnTheManagementPort();
    ExpectNothingUnderWay();
}

TEST_F(UpgradeLanesStopping, AbandoningNamesTheSwitchesLeftMidTransfer) {
    Arrange();
    const std::size_t sent = lanes.tftp.size();
    EXPECT_EQ(run->Abandon(), std::vector<int>{2});
    EXPECT_EQ(Result(0), UpgradeResult::NotStarted);
    EXPECT_EQ(Result(1), UpgradeResult::NotConfirmed);
    EXPECT_EQ(Result(2), UpgradeResult::Abandoned);
    EXPECT_EQ(Result(3), UpgradeResult::NotDone);
    EXPECT_TRUE(lanes.lane_running.empty());
    EXPECT_TRUE(lanes.run_ended.empty());
    ExpectNothingUnderWay();

    // What comes late moves nothing.
    AckFrom(2);
    EXPECT_EQ(lanes.tftp.size(), sent);
    EXPECT_TRUE(run->Abandon().empty());
    ExpectNothingNewOnTheManagementPort();
}

// The window's run: stopping it at once (closing) tells nothing.
TEST_F(UpgradeLanesStopping, ClosingTellsNoOutcome) {
    Arrange();
    run->Stop();
    EXPECT_EQ(lanes.Outcome(0).text, "none");
    EXPECT_EQ(lanes.Outcome(3).text, "none");
    EXPECT_TRUE(lanes.lane_running.empty());
    ExpectNothingUnderWay();
}

struct VersionCase {
    const char* name;
    uint16_t back_as;
    std::string reports;  // empty: fields it reports cannot be read
    UpgradeResult result;
    const char* status;
    int icon;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class UpgradeLanesTargetVersion : public UpgradeLanes, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(UpgradeLanesTargetVersion, ASwitchBackWithAnotherVersionHasFailed) {
    const VersionCase& c = GetParam();
    AddSwitches(1);
    UpgradeRunOptions o;
    o.at_once = 2;
    o.target_version = "2.0.1";
    MakeLanes(o);
    StartRun();
    Deliver({TriggerReply(0, RESULT_OK, kSequence)});
    WriteRow(0);
    WaitForReturn(0);
    if (c.reports.empty()) {
        std::vector<uint8_t> unreadable = ResultReply(c.back_as, RESULT_OK, MacOf(0x01), 0,
                                                      kProductId, "", kSwitchInterface);
        unreadable.insert(unreadable.end(), {0x00, 0x01, 0x00, 0x02});  // a field shorter than its header
        Deliver({unreadable});
    } else {
        BackAs(0, c.back_as, c.reports);
    }
    FireLane(UpgradeTimer::Rediscovery, kRunTimerLane);
    EXPECT_EQ(Result(0), c.result);
    EXPECT_EQ(lanes.Status(0), c.status);
    EXPECT_EQ(lanes.Outcome(0).text, c.status);
    EXPECT_EQ(lanes.Icon(0), c.icon);
    EXPECT_EQ(run->Failures(), UpgradeFailed(c.result) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeRun, UpgradeLanesTargetVersion,
    ::testing::Values(VersionCase{"TheTarget", CMD_DISCOVER_REPLY, "2.0.1", UpgradeResult::Succeeded,
                                  "Upgrade successful", UPGRADE_ICON_DONE},
                      VersionCase{"TheOldOne", CMD_DISCOVER_REPLY, "1.0.0", UpgradeResult::VersionMismatch,
                                  "came back with 1.0.0, expected 2.0.1", UPGRADE_ICON_FAILED},
                      VersionCase{"Unreadable", CMD_DISCOVER_REPLY, "", UpgradeResult::VersionMismatch,
                                  "came back with ?, expected 2.0.1", UPGRADE_ICON_FAILED},
                      // From the loader it is the image that failed, whatever it reports.
                      VersionCase{"Loader", CMD_LOADER_DISCOVER_REPLY, "2.0.1", UpgradeResult::ImageCorrupted,
                                  "Image corrupted", UPGRADE_ICON_DONE}),
    [](const ::testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });


// --- the tally of several switches -----------------------------------------------------------

// How each way a row can end reads in the summary and counts in the totals
// both front ends show: done is upgraded or failed; a switch left
// mid-transfer, unconfirmed or never triggered counts apart.
struct TallyCase {
    UpgradeResult result;
    SwitchResult shown;
    int ok, failed, set_apart;  // set_apart: not done, in a count of its own
};

TEST(UpgradeTally, CountsEveryEndOnceAndDoneAlike) {
    const TallyCase cases[] = {
        {UpgradeResult::Succeeded, SwitchResult::Ok, 1, 0, 0},
        {UpgradeResult::Timeout, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::ImageCorrupted, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::VersionMismatch, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::VersionUnchanged, SwitchResult::Unchanged, 0, 1, 0},
        {UpgradeResult::Refused, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::NoAnswer, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::TransferFailed, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::Unsuitable, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::NetworkError, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::NotFound, SwitchResult::Failed, 0, 1, 0},
        {UpgradeResult::NotDone, SwitchResult::NotDone, 0, 0, 1},
        {UpgradeResult::NotStarted, SwitchResult::NotStarted, 0, 0, 1},
        {UpgradeResult::NotConfirmed, SwitchResult::NotConfirmed, 0, 0, 1},
        {UpgradeResult::Abandoned, SwitchResult::Abandoned, 0, 0, 1},
    };
    for (const TallyCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        EXPECT_EQ(SwitchResultOf(c.result), c.shown);
        // What the failure limit counts is what the totals call failed.
        EXPECT_EQ(UpgradeFailed(c.result), c.failed == 1 || c.result == UpgradeResult::Abandoned);

        UpgradeTally t;
        t.total = 3;
        t.Start();
        t.Start();
        EXPECT_EQ(UpgradeTotalsText(t), "0/3 done, 0 failed, 2 in flight");
        t.End(SwitchResultOf(c.result), true);  // one of those in flight
        t.End(SwitchResultOf(c.result), false);  // one never started
        EXPECT_EQ(t.in_flight, 1);
        EXPECT_EQ(t.ok, 2 * c.ok);
        EXPECT_EQ(t.failed, 2 * c.failed);
        EXPECT_EQ(t.not_done + t.not_started + t.not_confirmed + t.abandoned + t.skipped + t.not_found,
                  2 * c.set_apart);
        EXPECT_EQ(UpgradeTotalsText(t), std::to_string(2 * (c.ok + c.failed)) + "/3 done, " +
                                            std::to_string(2 * c.failed) + " failed, 1 in flight");
    }
}

}  // namespace
