// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_watch.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "cli_replies.h"
#include "cli_watch_server.h"
#include "event_loop.h"
#include "operations/local_file.h"
#include "operations/metrics_text.h"
#include "operations/watch_inventory.h"
#include "protocol/address_rules.h"
#include "protocol/management_socket.h"
#include "protocol/outcomes.h"
#include "protocol/session.h"
#include "protocol/session_params.h"
#include "watch_events.h"

namespace quorwin::cli {
namespace {

int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The replies of a discovery, kept by the watch itself rather than in the
// session's table of 256, so that every switch the inventory follows, and
// every newcomer it has room for, is listed however many answer. Counts the
// replies a switch's entry took: what the socket gave beyond them, and
// beyond the answers of switches not followed, was dropped.
class WatchReplies : public CliReplies {
public:
    // `freed`: the switches this round may forget, whose places newcomers may take.
    WatchReplies(Session& session, MessageSink& answers, MessageSink& warnings, const WatchInventory& inventory,
                 std::size_t freed)
        : CliReplies(session, answers, warnings), inventory_(inventory), freed_(freed) {}
    int HandleDiscoverReply(const uint8_t* tlv, std::size_t len, const PacketHeader& h) override {
        const int r = CliReplies::HandleDiscoverReply(tlv, len, h);
        taken += r;
        return r;
    }
    int HandleLoaderDiscoverReply(const uint8_t* tlv, std::size_t len, const PacketHeader& h) override {
        const int r = CliReplies::HandleLoaderDiscoverReply(tlv, len, h);
        taken += r;
        return r;
    }
    int StoreDevice(DeviceInfo d) override {
        const std::string mac = FormatMacAddress(d.mac);
        const auto it = answered_.find(mac);
        if (it != answered_.end()) {
            ReplaceKeepingInterfaces(&it->second, std::move(d));
            return 1;
        }
        if (!inventory_.Follows(mac, newcomers_, freed_)) {
            ++not_followed;
            return -1;
        }
        if (inventory_.Switches().count(mac) == 0) ++newcomers_;
        order_.push_back(mac);
        answered_.emplace(mac, std::move(d));
        return 0;
    }
    // The switches that answered, in the order of their first answers.
    std::vector<DeviceInfo> Answered() const {
        std::vector<DeviceInfo> out;
        out.reserve(order_.size());
        for (const std::string& mac : order_) out.push_back(answered_.at(mac));
        return out;
    }
    uint64_t taken = 0;
    uint64_t not_followed = 0;  // answers of switches the inventory has no room for

private:
    const WatchInventory& inventory_;
    std::map<std::string, DeviceInfo> answered_;
    std::vector<std::string> order_;
    std::size_t newcomers_ = 0;
    std::size_t freed_;
};

// A message sink for what the core says while the watch discovers: the
// factory address becomes an event of its own, the rest is not for a service.
class Silent : public MessageSink {
public:
    void ShowMessage(const std::string&, const std::string&, int) override {}
};

class Watcher {
public:
    explicit Watcher(const Options& options)
        : options_(options),
          inventory_(options.watch.missed, options.watch.forget_after_ms,
                     options.watch.test_max_switches > 0 ? static_cast<std::size_t>(options.watch.test_max_switches)
                                                         : kWatchInventoryMax) {}

    int Run();

private:
    int Prepare();
    // One discovery with the port taken for it and let go of after, then its
    // events, the state and the metrics; false when the run is to end
    // (interrupted).
    bool Round();
    // Fills `answered` with the switches that answered and counts the
    // discovery, when it was made and waited for to its end. A discovery
    // that could not be made is counted and warned about; one cut short (a
    // stop, a wait that failed) is no discovery at all. False when the run
    // is to end.
    bool Discover(std::vector<DeviceInfo>* answered);
    // Counts answers of switches the inventory had no room for; warns the first time.
    void NotFollowed(uint64_t answers);
    void Tell(const std::vector<WatchEvent>& events);
    void Reopen();  // the events file, after a hang-up
    bool SaveState();  // false: not written (told)
    void Publish();

