// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine.h"

#include <algorithm>
#include <climits>

#include "protocol/byte_order.h"
#include "protocol/device_info.h"
#include "protocol/packet_header.h"
#include "operations/sha256.h"
#include "protocol/tftp_packets.h"
#include "sim_tlvs.h"

namespace quorwin::sim {
namespace {

// Simulates a group of switches as state machines that own no socket or clock: the caller passes
// in datagrams and the time. OnManagement and OnTftp process input, Send queues the answers by due
// time, and TakeDue hands them out. Tick acts on expired deadlines, and NextDeadline tells when
// there is next something to do. An upgrade takes a switch from Normal through AwaitWrq, Transfer
// and Rebooting, back to Normal or to Down. The index in switches_ identifies a switch throughout
// and also serves as its TFTP channel number.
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

std::string Endpoint(uint32_t ip, uint16_t port) { return FormatIpv4(ip) + ":" + std::to_string(port); }

// What a datagram is, for the event record: a management header's command,
// result and sequence, or a TFTP packet's opcode and block.
void Describe(SimEvent* e, int channel, const std::vector<uint8_t>& bytes) {
    if (channel == kManagementChannel) {
        e->Add("channel", "management");
        // Too short for a header: the record then names the channel and nothing more.
        if (bytes.size() < kHeaderSize) return;
        const PacketHeader h = DecodeHeader(bytes.data(), bytes.size());
        e->Add("command", int64_t{h.command});
        if (h.reply_flag != 0) e->Add("result", int64_t{ResultOf(h)});
        e->Add("sequence", int64_t{h.sequence});
        return;
    }
    e->Add("channel", "tftp");
    const TftpPacket p = ParseTftpPacket(bytes.data(), bytes.size());
    e->Add("opcode", int64_t{p.opcode});
    if (p.opcode == TFTP_DATA || p.opcode == TFTP_ACK) e->Add("block", int64_t{p.block});
    if (p.opcode == TFTP_ERROR) e->Add("error_code", int64_t{p.error_code});
}

// The faults of a switch that make a reply of it wrong on purpose.
std::string ReplyFaults(const SwitchConfig& c, bool with_description) {
    std::string out;
    // Joins the names with commas, as in "wrong_sequence,long_text"; no faults give an empty
    // string.
    auto add = [&out](const char* f) { out += (out.empty() ? "" : ",") + std::string(f); };
    if (c.foreign_product_id) add("foreign_product_id");
    if (c.wrong_sequence != 0) add("wrong_sequence");
    if (c.reply_flag != 1) add("reply_flag");
    // These two faults sit in the description, so a reply without one is not marked with them.
    if (with_description && c.malformed_tlv != 0) add("malformed_tlv");
    if (with_description && c.long_text) add("long_text");
    return out;
}

}  // namespace

SimEngine::SimEngine(std::vector<SwitchConfig> switches, uint32_t product_id)
    : product_id_(product_id) {
    for (std::size_t i = 0; i < switches.size(); ++i) {
        SwitchState s;
        s.cfg = std::move(switches[i]);
        s.pool_next = s.cfg.dhcp_pool;
        // Without a seed (-1) each switch is seeded by its position, so switches lose different
        // datagrams but a rerun loses the same ones. Switches given equal seeds draw equal
        // sequences.
        s.rng = s.cfg.seed >= 0 ? static_cast<uint64_t>(s.cfg.seed) : 1 + i;
        switches_.push_back(std::move(s));
    }
}

bool SimEngine::Reconfigure(int64_t now, std::vector<SwitchConfig> switches) {
    // The count must stay the same because queued datagrams refer to switches by index.
    if (switches.size() != switches_.size()) return false;
    for (std::size_t i = 0; i < switches.size(); ++i) {
        SwitchState& s = switches_[i];
        s.cfg = std::move(switches[i]);
        // A transfer or reboot in progress is forgotten. Datagrams already in queue_ are still
        // sent, and the random sequence goes on where it was.
        s.phase = Phase::Normal;
        s.pool_next = s.cfg.dhcp_pool;
        s.tftp.Reset();
        EmitState(now, static_cast<int>(i), "reconfigured");
    }
    return true;
}

// splitmix64: the same seed gives the same losses on every platform.
bool SimEngine::Chance(SwitchState& s, double share) {
    // Returns before drawing a number, so a share of 0 does not advance the switch's sequence.
    if (share <= 0.0) return false;
    uint64_t z = (s.rng += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits, as many as a double holds exactly, give a value from 0 up to but not
    // including 1. A share of 1 therefore always hits.
    return static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53) < share;
}

void SimEngine::Log(int sw, const std::string& what) {
    if (log) log(FormatMac(state(sw).cfg.mac) + " " + what);
}

// Starts a record with the fields common to all of them; the caller adds its own and emits it.
SimEvent SimEngine::Event(int64_t now, int sw, const char* kind) const {
    SimEvent e;
    e.Add("ms", now).Add("mac", FormatMac(state(sw).cfg.mac)).Add("event", kind);
    return e;
}

void SimEngine::EmitState(int64_t now, int sw, const char* change, uint16_t sequence, bool with_sequence) {
    if (!on_event) return;
    const SwitchConfig& c = state(sw).cfg;
    SimEvent e = Event(now, sw, "state");
    e.Add("change", change);
    if (with_sequence) e.Add("sequence", int64_t{sequence});
    // Copied into a string so that the comparisons below look at the text and not at the pointer.
    const std::string what = change;
    if (what == "settings" || what == "dhcp_refresh") {
        e.Add("ip", FormatIpv4(c.ip)).Add("mask", FormatIpv4(c.mask)).Add("gateway", FormatIpv4(c.gateway));
        e.Add("dhcp", int64_t{c.dhcp}).Add("system_name", c.system_name).Add("location", c.location);
    } else if (what == "password") {
        e.Add("password", c.password);
    } else if (what == "image") {
        // Reads last_image, which OnTftp must have stored before it reports "image". In the same
        // way, "back" expects FinishReboot to have set the mode and version already.
        const std::vector<uint8_t>& image = state(sw).last_image;
        e.Add("size", static_cast<int64_t>(image.size())).Add("sha256", Sha256Hex(image.data(), image.size()));
        e.Add("reboot_ms", int64_t{c.reboot_ms});
    } else if (what == "back") {
        e.Add("mode", c.loader ? "loader" : "firmware").Add("firmware", c.firmware_version);
    }
    Emit(e);
}

void SimEngine::DropIn(int64_t now, int sw, const char* reason, int channel, const Datagram& d) {
    if (!on_event) return;
    SimEvent e = Event(now, sw, "dropped");
    e.Add("reason", reason);
    Describe(&e, channel, d.bytes);
    e.Add("from", Endpoint(d.src_ip, d.src_port));
    Emit(e);
}

void SimEngine::DropOut(int64_t now, int sw, int channel, const std::vector<uint8_t>& bytes, int copy) {
    if (!on_event) return;
    SimEvent e = Event(now, sw, "dropped");
    e.Add("reason", "loss_out");
    Describe(&e, channel, bytes);
    if (channel == kManagementChannel) e.Add("copy", int64_t{copy});
    Emit(e);
}

void SimEngine::Send(int64_t now, int sw, int channel, uint32_t ip, uint16_t port,
                     std::vector<uint8_t> bytes, int delay_ms, int copies, const std::string& fault) {
    for (int i = 0; i < copies; ++i) {
        // Loss is drawn for each copy separately, so one duplicate may go out while another is
        // lost.
        if (Chance(at(sw), at(sw).cfg.drop_out)) {
            Log(sw, "drops an outgoing datagram");
            DropOut(now, sw, channel, bytes, i);
            continue;
        }
        // Counted until TakeDue hands the datagram out; WantsTftpSocket relies on this.
        if (channel != kManagementChannel) ++at(sw).tftp_queued;
        // The bytes are copied for all but the last copy, which may take them over.
        queue_.emplace(now + delay_ms, Outgoing{channel, ip, port, i + 1 < copies ? bytes : std::move(bytes), sw, i,
                                                delay_ms, fault});
    }
}

uint32_t SimEngine::GrantPoolAddress(SwitchState& s) {
    const uint32_t size = static_cast<uint32_t>(s.cfg.dhcp_pool_size);
    // The first comparison guards the second: the unsigned subtraction would wrap if pool_next
    // were below the start of the pool.
    if (size > 0 && (s.pool_next < s.cfg.dhcp_pool || s.pool_next - s.cfg.dhcp_pool >= size))
        s.pool_next = s.cfg.dhcp_pool;
    return s.pool_next++;
}

void SimEngine::OnManagement(int64_t now, const Datagram& d) {
    if (d.bytes.size() < kHeaderSize) return;
    PacketHeader h = DecodeHeader(d.bytes.data(), d.bytes.size());
    // Replies are ignored, as are requests for another product.
    if (h.reply_flag != 0 || h.product_id != product_id_) return;
    // An all-zero MAC addresses all switches at once, which is accepted for discovery alone.
    const bool discovery = IsZeroMac(h.mac);
    if (discovery && h.command != CMD_DISCOVER) return;
    for (std::size_t i = 0; i < switches_.size(); ++i) {
        // The loop goes on after a match, so switches configured with the same MAC all handle the
        // request.
        if (discovery || switches_[i].cfg.mac == h.mac) HandleRequest(now, static_cast<int>(i), d);
    }
}

namespace {

// Why a switch in this phase leaves a request unanswered; nullptr: it answers.
const char* SilenceReason(const SwitchState& s, uint16_t command) {
    if (s.cfg.silent) return "silent";
    const bool discovery_answered = s.cfg.answer_until_reboot && command == CMD_DISCOVER;
    switch (s.phase) {
    case Phase::Normal: return nullptr;
    case Phase::AwaitWrq:
        // The trigger is still answered while waiting, so a client that missed the first reply can
        // repeat it.
        return command == CMD_UPGRADE_TRIGGER || discovery_answered ? nullptr : "awaiting_image";
    case Phase::Transfer: return discovery_answered ? nullptr : "receiving_image";
    case Phase::Rebooting: return "rebooting";
    case Phase::Down: return "down";
    }
    return nullptr;
}

}  // namespace

void SimEngine::HandleRequest(int64_t now, int sw, const Datagram& d) {
    SwitchState& s = at(sw);
    // Loss comes before the check for silence, so a lost request is recorded as "loss_in" even
    // when the switch would not have answered.
    if (Chance(s, s.cfg.drop_in)) {
        Log(sw, "drops a request");
        DropIn(now, sw, "loss_in", kManagementChannel, d);
        return;
    }
    PacketHeader h = DecodeHeader(d.bytes.data(), d.bytes.size());
    if (const char* reason = SilenceReason(s, h.command)) {
        DropIn(now, sw, reason, kManagementChannel, d);
        return;
    }
    if (on_event) {
        SimEvent e = Event(now, sw, "request");
        e.Add("command", int64_t{h.command}).Add("sequence", int64_t{h.sequence}).Add("from", Endpoint(d.src_ip, d.src_port));
        Emit(e);
    }

    const uint8_t* tlv = d.bytes.data() + kHeaderSize;
    const std::size_t tlv_len = d.bytes.size() - kHeaderSize;
    std::vector<RequestTlv> tlvs;
    const bool tlv_ok = ReadRequestTlvs(tlv, tlv_len, &tlvs);
    const RequestTlv* pw = FindTlv(tlvs, TLV_PASSWORD);
    // A request without a password counts as one with an empty password, so it passes only if the
    // switch's own password is empty.
    const bool password_ok = (pw ? pw->value : std::string()) == s.cfg.password;

    // Discovery is answered before the TLV and password checks, so neither can stop it.
    if (h.command == CMD_DISCOVER) {
        uint8_t r = s.cfg.discover_result;
        Reply(now, sw, d, s.cfg.loader ? CMD_LOADER_DISCOVER_REPLY : CMD_DISCOVER_REPLY, r, true,
              r == RESULT_SWITCH_TEXT);
        return;
    }
    // Set and trigger have reply commands of their own; a DHCP refresh or an unknown command is
    // answered under its own number.
    uint16_t reply_cmd = h.command;
    if (h.command == CMD_SET) reply_cmd = CMD_SET_REPLY;
    if (h.command == CMD_UPGRADE_TRIGGER) reply_cmd = CMD_UPGRADE_TRIGGER_REPLY;
    if (h.command != CMD_SET && h.command != CMD_DHCP_REFRESH && h.command != CMD_UPGRADE_TRIGGER) {
        Reply(now, sw, d, reply_cmd, RESULT_COMMAND, false, false);
        return;
    }
    // Unreadable TLVs are reported before the password is judged, since a password found in them
    // means little.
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
        // A configured result other than RESULT_OK is sent back as it is, and nothing is changed.
        uint8_t r = s.cfg.set_result;
        if (r == RESULT_OK) {
            r = ApplySet(s, tlv, tlv_len);
            if (r == RESULT_OK)
                EmitState(now, sw, FindTlv(tlvs, TLV_NEW_PASSWORD) ? "password" : "settings", h.sequence, true);
        }
        // Sent after the change, so the description shows the new settings. A refused set carries
        // no description.
        Reply(now, sw, d, reply_cmd, r, r == RESULT_OK, r == RESULT_SWITCH_TEXT);
    } else if (h.command == CMD_DHCP_REFRESH) {
        uint8_t r = s.cfg.refresh_result;
        if (r == RESULT_OK) {
            // The address changes before the reply is built, so the client learns the new one from
            // it.
            s.cfg.ip = GrantPoolAddress(s);
            EmitState(now, sw, "dhcp_refresh", h.sequence, true);
        }
        Reply(now, sw, d, reply_cmd, r, true, r == RESULT_SWITCH_TEXT);
    } else {
        uint8_t r = s.cfg.trigger_result;
        Reply(now, sw, d, reply_cmd, r, false, r == RESULT_SWITCH_TEXT);
        // A repeated trigger gets its reply but does not restart the wait, because the phase is no
        // longer Normal.
        if (r == RESULT_OK && s.phase == Phase::Normal) {
            s.phase = Phase::AwaitWrq;
            s.deadline = now + s.cfg.trigger_wait_ms;
            s.tftp.Reset();
            Log(sw, "accepts the trigger, waits for TFTP on " + FormatIpv4(s.cfg.ip) + ":69");
            EmitState(now, sw, "trigger", h.sequence, true);
        }
    }
}

