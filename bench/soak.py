# SPDX-License-Identifier: GPL-3.0-or-later
"""bench/soak: the command line and the main window for a long time against a
fleet of simulated switches with faults, beside another host that works on
the same switches, refereed by the simulator's event record: every outcome
the program reports is held against what the switches really did.

Runs inside scripts/netns-run (bench/soak takes care of it):
  far namespace     the fleet (quorwin-switchsim --events: the referee)
  near namespace    this script and its rounds of quorwin-cli (10.77.0.1)
  host 2            "another host": quorwin-cli discovering and setting two
                    switches of its own, every run counting from sequence 0
                    as ours does (10.77.0.3)
  host 3            the main window, offscreen, Discover pressed every few
                    seconds, its messages recorded (bench_soak_window, 10.77.0.4)

A round: discover (every healthy switch listed once, no foreign or malformed
one, each with values the switch held); on the next switch of the rotation
a fresh location (checked by the next discovery), a DHCP refresh, a password
change and back; every tenth round (the fifth, fifteenth, ...) an upgrade of
two switches at once (--at-once 2), each image compared byte for byte with what the switch stored.

An outcome is "misreported" when the program reported something the record
does not show: a change reported done that the switch never made, a refusal
it never sent, a value it never held, a switch listed that is not one, an
upgrade reported back before the switch was back. A failure is classified by
what the record shows (loss, refusal, ...); "no answer" after a lost reply is
"unknown", not a misreport; a failure the record does not explain is counted
as "unexplained".
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

OUR_FROM = "10.77.0.1:19840"
PASSWORD = "soak-pw"
OTHER_PASSWORD = "other-pw"
TIMINGS = "1500,500,500,250,40"  # resend as shipped; the waits shortened
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer", "ERROR: ThreadSanitizer")


# ---------------------------------------------------------------- the fleet

def mac_of(i):
    return f"02:51:57:00:0a:{i:02x}".upper()


def fleet():
    """16 switches: kind, mac, ip, config keys. Rotation: the ones our rounds
    work on; others: the other host's."""
    kinds = (["healthy"] * 2 + ["loss"] * 4 + ["duplicates"] * 2 + ["late"] * 2 +
             ["foreign", "wrong_sequence", "malformed", "loader", "others", "others"])
    out = []
    for i, kind in enumerate(kinds):
        sw = {"i": i, "kind": kind, "mac": mac_of(i), "ip": f"10.77.0.{32 + i}",
              "keys": {"mac": mac_of(i), "ip": f"10.77.0.{32 + i}", "mask": "255.255.255.0",
                       "gateway": "10.77.0.1", "system_name": f"soak-{i}", "location": "start",
                       "password": OTHER_PASSWORD if kind == "others" else PASSWORD,
                       "dhcp": "1", "dhcp_pool": f"10.77.0.{100 + 8 * i}", "dhcp_pool_size": "8",
                       "reboot_ms": "3000", "answer_until_reboot": "1", "seed": str(1000 + i)}}
        k = sw["keys"]
        if kind == "loss":
            k["drop_in"] = k["drop_out"] = "10%"
        elif kind == "duplicates":
            k["duplicate_replies"] = "1"
        elif kind == "late":
            k["delay_ms"] = "800"
        elif kind == "foreign":
            k["foreign_product_id"] = "1"
        elif kind == "wrong_sequence":
            k["wrong_sequence"] = "1"
        elif kind == "malformed":
            k["malformed_tlv"] = "1"  # a field shorter than its head
        elif kind == "loader":
            k["loader"] = "1"
        out.append(sw)
    return out


def write_config(path, switches):
    with open(path, "w") as f:
        for sw in switches:
            f.write("[switch]\n")
            for key, value in sw["keys"].items():
                f.write(f"{key} = {value}\n")
            f.write("\n")


def norm_mac(text):
    return text.replace("-", ":").upper() if text else text


# ---------------------------------------------------------------- the referee

