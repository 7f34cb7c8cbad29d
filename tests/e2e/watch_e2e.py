#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""quorwin-cli watch against simulated switches and a real Prometheus server.

Runs only inside the private network (scripts/netns-run; ctest runs it so):
  tests/e2e/watch_e2e.py BIN_DIR
Three switches change while the watch runs: one falls silent, one is
renamed, one falls silent and comes back in its loader. The events file must
tell each change once, Prometheus must see quorwin_switch_up go to 0 for the
silent one, a restart from the state file must tell nothing new, and SIGTERM
must leave the state written. Exit status 77 when prometheus is not installed.
"""
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from watch_e2e_support import (CLI, Failed, free_port, metric, read_events, reconfigure,  # noqa: E402
                               run_script, start_sim, wait_for)

PROMETHEUS = shutil.which("prometheus")

MAC_SILENT = "02-51-57-00-0E-01"
MAC_RENAMED = "02-51-57-00-0E-02"
MAC_LOADER = "02-51-57-00-0E-03"
MAC_HOSTILE = "02-51-57-00-0E-04"
# A name that would end a label value and forge a series, were it not escaped.
HOSTILE_CONFIG = 'q\\x22} 1\\x0Aup{\\x5C\\xE9'
HOSTILE_NAME = 'q"} 1\nup{\\\u00e9'


def switches_ini(silent_one=False, renamed=False, loader_state="normal"):
    """The simulator's config; loader_state: normal, silent or loader."""
    def section(mac, ip, name, extra=""):
        return f"[switch]\nmac = {mac.replace('-', ':')}\nip = {ip}\nsystem_name = {name}\n{extra}\n"
    return (section(MAC_SILENT, "10.77.0.41", "silent-one", "silent = 1" if silent_one else "")
            + section(MAC_RENAMED, "10.77.0.42", "edge-new" if renamed else "edge-old")
            + section(MAC_LOADER, "10.77.0.43", "loader-one",
                      {"normal": "", "silent": "silent = 1", "loader": "loader = 1"}[loader_state])
            + section(MAC_HOSTILE, "10.77.0.44", HOSTILE_CONFIG))


