// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated switches without sockets: datagrams and a clock go in, the
// datagrams to send come out. The program drives it from its poll loop; tests
// drive it directly with a fake clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "switchsim.h"
#include "tftp_receiver.h"

namespace quorwin::sim {

struct Datagram {
    uint32_t src_ip = 0;   // host order
    uint16_t src_port = 0;
    std::vector<uint8_t> bytes;
};

inline constexpr int kManagementChannel = -1;

struct Outgoing {
    int channel = kManagementChannel;  // or the index of the switch whose port 69 sends it
    uint32_t dst_ip = 0;               // host order; 0xFFFFFFFF for management replies
    uint16_t dst_port = 0;
    std::vector<uint8_t> bytes;
    int sw = 0;                        // the switch that sends it
    int copy = 0;                      // 0, or which duplicate of a reply
    int late_ms = 0;                   // how late it was sent on purpose
    std::string fault;                 // what makes it wrong on purpose (event record)
};

enum class Phase {
    Normal,        // answers every command
    AwaitWrq,      // trigger accepted; port 69 open; answers repeated triggers only
    Transfer,      // receiving the image
    Rebooting,     // image stored; silent except re-ACKing the final block
    Down,          // never back after an upgrade
};

struct SwitchState {
    SwitchConfig cfg;          // the live values (addresses, names, password, loader, version)
    Phase phase = Phase::Normal;
    int64_t deadline = 0;      // end of the current phase's wait, when it has one
    uint32_t pool_next = 0;
    uint64_t rng = 0;
    int ack_wrong_sent = 0;
    TftpReceiver tftp;
    uint32_t client_ip = 0;
    uint16_t client_port = 0;
    std::vector<uint8_t> last_image;  // the last complete image received
    int upgrades = 0;                 // completed transfers
    int tftp_queued = 0;              // datagrams waiting to leave its port 69
};

class SimEngine {
public:
    SimEngine(std::vector<SwitchConfig> switches, uint32_t product_id);

    void OnManagement(int64_t now, const Datagram& d);
    void OnTftp(int64_t now, int sw, const Datagram& d);
    // Runs the phase timers that are due.
    void Tick(int64_t now);
    // Removes and returns, in order, what is due to be sent at `now`.
    std::vector<Outgoing> TakeDue(int64_t now);
    // Earliest pending send or phase timer; INT64_MAX when none.
    int64_t NextDeadline() const;
    // The configuration read again: each switch takes the values of the
    // switch at its place in `switches` (its MAC included) and goes back to
    // normal, so a test can make it fall silent, rename it or have it answer
    // from its loader while the program under test keeps running. False,
    // nothing changed, when the number of switches differs.
    bool Reconfigure(int64_t now, std::vector<SwitchConfig> switches);
    // Whether the switch needs its port-69 socket now.
    bool WantsTftpSocket(int sw) const;

    std::size_t size() const { return switches_.size(); }
    const SwitchState& state(int sw) const { return switches_[static_cast<std::size_t>(sw)]; }
    uint32_t product_id() const { return product_id_; }

    // Called with each complete image, before the switch reboots.
    std::function<void(int sw, const std::vector<uint8_t>& image)> on_image;
    std::function<void(const std::string& line)> log;
    // Each line of the event record (switchsim.h); nothing is built without it.
    std::function<void(const SimEvent& event)> on_event;

private:
    SwitchState& at(int sw) { return switches_[static_cast<std::size_t>(sw)]; }
    bool Chance(SwitchState& s, double share);
    void Send(int64_t now, int sw, int channel, uint32_t ip, uint16_t port,
              std::vector<uint8_t> bytes, int delay_ms, int copies, const std::string& fault = {});
    SimEvent Event(int64_t now, int sw, const char* kind) const;
    void Emit(const SimEvent& e) { if (on_event) on_event(e); }
    void EmitState(int64_t now, int sw, const char* change, uint16_t sequence = 0, bool with_sequence = false);
    // Something received and left unanswered on purpose, and something not sent.
    void DropIn(int64_t now, int sw, const char* reason, int channel, const Datagram& d);
    void DropOut(int64_t now, int sw, int channel, const std::vector<uint8_t>& bytes, int copy);
    uint32_t GrantPoolAddress(SwitchState& s);
    void AbandonTransfer(int64_t now, int sw, const char* change, const char* reason);
    void HandleRequest(int64_t now, int sw, const Datagram& d);
    void Reply(int64_t now, int sw, const Datagram& req, uint16_t command, uint8_t result,
               bool with_description, bool with_message);
    uint8_t ApplySet(SwitchState& s, const uint8_t* tlv, std::size_t len);
    void FinishReboot(int64_t now, int sw);
    void Log(int sw, const std::string& what);

    std::vector<SwitchState> switches_;
    uint32_t product_id_;
    std::multimap<int64_t, Outgoing> queue_;
};

}  // namespace quorwin::sim
