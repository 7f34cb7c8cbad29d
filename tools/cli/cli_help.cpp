// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_help.h"

namespace quorwin::cli {
namespace {

// Holds the command-line help as one text per command plus a general one, and hands out the text
// that belongs to a command name. The texts are constants private to this translation unit, so
// HelpText is the way to them from outside; it compares names and copies the match into a
// std::string. No state changes, and no order of calls matters. The texts are raw strings:
// backslashes, quotes and line ends stand as typed, as in \xHH, and each text carries its own
// final newline, so whoever prints it need not add one.
const char kOverview[] = R"TEXT(Usage: quorwin-cli COMMAND [OPTIONS] [TARGET...]

Finds managed Ethernet switches on the local network by a UDP broadcast,
changes their settings and upgrades their firmware: the commands of the
Quorwin Discovery window, for scripts.

Commands:
  discover                  list every switch that answers
  set TARGET OPTIONS        change addresses, system name, location or DHCP
  password TARGET           change the password
  dhcp-refresh TARGET       have the switch ask its DHCP server again
  upgrade --image FILE TARGET...|--all
                            write a firmware image to the switches, one
                            after the other or several at once
  watch [OPTIONS]           a service: discovers again and again, tells
                            what changed and serves metrics to Prometheus
  help [COMMAND]            this text, or the help of a command

TARGET is a switch's MAC address (00:11:22:33:44:55, 00-11-22-33-44-55 or
001122334455, any case) or its IPv4 address as 'discover' lists it.

Options of every command:
  --timeout MS              how long discovery waits for answers (default 2000)
  --reference-file FILE     product identifier and port (default:
                            cfg/define.ecf beside the executable)
  --json                    machine-readable output
  -h, --help                help; after a command, the help of that command
  --version                 the version

Passwords are never taken from the command line (every user could read them
in the process list). They come from --password-file FILE (one line; a file
of more lines is refused, never cut to the first), else from the environment
variable QUORWIN_PASSWORD, else from the terminal, typed without echo. A
password file must be your own and closed to others (chmod 600), and not a
symbolic link; <(command) works as well. Switches
receive passwords in clear: use a computer of your own on a management
network.

Results go to stdout, errors to stderr: one line each, saying what to do.
Texts from switches are bytes (Latin-1) and are shown as UTF-8; control
characters appear as \xHH (in JSON as \u00XX) and a backslash as \\.

quorwin-cli uses the window's UDP port (19840 with the default reference
file) and, for upgrades, UDP port 64517: one program at a time. The
quorwin-cli runs of one host take turns (the lock /run/lock/quorwin-cli.lock,
which the package makes at boot); each waits up to --lock-wait SECONDS (300 by
default) for the one before it, then fails as "busy".

Exit status:
  0    everything done
  1    a switch refused or failed, or cannot take the request (loader mode,
       a version this program does not support)
  2    usage or bad input (the window's checks, with the window's texts)
  3    nothing answered in time: no switch, not the one named, or no answer
       to the request
  4    a local error: socket, file, reference file
  130  interrupted (Ctrl-C)

With --json, a command that fails ends stderr with one line of JSON after its
line for people: {"error": KEY, "exit": STATUS, "message": TEXT}, with
"switch" (as named) when one switch refused or did not answer, and "port"
when the port is taken, "pid" (the other run's process id, when known) when
busy. Scripts test KEY; TEXT is for people:
  refused      a switch refused the request (TEXT: the switch's own words)
  bad_input    usage or bad input
  no_answer    nothing answered in time
  port_taken   another program holds the UDP port (exit status 4)
  busy         another quorwin-cli of this host held its turn for all of
               --lock-wait (exit status 4)
  local        another local error: socket, file, reference file
  interrupted  interrupted (Ctrl-C)
stdout keeps the command's own JSON, if any (discover's []). Once an upgrade
has printed its summary, the summary tells each switch's "result", and what
fails after it (the journal) is told in the line for people alone.

See 'quorwin-cli help COMMAND' for the options of each command.
)TEXT";