def promql(port, query):
    """The result vector of an instant query, through Prometheus's HTTP API."""
    out = subprocess.run(["curl", "-sf", "--max-time", "5", f"http://127.0.0.1:{port}/api/v1/query",
                          "--data-urlencode", f"query={query}"], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    answer = json.loads(out.stdout)
    return answer["data"]["result"] if answer.get("status") == "success" else None


def discoveries(metrics_port):
    return metric(metrics_port, "quorwin_watch_discoveries_total")


def errors(metrics_port, kind):
    return metric(metrics_port, f'quorwin_watch_errors_total{{kind="{kind}"}}')


def main():
    if PROMETHEUS is None:
        print("skipped: prometheus is not installed (scripts/setup installs it)")
        return 77
    return run_script("watch_e2e", "quorwin-watch-e2e.", scenario)


def scenario(run, work):
    events = os.path.join(work, "events.jsonl")
    state = os.path.join(work, "state.json")
    metrics_port, prom_port = free_port(), free_port()
    sim, ini = start_sim(run, work, switches_ini())

    watch_args = [CLI, "watch", "--timeout", "300", "--missed", "2",
                  "--events", events, "--state", state, "--metrics", f"127.0.0.1:{metrics_port}"]
    watch = run.start(watch_args + ["--test-interval-ms", "700"], "watch.log")

    with open(os.path.join(work, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: quorwin-watch\n"
                f"    static_configs:\n      - targets: ['127.0.0.1:{metrics_port}']\n")
    run.start([PROMETHEUS, "--config.file", os.path.join(work, "prometheus.yml"),
               "--storage.tsdb.path", os.path.join(work, "tsdb"),
               "--web.listen-address", f"127.0.0.1:{prom_port}"], "prometheus.log")

    wait_for("four switches to appear",
                        lambda: len([e for e in read_events(events) if e["event"] == "appeared"]) == 4, 20)
    wait_for("Prometheus to see four switches up",
                  lambda: (lambda r: r if r and len(r) == 4 else None)(promql(prom_port, "quorwin_switch_up == 1")),
                  60)
    info = wait_for("the hostile name through Prometheus",
                    lambda: promql(prom_port, f'quorwin_switch_info{{mac="{MAC_HOSTILE}"}}'), 30)
    if len(info) != 1 or info[0]["metric"].get("name") != HOSTILE_NAME:
        raise Failed(f"the hostile name came through as {info}")
    if promql(prom_port, 'count({__name__=~"quorwin_switch_.*", mac!~"02-51-57-00-0E-0[1-4]"})'):
        raise Failed("a series without one of the switches' MACs was scraped")

    # One falls silent, one is renamed, one falls silent to come back in its loader.
    reconfigure(sim, ini, switches_ini(silent_one=True, renamed=True, loader_state="silent"))

    def told(*wanted):
        got = {(e["event"], e["mac"]) for e in read_events(events)}
        return all(w in got for w in wanted)
    wait_for("gone, changed and gone", lambda: told(("gone", MAC_SILENT), ("changed", MAC_RENAMED),
                                                    ("gone", MAC_LOADER)), 20)
    wait_for("Prometheus to see the silent switch down",
             lambda: promql(prom_port, f'quorwin_switch_up{{mac="{MAC_SILENT}"}} == 0'), 30)

    reconfigure(sim, ini, switches_ini(silent_one=True, renamed=True, loader_state="loader"))
    wait_for("back in its loader", lambda: told(("back", MAC_LOADER), ("changed", MAC_LOADER)), 20)
    wait_for("Prometheus to see the loader",
             lambda: promql(prom_port, f'quorwin_switch_loader{{mac="{MAC_LOADER}"}} == 1'), 30)
    # A few more discoveries: nothing may be told twice.
    first = discoveries(metrics_port)
    wait_for("three more discoveries", lambda: discoveries(metrics_port) >= first + 3, 20)
    rc = run.stop(watch)
    if rc != 0:
        raise Failed(f"the watch ended with {rc} on SIGTERM")

    told_list = [(e["event"], e["mac"]) for e in read_events(events)]
    expected = sorted([("appeared", m) for m in (MAC_SILENT, MAC_RENAMED, MAC_LOADER, MAC_HOSTILE)]
                      + [("gone", MAC_SILENT), ("changed", MAC_RENAMED), ("gone", MAC_LOADER),
                         ("back", MAC_LOADER), ("changed", MAC_LOADER)])
    if sorted(told_list) != expected:
        raise Failed(f"events {told_list}, expected each of {expected} once")
    by_kind = {(e["event"], e["mac"]): e for e in read_events(events)}
    renamed = by_kind[("changed", MAC_RENAMED)]["changes"]
    if renamed != {"system_name": {"old": "edge-old", "new": "edge-new"}}:
        raise Failed(f"the rename was told as {renamed}")
    loader = by_kind[("changed", MAC_LOADER)]["changes"]
    if loader != {"loader": {"old": False, "new": True}}:  # not the texts its loader leaves out
        raise Failed(f"the loader was told as {loader}")

    # A restart from the state tells nothing: nothing changed while it was
    # down. SIGTERM while it waits for its next discovery writes the state.
    told_before = len(read_events(events))
    watch = run.start(watch_args + ["--test-interval-ms", "60000"], "watch2.log")
    wait_for("the restarted watch's first discovery", lambda: discoveries(metrics_port) == 1, 20)
    if len(read_events(events)) != told_before:
        raise Failed(f"the restart told {read_events(events)[told_before:]}")
    os.unlink(state)
    rc = run.stop(watch)
    if rc != 0:
        raise Failed(f"the restarted watch ended with {rc} on SIGTERM")
    if not os.path.exists(state):
        raise Failed("SIGTERM did not write the state")
    saved = {s["mac"]: s for s in json.load(open(state, encoding="utf-8"))["switches"]}
    if sorted(saved) != sorted([MAC_SILENT, MAC_RENAMED, MAC_LOADER, MAC_HOSTILE]):
        raise Failed(f"the state holds {sorted(saved)}")
    if saved[MAC_SILENT]["up"] or not saved[MAC_LOADER]["loader"] or saved[MAC_HOSTILE]["system_name"] != HOSTILE_NAME:
        raise Failed(f"the state says {saved}")

    port_taken(run, watch_args, metrics_port, events)
    refused_command_lines()
    print("PASS: watch end to end")
    return 0


def port_taken(run, watch_args, metrics_port, events):
    """Another quorwin-cli holding the port's turn, then another program
    holding the port itself: each discovery meanwhile is skipped, counted and
    warned about, and the watch goes on with the next."""
    told_before = len(read_events(events))
    with open(os.environ["QUORWIN_LOCK_FILE"], "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # Discoveries of 300 ms every 800 ms: the port is free in between.
        watch = run.start(watch_args + ["--test-interval-ms", "800", "--lock-wait", "0"], "watch3.log")
        wait_for("two discoveries skipped for the lock",
                 lambda: metric(metrics_port, "quorwin_watch_turns_skipped_total") >= 2, 20)
        if discoveries(metrics_port) != 0:
            raise Failed("a discovery was made while another quorwin-cli held the port's turn")
        if errors(metrics_port, "port_taken") != 0:
            raise Failed("another quorwin-cli's turn was counted as the port taken")
        fcntl.flock(lock, fcntl.LOCK_UN)
    wait_for("a discovery once the lock is free", lambda: discoveries(metrics_port) >= 1, 20)
    skipped = errors(metrics_port, "port_taken")
    # The base port of the default reference file, bound by a program that is no quorwin-cli.
    # It can be had only between two discoveries of the watch.
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def bound():
        try:
            holder.bind(("0.0.0.0", 19840))
            return True
        except OSError:
            return False
    with holder:
        wait_for("the port between two discoveries", bound, 10)
        # The discovery that just let go of the port may not be counted yet.
        made = discoveries(metrics_port) + 1
        wait_for("two discoveries skipped for the port", lambda: errors(metrics_port, "port_taken") >= skipped + 2, 20)
        if discoveries(metrics_port) > made:
            raise Failed("discoveries were made while another program held the port")
    wait_for("discoveries again once the port is free", lambda: discoveries(metrics_port) >= made + 1, 20)
    if watch.poll() is not None:
        raise Failed(f"the watch ended ({watch.returncode}) when it could not have the port")
    rc = run.stop(watch, signal.SIGINT)
    log = run.log("watch3.log")
    if rc != 0 or "this discovery is skipped" not in log:
        raise Failed(f"the skipped discoveries were not warned about (status {rc}): {log[-500:]}")
    if len(read_events(events)) != told_before:
        raise Failed(f"skipped discoveries told {read_events(events)[told_before:]}")


def refused_command_lines():
    """What the watch refuses before it starts, with status 2."""
    for args, says in ((["--interval", "5"], "--interval '5'"),
                       (["--metrics", "10.77.0.1:9184"], "--metrics-any-address"),
                       (["--missed", "0"], "--missed '0'"),
                       (["--forget-after", "-1"], "--forget-after '-1'"),
                       (["--forget-after", "876001"], "--forget-after '876001'"),
                       (["--metrics-any-address"], "--metrics-any-address goes with --metrics")):
        p = subprocess.run([CLI, "watch"] + args, capture_output=True, text=True, timeout=20)
        if p.returncode != 2 or says not in p.stderr:
            raise Failed(f"watch {' '.join(args)}: status {p.returncode}, {p.stderr.strip()}")
    # A state it could not keep, or one it did not write, ends it at the start
    # with status 4, before any discovery.
    work = os.path.dirname(os.environ["QUORWIN_LOCK_FILE"])
    garbled = os.path.join(work, "garbled.json")
    with open(garbled, "w") as f:
        f.write('{"version": 1, "switches": [{"mac": "02-51-57-00-0E-01"}]}')
    for state, says in ((os.path.join(work, "no-such-folder", "state.json"), "the state cannot be written"),
                        (garbled, "move the file away")):
        p = subprocess.run([CLI, "watch", "--state", state, "--test-interval-ms", "100"], capture_output=True,
                           text=True, timeout=20)
        if p.returncode != 4 or says not in p.stderr:
            raise Failed(f"watch --state {state}: status {p.returncode}, {p.stderr.strip()}")


if __name__ == "__main__":
    sys.exit(main())
