// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_discover.h"

#include <algorithm>
#include <cstdio>

#include "cli_output.h"
#include "cli_replies.h"
#include "protocol/session.h"

namespace quorwin::cli {
namespace {

// Prints the window's warnings at once, on stderr; the only one is about a
// switch on the factory default address, whose button here is a command.
class WarningLines : public MessageSink {
public:
    // Callers pass this as a separate sink from the one that collects answers, so a warning shows
    // up at once and does not mix with a list on stdout. The caption and icon are dropped.
    void ShowMessage(const std::string& text, const std::string&, int) override {
        Warn(text + " -- here: quorwin-cli dhcp-refresh MAC");
    }
};

std::string NobodyText(const Target& t) {
    return t.text + ": no switch with this " + (t.by_mac ? "MAC" : "IP") + " address answered";
}

}  // namespace

// The device list goes to stdout and a failure to stderr, so scripts can read one without the
// other.
int CmdDiscover(const Options& options) {
    HostLock lock;
    Session session;
    if (const int rc = OpenSession(session, options, lock)) return rc;
    EventLoop loop;
    WarningLines warnings;
    CollectingSink answers;  // no request of ours is answered here
    CliReplies replies(session, answers, warnings);
    PumpManagement(loop, session, replies, answers);
    // The condition stays false, so it never ends the wait early: with no targets given, nothing
    // tells when the last switch has answered.
    if (const int rc = Discover(session, loop, options.timeout_ms, [] { return false; })) return rc;

    std::vector<DeviceInfo> devices;
    for (int i = 0; i < session.Devices().Count(); ++i) devices.push_back(session.Devices().Get(i));
    // A stable order for scripts that compare runs: by address, then MAC.
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
        return a.ip_address != b.ip_address ? a.ip_address < b.ip_address : a.mac < b.mac;
    });
    PrintDevices(stdout, devices, options.format);
    std::fflush(stdout);
    // The list is printed and flushed before this test, so an empty one is still written in the
    // chosen format ahead of the failure line.
    if (devices.empty()) {
        return Report(kExitNoAnswer, "no switch answered within " + std::to_string(options.timeout_ms) + " ms",
                      NoReplyHint(session));
    }
    return kExitOk;
}

int DiscoverTargets(Session& session, EventLoop& loop, const Options& options, const std::vector<Target>& targets,
                    bool allow_missing, std::vector<int>* entries) {
    // Only MAC targets can end the wait early; a second switch may still answer at an IP address
    // already seen, which the match count below has to notice.
    const int rc =
        Discover(session, loop, options.timeout_ms, [&] { return AllFoundByMac(session.Devices(), targets); });
    if (rc != kExitOk) return rc;
    entries->clear();
    int found = 0;
    for (const Target& t : targets) {
        const std::vector<int> matches = FindTarget(session.Devices(), t);
        // Taking the first match could act on the wrong switch, so a shared address ends the
        // command even with `allow_missing`.
        if (matches.size() > 1) {
            return Report(kExitUsage,
                          t.text + ": " + std::to_string(matches.size()) + " switches answer at this address",
                          "name the switch by its MAC address");
        }
        if (matches.empty() && !allow_missing) {
            return Report(kExitNoAnswer, NobodyText(t) + " within " + std::to_string(options.timeout_ms) + " ms",
                          session.Devices().Count() == 0
                              ? NoReplyHint(session)
                              : "check the address with 'quorwin-cli discover', or wait longer with --timeout MS");
        }
        // The -1 keeps the place, so entries[i] belongs to targets[i].
        entries->push_back(matches.empty() ? -1 : matches.front());
        found += matches.empty() ? 0 : 1;
    }
    // Reached with nothing found when `allow_missing` let each silent target pass, or when
    // `targets` is empty; either way there is nothing to work on.
    if (found == 0) {
        return Report(
            kExitNoAnswer, "none of the switches answered within " + std::to_string(options.timeout_ms) + " ms",
            session.Devices().Count() == 0 ? NoReplyHint(session) : "check the addresses with 'quorwin-cli discover'");
    }
    return kExitOk;
}

}  // namespace quorwin::cli
