// SPDX-License-Identifier: GPL-3.0-or-later
// The switches of a LAN over time, for a service that discovers again and
// again: each discovery's answers go in, the events come out (a switch
// appeared, went, came back, changed, or sits on the factory address), and
// the whole inventory goes to and comes back from a state file, so that a
// restarted service tells only what changed while it was down.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "operations/device_export.h"
#include "protocol/device_info.h"

namespace quorwin {

// One switch as the inventory keeps it. Texts are the switch's bytes.
struct WatchedSwitch {
    DeviceColumns columns;
    int64_t last_seen_ms = 0;  // wall clock, ms since 1970
    int missed = 0;            // discoveries in a row it did not answer
    bool up = true;            // false once missed often enough to count as gone
};

enum class WatchEventKind { Appeared, Gone, Back, Changed, FactoryAddress };
// "appeared", "gone", "back", "changed", "factory_address".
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
};

// The event as one line of JSON (no line break): time (UTC, ISO 8601 with
// milliseconds), event, mac, ip, system_name and, by kind, changes
// ({field: {"old": ..., "new": ...}}) or missed. Texts Latin-1 to UTF-8.
std::string WatchEventJson(const WatchEvent& event);

class WatchInventory {
public:
    // A switch counts as gone once it missed `missed_limit` discoveries in a row.
    explicit WatchInventory(int missed_limit = 3) : missed_limit_(missed_limit < 1 ? 1 : missed_limit) {}

    // One complete discovery: every switch that answered it (a MAC twice:
    // the last answer counts). Returns the events in order: for the
    // switches that answered, in the order given, then those found gone.
    std::vector<WatchEvent> Round(const std::vector<DeviceInfo>& answered, int64_t now_ms);

    // Keyed by the MAC's text, so in MAC order.
    const std::map<std::string, WatchedSwitch>& Switches() const { return switches_; }

    // The whole inventory as JSON (UTF-8), for LoadState to read back.
    std::string StateJson() const;
    // Replaces the inventory with one StateJson wrote; false (and why) when
    // the text is no such state, the inventory then unchanged.
    bool LoadState(const std::string& text, std::string* error);

private:
    void Seen(const DeviceColumns& now, int64_t now_ms, std::vector<WatchEvent>* events);

    int missed_limit_;
    std::map<std::string, WatchedSwitch> switches_;
};

// Writes `text` to `path` whole or not at all: a temporary file beside it,
// synced, renamed over it, then the folder synced. False and why otherwise.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace quorwin
