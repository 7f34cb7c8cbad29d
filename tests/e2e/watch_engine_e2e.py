#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""quorwin-cli watch on a large LAN, cut short, forgetting, in and out of a
loader, and with a state file it cannot read, against simulated switches.

Runs only inside the private network (scripts/netns-run; ctest runs it so):
  tests/e2e/watch_engine_e2e.py BIN_DIR
"""
import fcntl
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from watch_e2e_support import (CLI, Failed, free_port, metric, read_events, reconfigure, run_script,  # noqa: E402
                               scrape, start_sim, wait_for)


def reconfigured(work, name):
    return sim_events(work, name, "state", change="reconfigured")


def sim_events(work, name, event, change=None):
    path = os.path.join(work, name + ".events")
    if not os.path.exists(path):
        return 0
    count = 0
    with open(path, encoding="latin-1") as f:
        for line in f:
            if not line.endswith("\n") or not line.strip():
                continue  # the simulator is still writing the last line
            e = json.loads(line)
            if e.get("event") == event and (change is None or e.get("change") == change):
                count += 1
    return count


def large_lan(run, work):
    """300 switches, more than one discovery of the window lists, a group of
    44 answering late, and the late group changing between rounds: every
    switch appears once, none is told gone (--missed 1), nothing is counted
    over the bound."""
    def ini(late):
        text = ""
        for group, (mac, ip, count) in enumerate((("02:51:57:10:00:00", "10.77.1.1", 44),
                                                  ("02:51:57:20:00:00", "10.77.2.1", 44),
                                                  ("02:51:57:30:00:00", "10.77.3.1", 212))):
            text += (f"[switch]\nmac = {mac}\nip = {ip}\ncount = {count}\nsystem_name = sw-{group}-%d\n"
                     + ("delay_ms = 250\n" if group == late else "") + "\n")
        return text
    sim, path = start_sim(run, work, ini(late=0), "large")
    events = os.path.join(work, "large-events.jsonl")
    port = free_port()
    watch = run.start([CLI, "watch", "--timeout", "900", "--missed", "1", "--events", events,
                       "--metrics", f"127.0.0.1:{port}", "--test-interval-ms", "1200"], "large-watch.log")
    wait_for("two discoveries", lambda: metric(port, "quorwin_watch_discoveries_total") >= 2, 30)
    for late in (1, 0, 1):
        before = reconfigured(work, "large")
        reconfigure(sim, path, ini(late=late))
        wait_for("the simulator to take the new config", lambda: reconfigured(work, "large") >= before + 300, 10)
        made = metric(port, "quorwin_watch_discoveries_total")
        wait_for("two more discoveries", lambda: metric(port, "quorwin_watch_discoveries_total") >= made + 2, 30)
    rc = run.stop(watch)
    told = read_events(events)
    kinds = {}
    for e in told:
        kinds.setdefault(e["event"], []).append(e["mac"])
    appeared = kinds.pop("appeared", [])
    if kinds or len(appeared) != 300 or len(set(appeared)) != 300:
        raise Failed(f"300 switches told {len(appeared)} appeared ({len(set(appeared))} MACs) and {kinds}")
    if metric(port, "quorwin_watch_switches_over_limit_total") not in (-1, 0):
        raise Failed("answers were counted over the bound")
    if rc != 0:
        raise Failed(f"the watch ended with {rc}")
    run.stop(sim)


def over_the_bound(run, work):
    """More switches answer than the watch follows: those it follows go on
    being followed, the rest are counted every discovery and warned about
    once, never told. (The bound, 4096, is lowered to 2 for the test.)"""
    sim, _ = start_sim(run, work, "[switch]\nmac = 02:51:57:40:00:00\nip = 10.77.4.1\ncount = 3\n", "bound")
    events = os.path.join(work, "bound-events.jsonl")
    port = free_port()
    watch = run.start([CLI, "watch", "--timeout", "300", "--missed", "1", "--events", events,
                       "--metrics", f"127.0.0.1:{port}", "--test-interval-ms", "400", "--test-max-switches", "2"],
                      "bound-watch.log")
    wait_for("three discoveries", lambda: metric(port, "quorwin_watch_discoveries_total") >= 3, 20)
    page = {line.split()[0]: float(line.split()[1]) for line in scrape(port).splitlines()
            if line and not line.startswith("#")}
    # One page: each discovery heard one switch it had no room for.
    if page.get("quorwin_watch_switches_over_limit_total") != page.get("quorwin_watch_discoveries_total"):
        raise Failed(f"answers over the bound counted {page.get('quorwin_watch_switches_over_limit_total')} in "
                     f"{page.get('quorwin_watch_discoveries_total')} discoveries")
    if page.get("quorwin_watch_discovery_replies") != 2:
        raise Failed(f"the page lists {page.get('quorwin_watch_discovery_replies')} replies, not the 2 followed")
    rc = run.stop(watch)
    told = [(e["event"], e["mac"]) for e in read_events(events)]
    log = run.log("bound-watch.log")
    if len(told) != 2 or any(kind != "appeared" for kind, _ in told):
        raise Failed(f"over the bound the watch told {told}")
    if log.count("more switches answer than the 2 the watch follows") != 1 or rc != 0:
        raise Failed(f"over the bound (status {rc}) it said: {log}")
    run.stop(sim)


def cut_short(run, work):
    """A stop (SIGTERM, SIGINT) during a discovery's wait: no miss is
    counted, nothing told, the state as the last whole discovery left it."""
    mac = "02-51-57-00-0F-01"
    sim, _ = start_sim(run, work, f"[switch]\nmac = {mac.replace('-', ':')}\nip = 10.77.0.51\n"
                       "system_name = slow\ndelay_ms = 2000\n", "slow")
    events = os.path.join(work, "slow-events.jsonl")
    state = os.path.join(work, "slow-state.json")
    args = [CLI, "watch", "--timeout", "3000", "--missed", "1", "--events", events, "--state", state,
            "--test-interval-ms", "60000"]
    watch = run.start(args, "slow-watch.log")
    wait_for("the slow switch to appear", lambda: read_events(events), 20)
    if run.stop(watch) != 0:
        raise Failed("the first watch did not stop cleanly")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGTERM):
        asked = sim_events(work, "slow", "request")
        watch = run.start(args, "slow-watch.log")
        wait_for("the next discovery", lambda: sim_events(work, "slow", "request") > asked, 20)
        time.sleep(0.5)
        if watch.poll() is not None:
            raise Failed("the watch ended during its discovery by itself")
        rc = run.stop(watch, sig)
        saved = json.load(open(state, encoding="utf-8"))["switches"]
        if rc != 0 or len(read_events(events)) != 1 or saved[0]["missed"] != 0 or not saved[0]["up"]:
            raise Failed(f"a discovery cut short by {sig.name}: status {rc}, told {read_events(events)}, "
                         f"state {saved}")
    run.stop(sim)


def loader(run, work):
    """Into the loader and back out: each told as the loader alone, not as
    the texts the loader's answer leaves out."""
    mac = "02-51-57-00-0F-02"

    def ini(in_loader):
        return (f"[switch]\nmac = {mac.replace('-', ':')}\nip = 10.77.0.52\nsystem_name = boots\n"
                f"location = rack 1\ndhcp = 1\nloader = {1 if in_loader else 0}\n")
    sim, path = start_sim(run, work, ini(False), "loader")
    events = os.path.join(work, "loader-events.jsonl")
    watch = run.start([CLI, "watch", "--timeout", "300", "--events", events, "--test-interval-ms", "400"],
                      "loader-watch.log")
    wait_for("the switch to appear", lambda: read_events(events), 20)
    reconfigure(sim, path, ini(True))
    wait_for("the loader told", lambda: len(read_events(events)) >= 2, 20)
    reconfigure(sim, path, ini(False))
    wait_for("the way back told", lambda: len(read_events(events)) >= 3, 20)
    time.sleep(1.2)  # a few more discoveries: nothing more may be told
    run.stop(watch)
    told = [(e["event"], e.get("changes")) for e in read_events(events)]
    expected = [("appeared", None), ("changed", {"loader": {"old": False, "new": True}}),
                ("changed", {"loader": {"old": True, "new": False}})]
    if told != expected:
        raise Failed(f"in and out of the loader told {told}")
    run.stop(sim)


