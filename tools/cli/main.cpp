// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-cli: the window's commands for scripts, on the protocol core alone.
// This file reads the command line and hands over to the command.
//
// --test-timings RESEND,POST,FIRST,INTERVAL,TRIES (milliseconds, then a count,
// each 1 to 3600000, together short enough for the clock) replaces the
// upgrade run's timings. It exists for the program's own tests,
// which must not wait minutes, and is left out of --help on purpose; the
// shipped timings are 1500,5000,5000,1000,110.
//
// --test-first-sequence N (0 to 65535) starts the request counter at N
// instead of a number drawn at random, for tests that check the numbers on
// the wire or make two copies of the program meet; also left out of --help.
//
// --test-interval-ms MS (1 to 3600000) replaces watch's --interval without
// its lower bound, so that tests and benchmarks see many discoveries in
// seconds; left out of --help too.
//
// --test-forget-after-ms MS (1 to 3600000) replaces watch's --forget-after,
// so that a test sees a switch forgotten in seconds, not hours; left out of
// --help as well. --test-max-switches N (1 to 4096) lowers the watch's bound
// of switches followed, so that a test reaches it with a few simulated
// switches; also left out of --help.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli_common.h"
#include "cli_discover.h"
#include "cli_help.h"
#include "cli_password.h"
#include "cli_settings.h"
#include "cli_text.h"
#include "cli_upgrade.h"
#include "cli_watch.h"
#include "protocol/device_info.h"
#include "operations/setting_rules.h"
#include "protocol/upgrade_list.h"

#ifndef QUORWIN_VERSION
// Turns the command line into an Options value and runs the one command it names. Parse only
// splits the arguments into command, targets and name/value pairs, checking the names against
// kOptions; Apply then tests each pair against the command, converts its value and checks how the
// options combine. Run calls them in that order and answers help and version requests in between,
// so those work without Apply's checks. Faults go through Report or UsageError, whose exit code is
// handed back up to main, which has chosen the form of error messages beforehand.
#define QUORWIN_VERSION "unknown"
#endif

