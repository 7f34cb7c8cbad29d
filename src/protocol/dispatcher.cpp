// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/dispatcher.h"

#include <cstring>

#include "protocol/device_info.h"
#include "protocol/outcomes.h"
#include "protocol/session.h"

namespace quorwin {
namespace {

// Handlers and the TLV parser always get a valid pointer, even for an empty area.
const uint8_t kEmptyArea[1] = {0};

struct Reply {
    PacketHeader header;
    uint8_t result = 0;
    const uint8_t* tlv = kEmptyArea;
    std::size_t tlv_len = 0;
};

// A scratch record for the texts of a reply. The header's interface version
// decides the form of a DHCP field ahead of the message, so it is set first.
DeviceInfo ParseScratch(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    DeviceInfo scratch;
    scratch.interface_version = h.interface_version;
    ParseTlvs(tlv, tlv_len, &scratch);
    return scratch;
}

// Every program counts its requests from 0 and replies are broadcast, so
// another host's request to another switch may be answered with our number.
// While a request of ours waits, a reply of its command from any other switch
// is that: it neither takes the number nor says anything.
bool AnswersAnotherHost(bool ours_waiting, const Reply& r, const std::array<uint8_t, 6>& target) {
    return ours_waiting && r.header.mac != target;
}

// The same for the settings requests among themselves: while any of ours
// waits (set, password or DHCP refresh), a settings reply of any of their
// commands from another switch is another host's, since we send one settings
// request at a time, to our target alone.
bool SettingAnswersAnotherHost(const PendingSetting& pending, const Reply& r) {
    const bool waiting = pending.config_pending != 0 || pending.password_pending != 0 ||
                         pending.dhcp_refresh_pending != 0;
    return AnswersAnotherHost(waiting, r, pending.target_mac);
}

// A trigger reply goes to the run when a trigger of its awaits this switch's
// answer, or when it writes to that switch (its refusal may come after
// another host's acceptance); the run decides by the sequence whether it is
// that answer.
void RouteTriggerReply(Session& session, const Reply& r) {
    UpgradeReplyListener* run = session.UpgradeListener();
    const bool waiting = run != nullptr && run->AwaitsTriggerAnswer();
    const bool from_target = run != nullptr && run->AwaitsTriggerAnswerFrom(r.header.mac);
    if (waiting && !from_target) return;  // another host's trigger, answered with our number
    TriggerAnswer answer;
    answer.carried_counter = session.AcceptReplySequence(r.header.sequence);
    if (!from_target) return;
    answer.mac = r.header.mac;
    answer.sequence = r.header.sequence;
    answer.result = r.result;
    if (r.result == RESULT_SWITCH_TEXT) {
        const DeviceInfo scratch = ParseScratch(r.tlv, r.tlv_len, r.header);
        answer.text.assign(scratch.message, strnlen(scratch.message, kTriggerTextMax));
    } else if (r.result != RESULT_OK) {
        answer.text = ResultCodeText(r.result).text;
    }
    run->OnTriggerAnswer(answer);
}

// Discovery replies (normal or loader): listed outside an upgrade run; during
// one, only a switch the run has taken up counts, and the run judges whether
// its answer is its return.
void RouteDiscoveryReply(Session& session, const Reply& r, ReplyHandlers& handlers, bool loader) {
    if (r.result != RESULT_OK) return;
    UpgradeReplyListener* run = session.UpgradeListener();
    if (run == nullptr || !run->Active()) {
        if (loader) {
            handlers.HandleLoaderDiscoverReply(r.tlv, r.tlv_len, r.header);
        } else {
            handlers.HandleDiscoverReply(r.tlv, r.tlv_len, r.header);
        }
        return;
    }
    if (!run->Upgrades(r.header.mac)) return;
    DeviceInfo reported;
    FillFromHeader(r.header, &reported, loader ? 1 : 0);
    const bool readable = ParseTlvs(r.tlv, r.tlv_len, &reported);
    run->OnDiscoveryReply(r.header.mac, loader, readable ? &reported : nullptr);
}

// A settings answer as the session records it, with the text the user is told.
SettingAnswer AnswerOf(const Reply& r, const std::string& text) {
    SettingAnswer a;
    a.command = r.header.command;
    a.mac = r.header.mac;
    a.code = r.result;
    a.text = text;
    return a;
}

void RouteSetReply(Session& session, const Reply& r, ReplyHandlers& handlers, MessageSink& messages) {
    if (SettingAnswersAnotherHost(session.GetPendingSetting(), r)) return;
    if (!session.AcceptReplySequence(r.header.sequence)) return;
    if (r.result != RESULT_OK) {
        session.SettingAnswered(AnswerOf(r, ResultMessageText(r.result, r.tlv, r.tlv_len, r.header)));
        ShowResultMessage(r.result, r.tlv, r.tlv_len, r.header, messages);
        return;
    }
    // The handler tells the session of the acceptance (it clears the request).
    handlers.HandleSetReply(r.tlv, r.tlv_len, r.header);
}

void RouteDhcpRefreshReply(Session& session, const Reply& r, ReplyHandlers& handlers, MessageSink& messages) {
    const PendingSetting pending = session.GetPendingSetting();
    if (SettingAnswersAnotherHost(pending, r)) return;
    if (!session.AcceptReplySequence(r.header.sequence)) return;
    const bool answered = r.result == RESULT_OK || r.result == RESULT_DHCP_FAILURE;
    if (!answered || pending.dhcp_refresh_pending == 0) {
        if (r.result != RESULT_OK) {
            session.SettingAnswered(AnswerOf(r, ResultMessageText(r.result, r.tlv, r.tlv_len, r.header)));
        }
        ShowResultMessage(r.result, r.tlv, r.tlv_len, r.header, messages);
        return;
    }
    const bool failed = r.result == RESULT_DHCP_FAILURE;
    const char* text = failed ? "DHCP refresh failure" : "DHCP refresh successful";
    session.SettingAnswered(AnswerOf(r, text));
    handlers.HandleDhcpRefreshReply(r.tlv, r.tlv_len, r.header);
    if (failed) {
        messages.ShowMessage(text, "Warning", ICON_WARNING);
    } else {
        messages.ShowMessage(text, "Information", ICON_INFORMATION);
    }
}

}  // namespace

void DispatchReply(Session& session, const uint8_t* datagram, std::size_t len, ReplyHandlers& handlers,
                   MessageSink& messages, const std::string& arrived_on) {
    // An over-long datagram is a failed read.
    if (len > kDatagramMax || (datagram == nullptr && len != 0)) return;
    Reply r;
    r.header = DecodeHeader(datagram, len);
    r.header.arrived_on = arrived_on;
    if (r.header.product_id != session.Params().product_id) return;
    if (r.header.reply_flag != 1) return;
    r.result = ResultOf(r.header);
    if (len > kHeaderSize) {
        r.tlv = datagram + kHeaderSize;
        r.tlv_len = len - kHeaderSize;
    }

    switch (r.header.command) {
    case CMD_UPGRADE_TRIGGER_REPLY:
        RouteTriggerReply(session, r);
        return;
    case CMD_LOADER_DISCOVER_REPLY:
        RouteDiscoveryReply(session, r, handlers, true);
        return;
    case CMD_DISCOVER_REPLY:
        RouteDiscoveryReply(session, r, handlers, false);
        return;
    case CMD_SET_REPLY:
        RouteSetReply(session, r, handlers, messages);
        return;
    case CMD_DHCP_REFRESH:
        RouteDhcpRefreshReply(session, r, handlers, messages);
        return;
    default:
        ShowResultMessage(r.result, r.tlv, r.tlv_len, r.header, messages);
        return;
    }
}

std::string ResultMessageText(uint8_t code, const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    if (code != RESULT_SWITCH_TEXT) return ResultCodeText(code).text;
    const DeviceInfo scratch = ParseScratch(tlv, tlv_len, h);
    return std::string(scratch.message, strnlen(scratch.message, kMessageMax));
}

void ShowResultMessage(uint8_t code, const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h,
                       MessageSink& messages) {
    if (code == RESULT_OK) return;
    const ResultText rt = ResultCodeText(code);
    messages.ShowMessage(ResultMessageText(code, tlv, tlv_len, h), rt.caption, rt.icon);
}

}  // namespace quorwin