// The column list repeats, in the same order, the twelve header cells that PrintDevices passes to
// PrintTable, so a column added, renamed or moved there has to change here too. The --json and
// --csv fields have an order of their own: mask, gateway and dhcp follow ip, while the table shows
// them after Location. By the apostrophe rule a system name of =1+1 stands in the CSV as '=1+1.
// The remark that --json still prints [] goes with PrintDevices, which handles JSON and CSV before
// it looks whether the list is empty.
const char kDiscover[] = R"TEXT(Usage: quorwin-cli discover [--timeout MS] [--interface NAME]... [--json | --csv]

Sends one discovery broadcast and lists every switch that answers within the
timeout (default 2000 ms), sorted by IP address, then MAC address. The
broadcast leaves on every interface of this computer that can send one.

Columns (the window's, and more): MAC Address, IP Address, Protocol
Version, Product Name, System Name, Location, DHCP (Enable, Disable, or blank
for a switch that does not report it), Subnet Mask, Gateway, Firmware
Version, Loader (yes: the switch runs its loader and needs a firmware
upgrade), Interface (the interfaces of this computer its answers arrived on;
a switch heard on two is listed once, with both: "eth0,eth1").

  --interface NAME
            only this interface of this computer (give it again for more):
            the broadcast leaves on it alone and only answers that arrive
            on it count. A name the computer does not have, or an interface
            that cannot broadcast (down, loopback, no IPv4 address), is bad
            input (exit status 2)
  --json    an array of objects with the fields mac, ip, mask, gateway, dhcp,
            product, system_name, location, firmware, protocol_version
            (strings; dhcp "" when not reported), loader (true/false) and,
            last, interface (an array of interface names: ["eth0", "eth1"])
  --csv     a header line and one line per switch, the same field names
            (interface: the names joined by commas, "eth0,eth1", in a quoted
            cell when more than one); a cell that would start with =, +, -
            or @ (or a tab or carriage return) gets a leading apostrophe, so
            that a spreadsheet shows it as text instead of running it as a
            formula

Exit status 3 when no switch answered (--json still prints []).

Examples:
  quorwin-cli discover
  quorwin-cli discover --json | jq -r '.[] | select(.loader) | .mac'
  quorwin-cli discover --interface eth1 --csv
)TEXT";

const char kSet[] = R"TEXT(Usage: quorwin-cli set TARGET [--ip A] [--mask M] [--gateway G]
                       [--name N] [--location L] [--dhcp on|off]
                       [--password-file F] [--reply-timeout MS] [--json]

Changes what the window's "Configuration setting" changes. Fields not given
keep the switch's present values; give at least one.

  --ip A, --mask M, --gateway G
                  the addresses (DHCP must be off, or turned off with --dhcp off)
  --name N        the system name, 0-20 characters
  --location L    the location, 0-20 characters
  --dhcp on|off   on: the switch takes its addresses from a DHCP server
  --password-file F
                  the switch's present password (first line), which the
                  request carries; else QUORWIN_PASSWORD, else asked for
  --reply-timeout MS
                  how long to wait for the switch's answer (default 3000)
  --json          print {"target", "answer", "switch": {...}}

The window's checks apply, with its texts: "System name must be 0-20
characters.", "Location must be 0-20 characters.", "Password must be 1-20
characters.", "Illegal IP address!", "Illegal subnet mask!", "Illegal
gateway!", "Gateway and IP address are not in the same subnet." (status 2).
A switch in loader mode, or of another protocol or interface version, is
not set (status 1).

On success prints the switch's answer ("Set Succesful") and the switch as it
now reports itself. The switch's refusals ("Password error!", ...) go to
stderr (status 1).