uint8_t SimEngine::ApplySet(SwitchState& s, const uint8_t* tlv, std::size_t len) {
    std::vector<RequestTlv> tlvs;
    // The result can be ignored: HandleRequest has already refused TLVs that do not parse.
    ReadRequestTlvs(tlv, len, &tlvs);
    // A new password is handled alone; other settings in the same request are not applied.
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
    // U32Of reads four bytes unchecked, so these lengths must be verified before it is called.
    for (const RequestTlv* a : {ip, mask, gw})
        if (a && a->value.size() != 4) return RESULT_PARAMETERS;
    if (dhcp && dhcp->value.size() != 1 && dhcp->value.size() != 2) return RESULT_PARAMETERS;

    uint16_t new_dhcp = s.cfg.dhcp;
    if (dhcp) {
        uint16_t v = static_cast<uint8_t>(dhcp->value[0]);
        // Two bytes are read high byte first, and any nonzero value then counts as on: 01 00 is
        // 256 and is stored as 1.
        if (dhcp->value.size() == 2) v = static_cast<uint16_t>(v << 8 | static_cast<uint8_t>(dhcp->value[1]));
        new_dhcp = v != 0 ? 1 : 0;
    }
    if (new_dhcp == 0) {
        // Check everything before changing anything: a refused set leaves the switch as it was.
        uint32_t new_ip = ip ? U32Of(ip->value) : s.cfg.ip;
        uint32_t new_mask = mask ? U32Of(mask->value) : s.cfg.mask;
        // An address missing from the request is taken from the current settings and checked all
        // the same.
        if (new_ip == 0 || new_ip == 0xFFFFFFFF) return RESULT_INVALID_IP;
        if (!IsContiguousMask(new_mask)) return RESULT_PARAMETERS;
        s.cfg.ip = new_ip;
        s.cfg.mask = new_mask;
        if (gw) s.cfg.gateway = U32Of(gw->value);
    } else if (s.cfg.dhcp == 0) {
        s.cfg.ip = GrantPoolAddress(s);  // DHCP turned on: the server hands out an address
    }
    // With DHCP on, address, mask and gateway from the request are not applied, but the names
    // below are. All refusals lie above this point.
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
    // Inverting all bits guarantees an identifier different from the real one.
    h.product_id = s.cfg.foreign_product_id ? ~product_id_ : product_id_;
    // The sum wraps at 16 bits: sequence 0 with wrong_sequence -1 is answered as 65535.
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
    // A plain cut at the limit, which may fall in the middle of a TLV.
    if (bytes.size() > kDatagramMax) bytes.resize(kDatagramMax);
    Log(sw, "answers command " + std::to_string(req_h.command) + " with " + std::to_string(command) +
                " result " + std::to_string(result));
    // Replies go to the broadcast address, at the port the request came from. With
    // duplicate_replies 2, three datagrams are queued.
    Send(now, sw, kManagementChannel, 0xFFFFFFFF, req.src_port, std::move(bytes), s.cfg.delay_ms,
         1 + s.cfg.duplicate_replies, on_event ? ReplyFaults(s.cfg, with_description) : std::string());
}

