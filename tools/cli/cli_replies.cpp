#include "cli_replies.h"

#include "cli_common.h"
#include "protocol/device_info.h"
#include "protocol/management_socket.h"
#include "protocol/session.h"

namespace quorwin::cli {
namespace {

constexpr uint32_t kFactoryDefaultAddress = 0xC0A800EF;  // 192.168.0.239

const char kDefaultAddressWarning[] =
    "At least one of your switches is using the default IP address 192.168.0.239. If you want your "
    "switch to obtain its IP information from your DHCP server, click DHCP Refresh.";

// The password that went out with the request this reply answers.
void CopyPassword(const DeviceInfo& sent, DeviceInfo* to) {
    CopyText(sent.password, sent.password_len, to->password, &to->password_len, kShortTextMax);
}

}  // namespace

int CliReplies::Store(const DeviceInfo& d) {
    bool replaced = false;
    if (session_.Devices().Store(d, &replaced) < 0) return -1;
    return replaced ? 1 : 0;
}

int CliReplies::HandleDiscoverReply(const uint8_t* tlv, std::size_t len, const PacketHeader& h) {
    DeviceInfo d{};
    FillFromHeader(h, &d, 0);
    if (!ParseTlvs(tlv, len, &d)) return 0;
    const int r = Store(d);
    if (r < 0) return 0;
    // Only a switch new in this discovery warns; its later replies replace it.
    if (r == 0 && d.ip_address == kFactoryDefaultAddress && d.dhcp_enabled == 1) {
        warnings_.ShowMessage(kDefaultAddressWarning, "Warning", ICON_WARNING);
    }
    return 1;
}

int CliReplies::HandleLoaderDiscoverReply(const uint8_t* tlv, std::size_t len, const PacketHeader& h) {
    DeviceInfo d{};
    FillFromHeader(h, &d, 1);
    if (!ParseTlvs(tlv, len, &d)) return 0;
    return Store(d) < 0 ? 0 : 1;
}

int CliReplies::HandleSetReply(const uint8_t* tlv, std::size_t len, const PacketHeader& h) {
    DeviceInfo fresh{};
    FillFromHeader(h, &fresh, 0);
    if (!ParseTlvs(tlv, len, &fresh)) return 0;

    const PendingSetting pending = session_.GetPendingSetting();
    const DeviceInfo sent = session_.LastSentSettingRecord();
    const bool answers_request = pending.target_mac == h.mac;

    if (pending.password_pending && answers_request) {
        // Only the password changes: the rest of the entry stays as it is.
        if (!session_.Devices().SetPassword(h.mac.data(), sent.new_password, sent.new_password_len)) return 0;
    } else {
        if (pending.config_pending && answers_request) {
            if (session_.Devices().FindDeviceByMac(h.mac) < 0) return 0;
            CopyPassword(sent, &fresh);
        }
        if (Store(fresh) < 0) return 0;
    }

    session_.SetSelectedDevice(DeviceInfo{});
    session_.SetPendingSetting(PendingSetting{});
    session_.ClearLastSentSettingRecord();
    answers_.ShowMessage("Set Succesful", "Information", ICON_INFORMATION);
    return 1;
}

int CliReplies::HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t len, const PacketHeader& h) {
    DeviceInfo fresh{};
    FillFromHeader(h, &fresh, 0);
    if (!ParseTlvs(tlv, len, &fresh)) return 0;
    if (session_.Devices().FindDeviceByMac(h.mac) < 0) return 0;
    // The dispatcher has cleared the pending record already; the request's
    // own record still holds the password the user gave.
    const DeviceInfo sent = session_.LastSentSettingRecord();
    if (sent.mac == h.mac) CopyPassword(sent, &fresh);
    Store(fresh);
    return 1;
}

void PumpManagement(EventLoop& loop, Session& session, ReplyHandlers& replies, MessageSink& messages) {
    loop.WatchFd(session.Transport().ReadinessFd(), [&session, &replies, &messages] {
        // A burst (every switch answers a discovery at once) is drained in one
        // wake-up, bounded so that timers still get their turn under a flood.
        for (int i = 0; i < 64; ++i) {
            uint8_t buf[kDatagramMax];
            const long len = ReceiveManagement(session, buf, sizeof buf);
            if (len < 0) return;
            DispatchReply(session, buf, static_cast<std::size_t>(len), replies, messages);
        }
    });
}

int Discover(Session& session, EventLoop& loop, int timeout_ms, const std::function<bool()>& enough) {
    session.Devices().Clear();
    CollectingSink send;
    if (!SendDiscovery(session, send)) {
        return Report(kExitLocal, send.messages.empty() ? "the discovery was not sent" : send.messages.front().text,
                      "check the network connection of this computer");
    }
    const EventLoop::Result r = loop.RunFor(enough, timeout_ms);
    if (r == EventLoop::Result::Done || r == EventLoop::Result::Deadline) return kExitOk;
    return LoopFailure(r);
}

std::string NoReplyHint(Session& session) {
    std::string where;
    for (const std::string& i : session.Transport().LastSendInterfaces()) where += (where.empty() ? "" : ", ") + i;
    if (where.empty()) where = "the interface of the default route";
    return "the discovery left on " + where + "; check that the switches are powered and cabled there and that " +
           "the firewall lets UDP in to port " + std::to_string(session.Params().local_port) +
           ", or wait longer with --timeout MS";
}

int LoopFailure(EventLoop::Result r) {
    if (r == EventLoop::Result::Interrupted) return Report(kExitInterrupted, "interrupted");
    return Report(kExitLocal, "waiting for the network failed", "try again");
}

}  // namespace quorwin::cli
