// Any datagram against any state of a session's request records: the
// dispatcher and handlers that parse the way the main window's do stay in
// bounds, and the counter only moves by one, and only for the commands
// compared with it.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/device_table.h"
#include "protocol/dispatcher.h"
#include "protocol/message.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace {

using namespace quorwin;

class ParsingHandlers : public ReplyHandlers, public TriggerReplyListener {
public:
    explicit ParsingHandlers(std::size_t tlv_len) : expected_tlv_len_(tlv_len) {}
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
    void OnTriggerAccepted() override {}
    void OnTriggerRefused(const CommandContext& c) override {
        volatile std::size_t n = strnlen(c.error_text, sizeof c.error_text);
        (void)n;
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
    static DeviceTable table_;
};

DeviceTable ParsingHandlers::table_;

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
    // every record the dispatcher reads is set from the input below. Its
    // transport is never opened.
    static Session session;
    static ReadingSink messages;
    FuzzedDataProvider in(data, size);

    const uint16_t sequence = in.ConsumeIntegral<uint16_t>();
    session.SetRequestSequenceForTesting(sequence);
    CommandContext ctx;
    ctx.upgrade_active = in.ConsumeIntegralInRange<uint8_t>(0, 2);
    ctx.trigger_pending = in.ConsumeIntegralInRange<uint8_t>(0, 1);
    ctx.upgrade_state = in.ConsumeIntegralInRange<uint8_t>(0, 3);
    ctx.trigger_result = in.ConsumeIntegral<uint8_t>();
    ctx.target_ip = in.ConsumeIntegral<uint32_t>();
    ctx.target_mac = Mac(in);
    ConsumeTail(in, ctx.error_text, sizeof ctx.error_text);
    session.SetCommandContext(ctx);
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
    ParsingHandlers handlers(tlv_len);
    session.SetTriggerListener(run_listens ? &handlers : nullptr);
    DispatchReply(session, datagram.data(), datagram.size(), handlers, messages);
    session.SetTriggerListener(nullptr);

    const uint16_t after = session.GetRequestSequence();
    const PacketHeader h = DecodeHeader(datagram.data(), datagram.size());
    const bool compared = h.command == CMD_SET_REPLY || h.command == CMD_UPGRADE_TRIGGER_REPLY ||
                          h.command == CMD_DHCP_REFRESH;
    const bool checked = datagram.size() <= kDatagramMax && h.product_id == product_id && h.reply_flag == 1;
    const bool advances = compared && checked && h.sequence == sequence;
    if (after != static_cast<uint16_t>(advances ? sequence + 1 : sequence)) std::abort();
    return 0;
}
