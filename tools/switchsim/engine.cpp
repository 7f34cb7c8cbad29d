#include "engine.h"

#include <algorithm>
#include <climits>

#include "protocol/byte_order.h"
#include "protocol/device_info.h"
#include "protocol/packet_header.h"
#include "sim_tlvs.h"
#include "protocol/tftp_packets.h"

namespace quorwin::sim {
namespace {

bool IsZeroMac(const std::array<uint8_t, 6>& mac) {
    return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

bool IsContiguousMask(uint32_t mask) {
    uint32_t inverted = ~mask;
    return mask != 0 && (inverted & (inverted + 1)) == 0;
}

// Callers have checked that the value is 4 bytes long.
uint32_t U32Of(const std::string& v) {
    return GetBe32(reinterpret_cast<const uint8_t*>(v.data()));
}

}  // namespace

SimEngine::SimEngine(std::vector<SwitchConfig> switches, uint32_t product_id)
    : product_id_(product_id) {
    for (std::size_t i = 0; i < switches.size(); ++i) {
        SwitchState s;
        s.cfg = std::move(switches[i]);
        s.pool_next = s.cfg.dhcp_pool;
        s.rng = s.cfg.seed >= 0 ? static_cast<uint64_t>(s.cfg.seed) : 1 + i;
        switches_.push_back(std::move(s));
    }
}

// splitmix64: the same seed gives the same losses on every platform.
bool SimEngine::Chance(SwitchState& s, double share) {
    if (share <= 0.0) return false;
    uint64_t z = (s.rng += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53) < share;
}

void SimEngine::Log(int sw, const std::string& what) {
    if (log) log(FormatMac(state(sw).cfg.mac) + " " + what);
}

void SimEngine::Send(int64_t now, int sw, int channel, uint32_t ip, uint16_t port,
                     std::vector<uint8_t> bytes, int delay_ms, int copies) {
    for (int i = 0; i < copies; ++i) {
        if (Chance(at(sw), at(sw).cfg.drop_out)) {
            Log(sw, "drops an outgoing datagram");
            continue;
        }
        queue_.emplace(now + delay_ms, Outgoing{channel, ip, port, bytes});
    }
}

void SimEngine::OnManagement(int64_t now, const Datagram& d) {
    if (d.bytes.size() < kHeaderSize) return;
    PacketHeader h = DecodeHeader(d.bytes.data(), d.bytes.size());
    if (h.reply_flag != 0 || h.product_id != product_id_) return;
    const bool discovery = IsZeroMac(h.mac);
    if (discovery && h.command != CMD_DISCOVER) return;
    for (std::size_t i = 0; i < switches_.size(); ++i) {
        if (discovery || switches_[i].cfg.mac == h.mac) HandleRequest(now, static_cast<int>(i), d);
    }
}

void SimEngine::HandleRequest(int64_t now, int sw, const Datagram& d) {
    SwitchState& s = at(sw);
    if (Chance(s, s.cfg.drop_in)) {
        Log(sw, "drops a request");
        return;
    }
    PacketHeader h = DecodeHeader(d.bytes.data(), d.bytes.size());
    if (s.cfg.silent) return;
    if (s.phase == Phase::AwaitWrq && h.command != CMD_UPGRADE_TRIGGER) return;
    if (s.phase != Phase::Normal && s.phase != Phase::AwaitWrq) return;

    const uint8_t* tlv = d.bytes.data() + kHeaderSize;
    const std::size_t tlv_len = d.bytes.size() - kHeaderSize;
    std::vector<RequestTlv> tlvs;
    const bool tlv_ok = ReadRequestTlvs(tlv, tlv_len, &tlvs);
    const RequestTlv* pw = FindTlv(tlvs, TLV_PASSWORD);
    const bool password_ok = (pw ? pw->value : std::string()) == s.cfg.password;

    if (h.command == CMD_DISCOVER) {
        uint8_t r = s.cfg.discover_result;
        Reply(now, sw, d, s.cfg.loader ? CMD_LOADER_DISCOVER_REPLY : CMD_DISCOVER_REPLY, r, true,
              r == RESULT_SWITCH_TEXT);
        return;
    }
    uint16_t reply_cmd = h.command;
    if (h.command == CMD_SET) reply_cmd = CMD_SET_REPLY;
    if (h.command == CMD_UPGRADE_TRIGGER) reply_cmd = CMD_UPGRADE_TRIGGER_REPLY;
    if (h.command != CMD_SET && h.command != CMD_DHCP_REFRESH && h.command != CMD_UPGRADE_TRIGGER) {
        Reply(now, sw, d, reply_cmd, RESULT_COMMAND, false, false);
        return;
    }
    if (!tlv_ok) {
        Reply(now, sw, d, reply_cmd, RESULT_PARAMETERS, false, false);
        return;
    }
    if (!password_ok) {
        Log(sw, "refuses a wrong password");
        Reply(now, sw, d, reply_cmd, RESULT_PASSWORD, false, false);
        return;
    }
    if (h.command == CMD_SET) {
        uint8_t r = s.cfg.set_result;
        if (r == RESULT_OK) r = ApplySet(s, tlv, tlv_len);
        Reply(now, sw, d, reply_cmd, r, r == RESULT_OK, r == RESULT_SWITCH_TEXT);
    } else if (h.command == CMD_DHCP_REFRESH) {
        uint8_t r = s.cfg.refresh_result;
        if (r == RESULT_OK) s.cfg.ip = s.pool_next++;
        Reply(now, sw, d, reply_cmd, r, true, r == RESULT_SWITCH_TEXT);
    } else {
        uint8_t r = s.cfg.trigger_result;
        Reply(now, sw, d, reply_cmd, r, false, r == RESULT_SWITCH_TEXT);
        if (r == RESULT_OK && s.phase == Phase::Normal) {
            s.phase = Phase::AwaitWrq;
            s.deadline = now + s.cfg.trigger_wait_ms;
            s.tftp.Reset();
            Log(sw, "accepts the trigger, waits for TFTP on " + FormatIpv4(s.cfg.ip) + ":69");
        }
    }
}

uint8_t SimEngine::ApplySet(SwitchState& s, const uint8_t* tlv, std::size_t len) {
    std::vector<RequestTlv> tlvs;
    ReadRequestTlvs(tlv, len, &tlvs);
    if (const RequestTlv* np = FindTlv(tlvs, TLV_NEW_PASSWORD)) {
        if (np->value.size() > kShortTextMax) return RESULT_PARAMETERS;
        s.cfg.password = np->value;
        return RESULT_OK;
    }
    const RequestTlv* sys = FindTlv(tlvs, TLV_SYSTEM_NAME);
    const RequestTlv* loc = FindTlv(tlvs, TLV_LOCATION);
    const RequestTlv* ip = FindTlv(tlvs, TLV_IP_ADDRESS);
    const RequestTlv* mask = FindTlv(tlvs, TLV_SUBNET_MASK);
    const RequestTlv* gw = FindTlv(tlvs, TLV_GATEWAY);
    const RequestTlv* dhcp = FindTlv(tlvs, TLV_DHCP);
    if ((sys && sys->value.size() > kShortTextMax) || (loc && loc->value.size() > kShortTextMax))
        return RESULT_PARAMETERS;
    for (const RequestTlv* a : {ip, mask, gw})
        if (a && a->value.size() != 4) return RESULT_PARAMETERS;
    if (dhcp && dhcp->value.size() != 1 && dhcp->value.size() != 2) return RESULT_PARAMETERS;

    uint16_t new_dhcp = s.cfg.dhcp;
    if (dhcp) {
        uint16_t v = static_cast<uint8_t>(dhcp->value[0]);
        if (dhcp->value.size() == 2) v = static_cast<uint16_t>(v << 8 | static_cast<uint8_t>(dhcp->value[1]));
        new_dhcp = v != 0 ? 1 : 0;
    }
    if (new_dhcp == 0) {
        // Check everything before changing anything: a refused set leaves the switch as it was.
        uint32_t new_ip = ip ? U32Of(ip->value) : s.cfg.ip;
        uint32_t new_mask = mask ? U32Of(mask->value) : s.cfg.mask;
        if (new_ip == 0 || new_ip == 0xFFFFFFFF) return RESULT_INVALID_IP;
        if (!IsContiguousMask(new_mask)) return RESULT_PARAMETERS;
        s.cfg.ip = new_ip;
        s.cfg.mask = new_mask;
        if (gw) s.cfg.gateway = U32Of(gw->value);
    } else if (s.cfg.dhcp == 0) {
        s.cfg.ip = s.pool_next++;  // DHCP turned on: the server hands out an address
    }
    s.cfg.dhcp = new_dhcp;
    if (sys) s.cfg.system_name = sys->value;
    if (loc) s.cfg.location = loc->value;
    return RESULT_OK;
}

void SimEngine::Reply(int64_t now, int sw, const Datagram& req, uint16_t command, uint8_t result,
                      bool with_description, bool with_message) {
    const SwitchState& s = state(sw);
    PacketHeader req_h = DecodeHeader(req.bytes.data(), req.bytes.size());
    PacketHeader h;
    h.protocol_version = s.cfg.protocol_version;
    h.reply_flag = s.cfg.reply_flag;
    h.mac = s.cfg.mac;
    h.interface_version = s.cfg.interface_version;
    h.command = command;
    h.result_code = result;
    h.product_id = s.cfg.foreign_product_id ? ~product_id_ : product_id_;
    h.sequence = static_cast<uint16_t>(req_h.sequence + s.cfg.wrong_sequence);
    std::vector<uint8_t> bytes(kHeaderSize);
    EncodeHeader(h, bytes.data());
    if (with_description) {
        Description d;
        d.product_name = s.cfg.product_name;
        d.system_name = s.cfg.system_name;
        d.location = s.cfg.location;
        d.firmware_version = s.cfg.firmware_version;
        d.ip = s.cfg.ip;
        d.mask = s.cfg.mask;
        d.gateway = s.cfg.gateway;
        d.dhcp = s.cfg.dhcp;
        d.interface_version = s.cfg.interface_version;
        d.extra = s.cfg.extra;
        d.long_text = s.cfg.long_text;
        d.malformed_tlv = s.cfg.malformed_tlv;
        AppendDescription(&bytes, d);
    }
    if (with_message) AppendTlv(&bytes, TLV_MESSAGE, s.cfg.result_text);
    if (bytes.size() > kDatagramMax) bytes.resize(kDatagramMax);
    Log(sw, "answers command " + std::to_string(req_h.command) + " with " + std::to_string(command) +
                " result " + std::to_string(result));
    Send(now, sw, kManagementChannel, 0xFFFFFFFF, req.src_port, std::move(bytes), s.cfg.delay_ms,
         1 + s.cfg.duplicate_replies);
}

void SimEngine::OnTftp(int64_t now, int sw, const Datagram& d) {
    SwitchState& s = at(sw);
    if (s.phase != Phase::AwaitWrq && s.phase != Phase::Transfer && s.phase != Phase::Rebooting)
        return;
    if (Chance(s, s.cfg.drop_in)) {
        Log(sw, "drops a TFTP datagram");
        return;
    }
    if (s.cfg.tftp_silent) return;
    TftpPacket p = ParseTftpPacket(d.bytes.data(), d.bytes.size());
    if (!p.complete) return;
    if (p.opcode == TFTP_WRQ && s.phase == Phase::Rebooting) return;
    if (p.opcode != TFTP_WRQ && s.phase == Phase::AwaitWrq) return;

    const int err_at = s.cfg.tftp_error_at_block;
    const bool error_now =
        err_at >= 0 && s.phase != Phase::Rebooting &&
        ((p.opcode == TFTP_WRQ && err_at == 0) ||
         (p.opcode == TFTP_DATA && s.phase == Phase::Transfer && p.block == err_at &&
          p.block == static_cast<uint16_t>(s.tftp.last_block() + 1)));
    if (error_now) {
        Log(sw, "sends a TFTP error at block " + std::to_string(err_at));
        Send(now, sw, sw, d.src_ip, d.src_port,
             BuildTftpError(s.cfg.tftp_error_code, s.cfg.tftp_error_text), s.cfg.tftp_delay_ms, 1);
        s.tftp.Reset();
        s.phase = Phase::Normal;
        return;
    }

    TftpReceiver::Step step = s.tftp.OnPacket(d.bytes.data(), d.bytes.size());
    if (step.started) {
        s.phase = Phase::Transfer;
        s.client_ip = d.src_ip;
        Log(sw, "receives a write request for \"" + p.filename + "\"");
    }
    if (s.phase == Phase::Transfer) s.deadline = now + s.cfg.tftp_timeout_ms;
    if (!step.reply.empty()) {
        std::vector<uint8_t> reply = std::move(step.reply);
        const bool is_ack = !step.failed && reply.size() == 4;
        if (is_ack && s.cfg.ack_wrong_block == step.acked_block &&
            (s.cfg.ack_wrong_times == 0 || s.ack_wrong_sent < s.cfg.ack_wrong_times)) {
            uint16_t wrong = s.cfg.ack_wrong_value >= 0
                                 ? static_cast<uint16_t>(s.cfg.ack_wrong_value)
                                 : static_cast<uint16_t>(step.acked_block + 1);
            reply = BuildTftpAck(wrong);
            ++s.ack_wrong_sent;
            Log(sw, "acknowledges block " + std::to_string(step.acked_block) + " as " +
                        std::to_string(wrong));
        }
        Send(now, sw, sw, d.src_ip, d.src_port, std::move(reply), s.cfg.tftp_delay_ms, 1);
    }
    if (step.failed) {
        s.tftp.Reset();
        s.phase = Phase::Normal;
        return;
    }
    if (step.finished_now) {
        s.last_image = s.tftp.image();
        ++s.upgrades;
        Log(sw, "stored an image of " + std::to_string(s.last_image.size()) + " bytes, reboots");
        if (on_image) on_image(sw, s.last_image);
        s.phase = Phase::Rebooting;
        s.deadline = now + s.cfg.reboot_ms;
    }
}

void SimEngine::FinishReboot(int sw) {
    SwitchState& s = at(sw);
    std::string version;
    if (ParseFirmwareImage(s.last_image, &version)) {
        s.cfg.loader = false;
        s.cfg.firmware_version = version;
    } else {
        s.cfg.loader = true;
    }
    s.tftp.Reset();
    s.phase = s.cfg.stay_down ? Phase::Down : Phase::Normal;
    Log(sw, s.cfg.loader ? "is back in its loader" : "is back with firmware " + version);
}

void SimEngine::Tick(int64_t now) {
    for (std::size_t i = 0; i < switches_.size(); ++i) {
        SwitchState& s = switches_[i];
        if (now < s.deadline) continue;
        if (s.phase == Phase::AwaitWrq || s.phase == Phase::Transfer) {
            Log(static_cast<int>(i), "gives up waiting for TFTP");
            s.tftp.Reset();
            s.phase = Phase::Normal;
        } else if (s.phase == Phase::Rebooting) {
            FinishReboot(static_cast<int>(i));
        }
    }
}

std::vector<Outgoing> SimEngine::TakeDue(int64_t now) {
    std::vector<Outgoing> due;
    auto end = queue_.upper_bound(now);
    for (auto it = queue_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    queue_.erase(queue_.begin(), end);
    return due;
}

int64_t SimEngine::NextDeadline() const {
    int64_t next = queue_.empty() ? INT64_MAX : queue_.begin()->first;
    for (const SwitchState& s : switches_) {
        if (s.phase == Phase::AwaitWrq || s.phase == Phase::Transfer || s.phase == Phase::Rebooting)
            next = std::min(next, s.deadline);
    }
    return next;
}

bool SimEngine::WantsTftpSocket(int sw) const {
    Phase p = state(sw).phase;
    if (p == Phase::AwaitWrq || p == Phase::Transfer || p == Phase::Rebooting) return true;
    for (const auto& [due, out] : queue_)
        if (out.channel == sw) return true;
    return false;
}

}  // namespace quorwin::sim