class Referee:
    """The simulator's event record, read as it grows, and each switch's state
    as the record says."""

    def __init__(self, path, switches):
        self.path = path
        self.offset = 0
        self.partial = ""
        self.events = []
        self.clock_ms = None
        self.state = {}
        for sw in switches:
            k = sw["keys"]
            self.state[sw["mac"]] = {"ip": k["ip"], "location": k["location"], "password": k["password"],
                                     "firmware": "1.0.0", "loader": k.get("loader") == "1"}
        # Each switch's states with the index of the event that made each.
        self.history = {mac: [(-1, dict(s))] for mac, s in self.state.items()}

    def pull(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return len(self.events)
        self.offset += len(data)
        text = self.partial + data.decode("latin-1")
        lines = text.split("\n")
        self.partial = lines.pop()
        for line in lines:
            if not line:
                continue
            e = json.loads(line)
            if e.get("event") == "start":
                self.clock_ms = e["clock_ms"]
                continue
            self.events.append(e)
            self.apply(e)
        return len(self.events)

    def apply(self, e):
        if e.get("event") != "state":
            return
        s = self.state.get(e["mac"])
        if s is None:
            return
        change = e["change"]
        if change in ("settings", "dhcp_refresh"):
            s["ip"], s["location"] = e["ip"], e["location"]
        elif change == "password":
            s["password"] = e["password"]
        elif change == "back":
            s["loader"] = e["mode"] == "loader"
            s["firmware"] = e["firmware"]
        else:
            return
        self.history[e["mac"]].append((len(self.events) - 1, dict(s)))

    def held_since(self, mark, mac):
        """The states the switch held from event `mark` on: the one it had
        then and every one it took since."""
        h = self.history[mac]
        first = max(i for i, (idx, _) in enumerate(h) if idx < mark)
        return [state for _, state in h[first:]]

    def slice(self, mark, mac=None):
        return [e for e in self.events[mark:] if mac is None or e.get("mac") == mac]

    def to_monotonic(self, ms):
        return (self.clock_ms + ms) / 1000.0 if self.clock_ms is not None else None


def ours(e):
    return e.get("from") == OUR_FROM


def lost(events, command, reply_command=None, sequences=None):
    """Whether the record shows our request of `command`, or a reply of
    `reply_command` to one of `sequences`, dropped on purpose for loss."""
    for e in events:
        if e["event"] != "dropped" or e.get("channel") != "management":
            continue
        if e["reason"] == "loss_in" and e.get("command") == command and ours(e):
            return True
        if (e["reason"] == "loss_out" and reply_command is not None and e.get("command") == reply_command and
                (sequences is None or e.get("sequence") in sequences)):
            return True
    return False


# ---------------------------------------------------------------- tallies

class Tally:
    def __init__(self):
        self.ops = {}
        self.misreports = []
        self.crashes = []
        self.sanitizer = []

    def add(self, op, outcome, cause=None, detail=None):
        t = self.ops.setdefault(op, {"tried": 0, "succeeded": 0, "failed": {}, "unknown": 0, "misreported": 0})
        t["tried"] += 1
        if outcome == "ok":
            t["succeeded"] += 1
        elif outcome == "unknown":
            t["unknown"] += 1
        elif outcome == "misreported":
            t["misreported"] += 1
            self.misreports.append({"operation": op, "what": cause, "detail": detail})
        else:
            t["failed"][cause] = t["failed"].get(cause, 0) + 1

    def process(self, who, rc, stderr):
        if rc is not None and rc < 0:
            self.crashes.append(f"{who}: killed by signal {-rc}")
        for line in (stderr or "").splitlines():
            if any(m in line for m in SANITIZER_MARKS):
                self.sanitizer.append(f"{who}: {line.strip()}")


# ---------------------------------------------------------------- processes

class Soak:
    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp
        self.switches = fleet()
        self.by_mac = {sw["mac"]: sw for sw in self.switches}
        self.rotation = [sw for sw in self.switches if sw["kind"] in ("healthy", "loss", "duplicates", "late")]
        self.faulty = {sw["mac"] for sw in self.switches if sw["kind"] in ("foreign", "malformed")}
        self.expected = [sw for sw in self.switches if sw["mac"] not in self.faulty]
        self.tally = Tally()
        self.images = os.path.join(tmp, "images")
        os.makedirs(self.images)
        self.referee = Referee(os.path.join(tmp, "events"), self.switches)
        self.stop = threading.Event()
        self.cli = os.path.join(benchlib.BIN, "quorwin-cli")
        self.series = []
        self.window_lines = []
        self.other_runs = 0

    # The command line in this (the near) namespace; stderr lines timestamped.
    def run_cli(self, args, password=None, limit=120):
        # Each host's runs take turns among themselves, not with the other host's.
        env = dict(os.environ, QUORWIN_LOCK_FILE=os.path.join(self.tmp, "near.lock"))
        env.pop("QUORWIN_PASSWORD", None)
        if password is not None:
            env["QUORWIN_PASSWORD"] = password
        p = subprocess.Popen([self.cli] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, text=True, errors="replace", start_new_session=True)
        lines = []

        def read_err():
            for line in p.stderr:
                lines.append((time.monotonic(), line.rstrip("\n")))
        reader = threading.Thread(target=read_err)
        reader.start()
        try:
            out = p.stdout.read()
            p.wait(limit)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            out = ""
        reader.join()
        err = "\n".join(l for _, l in lines)
        self.tally.process("quorwin-cli " + args[0], p.returncode, err)
        return p.returncode, out, err, lines

    def start(self):
        cfg = os.path.join(self.tmp, "fleet.ini")
        write_config(cfg, self.switches)
        self.sim = benchlib.start_simulator(["--config", cfg, "--add-addresses", "--events", self.referee.path,
                                            "--image-dir", self.images], self.tmp)
        self.referee.pull()
        seconds = int(self.args.minutes * 60) + 300  # closed by finish() after the last round
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.window_err = open(os.path.join(self.tmp, "window.err"), "w")
        self.window = subprocess.Popen(
            ["ip", "netns", "exec", os.environ["QUORWIN_HOST3_NS"], os.path.join(benchlib.BIN, "bench_soak_window"),
             "--seconds", str(seconds), "--discover-every", "4000", "--snapshot-after", "3000"],
            stdout=subprocess.PIPE, stderr=self.window_err, text=True, errors="replace", env=env)
        self.window_reader = threading.Thread(target=self.read_window)
        self.window_reader.start()
        self.other = threading.Thread(target=self.other_host)
        self.other.start()
        self.sampler = threading.Thread(target=self.sample)
        self.sampler.start()

    def read_window(self):
        for line in self.window.stdout:
            try:
                self.window_lines.append(json.loads(line))
            except ValueError:
                pass

    # Another administrator: discovers, and sets its own two switches.
    def other_host(self):
        others = [sw for sw in self.switches if sw["kind"] == "others"]
        ns = os.environ["QUORWIN_HOST2_NS"]
        env = dict(os.environ, QUORWIN_PASSWORD=OTHER_PASSWORD,
                   QUORWIN_LOCK_FILE=os.path.join(self.tmp, "host2.lock"))
        k = 0
        while not self.stop.is_set():
            sw = others[k % len(others)]
            cmd = ["discover", "--timeout", "400"] if k % 3 == 0 else \
                ["set", sw["mac"], "--location", f"host2-{k}", "--timeout", "1500"]
            p = subprocess.run(["ip", "netns", "exec", ns, self.cli] + cmd, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, errors="replace", env=env, start_new_session=True)
            self.tally.process("other host " + cmd[0], p.returncode, p.stderr)
            self.other_runs += 1
            k += 1
            self.stop.wait(0.3)

    def resources(self):
        pid = self.window.pid
        try:
            with open(f"/proc/{pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            fds = len(os.listdir(f"/proc/{pid}/fd"))
        except (OSError, StopIteration):
            return None
        return rss, fds

    def sample(self):
        # The first sample once the window is up and has listed the fleet.
        if self.stop.wait(10):
            return
        t0 = time.monotonic()
        minute = 0
        while True:
            r = self.resources()
            if r:
                self.series.append({"minute": minute, "rss_kib": r[0], "fds": r[1]})
            minute += 1
            if self.stop.wait(max(0.0, t0 + 60 * minute - time.monotonic())):
                break
        r = self.resources()
        if r:
            self.series.append({"minute": round((time.monotonic() - t0) / 60, 2), "rss_kib": r[0], "fds": r[1]})

    def finish(self):
        self.stop.set()
        if not hasattr(self, "sampler"):
            if hasattr(self, "sim"):
                benchlib.stop(self.sim)
            return
        self.sampler.join()
        self.other.join()
        # The window ends by itself at its time; SIGTERM asks it to close as Exit does.
        benchlib.stop(self.window, 15)
        self.window_reader.join()
        self.window_err.close()
        with open(self.window_err.name, errors="replace") as f:
            werr = f.read()
        self.tally.process("main window", self.window.returncode, werr)
        ended = [l for l in self.window_lines if "end" in l]
        if self.window.returncode != 0 or not ended:
            self.tally.crashes.append(f"main window: exit status {self.window.returncode}, "
                                      f"{'no clean end' if not ended else 'ended'}")
        self.check_window()
        benchlib.stop(self.sim)
        self.tally.process("quorwin-switchsim", self.sim.returncode, "")
        self.referee.pull()

    # ---------------------------------------------------------- operations

    def discover(self):
        mark = self.referee.pull()
        rc, out, err, _ = self.run_cli(["discover", "--json", "--timeout", "1500"])
        self.referee.pull()
        try:
            listed = json.loads(out) if out.strip() else []
        except ValueError:
            self.tally.add("discover", "failed", f"exit {rc}, unreadable output")
            return
        seen = {}
        problems = []
        for row in listed:
            mac = norm_mac(row.get("mac"))
            seen[mac] = seen.get(mac, 0) + 1
            if mac not in self.by_mac:
                problems.append(f"{mac}: not a switch of the fleet")
            elif mac in self.faulty:
                problems.append(f"{mac}: a {self.by_mac[mac]['kind']} switch listed")
            else:
                # A loader shows no firmware of its own.
                def seen_as(ip, location, firmware, loader):
                    return (ip, location, None if loader else firmware, bool(loader))
                held = [seen_as(h["ip"], h["location"], h["firmware"], h["loader"])
                        for h in self.referee.held_since(mark, mac)]
                values = seen_as(row.get("ip"), row.get("location"), row.get("firmware"), row.get("loader"))
                if values not in held:
                    problems.append(f"{mac}: listed {values}, the switch held {held[-3:]}")
        for mac, n in seen.items():
            if n > 1:
                problems.append(f"{mac}: listed {n} times")
        if problems:
            self.tally.add("discover", "misreported", "; ".join(problems[:3]), out[:2000])
            return
        missing = [sw["mac"] for sw in self.expected if sw["mac"] not in seen]
        if not missing:
            self.tally.add("discover", "ok")
            return
        causes = sorted({self.silence(self.referee.slice(mark, m)) or "unexplained" for m in missing})
        self.tally.add("discover", "failed", "missing: " + ", ".join(causes))

    @staticmethod
    def silence(events):
        """Why the record says a switch left our discovery unanswered: a loss,
        or its state (rebooting, awaiting its image, ...); None when it does
        not say."""
        for e in events:
            if e["event"] != "dropped" or e.get("channel") != "management":
                continue
            if ours(e) and e.get("command") == 1:
                return "loss" if e["reason"] == "loss_in" else e["reason"]
            if e["reason"] == "loss_out" and e.get("command") in (2, 12):
                return "loss"
        return None

    def setting(self, op, sw, args, password, change, reply_command, request_command, check):
        """One settings command on one switch, judged by the record.
        check(state_event, json_answer) -> None when the reported values
        agree with the switch, else what differs."""
        mac = sw["mac"]
        mark = self.referee.pull()
        rc, out, err, _ = self.run_cli(args, password)
        time.sleep(0.05)
        self.referee.pull()
        ev = self.referee.slice(mark, mac)
        our_seqs = {e["sequence"] for e in ev if e["event"] == "request" and e.get("command") == request_command
                    and ours(e)}
        accepted = [e for e in ev if e["event"] == "state" and e["change"] == change and e["sequence"] in our_seqs]
        replies = [e for e in ev if e["event"] == "sent" and e.get("command") == reply_command
                   and e.get("sequence") in our_seqs]
        refusals = [e for e in replies if e.get("result", 0) != 0]
        reply_lost = lost(ev, request_command, reply_command, our_seqs)
        if rc is None or rc < 0:
            self.tally.add(op, "failed", "crash")
            return
        if rc == 0:
            try:
                answer = json.loads(out)
            except ValueError:
                answer = None
            if not accepted:
                self.tally.add(op, "misreported", "reported done, the switch made no such change",
                               {"stdout": out[:500], "events": ev[-12:]})
                return
            differs = check(accepted[-1], answer)
            if differs:
                self.tally.add(op, "misreported", differs, {"stdout": out[:500]})
            else:
                self.tally.add(op, "ok")
            return
        if rc == 1:
            if accepted:
                self.tally.add(op, "misreported", "reported refused, the switch took it",
                               {"stderr": err[:500], "events": ev[-12:]})
            elif refusals:
                self.tally.add(op, "failed", f"refused (result {refusals[-1]['result']})")
            else:
                self.tally.add(op, "misreported", "reported refused, the switch sent no refusal",
                               {"stderr": err[:500], "events": ev[-12:]})
            return
        if rc == 3:
            if "no answer within" in err:
                ignored = [e["reason"] for e in ev if e["event"] == "dropped" and ours(e) and
                           e.get("command") == request_command and e["reason"] != "loss_in"]
                if accepted and reply_lost:
                    self.tally.add(op, "unknown")  # the change was made, its answer lost
                elif reply_lost or lost(ev, request_command):
                    self.tally.add(op, "failed", "loss")
                elif ignored:
                    self.tally.add(op, "failed", f"not answering ({ignored[0]})")
                elif not our_seqs:
                    self.tally.add(op, "failed", "unexplained: the request never reached the switch")
                else:
                    self.tally.add(op, "failed", "unexplained: answered, the answer not taken")
            else:
                self.tally.add(op, "failed", "missing from discovery: " + (self.silence(ev) or "unexplained"))
            return
        self.tally.add(op, "failed", f"exit {rc}: " + err.strip()[:80])

    def set_location(self, sw, rnd):
        location = f"soak-{rnd}"

        def check(state, answer):
            if state["location"] != location:
                return f"the switch holds location {state['location']!r}"
            shown = (answer or {}).get("switch", {}).get("location")
            if shown != location:
                return f"reported the switch with location {shown!r}"
            return None
        self.setting("set location", sw, ["set", sw["mac"], "--location", location, "--json", "--timeout", "1500"],
                     self.referee.state[sw["mac"]]["password"], "settings", 4, 3, check)

    def dhcp_refresh(self, sw):
        def check(state, answer):
            shown = (answer or {}).get("switch", {}).get("ip")
            if shown != state["ip"]:
                return f"reported address {shown}, the switch took {state['ip']}"
            return None
        self.setting("dhcp refresh", sw, ["dhcp-refresh", sw["mac"], "--json", "--timeout", "1500"],
                     self.referee.state[sw["mac"]]["password"], "dhcp_refresh", 13, 13, check)

    def password(self, sw, op, new):
        path = os.path.join(self.tmp, "new-password")
        benchlib.write_secret(path, new + "\n")

        def check(state, answer):
            return None if state["password"] == new else "the switch holds another password"
        self.setting(op, sw, ["password", sw["mac"], "--new-password-file", path, "--json", "--timeout", "1500"],
                     self.referee.state[sw["mac"]]["password"], "password", 4, 3, check)

    def upgrade(self, targets, rnd):
        version = f"soak-{rnd}"
        body = bytes(random.Random(rnd).getrandbits(8) for _ in range(8192))
        image = b"QWFW" + version.encode() + b"\0" + body
        path = os.path.join(self.tmp, "fw.bin")
        with open(path, "wb") as f:
            f.write(image)
        digest = hashlib.sha256(image).hexdigest()
        pw = os.path.join(self.tmp, "upgrade-password")
        benchlib.write_secret(pw, PASSWORD + "\n")
        for sw in targets:
            stored = os.path.join(self.images, sw["mac"].replace(":", "") + ".bin")
            if os.path.exists(stored):
                os.unlink(stored)
        mark = self.referee.pull()
        rc, out, err, lines = self.run_cli(["upgrade", "--image", path, "--password-file", pw, "--timeout", "1500",
                                            "--at-once", "2", "--test-timings", TIMINGS, "--json"] + [sw["mac"] for sw in targets],
                                           limit=300)
        time.sleep(0.05)
        self.referee.pull()
        try:
            rows = json.loads(out)
        except ValueError:
            for _ in targets:
                self.tally.add("upgrade", "failed", f"exit {rc}, unreadable output")
            return
        for sw, row in zip(targets, rows):
            mac = sw["mac"]
            ev = self.referee.slice(mark, mac)
            status = row.get("status")
            dashed = mac.replace(":", "-")
            said = [t for t, l in lines if dashed in l and l.endswith(": " + status)]
            reported_at = said[-1] if said else time.monotonic()
            images = [e for e in ev if e["event"] == "state" and e["change"] == "image"]
            back = [e for e in ev if e["event"] == "state" and e["change"] == "back"]
            stored = os.path.join(self.images, mac.replace(":", "") + ".bin")
            if status == "Upgrade successful":
                problems = []
                if not images or images[-1]["sha256"] != digest:
                    problems.append("no image of this digest stored")
                elif not os.path.exists(stored) or open(stored, "rb").read() != image:
                    problems.append("the stored image differs byte for byte")
                ok_back = [e for e in back if e["mode"] == "firmware" and e["firmware"] == version]
                if not ok_back:
                    problems.append("the switch was not back with its new firmware when the command ended")
                elif self.referee.to_monotonic(ok_back[0]["ms"]) > reported_at + 0.05:
                    problems.append(f"reported back {self.referee.to_monotonic(ok_back[0]['ms']) - reported_at:.2f} s "
                                    "before the switch was back")
                if problems:
                    self.tally.add("upgrade", "misreported", "; ".join(problems),
                                   {"row": row, "events": [e for e in ev if e["event"] == "state"]})
                else:
                    self.tally.add("upgrade", "ok")
            elif status == "Image corrupted":
                if any(e["mode"] == "loader" for e in back):
                    self.tally.add("upgrade", "failed", "came back in its loader")
                else:
                    self.tally.add("upgrade", "misreported", "reported in its loader, the switch was not",
                                   {"row": row})
            elif status == "Timeout":
                self.tally.add("upgrade", "failed", "timeout" + (" (loss)" if lost(ev, 1, 2) else ""))
            else:
                accepted = any(e["event"] == "state" and e["change"] == "trigger" for e in ev)
                our_loss = lost(ev, 10, 11) or any(e["event"] == "dropped" and e["reason"].startswith("loss")
                                                   and e.get("channel") == "tftp" for e in ev)
                cause = ("loss" if our_loss else "unexplained") + (", trigger accepted" if accepted else "")
                self.tally.add("upgrade", "failed", f"{status} ({cause})")

    def check_window(self):
        for snap in (l for l in self.window_lines if "snapshot" in l):
            macs = [norm_mac(r["mac"]) for r in snap["rows"]]
            problems = [f"{m}: listed twice" for m in set(macs) if macs.count(m) > 1]
            problems += [f"{m}: a {self.by_mac[m]['kind']} switch listed" for m in set(macs) if m in self.faulty]
            problems += [f"{m}: not a switch of the fleet" for m in set(macs) if m not in self.by_mac]
            if problems:
                self.tally.add("window list", "misreported", "; ".join(problems), snap)
            else:
                self.tally.add("window list", "ok")

    # ---------------------------------------------------------- the run

    def run(self):
        end = time.monotonic() + self.args.minutes * 60
        rnd = 0
        while time.monotonic() < end:
            rnd += 1
            sw = self.rotation[(rnd - 1) % len(self.rotation)]
            self.discover()
            self.set_location(sw, rnd)
            self.dhcp_refresh(sw)
            self.password(sw, "password change", f"pw-{rnd}")
            if self.referee.state[sw["mac"]]["password"] != PASSWORD:
                self.password(sw, "password back", PASSWORD)
            if rnd % 10 == 5:
                candidates = [s for s in self.rotation if self.referee.state[s["mac"]]["password"] == PASSWORD]
                start = rnd // 10
                pair = [candidates[(start + j * (len(candidates) // 2)) % len(candidates)] for j in (0, 1)]
                self.upgrade(pair, rnd)
            if self.args.verbose:
                print(f"round {rnd} done", file=sys.stderr)
        self.rounds = rnd


# ---------------------------------------------------------------- output

def report(soak, as_json):
    t = soak.tally
    growth = {}
    if len(soak.series) >= 2:
        growth = {"rss_kib": soak.series[-1]["rss_kib"] - soak.series[0]["rss_kib"],
                  "fds": soak.series[-1]["fds"] - soak.series[0]["fds"]}
    summary = {"minutes": soak.args.minutes, "rounds": soak.rounds, "other_host_runs": soak.other_runs,
               "window_messages": len([l for l in soak.window_lines if "message" in l]),
               "operations": t.ops, "misreports": t.misreports, "crashes": t.crashes,
               "sanitizer_reports": t.sanitizer, "window_series": soak.series, "window_growth": growth}
    misreported = sum(o["misreported"] for o in t.ops.values())
    if as_json:
        print(json.dumps(summary, indent=1, default=str))
    else:
        print(f"soak: {soak.rounds} rounds in {soak.args.minutes:g} min; the other host ran the command line "
              f"{soak.other_runs} times; the window showed {summary['window_messages']} messages\n")
        print(f"{'operation':<16} {'tried':>6} {'ok':>6} {'unknown':>8} {'misrep.':>8}  failed by cause")
        for op, o in t.ops.items():
            causes = ", ".join(f"{c}: {n}" for c, n in sorted(o["failed"].items())) or "-"
            print(f"{op:<16} {o['tried']:>6} {o['succeeded']:>6} {o['unknown']:>8} {o['misreported']:>8}  {causes}")
        print("\nmain window, every minute: minute, resident KiB, open descriptors")
        for s in soak.series:
            print(f"  {s['minute']:>6}  {s['rss_kib']:>8}  {s['fds']:>4}")
        if growth:
            print(f"  growth: {growth['rss_kib']:+d} KiB, {growth['fds']:+d} descriptors")
        for m in t.misreports[:20]:
            print(f"\nmisreported ({m['operation']}): {m['what']}\n  {json.dumps(m['detail'], default=str)[:1500]}")
        for c in t.crashes:
            print(f"crash: {c}")
        for s in t.sanitizer[:20]:
            print(f"sanitizer: {s}")
    print(f"misreported: {misreported}, crashes: {len(t.crashes)}, sanitizer reports: {len(t.sanitizer)}")
    return 0 if misreported == 0 and not t.crashes and not t.sanitizer else 1


def main():
    benchlib.require_netns("soak")
    for var in ("QUORWIN_HOST2_NS", "QUORWIN_HOST3_NS"):
        if not os.environ.get(var):
            sys.exit(f"soak: scripts/netns-run gave no {var}; it needs the host namespaces")
    ap = argparse.ArgumentParser(prog="bench/soak")
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--keep", help="keep the record, images and logs in this folder")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="qw-soak-")
    soak = Soak(args, tmp)
    soak.rounds = 0
    try:
        soak.start()
        soak.run()
    finally:
        soak.finish()
        if args.keep:
            shutil.copytree(tmp, args.keep, dirs_exist_ok=True)
        shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(report(soak, args.json))


if __name__ == "__main__":
    main()
