// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/watch_inventory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "operations/json_text.h"
#include "protocol/address_rules.h"
#include "protocol/session_replies.h"

namespace quorwin {
namespace {

using Json = nlohmann::ordered_json;  // keys in the order written

// The text fields an event compares, with their export names; the loader
// flag is compared beside them.
struct TextField {
    const char* name;
    // A pointer to member lets one loop compare, fill, write or read all the texts. A row added to
    // the table also becomes a required key of the state file, so states saved without it no
    // longer load.
    std::string DeviceColumns::*member;
};
constexpr TextField kTextFields[] = {
    {"ip", &DeviceColumns::ip},
    {"mask", &DeviceColumns::mask},
    {"gateway", &DeviceColumns::gateway},
    {"dhcp", &DeviceColumns::dhcp},
    {"product", &DeviceColumns::product},
    {"system_name", &DeviceColumns::system_name},
    {"location", &DeviceColumns::location},
    {"firmware", &DeviceColumns::firmware},
    {"protocol_version", &DeviceColumns::protocol_version},
};
constexpr char kLoaderField[] = "loader";
// LoadState accepts this number only, so raising it turns away every state saved before.
constexpr int kStateVersion = 1;

// A loader answers without the texts it does not know (DHCP always, and
// whatever else it leaves empty): those keep the values last known, so that
// neither the way into the loader nor the way back tells its blanks.
void KeepWhatTheLoaderLeavesOut(const DeviceColumns& before, DeviceColumns* now) {
    if (!now->loader) return;
    for (const TextField& f : kTextFields) {
        // A loader answering with an empty system_name after "core-1" keeps "core-1", while a text
        // it does send replaces the old one.
        if ((now->*f.member).empty()) now->*f.member = before.*f.member;
    }
}

std::vector<FieldChange> Differences(const DeviceColumns& before, const DeviceColumns& after) {
    // Back from the loader, a text known for the first time (the switch was
    // first seen in its loader) is no change.
    const bool from_loader = before.loader && !after.loader;
    std::vector<FieldChange> changes;
    for (const TextField& f : kTextFields) {
        if (before.*f.member == after.*f.member || (from_loader && (before.*f.member).empty())) continue;
        changes.push_back({f.name, before.*f.member, after.*f.member});
    }
    if (before.loader != after.loader) {
        // The flag travels as text because FieldChange holds texts; WatchEventJson turns it back
        // into a JSON boolean.
        changes.push_back({kLoaderField, before.loader ? "true" : "false", after.loader ? "true" : "false"});
    }
    return changes;
}

// The comparison is between texts, so it holds only while c.ip is written the way FormatIpAddress
// writes it.
bool AtFactoryAddress(const DeviceColumns& c) { return c.ip == FormatIpAddress(kFactoryDefaultAddress); }

std::string UtcTime(int64_t ms) {
    const std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. 1740820443120 ms becomes
    // 2025-03-01T09:14:03.120Z.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

Json ColumnsJson(const DeviceColumns& c) {
    Json j = Json::object();
    j["mac"] = c.mac;
    // JSON text has to be UTF-8, while the switch's bytes are taken as Latin-1; StateText makes
    // the way back when a state is loaded.
    for (const TextField& f : kTextFields) j[f.name] = Latin1ToUtf8(c.*f.member);
    j[kLoaderField] = c.loader;
    return j;
}

// A text of the state file back to the switch's bytes.
bool StateText(const Json& j, const char* key, std::string* bytes) {
    const auto it = j.find(key);
    // False when the key is missing, its value is no string, or Utf8ToLatin1 refuses the text. An
    // empty string is a valid value.
    return it != j.end() && it->is_string() && Utf8ToLatin1(it->get<std::string>(), bytes);
}

bool SwitchFromJson(const Json& j, WatchedSwitch* w, std::string* error) {
    DeviceColumns& c = w->columns;
    std::array<uint8_t, 6> mac{};
    if (!j.is_object() || !StateText(j, "mac", &c.mac) || !ParseMacText(c.mac, &mac)) {
        *error = "a switch without a MAC address";
        return false;
    }
    // Rewritten in one form because this text becomes the map key: two spellings of one MAC must
    // not become two switches.
    c.mac = FormatMacAddress(mac);
    for (const TextField& f : kTextFields) {
        if (!StateText(j, f.name, &(c.*f.member))) {
            *error = c.mac + ": no text \"" + f.name + "\"";
            return false;
        }
    }
    const auto loader = j.find(kLoaderField), seen = j.find("last_seen_ms"), missed = j.find("missed"),
               up = j.find("up");
    // The kinds are checked before the get calls below, since nlohmann's get throws on a value of
    // the wrong kind.
    if (loader == j.end() || !loader->is_boolean() || seen == j.end() || !seen->is_number_integer() ||
        missed == j.end() || !missed->is_number_integer() || up == j.end() || !up->is_boolean()) {
        *error = c.mac + ": loader, last_seen_ms, missed or up missing";
        return false;
    }
    c.loader = loader->get<bool>();
    w->last_seen_ms = seen->get<int64_t>();
    // A negative count in the file is raised to 0, so it cannot put off the moment the switch is
    // told as gone.
    w->missed = std::max(0, missed->get<int>());
    w->up = up->get<bool>();
    return true;
}

}  // namespace

const char* WatchEventName(WatchEventKind kind) {
    switch (kind) {
    case WatchEventKind::Appeared: return "appeared";
    case WatchEventKind::Gone: return "gone";
    case WatchEventKind::Back: return "back";
    case WatchEventKind::Changed: return "changed";
    case WatchEventKind::Forgotten: return "forgotten";
    // Leaves the switch for the return below, which also gives every path of the function a value.
    case WatchEventKind::FactoryAddress: break;
    }
    return "factory_address";
}

std::string WatchEventJson(const WatchEvent& e) {
    Json j = Json::object();
    j["time"] = UtcTime(e.time_ms);
    j["event"] = WatchEventName(e.kind);
    j["mac"] = e.mac;
    j["ip"] = e.now.ip;
    j["system_name"] = Latin1ToUtf8(e.now.system_name);
    // The full set of columns goes only with the events that introduce a switch or bring it back;
    // the others carry the common keys and what is particular to their kind.
    if (e.kind == WatchEventKind::Appeared || e.kind == WatchEventKind::Back) j["switch"] = ColumnsJson(e.now);
    if (e.kind == WatchEventKind::FactoryAddress) j["dhcp"] = e.now.dhcp;
    if (e.kind == WatchEventKind::Gone) j["missed"] = e.missed;
    if (e.kind == WatchEventKind::Forgotten) j["last_seen"] = UtcTime(e.last_seen_ms);
    if (e.kind == WatchEventKind::Changed) {
        Json changes = Json::object();
        for (const FieldChange& c : e.changes) {
            if (c.field == kLoaderField) {
                changes[c.field] = {{"old", c.before == "true"}, {"new", c.after == "true"}};
            } else {
                changes[c.field] = {{"old", Latin1ToUtf8(c.before)}, {"new", Latin1ToUtf8(c.after)}};
            }
        }
        j["changes"] = changes;
    }
    return JsonLine(j);
}

// Takes in one answer and tells what it means against the stored state, in a fixed order: Appeared
// or Back, then Changed, then FactoryAddress. A switch that was gone and returns reset to the
// factory address can give Back, Changed and FactoryAddress in one call. The stored entry is
// overwritten only at the end, because the comparisons need the old one.
void WatchInventory::Seen(DeviceColumns now, int64_t now_ms, std::vector<WatchEvent>* events) {
    auto it = switches_.find(now.mac);
    const bool known = it != switches_.end();
    // Must come before base.now is copied, so that the events show the filled-in texts and not the
    // loader's blanks.
    if (known) KeepWhatTheLoaderLeavesOut(it->second.columns, &now);
    const bool was_up = known && it->second.up;
    const bool was_at_factory = known && AtFactoryAddress(it->second.columns);
    WatchEvent base;
    base.time_ms = now_ms;
    base.mac = now.mac;
    base.now = now;
    if (!known) {
        base.kind = WatchEventKind::Appeared;
        events->push_back(base);
        // The entry is inserted blank and filled at the end of the function. A newcomer skips the
        // comparison, which would report each of its texts as a change.
        it = switches_.emplace(now.mac, WatchedSwitch{}).first;
    } else {
        if (!was_up) {
            base.kind = WatchEventKind::Back;
            events->push_back(base);
        }
        std::vector<FieldChange> changes = Differences(it->second.columns, now);
        if (!changes.empty()) {
            WatchEvent changed = base;
            changed.kind = WatchEventKind::Changed;
            changed.changes = std::move(changes);
            events->push_back(std::move(changed));
        }
    }
    // Told on arrival at the factory address only; a switch that stays there is not reported again
    // at each discovery.
    if (AtFactoryAddress(now) && !was_at_factory) {
        base.kind = WatchEventKind::FactoryAddress;
        events->push_back(base);
    }
    WatchedSwitch& w = it->second;
    w.columns = now;
    w.last_seen_ms = now_ms;
    w.missed = 0;
    w.up = true;
}

// Handles one discovery: absent switches are aged first, then each answer goes through Seen. Calls
// must come once per discovery, as every call costs an absent switch one miss.
std::vector<WatchEvent> WatchInventory::Round(const std::vector<DeviceInfo>& answered, int64_t now_ms,
                                              std::size_t* not_followed) {
    std::map<std::string, DeviceColumns> latest;
    std::vector<std::string> order;
    for (const DeviceInfo& d : answered) {
        DeviceColumns c = ColumnsOf(d);
        // A MAC that answers twice is handled once, at the place of its first answer but with the
        // contents of its last.
        if (latest.count(c.mac) == 0) order.push_back(c.mac);
        latest[c.mac] = std::move(c);
    }
    // Those that did not answer first: a miss each, gone at the limit, and
    // forgotten once gone for too long, which leaves room for a newcomer of
    // this very discovery.
    std::vector<WatchEvent> absent;
    for (auto it = switches_.begin(); it != switches_.end();) {
        WatchedSwitch& w = it->second;
        if (latest.count(it->first) != 0) {
            ++it;
            continue;
        }
        // Stops at INT_MAX, since going past it would overflow a signed int, which is undefined.
        if (w.missed < INT_MAX) ++w.missed;
        // The event copies what it needs from the entry, because the entry may be erased below
        // before the event is delivered.
        WatchEvent e;
        e.time_ms = now_ms;
        e.mac = it->first;
        e.now = w.columns;
        e.missed = w.missed;
        e.last_seen_ms = w.last_seen_ms;
        // Clearing up makes Gone come once per absence. With a limit of 3, the third miss in a row
        // tells it and the fourth is silent; an answer in between sets missed back to 0.
        if (w.up && w.missed >= missed_limit_) {
            w.up = false;
            e.kind = WatchEventKind::Gone;
            absent.push_back(e);
        }
        // Not an else: a switch can be told Gone and Forgotten in the same round when its last
        // answer is old enough. The age must exceed the limit, and a limit of 0 keeps gone
        // switches for good.
        if (!w.up && forget_after_ms_ > 0 && now_ms - w.last_seen_ms > forget_after_ms_) {
            e.kind = WatchEventKind::Forgotten;
            absent.push_back(std::move(e));
            // erase returns the next entry, so the loop must not advance again.
            it = switches_.erase(it);
            continue;
        }
        ++it;
    }
    std::vector<WatchEvent> events;
    std::size_t refused = 0;
    for (const std::string& mac : order) {
        // Only newcomers are held to the capacity; a switch already followed is always updated.
        // With room for 2 and both places taken, a third MAC is counted in refused and leaves no
        // event.
        if (switches_.count(mac) == 0 && switches_.size() >= capacity_) {
            ++refused;
            continue;
        }
        Seen(std::move(latest[mac]), now_ms, &events);
    }
    if (not_followed != nullptr) *not_followed = refused;
    // The absent were worked out first to free their places, yet their events are told after those
    // of the switches that answered.
    events.insert(events.end(), std::make_move_iterator(absent.begin()), std::make_move_iterator(absent.end()));
    return events;
}

// Foretells, without changing anything, how many switches a Round at now_ms would forget if none
// of them answered.
std::size_t WatchInventory::ForgettableAt(int64_t now_ms) const {
    if (forget_after_ms_ <= 0) return 0;
    std::size_t n = 0;
    for (const auto& [mac, w] : switches_) {
        // Adds the miss that round would count: with a limit of 3, a switch still up at 2 misses
        // would be gone by then and can be forgotten in the same round.
        const bool gone_after_a_miss = !w.up || w.missed + 1 >= missed_limit_;
        n += gone_after_a_miss && now_ms - w.last_seen_ms > forget_after_ms_ ? 1 : 0;
    }
    return n;
}

std::string WatchInventory::StateJson() const {
    Json list = Json::array();
    for (const auto& [mac, w] : switches_) {
        Json j = ColumnsJson(w.columns);
        j["last_seen_ms"] = w.last_seen_ms;
        j["missed"] = w.missed;
        j["up"] = w.up;
        list.push_back(std::move(j));
    }
    // Through the one JSON writer, one switch a line: every control
    // character of a switch's text stands as \u00xx.
    std::string lines = JsonLines(list);
    // The list is set into a hand-written object, whose closing brace and line break follow it
    // directly.
    lines.pop_back();  // its last line break, after the closing bracket
    return "{\"version\": " + std::to_string(kStateVersion) + ", \"switches\": " + lines + "}\n";
}

bool WatchInventory::LoadState(const std::string& text, std::string* error) {
    // The last argument turns exceptions off: text that does not parse comes back as a discarded
    // value, tested next.
    const Json state = Json::parse(text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
        *error = "it is no JSON object";
        return false;
    }
    const auto version = state.find("version");
    const auto list = state.find("switches");
    if (version == state.end() || *version != kStateVersion || list == state.end() || !list->is_array()) {
        *error = "it is no state of version " + std::to_string(kStateVersion) + " with a list of switches";
        return false;
    }
    // Counts the entries as listed, before repeated MACs are merged below.
    if (list->size() > capacity_) {
        *error = "it holds " + std::to_string(list->size()) + " switches, more than the " + std::to_string(capacity_) +
                 " the watch follows";
        return false;
    }
    // Filled apart and moved in only once every switch has been read, so a failed load leaves the
    // present inventory as it was. Of two entries with one MAC, the later stays.
    std::map<std::string, WatchedSwitch> loaded;
    for (const Json& j : *list) {
        WatchedSwitch w;
        if (!SwitchFromJson(j, &w, error)) return false;
        loaded[w.columns.mac] = std::move(w);
    }
    switches_ = std::move(loaded);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
    // A name of its own beside the file, made by this open alone (O_EXCL):
    // no name another user could have put a link or a FIFO at first.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0640);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal before any byte was written is no failure, so the write is repeated; a short
        // write goes on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The contents are synced before the rename. Otherwise a power cut could leave the final name
    // on a file whose data never reached the disk.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    // Kept now because close may overwrite errno before the message is made.
    const int write_errno = errno;
    ::close(fd);
    // rename replaces the old file in one step, so a reader opens either the old text or the new
    // one. The temporary name is in the same folder because rename cannot cross file systems.
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(written ? errno : write_errno);
        ::unlink(temp.c_str());
        return false;
    }
    const std::size_t slash = path.rfind('/');
    // "state.json" gives ".", "/state.json" gives "/", and "run/state.json" gives "run".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Syncing the folder makes the rename itself last through a power cut. The answer does not
    // depend on it, as the new file is already in place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace quorwin