// Returns the switch to Normal without an image, so its firmware stays as it was. A null `reason`
// leaves that field out of the record.
void SimEngine::AbandonTransfer(int64_t now, int sw, const char* change, const char* reason) {
    SwitchState& s = at(sw);
    s.tftp.Reset();
    s.phase = Phase::Normal;
    if (!on_event) return;
    SimEvent e = Event(now, sw, "state");
    e.Add("change", change);
    if (reason) e.Add("reason", reason);
    Emit(e);
}

void SimEngine::OnTftp(int64_t now, int sw, const Datagram& d) {
    SwitchState& s = at(sw);
    // Packets are also accepted while rebooting, so the receiver still sees what a client sends
    // after the image is complete. In Normal and Down they are ignored without a record.
    if (s.phase != Phase::AwaitWrq && s.phase != Phase::Transfer && s.phase != Phase::Rebooting)
        return;
    if (Chance(s, s.cfg.drop_in)) {
        Log(sw, "drops a TFTP datagram");
        DropIn(now, sw, "loss_in", sw, d);
        return;
    }
    // Returns before the deadline is renewed, so a silent switch gives up when its wait for TFTP
    // ends.
    if (s.cfg.tftp_silent) return;
    TftpPacket p = ParseTftpPacket(d.bytes.data(), d.bytes.size());
    if (!p.complete) return;
    // A write request cannot start a new transfer during a reboot, and nothing but a write request
    // counts while waiting for one.
    if (p.opcode == TFTP_WRQ && s.phase == Phase::Rebooting) return;
    if (p.opcode != TFTP_WRQ && s.phase == Phase::AwaitWrq) return;

    // Block 0 means the error answers the write request itself. A later block triggers it only
    // when it is the next one expected: with 5 configured, data block 5 must arrive while
    // last_block() is 4. Negative turns the fault off.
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
        AbandonTransfer(now, sw, "tftp_error", nullptr);
        return;
    }

    TftpReceiver::Step step = s.tftp.OnPacket(d.bytes.data(), d.bytes.size());
    if (step.started) {
        s.phase = Phase::Transfer;
        // Set when the receiver reports a start, together with the change of phase.
        s.client_ip = d.src_ip;
        Log(sw, "receives a write request for \"" + p.filename + "\"");
        if (on_event) {
            SimEvent e = Event(now, sw, "state");
            e.Add("change", "transfer").Add("file", p.filename).Add("from", Endpoint(d.src_ip, d.src_port));
            Emit(e);
        }
    }
    // Each packet that gets this far during a transfer extends the wait, repeated blocks included.
    if (s.phase == Phase::Transfer) s.deadline = now + s.cfg.tftp_timeout_ms;
    if (!step.reply.empty()) {
        std::vector<uint8_t> reply = std::move(step.reply);
        // A TFTP acknowledgement is exactly four bytes: two of opcode and two of block number.
        const bool is_ack = !step.failed && reply.size() == 4;
        // ack_wrong_times 0 means no limit. Without a configured value the wrong number is the
        // next block: 7 is acknowledged as 8, and 65535 as 0.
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
        // Queued before a failure is handled below, so the client still gets the receiver's last
        // answer.
        Send(now, sw, sw, d.src_ip, d.src_port, std::move(reply), s.cfg.tftp_delay_ms, 1);
    }
    if (step.failed) {
        AbandonTransfer(now, sw, "tftp_abandoned", p.opcode == TFTP_ERROR ? "client_error" : "refused");
        return;
    }
    if (step.finished_now) {
        // Kept apart from the receiver, which FinishReboot resets before it looks at the image.
        s.last_image = s.tftp.image();
        ++s.upgrades;
        Log(sw, "stored an image of " + std::to_string(s.last_image.size()) + " bytes, reboots");
        if (on_image) on_image(sw, s.last_image);
        s.phase = Phase::Rebooting;
        s.deadline = now + s.cfg.reboot_ms;
        EmitState(now, sw, "image");
    }
}

