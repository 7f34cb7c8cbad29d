// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/session_replies.h"

#include "protocol/session.h"

namespace quorwin {

const char kDefaultAddressWarning[] =
    "At least one of your switches is using the default IP address 192.168.0.239. If you want your "
    "switch to obtain its IP information from your DHCP server, click DHCP Refresh.";

namespace {

// The password that went out with the request a reply answers.
void CopyPassword(const DeviceInfo& sent, DeviceInfo* to) {
    CopyText(sent.password, sent.password_len, to->password, &to->password_len, kShortTextMax);
}

}  // namespace

int SessionReplies::StoreDevice(DeviceInfo d) {
    bool replaced = false;
    if (replies_session_.Devices().Store(d, &replaced) < 0) return -1;
    return replaced ? 1 : 0;
}

int SessionReplies::HandleDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    DeviceInfo d{};
    FillFromHeader(h, &d, 0);
    if (!ParseTlvs(tlv, tlv_len, &d)) return 0;
    const int r = StoreDevice(d);
    if (r < 0) return 0;
    // Only a switch new in this discovery warns; its later replies replace it.
    if (r == 0 && d.ip_address == kFactoryDefaultAddress && d.dhcp_enabled == 1) {
        ReplyWarnings().ShowMessage(kDefaultAddressWarning, "Warning", ICON_WARNING);
    }
    return 1;
}

int SessionReplies::HandleLoaderDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    DeviceInfo d{};
    FillFromHeader(h, &d, 1);
    if (!ParseTlvs(tlv, tlv_len, &d)) return 0;
    return StoreDevice(d) < 0 ? 0 : 1;
}

int SessionReplies::HandleSetReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    Session& session = replies_session_;
    DeviceInfo fresh{};
    FillFromHeader(h, &fresh, 0);
    if (!ParseTlvs(tlv, tlv_len, &fresh)) return 0;

    const PendingSetting pending = session.GetPendingSetting();
    const DeviceInfo sent = session.LastSentSettingRecord();
    const bool answers_request = pending.target_mac == h.mac;

    if (pending.password_pending && answers_request) {
        // Only the password changes: no column shows it, so the rest of the
        // entry stays as it is.
        if (!session.Devices().SetPassword(h.mac.data(), sent.new_password, sent.new_password_len)) return 0;
    } else {
        if (pending.config_pending && answers_request) {
            if (session.Devices().FindDeviceByMac(h.mac) < 0) return 0;
            CopyPassword(sent, &fresh);
        }
        StoreDevice(fresh);
    }

    const char kAccepted[] = "Set Succesful";
    SettingAnswer answer;
    answer.command = CMD_SET_REPLY;
    answer.mac = h.mac;
    answer.text = kAccepted;
    session.SettingAnswered(answer);
    ReplyMessages().ShowMessage(kAccepted, "Information", ICON_INFORMATION);
    return 1;
}

int SessionReplies::HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    DeviceInfo fresh{};
    FillFromHeader(h, &fresh, 0);
    if (!ParseTlvs(tlv, tlv_len, &fresh)) return 0;
    if (replies_session_.Devices().FindDeviceByMac(h.mac) < 0) return 0;

    // The dispatcher has cleared the pending record already; the request's
    // own record still holds the password the user confirmed.
    const DeviceInfo sent = replies_session_.LastSentSettingRecord();
    if (sent.mac == h.mac) CopyPassword(sent, &fresh);
    StoreDevice(fresh);
    return 1;
}

}  // namespace quorwin
