// SPDX-License-Identifier: GPL-3.0-or-later
// The management socket on the wire. These open sockets and broadcast, so
// they run only inside the private network of scripts/netns-run; the failures
// a socket will not produce on demand run on the recording fake transport.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/address_rules.h"
#include "protocol/management_socket.h"
#include "protocol/packet_header.h"
#include "protocol/session.h"
#include "protocol/session_params.h"
#include "protocol/session_replies.h"
#include "protocol_test_support.h"
#include "support/fake_management_transport.h"
#include "support/replies.h"
#include "support/udp_listener.h"

namespace quorwin {
namespace {

using test::FakeManagementTransport;
using test::MessageLog;

constexpr uint16_t kLocalPort = 19840;
constexpr uint16_t kRemotePort = 19842;
const SessionParams kParams{kLocalPort, 0x51570001, kRemotePort};
const char kNoSwitches[] = "No switches found. Please check the link status of your PC's Ethernet connection.";
const char kBindError[] = "System resource allocate error(1001).";

using testsupport::Fd;

sockaddr_in Address(uint32_t host_order, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host_order);
    return a;
}


// Waits at most 5 s until the session's socket has something to read.
bool Readable(Session& session) {
    pollfd p{session.Transport().ReadinessFd(), POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
}

// The port-in-use text: the bind error's own line first, then the port.
void ExpectPortInUse(const MessageLog& messages) {
    ASSERT_EQ(messages.messages.size(), 1u);
    const Message& m = messages.messages[0];
    EXPECT_EQ(m.text, PortInUseText(kBindError, kLocalPort));
    EXPECT_EQ(m.text.rfind(std::string(kBindError) + "\n", 0), 0u) << m.text;
    EXPECT_NE(m.text.find("UDP port 19840 "), std::string::npos) << m.text;
    EXPECT_EQ(m.caption, "Error");
    EXPECT_EQ(m.icon, ICON_ERROR);
}

// Sessions on the real UDP transport.
class ManagementSocket : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::InPrivateNetwork()) GTEST_SKIP() << "opens sockets: run under scripts/netns-run";
        session_.SetSessionParams(kParams);
    }

    Session session_;
    MessageLog messages;
};