def forgetting(run, work):
    """A switch gone longer than the time set leaves the events, the page
    and the state with a "forgotten" event; back later, it appears anew."""
    mac = "02-51-57-00-0F-03"
    stays = "02-51-57-00-0F-04"

    def ini(silent):
        return (f"[switch]\nmac = {mac.replace('-', ':')}\nip = 10.77.0.53\nsystem_name = retired\n"
                f"silent = {1 if silent else 0}\n\n"
                f"[switch]\nmac = {stays.replace('-', ':')}\nip = 10.77.0.54\nsystem_name = stays\n")
    sim, path = start_sim(run, work, ini(False), "forget")
    events = os.path.join(work, "forget-events.jsonl")
    state = os.path.join(work, "forget-state.json")
    port = free_port()
    watch = run.start([CLI, "watch", "--timeout", "300", "--missed", "1", "--events", events, "--state", state,
                       "--metrics", f"127.0.0.1:{port}", "--test-interval-ms", "400",
                       "--test-forget-after-ms", "2000"], "forget-watch.log")
    wait_for("two switches", lambda: len(read_events(events)) >= 2, 20)
    reconfigure(sim, path, ini(True))
    wait_for("gone", lambda: ("gone", mac) in [(e["event"], e["mac"]) for e in read_events(events)], 20)
    if mac not in scrape(port):
        raise Failed("a switch gone left the page before it was forgotten")
    wait_for("forgotten", lambda: ("forgotten", mac) in [(e["event"], e["mac"]) for e in read_events(events)], 20)
    page = scrape(port)
    if mac in page or stays not in page or metric(port, "quorwin_watch_forgotten_total") != 1:
        raise Failed(f"after forgetting the page says: {page}")
    saved = [s["mac"] for s in json.load(open(state, encoding="utf-8"))["switches"]]
    if saved != [stays]:
        raise Failed(f"after forgetting the state holds {saved}")
    reconfigure(sim, path, ini(False))
    wait_for("appeared anew", lambda: [e["event"] for e in read_events(events) if e["mac"] == mac]
             == ["appeared", "gone", "forgotten", "appeared"], 20)
    if run.stop(watch) != 0:
        raise Failed("the watch did not stop cleanly")
    run.stop(sim)