Examples:
  quorwin-cli set 00:11:22:33:44:55 --name core-1 --location "rack 3"
  quorwin-cli set 10.77.0.11 --dhcp off --ip 10.77.0.31 --mask 255.255.255.0 \
      --gateway 10.77.0.1 --password-file ~/.switch-pw
)TEXT";

// The sources of the old password and their order are those of CurrentPassword: the file, then
// QUORWIN_PASSWORD, then the terminal. CurrentPassword removes the variable once it has read it,
// so a second call in the same run would go on to the terminal; the new password is listed without
// an environment source. In a file read by ReadSecretFile one line end is dropped: abc and a
// newline give the three characters abc, while abc, a newline and def are refused as more than one
// line. An empty file reads as an empty password, which the 1-20 rule excludes.
const char kPassword[] = R"TEXT(Usage: quorwin-cli password TARGET [--password-file F] [--new-password-file F]
                            [--reply-timeout MS] [--json]

Changes the switch's password, as the window's "Password change" does.

  --password-file F      the old password (first line); else QUORWIN_PASSWORD,
                         else asked for
  --new-password-file F  the new password (first line); else it is asked for
                         twice on the terminal
  --reply-timeout MS     how long to wait for the answer (default 3000)

Checks and texts: "Old password length must be 1-20 characters.", "New
password length must be 1-20 characters.", "Confirm password error."
(status 2). Prints "Set Succesful" when the switch took it.

Example:
  quorwin-cli password 00-11-22-33-44-55 --new-password-file new.txt
)TEXT";

// The example names the switch by the address it has before the request. The DHCP server may hand
// out another one, so a script that goes on with the same switch has to take the address from the
// printed result, or name the switch by its MAC address throughout. The shell expands the tilde
// because it starts a word; in quotes it would reach the program as typed. The file behind it
// falls under CheckOwnership, which looks at the read and write bits of group and others: mode
// 0600 passes, 0640 is refused.
const char kDhcpRefresh[] =
    R"TEXT(Usage: quorwin-cli dhcp-refresh TARGET [--password-file F] [--reply-timeout MS] [--json]

Has the switch ask its DHCP server for an address again, as the window's
"DHCP Refresh" does. The request carries the switch's password
(--password-file F, else QUORWIN_PASSWORD, else asked for; 1-20 characters).

Prints "DHCP refresh successful" and the switch with its new address, or
reports "DHCP refresh failure" on stderr (status 1).

Example:
  quorwin-cli dhcp-refresh 10.77.0.12 --password-file ~/.switch-pw
)TEXT";

// For 12 switches, --canary 2 --at-once 8 plans waves of 1, 1, 8 and 2. The real run does not wait
// for a whole wave after the canaries: when one switch ends, the next starts. Comparing versions
// as numbers makes 2.0.10 newer than 2.0.9, which a comparison of text would order the other way.
// The size limit is 65535 * 512 - 1, the most that TFTP carries in 512-byte blocks before its
// 16-bit block number wraps, as the last block must be a short one. Progress on stderr keeps
// summary.txt in the first example to the summary alone.
const char kUpgrade[] = R"TEXT(Usage: quorwin-cli upgrade --image FILE [OPTIONS] TARGET...
       quorwin-cli upgrade --image FILE --all --product NAME [OPTIONS]
       quorwin-cli upgrade --image FILE --all --every-product [OPTIONS]