    const Options& options_;
    Session session_;
    EventLoop loop_;
    WatchInventory inventory_;
    WatchCounters counters_;
    MetricsServer server_;
    bool serving_ = false;
    EventsFile events_;
    bool lock_warned_ = false;
    bool over_limit_warned_ = false;
    bool loop_failed_ = false;  // a wait failed: the watch ends as a failure, not as asked
};

int Watcher::Prepare() {
    std::vector<unsigned> interfaces;
    if (const int rc = NamedInterfaces(options_.interfaces, &interfaces)) return rc;
    session_.Transport().LimitToInterfaces(interfaces);
    if (!options_.reference_file.empty()) session_.SetReferenceFilePath(options_.reference_file);
    if (options_.first_sequence) session_.SetRequestSequenceForTesting(*options_.first_sequence);
    SessionParams params;
    if (ReadReferenceFileAt(session_.ReferenceFilePath(), &params) != ReferenceStatus::Ok) {
        return Report(kExitLocal, "cannot read the reference file " + session_.ReferenceFilePath(),
                      "name another one with --reference-file FILE");
    }
    session_.SetSessionParams(params);

    const Options::Watch& w = options_.watch;
    if (!w.state.empty()) {
        std::string text, error;
        bool missing = false;
        if (!ReadRegularFile(w.state, &text, &error, &missing)) {
            // None there: a first start, with an empty inventory. Anything
            // else is left as it is for the administrator to look at.
            if (!missing) {
                return Report(kExitLocal, w.state + " cannot be read: " + error,
                              "make it a file the service may read, or move it away to start with an empty inventory");
            }
        } else if (!inventory_.LoadState(text, &error)) {
            return Report(kExitLocal, w.state + ": " + error, "move the file away to start with an empty inventory");
        }
        // A state that cannot be kept is told now, not after the first discovery.
        if (!WriteFileAtomically(w.state, inventory_.StateJson(), &error)) {
            return Report(kExitLocal, "the state cannot be written: " + error,
                          "name a file in a folder the service may write");
        }
    }
    if (!w.events.empty()) {
        std::string error;
        if (!events_.Open(w.events, &error)) {
            return Report(kExitLocal, w.events + ": " + error, "name a regular file the service may write");
        }
    }
    if (!w.metrics.empty()) {
        ListenAddress at;
        if (const int rc = ParseMetricsAddress(w.metrics, w.metrics_any_address, &at)) return rc;
        std::string error;
        if (!server_.Start(at.host, at.port, &error, w.metrics_hosts)) {
            return Report(kExitLocal, "the metrics page cannot listen on " + error,
                          "name another port with --metrics ADDR:PORT");
        }
        serving_ = true;
        Publish();
    }
    return kExitOk;
}

bool Watcher::Discover(std::vector<DeviceInfo>* answered) {
    // The turn at the port, for this discovery alone.
    HostLock lock;
    LockResult taken = LockResult::Unavailable;
    for (const std::string& path : HostLockPaths()) {
        taken = lock.Take(path, options_.lock_wait_s, nullptr);
        if (taken != LockResult::Unavailable) break;
    }
    if (taken == LockResult::Interrupted) return false;
    if (taken == LockResult::TimedOut) {
        // Another run's turn (an upgrade holds it for its whole run): no
        // error of the watch, counted apart.
        ++counters_.turns_skipped_total;
        Warn("another quorwin-cli of this host held its turn at the management port for " +
             std::to_string(options_.lock_wait_s) + " s; this discovery is skipped");
        return true;
    }
    // The discovery's duration leaves out the wait for the turn.
    const auto started = std::chrono::steady_clock::now();
    if (taken == LockResult::Unavailable && !lock_warned_) {
        lock_warned_ = true;
        Warn("cannot take the lock " + lock.detail() + "; not waiting for other quorwin-cli runs of this host");
    }

    CollectingSink said;
    const StartupResult opened = OpenSessionSocket(session_, said);
    if (opened != StartupResult::Ok) {
        ++(opened == StartupResult::PortInUse ? counters_.port_taken_total : counters_.send_failed_total);
        Warn((said.messages.empty() ? std::string("the management socket cannot be opened")
                                    : said.messages.front().text) +
             "; this discovery is skipped");
        return true;
    }
    Silent silent;
    WatchReplies replies(session_, silent, silent, inventory_, inventory_.ForgettableAt(WallMs()));
    uint64_t read = 0;
    loop_.WatchFd(session_.Transport().ReadinessFd(), [this, &replies, &silent, &read] {
        read += static_cast<uint64_t>(DispatchWaitingReplies(session_, replies, silent));
    });
    session_.Devices().Clear();
    bool go_on = true;
    if (!SendDiscovery(session_, said)) {
        ++counters_.send_failed_total;
        Warn((said.messages.empty() ? std::string("the discovery was not sent") : said.messages.back().text) +
             "; this discovery is skipped");
    } else {
        const EventLoop::Result r = loop_.RunFor([] { return false; }, options_.timeout_ms);
        go_on = r == EventLoop::Result::Deadline || r == EventLoop::Result::Done;
        if (r == EventLoop::Result::Failed) {
            Warn("waiting for the network failed");
            loop_failed_ = true;
        }
        // A wait cut short heard only the quick switches: no discovery.
        if (go_on) {
            *answered = replies.Answered();
            ++counters_.discoveries;
            counters_.last_duration_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            counters_.last_replies = answered->size();
            const uint64_t accounted = replies.taken + replies.not_followed;
            counters_.dropped_total += read > accounted ? read - accounted : 0;
            NotFollowed(replies.not_followed);
        }
    }
    loop_.UnwatchFd(session_.Transport().ReadinessFd());
    CloseManagementSocket(session_);
    return go_on;
}

void Watcher::NotFollowed(uint64_t answers) {
    if (answers == 0) return;
    counters_.over_limit_total += answers;
    if (over_limit_warned_) return;
    over_limit_warned_ = true;
    Warn("more switches answer than the " + std::to_string(inventory_.Capacity()) + " the watch follows; " +
         std::to_string(answers) + " answer(s) of others were not followed (counted in " +
         "quorwin_watch_switches_over_limit_total; told once)");
}

bool Watcher::Round() {
    std::vector<DeviceInfo> answered;
    const uint64_t before = counters_.discoveries;
    const bool go_on = Discover(&answered);
    if (counters_.discoveries == before) {  // no discovery made: nobody missed one
        Publish();
        return go_on;
    }
    std::size_t not_followed = 0;
    const std::vector<WatchEvent> events = inventory_.Round(answered, WallMs(), &not_followed);
    NotFollowed(not_followed);
    for (const WatchEvent& e : events) counters_.forgotten_total += e.kind == WatchEventKind::Forgotten ? 1 : 0;
    Tell(events);
    SaveState();
    Publish();
    return go_on;
}

void Watcher::Tell(const std::vector<WatchEvent>& events) {
    if (!events_.IsOpen()) return;
    // Those still waiting go first, then these: in order, each once.
    std::vector<std::string> lines;
    lines.reserve(events.size());
    for (const WatchEvent& e : events) lines.push_back(WatchEventJson(e) + "\n");
    const EventsFile::Outcome out = events_.Append(std::move(lines));
    counters_.events_write_failures_total = events_.WriteFailures();
    counters_.events_pending = events_.Pending();
    if (out.dropped != 0) {
        Warn(options_.watch.events + ": " + std::to_string(out.dropped) + " event(s) dropped unwritten, more than " +
             std::to_string(EventsFile::kPendingMax) + " waited (" + std::to_string(events_.DroppedTotal()) +
             " so far)");
    }
    if (out.failed) {
        Warn(options_.watch.events + ": " + out.error + "; " + std::to_string(events_.Pending()) +
             " event(s) not written yet, written once the file takes them");
    }
}

void Watcher::Reopen() {
    std::string error;
    if (!events_.Reopen(&error)) {
        Warn(options_.watch.events + " cannot be opened again: " + error + "; the events go on to the file open so far");
    }
    Tell({});  // what waited, to the file now at the path
    Publish();
}

bool Watcher::SaveState() {
    if (options_.watch.state.empty()) return true;
    std::string error;
    if (!WriteFileAtomically(options_.watch.state, inventory_.StateJson(), &error)) {
        ++counters_.state_write_failures_total;
        Warn("the state was not saved: " + error);
        return false;
    }
    return true;
}

void Watcher::Publish() {
    if (serving_) server_.Publish(MetricsText(inventory_, counters_));
}

int Watcher::Run() {
    if (const int rc = Prepare()) return rc;
    for (;;) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.watch.interval_ms);
        if (!Round()) break;
        // A hang-up (a log rotation) ends the wait only to reopen the events
        // file; one that came during the discovery is seen at once.
        EventLoop::Result r = loop_.RunUntil([] { return ReopenRequested(); }, next);
        for (int hangups = 0; r == EventLoop::Result::Done && hangups < 10000; ++hangups) {
            TakeReopenRequest();
            Reopen();
            r = loop_.RunUntil([] { return ReopenRequested(); }, next);
        }
        if (r == EventLoop::Result::Done) r = EventLoop::Result::Deadline;  // more hang-ups than that: on
        if (r == EventLoop::Result::Failed) loop_failed_ = true;
        if (r != EventLoop::Result::Deadline) break;
    }
    // Ended by a signal, or by a wait that failed: the inventory as it stands.
    const bool saved = SaveState();
    server_.Stop();
    Tell({});
    if (events_.Pending() != 0) {
        Warn(options_.watch.events + ": " + std::to_string(events_.Pending()) + " event(s) were not written");
    }
    if (loop_failed_) return Report(kExitLocal, "the watch ended: waiting for events failed", "start it again");
    if (!saved) return Report(kExitLocal, "the watch ended without its state written", "check " + options_.watch.state);
    return kExitOk;
}

}  // namespace

int ParseMetricsAddress(const std::string& text, bool any_address, ListenAddress* out) {
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    const long number = port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
                            ? -1
                            : std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) {
        return Report(kExitUsage, "--metrics '" + text + "' has no port (1 to 65535)", "give ADDR:PORT or PORT");
    }
    if (host.empty() || host == "localhost") host = "127.0.0.1";
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
        return Report(kExitUsage, "--metrics '" + text + "' has no IPv4 address", "give ADDR:PORT or PORT");
    }
    const bool loopback = (ntohl(address.s_addr) >> 24) == 127;
    if (!loopback && !any_address) {
        return Report(kExitUsage, "--metrics " + host + " would show the switches to every host that reaches it",
                      "add --metrics-any-address to mean it, or keep the default 127.0.0.1");
    }
    out->host = host;
    out->port = static_cast<int>(number);
    return kExitOk;
}

int CmdWatch(const Options& options) {
    // A hang-up is a log rotation asking for the events file to be opened
    // again, not a stop: the service goes on.
    HangupReopens(true);
    Watcher watcher(options);
    const int rc = watcher.Run();
    HangupReopens(false);
    return rc;
}

}  // namespace quorwin::cli