def unreadable_state(work):
    """A state file that is there but cannot be read ends the start with
    status 4, at once, and is left as it was."""
    good = os.path.join(work, "good-state.json")
    with open(good, "w") as f:
        f.write('{"version": 1, "switches": []}\n')
    folder = os.path.join(work, "state-folder")
    os.mkdir(folder)
    fifo = os.path.join(work, "state-fifo")
    os.mkfifo(fifo)
    link = os.path.join(work, "state-link")
    os.symlink(good, link)
    # A file the service's user may not read: the watch runs as nobody.
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(work, 0o755)
    os.chmod(shared, 0o777)
    private = os.path.join(shared, "private-state.json")
    with open(private, "w") as f:
        f.write('{"version": 1, "switches": []}\n')
    os.chmod(private, 0o600)
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if shutil.which("setpriv") else None
    cases = [(folder, stat.S_ISDIR, []), (fifo, stat.S_ISFIFO, []), (link, stat.S_ISLNK, [])]
    if nobody:
        cases.append((private, stat.S_ISREG, nobody))
    for path, kind, prefix in cases:
        try:
            p = subprocess.run(prefix + [CLI, "watch", "--state", path, "--test-interval-ms", "100", "--json",
                                         "--lock-wait", "0"],
                               capture_output=True, text=True, timeout=10,
                               env=dict(os.environ, QUORWIN_LOCK_FILE=os.path.join(shared, "lock")))
        except subprocess.TimeoutExpired:
            raise Failed(f"watch --state {path} did not end: it waits on the file")
        if (p.returncode != 4 or '"error": "local"' not in p.stderr or "cannot be read" not in p.stderr
                or not kind(os.lstat(path).st_mode)):
            raise Failed(f"watch --state {path}: status {p.returncode}, {p.stderr.strip()}")
    if open(private).read() != '{"version": 1, "switches": []}\n':
        raise Failed("the state nobody could read was replaced")
    if open(good).read() != '{"version": 1, "switches": []}\n':
        raise Failed("the file behind the link was written")


def turns(run, work):
    """Another quorwin-cli holding its turn is no error of the watch, and the
    wait for the turn is no part of a discovery's duration."""
    lock_path = os.environ["QUORWIN_LOCK_FILE"]
    port = free_port()
    with open(lock_path, "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        watch = run.start([CLI, "watch", "--timeout", "300", "--metrics", f"127.0.0.1:{port}",
                           "--test-interval-ms", "400", "--lock-wait", "0"], "turns-watch.log")
        wait_for("two turns skipped", lambda: metric(port, "quorwin_watch_turns_skipped_total") >= 2, 20)
        if (metric(port, "quorwin_watch_discoveries_total") != 0
                or 'quorwin_watch_errors_total{kind="port_taken"} 0' not in scrape(port)):
            raise Failed(f"turns skipped were counted as errors: {scrape(port)}")
        run.stop(watch)
        # A discovery that waits 1.5 s for its turn still takes its 300 ms.
        watch = run.start([CLI, "watch", "--timeout", "300", "--metrics", f"127.0.0.1:{port}",
                           "--test-interval-ms", "60000", "--lock-wait", "10"], "turns-watch2.log")
        wait_for("the page", lambda: metric(port, "quorwin_watch_discoveries_total") == 0, 20)
        time.sleep(1.5)
        fcntl.flock(lock, fcntl.LOCK_UN)
    wait_for("the discovery", lambda: metric(port, "quorwin_watch_discoveries_total") == 1, 20)
    took = metric(port, "quorwin_watch_discovery_duration_seconds")
    if not 0.25 <= took < 1.0:
        raise Failed(f"a discovery of 300 ms after 1.5 s for its turn took {took} s")
    run.stop(watch)


def main():
    return run_script("watch_engine_e2e", "quorwin-watch-engine-e2e.", scenarios)


def scenarios(run, work):
    only = os.environ.get("QUORWIN_WATCH_ENGINE_ONLY", "")
    for name, scenario in (("unreadable_state", lambda: unreadable_state(work)),
                               ("loader", lambda: loader(run, work)),
                               ("turns", lambda: turns(run, work)),
                               ("cut_short", lambda: cut_short(run, work)),
                               ("over_the_bound", lambda: over_the_bound(run, work)),
                               ("forgetting", lambda: forgetting(run, work)),
                               ("large_lan", lambda: large_lan(run, work))):
        if only and name not in only.split(","):
            continue
        scenario()
        print(f"PASS: {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