namespace quorwin::cli {
namespace {

// One bit per command, so that an option can name the set of commands that take it in a single
// number. A new command needs a bit of its own, a place in kAll, a line in CommandBitOf and a case
// in Run's switch.
enum CommandBit : unsigned {
    kDiscover = 1,
    kSet = 2,
    kPassword = 4,
    kDhcpRefresh = 8,
    kUpgrade = 16,
    kWatch = 32,
    kSettings = kSet | kPassword | kDhcpRefresh,
    kAll = kDiscover | kSettings | kUpgrade | kWatch,
};

// One row of the option table. Parse uses takes_value to decide whether the next argument belongs
// to the option, and Apply tests `commands` against the bit of the command given.
struct OptionSpec {
    const char* name;
    bool takes_value;
    unsigned commands;
};

// A new option needs a row here and a branch in Apply. Without the row Parse refuses it as
// unknown; without the branch it is accepted and its value silently dropped, because Apply's chain
// has no final else.
constexpr OptionSpec kOptions[] = {
    {"--reference-file", true, kAll},
    {"--timeout", true, kAll},
    {"--reply-timeout", true, kSettings},
    {"--json", false, kAll},
    {"--csv", false, kDiscover},
    {"--ip", true, kSet},
    {"--mask", true, kSet},
    {"--gateway", true, kSet},
    {"--name", true, kSet},
    {"--location", true, kSet},
    {"--dhcp", true, kSet},
    {"--password-file", true, kSettings | kUpgrade},
    {"--new-password-file", true, kPassword},
    {"--image", true, kUpgrade},
    {"--test-timings", true, kUpgrade},
    {"--test-first-sequence", true, kAll},
    {"--all", false, kUpgrade},
    {"--product", true, kUpgrade},
    {"--target-version", true, kUpgrade},
    {"--at-once", true, kUpgrade},
    {"--canary", true, kUpgrade},
    {"--max-failures", true, kUpgrade},
    {"--dry-run", false, kUpgrade},
    {"--journal", true, kUpgrade},
    {"--resume", true, kUpgrade},
    {"--every-product", false, kUpgrade},
    {"--reflash-same-version", false, kUpgrade},
    {"--allow-downgrade", false, kUpgrade},
    {"--lock-wait", true, kAll},
    {"--interface", true, kDiscover | kUpgrade | kWatch},
    {"--interval", true, kWatch},
    {"--test-interval-ms", true, kWatch},
    {"--missed", true, kWatch},
    {"--forget-after", true, kWatch},
    {"--test-forget-after-ms", true, kWatch},
    {"--test-max-switches", true, kWatch},
    {"--events", true, kWatch},
    {"--state", true, kWatch},
    {"--metrics", true, kWatch},
    {"--metrics-any-address", false, kWatch},
    {"--metrics-host", true, kWatch},
};

// Returns 0 for an unknown or empty command. "help" is not listed either, which is why Run deals
// with it before asking here.
unsigned CommandBitOf(const std::string& command) {
    if (command == "discover") return kDiscover;
    if (command == "set") return kSet;
    if (command == "password") return kPassword;
    if (command == "dhcp-refresh") return kDhcpRefresh;
    if (command == "upgrade") return kUpgrade;
    if (command == "watch") return kWatch;
    return 0;
}

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// name is unknown.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& o : kOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// A time in milliseconds, 1 ms to one hour.
bool ParseMs(const std::string& text, int* ms) {
    // Digits alone are let through, since strtol would also take leading blanks and a sign. Seven
    // digits suffice for 3600000 and keep the number far below the limit of long. On failure *ms
    // keeps its former value.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > 3600000) return false;
    *ms = static_cast<int>(v);
    return true;
}

// A text a switch reports, as its bytes: Latin-1, 1 to `most` of them.
int SwitchText(const std::string& name, const std::string& value, std::size_t most, std::string* out) {
    std::string bytes;
    // The length below is measured on the converted bytes, not on the text as typed, because
    // `most` is a limit on what the switch stores.
    if (!SwitchBytesOf(TypedCharacters(value), &bytes)) {
        return Report(kExitUsage, name + " has a character that switches cannot store", "use Latin-1 characters only");
    }
    if (bytes.empty() || bytes.size() > most) {
        return Report(kExitUsage, name + " '" + value + "' is no text a switch reports",
                      "give 1 to " + std::to_string(most) + " characters");
    }
    *out = bytes;
    return kExitOk;
}

// A time in seconds, 0 to one day.
bool ParseSeconds(const std::string& text, int* s) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // Five digits reach 99999, so the upper bound still needs its own test. A lower one does not:
    // without a sign the number cannot be below 0.
    if (v > 86400) return false;
    *s = static_cast<int>(v);
    return true;
}

// Writes *t only once all five numbers have passed, so a bad list leaves the former timings whole.
bool ParseTimings(const std::string& text, UpgradeTimings* t) {
    int v[5] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 5; ++i) {
        const std::size_t comma = text.find(',', pos);
        const bool last = i == 4;
        // A comma must follow each of the first four numbers and none the fifth. "1,2,3,4" fails
        // at i = 3 for want of a comma, "1,2,3,4,5,6" at i = 4 because one is found.
        if (last != (comma == std::string::npos)) return false;
        if (!ParseMs(text.substr(pos, last ? std::string::npos : comma - pos), &v[i])) return false;
        // After the last number comma is npos and this wraps to 0, which does no harm as the loop
        // ends there.
        pos = comma + 1;
    }
    *t = UpgradeTimings{v[0], v[1], v[2], v[3], v[4]};
    return true;
}

// A count of switches, `least` to the most an upgrade list holds.
bool ParseCount(const std::string& text, int least, int* count) {
    // The limit of three digits keeps atoi within int, and blanks and signs are refused before it
    // is called.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int v = std::atoi(text.c_str());
    if (v < least || v > kUpgradeListSize) return false;
    *count = v;
    return true;
}

