#include "dispatcher.h"

#include <cstring>

#include "device_info.h"
#include "message.h"
#include "records.h"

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

void RouteTriggerReply(const Reply& r, ReplyHandlers& handlers) {
    if (!AcceptReplySequence(r.header.sequence)) return;
    const CommandContext ctx = GetCommandContext();
    if (ctx.upgrade_active != 1 || r.header.mac != ctx.target_mac || ctx.trigger_pending == 0) return;
    SetTriggerResult(r.result);
    if (!handlers.HasUpgradeWindow()) return;
    if (r.result == RESULT_OK) {
        handlers.UpgradeTriggerOk();
        return;
    }
    const DeviceInfo scratch = ParseScratch(r.tlv, r.tlv_len, r.header);
    SetErrorText(scratch.message, kMessageMax);
    handlers.UpgradeTriggerFail();
}

// Discovery replies (normal or loader): listed outside an upgrade run; during
// one, only the switch being upgraded counts, as a sign of its return.
void RouteDiscoveryReply(const Reply& r, ReplyHandlers& handlers, bool loader) {
    if (r.result != RESULT_OK) return;
    const CommandContext ctx = GetCommandContext();
    if (ctx.upgrade_active != 1) {
        if (loader) {
            handlers.HandleLoaderDiscoverReply(r.tlv, r.tlv_len, r.header);
        } else {
            handlers.HandleDiscoverReply(r.tlv, r.tlv_len, r.header);
        }
        return;
    }
    if (r.header.mac == ctx.target_mac) {
        SetUpgradeState(loader ? UPGRADE_STATE_CORRUPTED : UPGRADE_STATE_SUCCESS);
    }
}

void RouteSetReply(const Reply& r, ReplyHandlers& handlers) {
    if (!AcceptReplySequence(r.header.sequence)) return;
    if (r.result != RESULT_OK) {
        ShowResultMessage(r.result, r.tlv, r.tlv_len, r.header, handlers.MessageOwner());
        return;
    }
    handlers.HandleSetReply(r.tlv, r.tlv_len, r.header);
}

void RouteDhcpRefreshReply(const Reply& r, ReplyHandlers& handlers) {
    if (!AcceptReplySequence(r.header.sequence)) return;
    const PendingSetting pending = GetPendingSetting();
    const bool answered = r.result == RESULT_OK || r.result == RESULT_DHCP_FAILURE;
    if (!answered || pending.dhcp_refresh_pending == 0 || r.header.mac != pending.target_mac) {
        ShowResultMessage(r.result, r.tlv, r.tlv_len, r.header, handlers.MessageOwner());
        return;
    }
    SetPendingSetting(PendingSetting{});
    handlers.HandleDhcpRefreshReply(r.tlv, r.tlv_len, r.header);
    if (r.result == RESULT_DHCP_FAILURE) {
        ShowMessage("DHCP refresh failure", "Warning", ICON_WARNING, handlers.MessageOwner());
    } else {
        ShowMessage("DHCP refresh successful", "Information", ICON_INFORMATION, handlers.MessageOwner());
    }
}

}  // namespace

void DispatchReply(const uint8_t* datagram, std::size_t len, uint32_t product_id,
                   ReplyHandlers& handlers) {
    // An over-long datagram is a failed read.
    if (len > kDatagramMax || (datagram == nullptr && len != 0)) return;
    Reply r;
    r.header = DecodeHeader(datagram, len);
    if (r.header.product_id != product_id) return;
    if (r.header.reply_flag != 1) return;
    r.result = ResultOf(r.header);
    if (len > kHeaderSize) {
        r.tlv = datagram + kHeaderSize;
        r.tlv_len = len - kHeaderSize;
    }

    switch (r.header.command) {
    case CMD_UPGRADE_TRIGGER_REPLY:
        RouteTriggerReply(r, handlers);
        return;
    case CMD_LOADER_DISCOVER_REPLY:
        RouteDiscoveryReply(r, handlers, true);
        return;
    case CMD_DISCOVER_REPLY:
        RouteDiscoveryReply(r, handlers, false);
        return;
    case CMD_SET_REPLY:
        RouteSetReply(r, handlers);
        return;
    case CMD_DHCP_REFRESH:
        RouteDhcpRefreshReply(r, handlers);
        return;
    default:
        ShowResultMessage(r.result, r.tlv, r.tlv_len, r.header, handlers.MessageOwner());
        return;
    }
}

void ShowResultMessage(uint8_t code, const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h,
                       const void* owner) {
    if (code == RESULT_OK) return;
    const ResultText rt = ResultCodeText(code);
    if (code != RESULT_SWITCH_TEXT) {
        ShowMessage(rt.text, rt.caption, rt.icon, owner);
        return;
    }
    const DeviceInfo scratch = ParseScratch(tlv, tlv_len, h);
    ShowMessage(std::string(scratch.message, strnlen(scratch.message, kMessageMax)), rt.caption, rt.icon,
                owner);
}

}  // namespace quorwin