// Decides what the switch comes back as. stay_down wins over after_image; a configured loader or
// version wins over the image's content. Otherwise the image decides: one that parses supplies the
// new version, any other leaves the switch in its loader.
void SimEngine::FinishReboot(int64_t now, int sw) {
    SwitchState& s = at(sw);
    s.tftp.Reset();
    if (s.cfg.stay_down || s.cfg.after_image == AfterImage::Down) {
        // Down has no deadline, so Tick does not bring the switch back; Reconfigure does.
        s.phase = Phase::Down;
        Log(sw, "never comes back");
        EmitState(now, sw, "down");
        return;
    }
    std::string version;
    if (s.cfg.after_image == AfterImage::Loader) {
        s.cfg.loader = true;
    } else if (s.cfg.after_image == AfterImage::Version) {
        s.cfg.loader = false;
        s.cfg.firmware_version = s.cfg.after_image_version;
    } else if (ParseFirmwareImage(s.last_image, &version)) {
        s.cfg.loader = false;
        s.cfg.firmware_version = version;
    } else {
        s.cfg.loader = true;
    }
    s.phase = Phase::Normal;
    Log(sw, s.cfg.loader ? "is back in its loader" : "is back with firmware " + s.cfg.firmware_version);
    EmitState(now, sw, "back");
}