// Where a count option goes, and the least it takes.
int* OptionCount(Options& o, const std::string& name, int* least) {
    *least = 1;
    // Returns null for a name that is no count option, which lets Apply use the call itself as the
    // test of a branch. `least` is set on the way, so it belongs to the name just asked for.
    if (name == "--at-once") return &o.run.at_once;
    if (name == "--max-failures") return &o.run.max_failures;
    *least = 0;
    // Only --canary may be 0; `--at-once 0` and `--max-failures 0` are refused.
    if (name == "--canary") return &o.run.canary;
    return nullptr;
}

// What Parse hands to Run and Apply. Parse fills only the command and the targets of `options`;
// the rest keeps its defaults until Apply goes through `given`.
struct Parsed {
    Options options;
    bool help = false;
    bool version = false;
    // Repeated options are kept as they came. Apply stores them in turn, so the last value wins,
    // except for --interface and --metrics-host, which collect theirs.
    std::vector<std::pair<std::string, std::string>> given;  // options in order, with values
};

// Returns the exit code that Report gives, so that a caller can report and leave in one statement.
// With a command the hint points to that command's help, without one to the general help.
int UsageError(const std::string& text, const std::string& command = std::string()) {
    return Report(kExitUsage, text,
                  command.empty() ? "see quorwin-cli --help" : "see quorwin-cli " + command + " --help");
}

// Splits the arguments into the command, its targets and its options.
int Parse(int argc, char** argv, Parsed* p) {
    // Set by "--", after which an argument that starts with a dash is taken as a command or target
    // too.
    bool only_positional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument and a lone "-" count as positional. The first positional argument is
        // the command wherever it stands, so `--json discover` and `discover --json` mean the
        // same.
        if (only_positional || arg.empty() || arg[0] != '-' || arg == "-") {
            if (p->options.command.empty()) {
                p->options.command = arg;
            } else {
                p->options.targets.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        // Only noted here, so that the command may still follow: `--help set` gives the help of
        // "set". A fault in a later argument still ends Parse with an error first.
        if (arg == "-h" || arg == "--help") {
            p->help = true;
            continue;
        }
        if (arg == "--version") {
            p->version = true;
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        // Caught before the table lookup, which would call them unknown options, to point to the
        // ways that do work. The message leaves out the value, so a password typed after '=' is
        // not repeated on the screen.
        if (name == "--password" || name == "--new-password") {
            return Report(
                kExitUsage, "passwords are not taken from the command line (every user could read them)",
                std::string("use ") +
                    (name == "--password" ? "--password-file FILE, QUORWIN_PASSWORD" : "--new-password-file FILE") +
                    " or the prompt");
        }
        const OptionSpec* spec = FindOption(name);
        if (spec == nullptr || name.rfind("--", 0) != 0) return UsageError("unknown option '" + name + "'");
        std::string value;
        if (spec->takes_value) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, so a value may start with a
                // dash: `--name -x` stores "-x". The increment keeps the loop from reading it
                // again as an argument.
                value = argv[++i];
            } else {
                return UsageError(name + " needs a value");
            }
        } else if (eq != std::string::npos) {
            // A value is refused here rather than ignored, so `--json=no` does not switch JSON on.
            return UsageError(name + " takes no value");
        }
        // Only names found in kOptions get this far, and Apply relies on that.
        p->given.emplace_back(name, value);
    }
    return kExitOk;
}

// Where an option's text goes: a plain text, or one of "set"'s fields.
std::string* OptionText(Options& o, const std::string& name) {
    // Gives the address of the field inside `o`, or null for other names. Apply writes through it
    // unchecked, so an option whose value needs a test or conversion belongs in a branch of its
    // own.
    if (name == "--reference-file") return &o.reference_file;
    if (name == "--password-file") return &o.password_file;
    if (name == "--new-password-file") return &o.new_password_file;
    if (name == "--image") return &o.image;
    if (name == "--journal") return &o.journal;
    if (name == "--resume") return &o.resume;
    if (name == "--events") return &o.watch.events;
    if (name == "--state") return &o.watch.state;
    if (name == "--metrics") return &o.watch.metrics;
    return nullptr;
}
// These fields are optional to keep "not given" apart from "given as empty": `--location=` stores
// an empty text, while leaving the option out stores nothing.
std::optional<std::string>* OptionField(Options& o, const std::string& name) {
    if (name == "--ip") return &o.ip;
    if (name == "--mask") return &o.mask;
    if (name == "--gateway") return &o.gateway;
    if (name == "--name") return &o.name;
    if (name == "--location") return &o.location;
    if (name == "--dhcp") return &o.dhcp;
    return nullptr;
}

