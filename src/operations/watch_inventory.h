// SPDX-License-Identifier: GPL-3.0-or-later
// The switches of a LAN over time, for a service that discovers again and
// again: each discovery's answers go in, the events come out (a switch
// appeared, went, came back, changed, or sits on the factory address), and
// the whole inventory goes to and comes back from a state file, so that a
// restarted service tells only what changed while it was down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "operations/device_export.h"
#include "protocol/device_info.h"

namespace quorwin {

// The most switches one inventory follows, well above what one discovery of
// the window lists (256). Answers of further switches are counted, not
// followed, so a host that answers with invented MACs cannot grow the
// inventory, the state file or the metrics page without end.
inline constexpr std::size_t kWatchInventoryMax = 4096;

// How long a switch gone stays in the inventory unless told otherwise:
// 720 hours, 30 days.
inline constexpr int64_t kWatchForgetAfterMs = int64_t{720} * 3600 * 1000;

// One switch as the inventory keeps it. Texts are the switch's bytes.
struct WatchedSwitch {
    DeviceColumns columns;
    int64_t last_seen_ms = 0;  // wall clock, ms since 1970
    int missed = 0;            // discoveries in a row it did not answer
    bool up = true;            // false once missed often enough to count as gone
};

enum class WatchEventKind { Appeared, Gone, Back, Changed, FactoryAddress, Forgotten };
// "appeared", "gone", "back", "changed", "factory_address", "forgotten".
const char* WatchEventName(WatchEventKind kind);

struct FieldChange {
    std::string field;  // a name of kDeviceFieldNames
    std::string before, after;
};

struct WatchEvent {
    WatchEventKind kind = WatchEventKind::Appeared;
    int64_t time_ms = 0;
    std::string mac;      // 00-11-22-33-44-55, as the switch list shows it
    DeviceColumns now;    // as last seen
    std::vector<FieldChange> changes;  // with Changed: each field that differs
    int missed = 0;                    // with Gone: the discoveries missed
    int64_t last_seen_ms = 0;          // with Forgotten: when it last answered
};

// The event as one line of JSON (no line break): time (UTC, ISO 8601 with
// milliseconds), event, mac, ip, system_name and, by kind, changes
// ({field: {"old": ..., "new": ...}}), missed, or last_seen (forgotten).
// Texts Latin-1 to UTF-8.
std::string WatchEventJson(const WatchEvent& event);

class WatchInventory {
public:
    // A switch counts as gone once it missed `missed_limit` discoveries in a
    // row, and is forgotten once gone and not seen for longer than
    // `forget_after_ms` (0: never). At most `capacity` switches are followed.
    explicit WatchInventory(int missed_limit = 3, int64_t forget_after_ms = kWatchForgetAfterMs,
                            std::size_t capacity = kWatchInventoryMax)
        : missed_limit_(missed_limit < 1 ? 1 : missed_limit),
          forget_after_ms_(forget_after_ms < 0 ? 0 : forget_after_ms),
          capacity_(capacity) {}

    // One complete discovery: every switch that answered it (a MAC twice:
    // the last answer counts). Returns the events in order: for the
    // switches that answered, in the order given, then those found gone or
    // forgotten, in MAC order. A new switch while the inventory is full is
    // not followed; `not_followed` (when given) gets how many such answered.
    //
    // A switch's loader answers without some texts (DHCP among them): a text
    // a loader's answer leaves empty keeps the value last known, and is no
    // change; coming back from the loader, a text known for the first time
    // is no change either.
    std::vector<WatchEvent> Round(const std::vector<DeviceInfo>& answered, int64_t now_ms,
                                  std::size_t* not_followed = nullptr);

    // Whether an answer from this MAC (as the switch list shows it) would
    // be followed when `new_so_far` other new switches answered the same
    // discovery before it: a switch already followed, or room left, counting
    // as room the `freed` switches the round may forget (ForgettableAt).
    // Round itself has the last word.
    bool Follows(const std::string& mac, std::size_t new_so_far, std::size_t freed = 0) const {
        return switches_.count(mac) != 0 || switches_.size() + new_so_far < capacity_ + freed;
    }
    // How many switches a round at `now_ms` forgets unless they answer it.
    std::size_t ForgettableAt(int64_t now_ms) const;

    std::size_t Capacity() const { return capacity_; }

    // Keyed by the MAC's text, so in MAC order.
    const std::map<std::string, WatchedSwitch>& Switches() const { return switches_; }

    // The whole inventory as JSON (UTF-8), for LoadState to read back.
    std::string StateJson() const;
    // Replaces the inventory with one StateJson wrote; false (and why) when
    // the text is no such state, or holds more switches than the inventory
    // follows, the inventory then unchanged.
    bool LoadState(const std::string& text, std::string* error);

private:
    void Seen(DeviceColumns now, int64_t now_ms, std::vector<WatchEvent>* events);

    int missed_limit_;
    int64_t forget_after_ms_;
    std::size_t capacity_;
    std::map<std::string, WatchedSwitch> switches_;
};

// Writes `text` to `path` whole or not at all: a temporary file beside it,
// synced, renamed over it, then the folder synced. False and why otherwise.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace quorwin
