// SPDX-License-Identifier: GPL-3.0-or-later
// Any datagram against any state of a session's request records: the
// dispatcher and handlers that parse the way the main window's do stay in
// bounds, the upgrade run hears only its own switch, and the counter only
// moves by one, and only for the commands compared with it.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/device_table.h"
#include "protocol/dispatcher.h"
#include "protocol/management_transport.h"
#include "protocol/message.h"
#include "protocol/packet_header.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace {

using namespace quorwin;

class ParsingHandlers : public ReplyHandlers, public UpgradeReplyListener {
public:
    ParsingHandlers(std::size_t tlv_len, bool active, bool pending, const std::array<uint8_t, 6>& target)
        : expected_tlv_len_(tlv_len), active_(active), pending_(pending), target_(target) {}
    int HandleDiscoverReply(const uint8_t* tlv, std::size_t n, const PacketHeader& h) override {
        return Store(tlv, n, h, 0);
    }
    int HandleLoaderDiscoverReply(const uint8_t* tlv, std::size_t n, const PacketHeader& h) override {
        return Store(tlv, n, h, 1);
    }
    int HandleSetReply(const uint8_t* tlv, std::size_t n, const PacketHeader& h) override {
        return Store(tlv, n, h, 0);
    }
    int HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t n, const PacketHeader& h) override {
        return Store(tlv, n, h, 0);
    }
    bool Active() const override { return active_; }
    bool AwaitsTriggerAnswer() const override { return active_ && pending_; }
    bool AwaitsTriggerAnswerFrom(const std::array<uint8_t, 6>& mac) const override {
        return AwaitsTriggerAnswer() && mac == target_;
    }
    void OnTriggerAnswer(const TriggerAnswer& a) override {
        if (a.mac != target_) std::abort();
        if (a.result == RESULT_SWITCH_TEXT) {
            // The switch's own text is cut to its field, at its first zero.
            if (a.text.size() > kTriggerTextMax || a.text.find('\0') != std::string::npos) std::abort();
        } else if (a.text != ResultCodeText(a.result).text) {
            // Any other code shows that code's text, whole (none for success).
            std::abort();
        }
    }
    bool Upgrades(const std::array<uint8_t, 6>& mac) const override { return active_ && mac == target_; }
    void OnDiscoveryReply(const std::array<uint8_t, 6>& mac, bool, const DeviceInfo* reported) override {
        if (mac != target_) std::abort();
        if (reported != nullptr) {
            volatile std::size_t n = strnlen(reported->firmware_version, sizeof reported->firmware_version);
            (void)n;
        }
    }

private:
    int Store(const uint8_t* tlv, std::size_t n, const PacketHeader& h, uint16_t loader) {
        if (n != expected_tlv_len_ || tlv == nullptr) std::abort();
        DeviceInfo d;
        FillFromHeader(h, &d, loader);
        if (!ParseTlvs(tlv, n, &d)) return 0;
        bool replaced = false;
        table_.Store(d, &replaced);
        return 1;
    }
    std::size_t expected_tlv_len_;
    bool active_;
    bool pending_;
    std::array<uint8_t, 6> target_;
    static DeviceTable table_;
};

DeviceTable ParsingHandlers::table_;

// The session's management endpoint: handling a datagram never opens or
// sends on it, and the fuzzer must not touch the network.
class NoNetwork : public ManagementTransport {
public:
    OpenResult Open(uint16_t) override { std::abort(); }
    void Close() override {}
    bool IsOpen() const override { return false; }
    int ReadinessFd() const override { return -1; }
    bool EnableBroadcast() override { return false; }
    bool SendBroadcast(const uint8_t*, std::size_t, uint16_t) override { std::abort(); }
    long Receive(uint8_t*, std::size_t) override { return -1; }
};

// Reads every text it is given, as a message box would.
class ReadingSink : public MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string& caption, int) override {
        volatile std::size_t n = text.size() + caption.size();
        (void)n;
    }
};

// State comes from the end of the input (where the provider takes integers),
// so the datagram keeps the front and mutations of it stay aligned.
void ConsumeTail(FuzzedDataProvider& in, void* out, std::size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    for (std::size_t i = 0; i < n; ++i) p[i] = in.ConsumeIntegral<uint8_t>();
}

std::array<uint8_t, 6> Mac(FuzzedDataProvider& in) {
    std::array<uint8_t, 6> mac{};
    // Often a MAC the datagram may also carry: all zero or one fixed value.
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: break;
    case 1: mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}; break;
    default: ConsumeTail(in, mac.data(), mac.size()); break;
    }
    return mac;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // One session for the whole run (its tables are large to build per input);
    // every record the dispatcher reads is set from the input below.
    static Session session(std::make_unique<NoNetwork>());
    static ReadingSink messages;
    FuzzedDataProvider in(data, size);

    const uint16_t sequence = in.ConsumeIntegral<uint16_t>();
    session.SetRequestSequenceForTesting(sequence);
    const bool run_active = in.ConsumeBool();
    const bool trigger_pending = in.ConsumeBool();
    const std::array<uint8_t, 6> target = Mac(in);
    session.ClearProtocolRecords();
    const bool config = in.ConsumeBool();
    const bool password = in.ConsumeBool();
    const bool dhcp = in.ConsumeBool();
    DeviceInfo sent;
    sent.mac = Mac(in);
    if (config) session.SettingRequestSent(sent, SettingKind::Configuration);
    if (password) session.SettingRequestSent(sent, SettingKind::Password);
    if (dhcp) session.SettingRequestSent(sent, SettingKind::DhcpRefresh);
    const bool run_listens = in.ConsumeBool();
    const uint32_t product_id = in.ConsumeBool() ? 0x51570001u : in.ConsumeIntegral<uint32_t>();
    session.SetSessionParams(SessionParams{19840, product_id, 19842});

    // The rest is the datagram, in a buffer of exactly its size.
    const std::vector<uint8_t> datagram = in.ConsumeRemainingBytes<uint8_t>();
    const std::size_t tlv_len = datagram.size() > kHeaderSize ? datagram.size() - kHeaderSize : 0;
    ParsingHandlers handlers(tlv_len, run_active, trigger_pending, target);
    if (run_listens) session.AttachUpgradeRun(&handlers);
    DispatchReply(session, datagram.data(), datagram.size(), handlers, messages);
    session.DetachUpgradeRun(&handlers);

    const uint16_t after = session.GetRequestSequence();
    const PacketHeader h = DecodeHeader(datagram.data(), datagram.size());
    const bool compared = h.command == CMD_SET_REPLY || h.command == CMD_UPGRADE_TRIGGER_REPLY ||
                          h.command == CMD_DHCP_REFRESH;
    const bool checked = datagram.size() <= kDatagramMax && h.product_id == product_id && h.reply_flag == 1;
    // It may move only for a compared reply with the number, by one (another
    // host's answer while ours waits leaves it).
    const bool may_advance = compared && checked && h.sequence == sequence;
    if (after != sequence && !(may_advance && after == static_cast<uint16_t>(sequence + 1))) std::abort();
    return 0;
}