// Checks each option against the command and stores its value.
int Apply(Parsed* p) {
    Options& o = p->options;
    const unsigned bit = CommandBitOf(o.command);
    bool json = false, csv = false;
    for (const auto& [name, value] : p->given) {
        const OptionSpec* spec = FindOption(name);
        // FindOption cannot return null here, because Parse has refused unknown names. The command
        // has to be a known one by now: with a bit of 0 each option would be turned down as
        // foreign to it.
        if ((spec->commands & bit) == 0) return UsageError("'" + o.command + "' takes no " + name, o.command);
        if (name == "--timeout" || name == "--reply-timeout") {
            if (!ParseMs(value, name == "--timeout" ? &o.timeout_ms : &o.reply_timeout_ms)) {
                return UsageError(name + " '" + value + "' is no time in milliseconds (1 to 3600000)", o.command);
            }
        } else if (name == "--test-timings") {
            if (!ParseTimings(value, &o.timings)) {
                return UsageError("--test-timings takes five numbers: RESEND,POST,FIRST,INTERVAL,TRIES");
            }
            // Each number may be within its own range and the run they describe still be too long,
            // so the five are tested together as well.
            if (!TimingsFitTheClock(o.timings)) {
                return UsageError("--test-timings '" + value + "' would let a run last longer than the clock can count");
            }
        } else if (name == "--test-first-sequence") {
            // The length is tested before strtol is called, and the bound of 0xFFFF is what makes
            // the cast to uint16_t below lossless.
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::strtol(value.c_str(), nullptr, 10) > 0xFFFF) {
                return UsageError("--test-first-sequence '" + value + "' is no request number (0 to 65535)");
            }
            o.first_sequence = static_cast<uint16_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (int least = 0; int* count = OptionCount(o, name, &least)) {
            // Both `count` and `least` come from the condition above; the latter also goes into
            // the message, so that it states the range that really applies to this option.
            if (!ParseCount(value, least, count)) {
                return UsageError(name + " '" + value + "' is no count of switches (" + std::to_string(least) +
                                      " to " + std::to_string(kUpgradeListSize) + ")",
                                  o.command);
            }
        } else if (name == "--product") {
            std::string product;
            // The text goes to a local first, so that the optional o.product is set only by a
            // value that passed; the checks after the loop read it as "was --product given".
            if (const int rc = SwitchText(name, value, kProductNameMax, &product)) return rc;
            o.product = product;
        } else if (name == "--target-version") {
            if (const int rc = SwitchText(name, value, kShortTextMax, &o.run.target_version)) return rc;
        } else if (name == "--all") {
            o.all = true;
        } else if (name == "--dry-run") {
            o.dry_run = true;
        } else if (name == "--every-product") {
            o.every_product = true;
        } else if (name == "--reflash-same-version") {
            o.run.same_version_ok = true;
        } else if (name == "--allow-downgrade") {
            o.allow_downgrade = true;
        } else if (name == "--lock-wait") {
            if (!ParseSeconds(value, &o.lock_wait_s)) {
                return UsageError("--lock-wait '" + value + "' is no time in seconds (0 to 86400)", o.command);
            }
            // Remembered apart from the number, because the watch has a shorter default wait that
            // must not replace one given by hand, not even 0.
            o.lock_wait_given = true;
        } else if (name == "--interface") {
            if (value.empty()) return UsageError("--interface needs the name of an interface", o.command);
            // A name given twice is kept once, at the place where it first came.
            if (std::find(o.interfaces.begin(), o.interfaces.end(), value) == o.interfaces.end()) {
                o.interfaces.push_back(value);
            }
        } else if (name == "--interval") {
            int s = 0;
            // ParseSeconds allows 0, so the watch's own lower bound is tested here. The upper one
            // of 86400 s makes 86400000 ms, which still fits an int.
            if (!ParseSeconds(value, &s) || s < kWatchMinIntervalS) {
                return UsageError("--interval '" + value + "' is no time in seconds (" +
                                      std::to_string(kWatchMinIntervalS) + " to 86400)",
                                  o.command);
            }
            o.watch.interval_ms = s * 1000;
        } else if (name == "--test-interval-ms") {
            // Writes the same field as --interval, so if both are given the later one on the
            // command line counts.
            if (!ParseMs(value, &o.watch.interval_ms)) {
                return UsageError("--test-interval-ms '" + value + "' is no time in milliseconds (1 to 3600000)");
            }
        } else if (name == "--missed") {
            // Three digits at most make 999 the upper bound without a further test; only 0 has to
            // be refused by value.
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(value.c_str()) < 1) {
                return UsageError("--missed '" + value + "' is no count of discoveries (1 to 999)", o.command);
            }
            o.watch.missed = std::atoi(value.c_str());
        } else if (name == "--forget-after") {
            // Up to 100 years; 0 keeps a gone switch for ever.
            if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::atol(value.c_str()) > 876000) {
                return UsageError("--forget-after '" + value + "' is no time in hours (0 to 876000; 0: never)",
                                  o.command);
            }
            // Widened to 64 bits before the multiplication, since 876000 hours are 3153600000000
            // ms, far more than 32 bits hold.
            o.watch.forget_after_ms = static_cast<int64_t>(std::atol(value.c_str())) * 3600 * 1000;
        } else if (name == "--test-forget-after-ms") {
            int ms = 0;
            if (!ParseMs(value, &ms)) {
                return UsageError("--test-forget-after-ms '" + value + "' is no time in milliseconds (1 to 3600000)");
            }
            // Sets the same field as --forget-after, so the later of the two counts. Unlike that
            // option it cannot be 0, so it offers no way to say "never".
            o.watch.forget_after_ms = ms;
        } else if (name == "--test-max-switches") {
            if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(value.c_str()) < 1 || std::atoi(value.c_str()) > 4096) {
                return UsageError("--test-max-switches '" + value + "' is no count of switches (1 to 4096)");
            }
            o.watch.test_max_switches = std::atoi(value.c_str());
        } else if (name == "--metrics-any-address") {
            o.watch.metrics_any_address = true;
        } else if (name == "--metrics-host") {
            // The set has no ':', so a host given together with a port is refused. The option may
            // be repeated, and each name is added to the list.
            if (value.empty() || value.size() > 253 ||
                value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                    std::string::npos) {
                return UsageError("--metrics-host '" + value + "' is no host name (letters, digits, '.' and '-')",
                                  o.command);
            }
            o.watch.metrics_hosts.push_back(value);
        } else if (name == "--json") {
            json = true;
        } else if (name == "--csv") {
            csv = true;
        } else if (std::string* text = OptionText(o, name)) {
            *text = value;
        } else if (std::optional<std::string>* field = OptionField(o, name)) {
            *field = value;
        }
    }
    // The checks from here on compare options with each other, so they wait until the loop has
    // seen them all; that way the order on the command line does not matter.
    if (json && csv) return UsageError("--json and --csv exclude each other", o.command);
    o.format = json ? Format::Json : csv ? Format::Csv : Format::Plain;
    // The other commands get their targets unchecked from here.
    if ((bit == kDiscover || bit == kWatch) && !o.targets.empty()) {
        return UsageError("'" + o.command + "' takes no switch ('" + o.targets.front() + "')", o.command);
    }
    // A discovery of the watch waits less for its turn at the port than a
    // command would: the next one comes soon.
    if (bit == kWatch && !o.lock_wait_given) o.lock_wait_s = kWatchLockWaitS;
    if (o.watch.metrics_any_address && o.watch.metrics.empty()) {
        return UsageError("--metrics-any-address goes with --metrics ADDR:PORT", o.command);
    }
    if (!o.watch.metrics_hosts.empty() && o.watch.metrics.empty()) {
        return UsageError("--metrics-host goes with --metrics ADDR:PORT", o.command);
    }
    if (o.all && !o.targets.empty()) {
        return UsageError("'upgrade' takes --all or the switches named, not both ('" + o.targets.front() + "')",
                          o.command);
    }
    // Tested before the check for a missing product below, so that each wrong pairing gets the
    // message that fits it.
    if (o.product && !o.all) return UsageError("--product narrows --all; give both", o.command);
    if (o.every_product && !o.all) return UsageError("--every-product goes with --all; give both", o.command);
    if (o.every_product && o.product) {
        return UsageError("--product and --every-product exclude each other", o.command);
    }
    // One image suits one product: every product of the LAN only when asked for in so many words.
    if (o.all && !o.product && !o.every_product) {
        return UsageError("--all needs --product NAME (an image suits one product), or --every-product", o.command);
    }
    return kExitOk;
}

