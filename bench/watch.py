# SPDX-License-Identifier: GPL-3.0-or-later
"""The watch left running: quorwin-cli watch with its events file, state file
and metrics page against 256 simulated switches, a discovery every 1.5 s.
The metrics page is read four times a second (the discoveries made and the
last one's replies), which the watch's CPU includes. Every tenth discovery its CPU (user + system, /proc) and RSS are read; the
figures are per discovery between the first reading and the last, so the
start-up is not counted. A round counts only when every switch answered it
(quorwin_watch_discovery_replies on the metrics page). Goal: at most 20 ms
of CPU per discovery of 256 and at most 12 MiB RSS, flat over the run."""
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import benchlib

COUNT = 256
STEP = 10
CPU_GOAL_MS = 20.0
RSS_GOAL_MIB = 12.0

benchlib.require_netns("watch")
rounds = max(2 * STEP, min(int(sys.argv[1]) if len(sys.argv) > 1 else 60, 2000))
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICK  # utime, stime


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def metric(port, name):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
        for line in r.read().decode().splitlines():
            if line.startswith(name + " "):
                return float(line.split()[1])
    return -1.0


with tempfile.TemporaryDirectory(prefix="quorwin-bench-watch.") as tmp:
    os.environ["QUORWIN_LOCK_FILE"] = os.path.join(tmp, "lock")
    cfg = os.path.join(tmp, "switches.ini")
    with open(cfg, "w") as f:
        f.write(f"[switch]\ncount = {COUNT}\nmac = 02:00:00:00:20:00\nip = 10.77.1.1\n"
                "system_name = sw-%d\nlocation = bench\n")
    sim = benchlib.start_simulator(["--config", cfg], tmp)
    port = free_port()
    watch = subprocess.Popen([os.path.join(benchlib.BIN, "quorwin-cli"), "watch", "--test-interval-ms", "1500",
                              "--timeout", "1000", "--events", os.path.join(tmp, "events.jsonl"),
                              "--state", os.path.join(tmp, "state.json"), "--metrics", f"127.0.0.1:{port}"],
                             stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "watch.log"), "w"))
    readings = []  # (discoveries, cpu ms, rss MiB)
    short = 0
    rss_start = None  # after the first discovery
    try:
        deadline = time.monotonic() + rounds * 1.5 * 3 + 60
        next_at = STEP
        while next_at <= rounds and time.monotonic() < deadline and watch.poll() is None:
            time.sleep(0.25)
            try:
                done = int(metric(port, "quorwin_watch_discoveries_total"))
                replies = int(metric(port, "quorwin_watch_discovery_replies"))
            except OSError:
                continue
            if rss_start is None and done >= 1:
                rss_start = rss_mib(watch.pid)
            if done < next_at:
                continue
            if replies != COUNT:
                short += 1
            readings.append((done, cpu_ms(watch.pid), rss_mib(watch.pid)))
            print(f"after {done:4d} discoveries: CPU {readings[-1][1]:8.0f} ms, RSS {readings[-1][2]:5.1f} MiB, "
                  f"last discovery {replies} replies", flush=True)
            next_at += STEP
    finally:
        benchlib.stop(watch)
        benchlib.stop(sim)
    if len(readings) < 2:
        sys.exit("watch: too few readings; see " + os.path.join(tmp, "watch.log"))
    (d0, c0, r0), (d1, c1, r1) = readings[0], readings[-1]
    per = (c1 - c0) / (d1 - d0)
    steps = [(b[1] - a[1]) / (b[0] - a[0]) for a, b in zip(readings, readings[1:])]
    print(f"CPU per discovery by stretch of {STEP}: " + " ".join(f"{s:.1f}" for s in steps) + " ms")
    print(f"RSS after the first discovery {rss_start:.1f} MiB, after discovery {d0} {r0:.1f} MiB, "
          f"after discovery {d1} {r1:.1f} MiB ({r1 - r0:+.2f} MiB)")
    if short:
        print(f"{short} readings saw a discovery with fewer than {COUNT} replies")
    ok = per <= CPU_GOAL_MS and r1 <= RSS_GOAL_MIB and short == 0
    print(f"goal: at most {CPU_GOAL_MS:.0f} ms and {RSS_GOAL_MIB:.0f} MiB, flat: {'met' if ok else 'NOT met'}")
    print(f"watch: {per:.1f} ms CPU per discovery of {COUNT}, RSS {r1:.1f} MiB")