Writes the firmware image to the switches, as the window's "Firmware Upgrade"
does: each switch is triggered (with the upgrade password), written by TFTP
from UDP port 64517, then watched until it answers again (or times out).

  --image FILE        the image: a regular file of at most 33,553,919 bytes
                      (refused otherwise, in the window's words);
                      it is read once, at the start, and every switch gets
                      those bytes, whatever becomes of the file meanwhile
  --password-file F   the upgrade password of every switch (first line);
                      else QUORWIN_PASSWORD, else asked for; 1-20 characters
  --json              the summary as an array of objects: target, mac, ip,
                      product, firmware_before, firmware_after, status, result

Which switches:
  TARGET...           the switches named, in the order given
  --all               every switch that answers the discovery, in IP order;
                      one in its loader is listed and left alone unless named;
                      refused when more than 256 answer (the count is told)
  --interface NAME    only this interface of this computer (repeatable): the
                      discovery and the triggers leave on it alone, and only
                      answers that arrive on it count, so --all takes only
                      the switches there; as for 'discover'
  --product NAME      with --all: only the switches of this product name,
                      whole and exactly as 'discover' lists it; an image
                      suits one product, so --all needs this or:
  --every-product     with --all: the switches of every product get the
                      image, for an image every product takes
  --target-version V  a switch that already reports V is left alone ("already
                      current", result skipped), and so is one that reports
                      a later version ("newer than target"); one that comes
                      back reporting another version has failed ("came back
                      with 1.0.0, expected 2.0.1"). Versions of dotted
                      numbers compare as numbers, blanks around them
                      ignored; any other text only as the same bytes. What
                      a switch reports now decides, whatever the journal of
                      --resume says
  --allow-downgrade   with --target-version: a switch newer than V is
                      upgraded to V too
  --reflash-same-version
                      a switch that comes back with the version it had is
                      "ok"; without this it is "unchanged" (the image did
                      not take) and counts as failed
  --resume FILE       leaves alone the switches the journal FILE shows
                      upgraded with this same image (its last record of a
                      run that touched the switch is "ok" with the image's
                      SHA-256); every other switch of the journal is taken
                      too, even when not named or of --all (of --product
                      alone), and is "not found" when it does not answer;
                      the run's records go to FILE too, unless --journal
                      names another

How many at once:
  --at-once N         up to N switches in flight together (1-256, default 1:
                      one after the other); when one ends, the next starts
  --canary K          the first K switches go first, one at a time; if one of
                      them fails, the rest are not started ("not done")
  --max-failures F    once F switches have failed, no other is started; those
                      in flight finish

Before and after:
  --dry-run           discovers and prints the plan: each switch, its firmware
                      now, its wave (canaries one each, then N at a time in
                      the order they would start) or why it is left alone;
                      triggers nothing, asks no password, writes no journal
  --journal FILE      appends one JSON line per switch as its outcome is known
                      (one left alone at the start, none for one not found):
                      time, mac, ip, product, firmware_before, firmware_after
                      (null when it did not report back), image_sha256, result
                      and status; each line written whole and synced to disk.
                      FILE must be a regular file, not a symbolic link,
                      yours and writable by you alone (as --resume's). Once a
                      line cannot be written (a full disk), no other switch
                      is started, those in flight finish, and the run exits 4

Progress goes to stderr: on a terminal a live line per switch in flight and
a total line ("12/48 done, 1 failed, 3 in flight, about 4 min left"),
otherwise one line per change of a switch's status. The counts end stderr
("46/48 done, 1 failed, 2 skipped"). At the end stdout holds the summary:
every switch with its firmware ("1.0.0 -> 2.0.1" once it came back, with
"(version unchanged)" when it reports the version it had), the status the
run left ("Upgrade successful", "Timeout", "Image corrupted", "Trigger
failure.Device didn't exist!", the switch's own refusal, "already
current", ...) and the result (ok, failed, unchanged, skipped, not found, not
done, not confirmed, not started). In JSON firmware_after is null when the
switch did not report after its upgrade.

A switch that does not answer the discovery is reported "not found" and the
others are upgraded. Two switches on one address are refused ("There are
duplicated IP for selected items.").

Ctrl-C once: no switch is started any more and every transfer in flight
completes; then the summary, with "not confirmed" for a switch whose return
was not awaited and "not started" for one whose trigger had not been
answered yet (no image was sent to it; it may still wait for one for a
while); exit status 130. Ctrl-C again: the transfers are abandoned, and the
switches that may be left without working firmware are named.

Exit status 0 when every switch is "ok" or was left alone, 3 when none
answered at all, 130 when interrupted, 1 otherwise (a switch "unchanged" or
"not found" among them).

Examples:
  quorwin-cli upgrade --image fw-2.0.1.bin --password-file pw.txt \
      00:11:22:33:44:01 00:11:22:33:44:02 10.77.0.40 > summary.txt
  quorwin-cli upgrade --image fw-2.0.1.bin --all --product QS-2400 \
      --target-version 2.0.1 --canary 2 --at-once 8 --dry-run
  quorwin-cli upgrade --image fw-2.0.1.bin --all --product QS-2400 \
      --target-version 2.0.1 --canary 2 --at-once 8 --journal fleet.jsonl
)TEXT";

const char kWatch[] = R"TEXT(Usage: quorwin-cli watch [OPTIONS]

Watches the switches of the LAN as a service: a discovery every --interval,
each switch followed by its MAC address. What changed is told as one line
of JSON each, as it happens:
  appeared          a switch never seen before answered
  gone              it missed --missed discoveries in a row
  back              it answered again after it was gone
  changed           a field differs from its last answer ("changes" gives
                    each with its "old" and "new" value: ip, mask, gateway,
                    dhcp, product, system_name, location, firmware,
                    protocol_version, loader)
  factory_address   it answers from the factory default address
                    192.168.0.239
  forgotten         gone for longer than --forget-after: it leaves the
                    inventory, the state and the metrics ("last_seen"
                    gives its last answer); answering later, it appears anew
Every line has "time" (UTC), "event", "mac", "ip" and "system_name".
A switch in its loader is told as the loader's change alone: the texts its
loader's answer leaves out (DHCP among them) keep their last values, and are
no change on its way back either.

The watch follows up to 4096 switches (not only the 256 that one discovery
of the other commands lists); answers of further switches are counted
(quorwin_watch_switches_over_limit_total) and warned about once. A discovery
cut short (SIGTERM, SIGINT, a wait that failed) counts no miss and saves
nothing.

The management port is taken for each discovery alone (after the turn of any
other quorwin-cli of this host) and let go of after it, so other commands run
in between. A discovery that cannot have the port is skipped, counted and
warned about on stderr; the watch goes on.

Options:
  --interval S          seconds from one discovery to the next (default 60,
                        at least 10)
  --missed N            discoveries missed in a row before a switch is gone
                        (default 3)
  --forget-after HOURS  a switch gone for longer than this is forgotten
                        (default 720, 30 days; 0: never)
  --events FILE         append the events to FILE, - for stdout; a new FILE
                        is made with mode 0640 (whatever the umask); a
                        symbolic link or anything but a regular file is
                        refused
  --state FILE          keep the inventory in FILE (rewritten whole after
                        each discovery); at start it is read back, so a
                        restart tells only what changed while it was down
  --metrics ADDR:PORT   serve Prometheus metrics on http://ADDR:PORT/metrics;
                        ADDR 127.0.0.1 when only the port is given
  --metrics-any-address allow an ADDR outside 127.0.0.0/8: the page shows
                        the switches to every host that can reach it
  --metrics-host NAME   a host name the page answers to (give it again for
                        more): a request is answered only when its Host is
                        the address it came to, one of these names, or, on
                        127.0.0.0/8, localhost, 127.x.y.z or [::1]; others
                        get 421 (a web page cannot read the switches through
                        a name of its own that resolves to this host)
  --timeout MS          how long each discovery waits for answers (default
                        2000)
  --lock-wait SECONDS   how long a discovery waits for another quorwin-cli
                        of this host to let go of the port (default 10)
  --interface NAME      discover on this interface of this computer alone
                        (give it again for more; default: every interface
                        that can broadcast)

Metrics, each switch's series with its "mac" label:
  quorwin_switch_up                           1 answering, 0 gone
  quorwin_switch_info                         1, with product, name,
                                              firmware and ip labels
  quorwin_switch_last_seen_timestamp_seconds  its last answer
  quorwin_switch_loader                       1 in its loader
  quorwin_watch_discoveries_total, quorwin_watch_discovery_duration_seconds,
  quorwin_watch_discovery_replies, quorwin_watch_dropped_datagrams_total,
  quorwin_watch_errors_total{kind="port_taken"|"send_failed"} (another
  program held the port, the broadcast did not leave),
  quorwin_watch_turns_skipped_total (another quorwin-cli of this host held
  its turn for the whole --lock-wait; no error),
  quorwin_watch_switches_over_limit_total, quorwin_watch_forgotten_total,
  quorwin_watch_write_failures_total{file="events"|"state"},
  quorwin_watch_events_pending
Label values are UTF-8; a control character in a switch's text is replaced
by U+FFFD.

Events the events file does not take (a full disk) leave no half line in it:
they wait, in order, and are written before the next ones once it takes them
again (at most 10000 wait; older ones beyond are dropped, counted and warned
about).

SIGHUP makes the watch open its events file again (after logrotate moved it
away) and go on; it never cuts a discovery short. For every other command
SIGHUP is the graceful stop of Ctrl-C.

SIGTERM or SIGINT ends it after the state is written, with exit status 0.
A state file it cannot read or write ends it at start with status 4, the
file left as it was (one that does not read: move it away to start with an
empty inventory). The state file is read only as a regular file, never
through a symbolic link.

Example:
  quorwin-cli watch --interval 60 --events /var/log/switches.jsonl \
      --state /var/lib/quorwin-watch/state.json --metrics 127.0.0.1:9184
)TEXT";

}  // namespace

// Compares the name with each known command in turn; the first match returns, and a name that
// matches nothing falls through to the end. The constants are plain char arrays, so the result is
// built by copying up to the terminating NUL: the caller owns it, and a NUL byte inside a text
// would cut off the rest. A new command takes three edits in this source: its own constant, a
// branch in this chain and an entry in the command list of kOverview. Without the branch its help
// comes back empty, as for an unknown word.
std::string HelpText(const std::string& command) {
    // The empty name needs its own test: it equals none of the names below, so without this line
    // it would come back empty from the end of the chain, and a caller could not tell a plain
    // request for help from an unknown command.
    if (command.empty()) return kOverview;
    // Names match whole and byte for byte, so Discover, disc or discover with a trailing blank all
    // miss; tidying what the user typed has to happen before the call. The comparison is one of
    // contents, not of addresses, because the left side is a std::string.
    if (command == "discover") return kDiscover;
    // The word has to stay the same as in the usage line of kSet and in the command list of
    // kOverview. The compiler checks none of these against the others, so a rename made only here
    // would give help for a word that the texts do not show.
    if (command == "set") return kSet;
    // Only the constant is copied: no password source is touched on this path, so this help can be
    // had without a terminal, a password file or QUORWIN_PASSWORD.
    if (command == "password") return kPassword;
    // The command is spelled with a hyphen, which a C++ identifier cannot hold, hence the
    // different form of the constant's name; dhcp_refresh or dhcprefresh falls through as unknown.
    if (command == "dhcp-refresh") return kDhcpRefresh;
    // The text runs to several kilobytes and is copied afresh at each call, so a caller may change
    // its copy without touching the constant.
    if (command == "upgrade") return kUpgrade;
    // The names are all different, so the order of these tests does not affect the result, and a
    // new branch may go anywhere before the final return.
    if (command == "watch") return kWatch;
    // An empty result is the one sign of an unknown command: nothing is printed here, so the
    // caller has to check for it and tell the user. None of the texts is empty, which keeps the
    // sign unambiguous. The word help ends up here as well, since kOverview lists it but no branch
    // names it.
    return std::string();
}

}  // namespace quorwin::cli