void SimEngine::Tick(int64_t now) {
    for (std::size_t i = 0; i < switches_.size(); ++i) {
        SwitchState& s = switches_[i];
        // A switch in Normal or Down may still hold an old deadline; it passes this test but
        // matches no branch below.
        if (now < s.deadline) continue;
        if (s.phase == Phase::AwaitWrq || s.phase == Phase::Transfer) {
            Log(static_cast<int>(i), "gives up waiting for TFTP");
            // Both arguments are worked out from the phase before the call sets it back to Normal.
            AbandonTransfer(now, static_cast<int>(i), s.phase == Phase::AwaitWrq ? "trigger_expired" : "tftp_abandoned",
                            s.phase == Phase::AwaitWrq ? nullptr : "timeout");
        } else if (s.phase == Phase::Rebooting) {
            FinishReboot(now, static_cast<int>(i));
        }
    }
}

std::vector<Outgoing> SimEngine::TakeDue(int64_t now) {
    std::vector<Outgoing> due;
    // Datagrams due exactly at `now` are included.
    auto end = queue_.upper_bound(now);
    for (auto it = queue_.begin(); it != end; ++it) {
        Outgoing& out = it->second;
        if (out.channel != kManagementChannel) --at(out.sw).tftp_queued;
        if (on_event) {
            // The record is made before the datagram is moved out below, while its bytes are still
            // there.
            SimEvent e = Event(now, out.sw, "sent");
            Describe(&e, out.channel, out.bytes);
            e.Add("to", Endpoint(out.dst_ip, out.dst_port));
            if (out.channel == kManagementChannel) e.Add("copy", int64_t{out.copy});
            if (out.late_ms > 0) e.Add("late_ms", int64_t{out.late_ms});
            if (!out.fault.empty()) e.Add("fault", out.fault);
            Emit(e);
        }
        due.push_back(std::move(out));
    }
    queue_.erase(queue_.begin(), end);
    return due;
}

// INT64_MAX means that nothing is queued and no switch is waiting.
int64_t SimEngine::NextDeadline() const {
    int64_t next = queue_.empty() ? INT64_MAX : queue_.begin()->first;
    for (const SwitchState& s : switches_) {
        // Deadlines count only in these three phases; elsewhere they are leftovers that would wake
        // the caller for nothing.
        if (s.phase == Phase::AwaitWrq || s.phase == Phase::Transfer || s.phase == Phase::Rebooting)
            next = std::min(next, s.deadline);
    }
    return next;
}

bool SimEngine::WantsTftpSocket(int sw) const {
    Phase p = state(sw).phase;
    // The queue count matters after a transfer is abandoned: the phase is Normal again, but a
    // delayed error packet may still have to leave through the socket.
    return p == Phase::AwaitWrq || p == Phase::Transfer || p == Phase::Rebooting || state(sw).tftp_queued > 0;
}

}  // namespace quorwin::sim
