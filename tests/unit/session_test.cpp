// SPDX-License-Identifier: GPL-3.0-or-later
// The session's records as its operations leave them: a settings request
// sent and the answers that come for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "protocol/outcomes.h"
#include "protocol/packet_header.h"
#include "protocol/records.h"
#include "protocol/session.h"
#include "support/fake_management_transport.h"

namespace quorwin {
namespace {

using Mac = std::array<uint8_t, 6>;
const Mac kOurs = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const Mac kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x09};

SettingAnswer Answer(uint16_t command, const Mac& mac, uint8_t code) {
    SettingAnswer a;
    a.command = command;
    a.mac = mac;
    a.code = code;
    a.text = "text " + std::to_string(code);
    return a;
}

struct AnswerCase {
    const char* name;
    SettingKind sent;
    std::vector<SettingAnswer> answers;  // in the order they come
    int recorded;                        // the code taken as the request's answer; -1: none
    bool still_pending;                  // the request still waits afterwards
    bool selection_kept;                 // the selected switch and the record sent stay
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SessionSettingAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SessionSettingAnswer, OnlyTheTargetsAnswerToItsKindIsTheRequestsAnswer) {
    const AnswerCase& c = GetParam();
    Session session(std::make_unique<test::FakeManagementTransport>());
    DeviceInfo record;
    record.mac = kOurs;
    record.ip_address = 0x0A4D000B;
    session.SettingRequestSent(record, c.sent);
    ASSERT_FALSE(session.SettingRequestAnswer().has_value());
    for (const SettingAnswer& a : c.answers) session.SettingAnswered(a);

    const std::optional<SettingAnswer>& answer = session.SettingRequestAnswer();
    EXPECT_EQ(answer ? answer->code : -1, c.recorded);
    if (answer) {
        EXPECT_EQ(answer->mac, kOurs);
        EXPECT_EQ(answer->text, "text " + std::to_string(answer->code));
    }
    const PendingSetting p = session.GetPendingSetting();
    EXPECT_EQ(p.config_pending + p.password_pending + p.dhcp_refresh_pending, c.still_pending ? 1 : 0);
    EXPECT_EQ(session.GetSelectedDevice().ip_address, c.selection_kept ? record.ip_address : 0u);
    EXPECT_EQ(session.LastSentSettingRecord().ip_address, c.selection_kept ? record.ip_address : 0u);

    // The next request starts with no answer known.
    session.SettingRequestSent(record, c.sent);
    EXPECT_FALSE(session.SettingRequestAnswer().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionSettingAnswer,
    ::testing::Values(
        AnswerCase{"SetAccepted", SettingKind::Configuration, {Answer(CMD_SET_REPLY, kOurs, 0)}, 0, false, false},
        AnswerCase{"SetRefused", SettingKind::Configuration, {Answer(CMD_SET_REPLY, kOurs, 2)}, 2, true, true},
        AnswerCase{"PasswordRefusedThenAccepted", SettingKind::Password,
                   {Answer(CMD_SET_REPLY, kOurs, 2), Answer(CMD_SET_REPLY, kOurs, 0)}, 0, false, false},
        // Another switch's acceptance is no answer of ours, though the
        // window's handling of it clears what it cleared before.
        AnswerCase{"SetAcceptedByAnother", SettingKind::Configuration, {Answer(CMD_SET_REPLY, kOther, 0)}, -1, false,
                   false},
        AnswerCase{"SetRefusedByAnother", SettingKind::Configuration, {Answer(CMD_SET_REPLY, kOther, 2)}, -1, true,
                   true},
        AnswerCase{"DhcpDone", SettingKind::DhcpRefresh, {Answer(CMD_DHCP_REFRESH, kOurs, 0)}, 0, false, true},
        AnswerCase{"DhcpFailed", SettingKind::DhcpRefresh, {Answer(CMD_DHCP_REFRESH, kOurs, 6)}, 6, false, true},
        AnswerCase{"DhcpRefused", SettingKind::DhcpRefresh, {Answer(CMD_DHCP_REFRESH, kOurs, 2)}, 2, true, true},
        AnswerCase{"DhcpFailedAtAnother", SettingKind::DhcpRefresh, {Answer(CMD_DHCP_REFRESH, kOther, 6)}, -1, true,
                   true},
        // A reply of the other command does not answer the request.
        AnswerCase{"DhcpReplyToASet", SettingKind::Configuration, {Answer(CMD_DHCP_REFRESH, kOurs, 0)}, -1, true,
                   true},
        AnswerCase{"SetRefusalToADhcpRefresh", SettingKind::DhcpRefresh, {Answer(CMD_SET_REPLY, kOurs, 2)}, -1, true,
                   true}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// The counter starts where its source says, and from there every rule of
// the counter holds: a reply with its value moves it on, past 65535 to 0.
TEST(SessionSequence, TheCounterStartsFromItsSource) {
    for (const uint16_t first : {uint16_t{0}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
        Session session(std::make_unique<test::FakeManagementTransport>(), [first] { return first; });
        EXPECT_EQ(session.GetRequestSequence(), first);
        EXPECT_FALSE(session.AcceptReplySequence(static_cast<uint16_t>(first + 1)));
        EXPECT_TRUE(session.AcceptReplySequence(first));
        EXPECT_EQ(session.GetRequestSequence(), static_cast<uint16_t>(first + 1));
    }
}

// Every session of a program start draws its own first number: eight
// sessions all starting alike would happen once in 65,536^7 if drawn.
TEST(SessionSequence, SessionsDrawTheirFirstNumber) {
    std::vector<uint16_t> firsts;
    for (int i = 0; i < 8; ++i) {
        firsts.push_back(Session(std::make_unique<test::FakeManagementTransport>()).GetRequestSequence());
    }
    EXPECT_NE(std::count(firsts.begin(), firsts.end(), firsts.front()), 8);
}

}  // namespace
}  // namespace quorwin