TEST_F(ManagementSocket, DiscoveryIsFortyBytesBroadcastFromTheLocalPort) {
    Fd capture(testsupport::OpenUdpListener(kRemotePort));
    ASSERT_GE(capture.get(), 0);
    ASSERT_EQ(OpenManagementSocket(session_, messages), 1);
    // A listener on this machine hears one copy per interface the broadcast
    // left on, each the same datagram.
    auto expect_copies = [&](const std::vector<uint8_t>& want) {
        const std::size_t copies = std::max<std::size_t>(1, session_.Transport().LastSendInterfaces().size());
        for (std::size_t i = 0; i < copies; ++i) {
            testsupport::HeardDatagram r;
            ASSERT_TRUE(testsupport::ReceiveDatagram(capture.get(), 5000, &r)) << "copy " << i;
            EXPECT_EQ(r.bytes, want);
            EXPECT_EQ(r.source_port, kLocalPort);
            EXPECT_EQ(r.destination, INADDR_BROADCAST);
        }
    };

    ASSERT_EQ(SendDiscovery(session_, messages), 1);
    std::vector<uint8_t> want(40, 0);
    want[1] = 2;
    want[13] = CMD_DISCOVER;
    want[16] = 0x51;
    want[17] = 0x57;
    want[19] = 0x01;
    expect_copies(want);

    // A request to one switch is a broadcast too.
    const uint8_t request[44] = {0, 2, 0, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(SendManagement(session_, request, sizeof request, messages), 1);
    expect_copies(std::vector<uint8_t>(request, request + sizeof request));
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(ManagementSocket, ATakenLocalPortFailsTheOpen) {
    Fd other(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = Address(INADDR_ANY, kLocalPort);
    ASSERT_EQ(bind(other.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(OpenManagementSocket(session_, messages), 0);
    EXPECT_FALSE(session_.Transport().IsOpen());
    EXPECT_EQ(session_.Transport().ReadinessFd(), -1);
    ExpectPortInUse(messages);

    // Nothing goes out without a socket.
    messages.clear();
    EXPECT_EQ(SendDiscovery(session_, messages), 0);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, "System resource allocate error(1002).");
    EXPECT_EQ(SendManagement(session_, reinterpret_cast<const uint8_t*>("x"), 1, messages), 0);
    EXPECT_EQ(messages.messages.back().text, kNoSwitches);
}

// A second program (or window) on the same port: the second open fails with
// the port-in-use text and the first session keeps its socket.
TEST_F(ManagementSocket, APortHeldByAnotherSessionFailsTheOpen) {
    Fd capture(testsupport::OpenUdpListener(kRemotePort));
    ASSERT_GE(capture.get(), 0);
    ASSERT_EQ(OpenManagementSocket(session_, messages), 1);

    Session second;
    second.SetSessionParams(kParams);
    MessageLog second_messages;
    EXPECT_EQ(OpenManagementSocket(second, second_messages), 0);
    EXPECT_FALSE(second.Transport().IsOpen());
    ExpectPortInUse(second_messages);

    ASSERT_EQ(SendDiscovery(session_, messages), 1);
    testsupport::HeardDatagram r;
    ASSERT_TRUE(testsupport::ReceiveDatagram(capture.get(), 5000, &r));
    EXPECT_EQ(r.source_port, kLocalPort);
    EXPECT_EQ(r.bytes.size(), 40u);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(ManagementSocket, StartupWithTheBuildsFileBindsItsPort) {
    Session session;  // nothing set: all from the reference file
    ASSERT_EQ(ProtocolStartup(session, messages), 1);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(session.Transport().ReadinessFd(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(ntohs(bound.sin_port), 19840);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_TRUE(messages.messages.empty());
    CloseManagementSocket(session);
    EXPECT_FALSE(session.Transport().IsOpen());
    EXPECT_EQ(session.Transport().ReadinessFd(), -1);

    // Start-up again with the port taken: the open's own message, and the
    // port's own result.
    Fd other(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = Address(INADDR_ANY, 19840);
    ASSERT_EQ(bind(other.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const StartupOutcome outcome = StartProtocol(session, messages);
    EXPECT_EQ(outcome.result, StartupResult::PortInUse);
    EXPECT_EQ(outcome.reference, ReferenceStatus::Ok);
    ExpectPortInUse(messages);
}

TEST_F(ManagementSocket, ReadsAreBoundedAndNeverWait) {
    ASSERT_EQ(OpenManagementSocket(session_, messages), 1);
    uint8_t buf[kDatagramMax];
    EXPECT_EQ(ReceiveManagement(session_, buf, sizeof buf), -1);  // nothing waiting: at once

    Fd sender(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to = Address(INADDR_LOOPBACK, kLocalPort);
    std::vector<uint8_t> big(kDatagramMax + 1, 0x5A);
    ASSERT_EQ(sendto(sender.get(), big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(big.size()));
    ASSERT_EQ(sendto(sender.get(), big.data(), kDatagramMax, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(kDatagramMax));
    ASSERT_EQ(sendto(sender.get(), big.data(), 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);

    ASSERT_TRUE(Readable(session_));
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(ReceiveManagement(session_, buf, sizeof buf), -1);  // 1501 bytes: a failed read
    EXPECT_EQ(buf[0], 0);
    ASSERT_TRUE(Readable(session_));
    EXPECT_EQ(ReceiveManagement(session_, buf, sizeof buf), static_cast<long>(kDatagramMax));
    EXPECT_EQ(buf[kDatagramMax - 1], 0x5A);
    ASSERT_TRUE(Readable(session_));
    EXPECT_EQ(ReceiveManagement(session_, buf, sizeof buf), 3);
    EXPECT_EQ(buf[3], 0) << "the buffer is zero-filled behind the datagram";
}

// 256 switches answering one discovery in the same instant: the socket must
// hold all the replies until the GUI thread gets to them.
TEST_F(ManagementSocket, HoldsABurstOf256Replies) {
    ASSERT_EQ(OpenManagementSocket(session_, messages), 1);
    int granted = 0;
    socklen_t len = sizeof granted;
    ASSERT_EQ(getsockopt(session_.Transport().ReadinessFd(), SOL_SOCKET, SO_RCVBUF, &granted, &len), 0);
    EXPECT_GE(granted, kManagementReceiveBuffer);

    Fd sender(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to = Address(INADDR_LOOPBACK, kLocalPort);
    std::vector<uint8_t> reply(400, 0x11);
    for (int i = 0; i < 256; ++i) {
        reply[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(sendto(sender.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(reply.size()));
    }
    std::vector<bool> seen(256, false);
    int count = 0;
    uint8_t buf[kDatagramMax];
    while (count < 256 && Readable(session_)) {
        long n = ReceiveManagement(session_, buf, sizeof buf);
        ASSERT_EQ(n, 400);
        seen[buf[0]] = true;
        ++count;
    }
    EXPECT_EQ(count, 256);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

// Each read tells the interface its datagram arrived on. Limited to other
// interfaces, the transport drops a datagram unread, as if it never came;
// limited to its interface, or no longer limited, it reads it again.
TEST_F(ManagementSocket, ReadsTellTheirInterfaceAndKeepToTheLimit) {
    ASSERT_EQ(OpenManagementSocket(session_, messages), 1);
    const unsigned lo = if_nametoindex("lo");
    const unsigned qw0 = if_nametoindex("qw0");
    ASSERT_TRUE(lo != 0 && qw0 != 0);
    ManagementTransport& transport = session_.Transport();
    Fd sender(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to = Address(INADDR_LOOPBACK, kLocalPort);
    const struct {
        std::vector<unsigned> limit;
        long read;          // what Receive returns
        std::string heard;  // on which interface
    } cases[] = {
        {{}, 1, "lo"},
        {{qw0}, -1, ""},
        {{qw0, lo}, 1, "lo"},
        {{}, 1, "lo"},
    };
    uint8_t tag = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(++tag));
        transport.LimitToInterfaces(c.limit);
        ASSERT_EQ(sendto(sender.get(), &tag, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
        ASSERT_TRUE(Readable(session_));
        uint8_t buf[kDatagramMax];
        EXPECT_EQ(ReceiveManagement(session_, buf, sizeof buf), c.read);
        EXPECT_EQ(transport.LastReceiveInterface(), c.heard);
        if (c.read == 1) {
            EXPECT_EQ(buf[0], tag);
        }
        // A dropped datagram is gone, not kept for later.
        EXPECT_EQ(ReceiveManagement(session_, buf, sizeof buf), -1);
    }
}

// Limited, a broadcast leaves on the interfaces named alone; one that cannot
// broadcast (the loopback) leaves it nowhere, never where the routing table
// would send it.
TEST_F(ManagementSocket, BroadcastsKeepToTheLimit) {
    ASSERT_EQ(OpenManagementSocket(session_, messages), 1);
    session_.Transport().LimitToInterfaces({if_nametoindex("qw0")});
    ASSERT_EQ(SendDiscovery(session_, messages), 1);
    EXPECT_EQ(session_.Transport().LastSendInterfaces(), std::vector<std::string>{"qw0 10.77.0.1"});
    session_.Transport().LimitToInterfaces({if_nametoindex("lo")});
    EXPECT_EQ(SendDiscovery(session_, messages), 0);
    EXPECT_TRUE(session_.Transport().LastSendInterfaces().empty());
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, kNoSwitches);
}

TEST_F(ManagementSocket, LocalSubnetOfThePrivateNetwork) {
    std::vector<LocalInterface> rows;
    ASSERT_TRUE(ReadLocalInterfaces(&rows));
    bool near_end = false;
    for (const LocalInterface& r : rows) {
        if (r.address == 0x0A4D0001 && r.mask == 0xFFFFFF00) near_end = true;
    }
    EXPECT_TRUE(near_end) << "10.77.0.1/24 among the interfaces";
    EXPECT_EQ(NotOnLocalSubnet(0x0A4D0005, messages), 0);     // 10.77.0.5
    EXPECT_EQ(NotOnLocalSubnet(0xC0A800EF, messages), 1);     // 192.168.0.239
    EXPECT_EQ(NotOnLocalSubnet(0x7F000002, messages), 0);     // loopback's /8
    EXPECT_TRUE(messages.messages.empty());
}

// A session on the fake transport, with the fake kept at hand.
struct FakeSession {
    FakeSession() : fake(new FakeManagementTransport), session(std::unique_ptr<ManagementTransport>(fake)) {
        session.SetSessionParams(kParams);
    }
    FakeManagementTransport* fake;  // owned by the session
    Session session;
    MessageLog messages;
};

TEST(ManagementSocketFailures, EachOpenFailureHasItsText) {
    struct Case {
        const char* name;
        ManagementTransport::OpenResult result;
        std::string text;
        StartupResult told;
    };
    const Case cases[] = {
        {"no socket", ManagementTransport::OpenResult::NoSocket, "System resource allocate error(1000).",
         StartupResult::Socket},
        {"bind failed", ManagementTransport::OpenResult::BindFailed, kBindError, StartupResult::Socket},
        {"port in use", ManagementTransport::OpenResult::PortInUse, PortInUseText(kBindError, kLocalPort),
         StartupResult::PortInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession f;
        f.fake->SetOpenResult(c.result);
        EXPECT_EQ(OpenSessionSocket(f.session, f.messages), c.told);
        f.messages.clear();
        EXPECT_EQ(OpenManagementSocket(f.session, f.messages), 0);
        EXPECT_FALSE(f.session.Transport().IsOpen());
        ASSERT_EQ(f.messages.messages.size(), 1u);
        EXPECT_EQ(f.messages.messages[0].text, c.text);
        EXPECT_EQ(f.messages.messages[0].caption, "Error");
        EXPECT_EQ(f.messages.messages[0].icon, ICON_ERROR);
    }
    FakeSession ok;
    EXPECT_EQ(OpenManagementSocket(ok.session, ok.messages), 1);
    EXPECT_EQ(ok.fake->LocalPort(), kLocalPort);
    EXPECT_TRUE(ok.messages.messages.empty());
}

// Replies keep the interface they arrived on to the session's table: a
// switch heard on two interfaces is one entry with both.
TEST(ManagementSocketReplies, TheTableTellsWhereEachSwitchAnswered) {
    struct Replies : SessionReplies {
        using SessionReplies::SessionReplies;
        MessageSink& ReplyMessages() override { return log; }
        MessageLog log;
    };
    FakeSession f;
    ASSERT_EQ(OpenManagementSocket(f.session, f.messages), 1);
    const DeviceInfo a = testsupport::SampleDevice(1), b = testsupport::SampleDevice(2);
    const struct {
        const DeviceInfo& from;
        const char* arrived_on;
    } heard[] = {{a, "qw2"}, {b, "qw0"}, {a, "qw0"}, {a, "qw2"}};
    for (const auto& h : heard) ASSERT_TRUE(f.fake->QueueDatagram(testsupport::DescriptionReply(h.from), h.arrived_on));
    Replies replies(f.session);
    EXPECT_EQ(DispatchWaitingReplies(f.session, replies, f.messages), 4);
    const DeviceTable& table = f.session.Devices();
    ASSERT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Get(table.FindDeviceByMac(a.mac)).interfaces, (std::vector<std::string>{"qw2", "qw0"}));
    EXPECT_EQ(table.Get(table.FindDeviceByMac(b.mac)).interfaces, std::vector<std::string>{"qw0"});
}

// Failures on an open transport: nothing leaves, one error box says why.
TEST(ManagementSocketFailures, SendFailuresOnAnOpenTransport) {
    const std::vector<uint8_t> request(44, 0x01);
    const std::vector<uint8_t> oversize(kDatagramMax + 1, 0x01);
    struct Case {
        const char* name;
        void (*fail)(FakeManagementTransport&);
        int (*send)(Session&, MessageLog&, const std::vector<uint8_t>&);
        const std::vector<uint8_t>* bytes;
        std::string text;
        int attempts;  // sends the transport was asked for
    };
    auto discovery = [](Session& s, MessageLog& m, const std::vector<uint8_t>&) { return SendDiscovery(s, m); };
    auto management = [](Session& s, MessageLog& m, const std::vector<uint8_t>& b) {
        return SendManagement(s, b.data(), b.size(), m);
    };
    const Case cases[] = {
        {"discovery, broadcast refused", [](FakeManagementTransport& t) { t.RefuseBroadcast(true); }, discovery,
         &request, "System resource allocate error(1002).", 0},
        {"discovery, send fails", [](FakeManagementTransport& t) { t.FailSends(true); }, discovery, &request,
         kNoSwitches, 1},
        {"request, send fails", [](FakeManagementTransport& t) { t.FailSends(true); }, management, &request,
         kNoSwitches, 1},
        {"request over 1500 bytes", [](FakeManagementTransport&) {}, management, &oversize, kNoSwitches, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession f;
        ASSERT_EQ(OpenManagementSocket(f.session, f.messages), 1);
        c.fail(*f.fake);
        EXPECT_EQ(c.send(f.session, f.messages, *c.bytes), 0);
        EXPECT_TRUE(f.fake->SentDatagrams().empty());
        EXPECT_EQ(f.fake->SendAttempts(), c.attempts);
        ASSERT_EQ(f.messages.messages.size(), 1u);
        EXPECT_EQ(f.messages.messages[0].text, c.text);
        EXPECT_EQ(f.messages.messages[0].caption, "Error");
        EXPECT_EQ(f.messages.messages[0].icon, ICON_ERROR);
    }
}

}  // namespace
}  // namespace quorwin