int Run(int argc, char** argv) {
    // Comes first, ahead of reading the arguments and of any command that handles a password.
    ProtectFromDumps();
    Parsed p;
    if (const int rc = Parse(argc, argv, &p)) return rc;
    Options& o = p.options;
    // "help" is a command word without a bit, so it has to be answered before the test for unknown
    // commands. Its first target is the topic; options given with it are not checked, as Apply is
    // not reached.
    if (o.command == "help") {
        const std::string topic = o.targets.empty() ? std::string() : o.targets.front();
        const std::string text = HelpText(topic);
        if (text.empty()) return UsageError("no command '" + topic + "'");
        std::fputs(text.c_str(), stdout);
        return kExitOk;
    }
    if (p.version) {
        std::printf("quorwin-cli %s\n", QUORWIN_VERSION);
        return kExitOk;
    }
    if (p.help) {
        // An unknown command asks for the general text here, but the next line reports it instead
        // of printing that. Plain `--help` without a command does print the general text.
        const std::string text = HelpText(CommandBitOf(o.command) ? o.command : std::string());
        if (!o.command.empty() && !CommandBitOf(o.command)) return UsageError("no command '" + o.command + "'");
        std::fputs(text.c_str(), stdout);
        return kExitOk;
    }
    if (o.command.empty()) return UsageError("no command given");
    // Has to come before Apply, which would otherwise blame the first option for a mistyped
    // command.
    if (!CommandBitOf(o.command)) return UsageError("no command '" + o.command + "'");
    if (const int rc = Apply(&p)) return rc;

    // Installed only once the command line has been accepted, just before the command starts its
    // work.
    InstallInterruptHandlers();
    switch (CommandBitOf(o.command)) {
    case kDiscover:
        return CmdDiscover(o);
    case kSet:
        return CmdSet(o);
    case kPassword:
        return CmdPassword(o);
    case kDhcpRefresh:
        return CmdDhcpRefresh(o);
    case kUpgrade:
        return CmdUpgrade(o);
    case kWatch:
        return CmdWatch(o);
    // Not reached while each command bit has a case, since a bit of 0 was refused above. It gives
    // the function a result if a new command is added without one.
    default:
        return kExitUsage;
    }
}

}  // namespace
}  // namespace quorwin::cli

int main(int argc, char** argv) {
    // Before the command line is read, so that its own faults are told as
    // JSON too; --json with --csv is itself the fault, told as text alone.
    bool json = false, csv = false;
    // Stops at "--" as Parse does, since a "--json" after it is a target and not an option.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        json = json || std::string(argv[i]) == "--json";
        csv = csv || std::string(argv[i]) == "--csv";
    }
    // Has to come before Run, because Parse may already report an error.
    quorwin::cli::SetJsonErrors(json && !csv);
    return quorwin::cli::Run(argc, argv);
}
