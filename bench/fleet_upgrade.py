# SPDX-License-Identifier: GPL-3.0-or-later
"""Fleet upgrade: the command line's whole upgrade (discovery, trigger, TFTP
from port 64517, the shipped 5 s wait, rediscovery once a second) of 32
simulated switches that take a 4 MiB image and reboot for 30 s, closer to
real switches than the simulator's default. In each round: one switch alone,
then the fleet of 32 at once 8, then at once 32, each against a simulator of
its own (fresh switches, fresh image folder). Every run counts only when the
command exits 0, its summary says "ok" for every switch and every stored
image is the one sent, byte for byte.

One at a time the fleet would take 32 times the one switch; the goal at once
32 is at most 1.5 times the one switch (the floor is 1.0 plus the wire time
of 32 images on the link). CPU: the command's (wait4) and the simulator's
(/proc, user+system) beside it.

  fleet_upgrade.py [--runs 3]
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile

import benchlib

benchlib.require_netns("fleet-upgrade")
ap = argparse.ArgumentParser()
ap.add_argument("--runs", type=int, default=3)
args = ap.parse_args()

SWITCHES = 32
IMAGE_SIZE = 4 << 20
REBOOT_MS = 30000
LIMIT_S = 600
FIRMWARE_HEAD = b"QWFW2.0.1\0"
MACS = [f"02:51:57:00:09:{i + 1:02x}" for i in range(SWITCHES)]
SIM_INI = f"""[switch]
count = {SWITCHES}
mac = {MACS[0]}
ip = 10.77.0.100
mask = 255.255.255.0
gateway = 10.77.0.1
password = bench-pw
firmware_version = 1.0.0
reboot_ms = {REBOOT_MS}
"""
CASES = (("one switch", 1, 1), ("fleet at once 8", SWITCHES, 8), ("fleet at once 32", SWITCHES, 32))


def cpu_seconds(pid):
    """user+system CPU of a live process, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stored_name(mac):
    return mac.replace(":", "").upper() + ".bin"


def one_run(tmp, image, digest, count, at_once):
    outdir = os.path.join(tmp, "images")
    os.makedirs(outdir, exist_ok=True)
    for name in os.listdir(outdir):
        os.unlink(os.path.join(outdir, name))
    ini, pw = os.path.join(tmp, "fleet.ini"), os.path.join(tmp, "pw.txt")
    with open(ini, "w") as f:
        f.write(SIM_INI)
    benchlib.write_secret(pw, "bench-pw\n")
    sim = benchlib.start_simulator(["--config", ini, "--add-addresses", "--image-dir", outdir], tmp, "fleet-sim")
    try:
        cmd = [os.path.join(benchlib.BIN, "quorwin-cli"), "upgrade", "--image", image, "--password-file", pw,
               "--json", "--at-once", str(at_once)] + MACS[:count]
        r = benchlib.measured(cmd, LIMIT_S)
        sim_cpu = cpu_seconds(sim.pid)
    finally:
        benchlib.stop(sim)
    problems = []
    if r.timed_out:
        problems.append("time limit")
    if r.rc != 0:
        problems.append(f"exit {r.rc}")
    try:
        # stdout (the summary, ending in a line "]") comes before stderr
        rows = json.loads(r.output[:r.output.index("\n]\n") + 2])
        bad = [row["target"] for row in rows if row["result"] != "ok"]
        if len(rows) != count or bad:
            problems.append(f"not ok: {' '.join(bad) or len(rows)}")
    except (ValueError, KeyError):
        problems.append("no summary")
    intact = 0
    for mac in MACS[:count]:
        path = os.path.join(outdir, stored_name(mac))
        if os.path.exists(path) and os.path.getsize(path) == IMAGE_SIZE:
            with open(path, "rb") as f:
                intact += hashlib.sha256(f.read()).hexdigest() == digest
    if intact != count:
        problems.append(f"{intact} of {count} images intact")
    return r, sim_cpu, problems


with tempfile.TemporaryDirectory(prefix="qw-fleet-") as tmp:
    image = os.path.join(tmp, "fw.bin")
    data = FIRMWARE_HEAD + os.urandom(IMAGE_SIZE - len(FIRMWARE_HEAD))
    with open(image, "wb") as f:
        f.write(data)
    digest = hashlib.sha256(data).hexdigest()
    walls = {name: [] for name, _, _ in CASES}
    cpus = {name: [] for name, _, _ in CASES}
    sim_cpus = {name: [] for name, _, _ in CASES}
    ratios = []
    print(f"{SWITCHES} simulated switches, a {IMAGE_SIZE >> 20} MiB image, a reboot of {REBOOT_MS / 1000:.0f} s; "
          "quorwin-cli upgrade with the shipped timings", flush=True)
    for run in range(args.runs):
        got = {}
        for name, count, at_once in CASES:
            r, sim_cpu, problems = one_run(tmp, image, digest, count, at_once)
            print(f"round {run + 1} {name:17s} {'ok  ' if not problems else 'FAIL'} wall {r.wall:7.2f} s  "
                  f"CPU ours {r.cpu:6.2f} s  simulator {sim_cpu:6.2f} s  peak RSS {r.maxrss_kib / 1024:5.1f} MiB"
                  + (f"  ({', '.join(problems)})" if problems else ""), flush=True)
            if not problems:
                walls[name].append(r.wall)
                cpus[name].append(r.cpu)
                sim_cpus[name].append(sim_cpu)
                got[name] = r.wall
        if "one switch" in got and "fleet at once 32" in got:
            ratios.append(got["fleet at once 32"] / got["one switch"])
    print(f"\nmedian of the runs that passed ({args.runs} rounds)")
    print(f"  {'':17s} {'ok':>5s} {'wall s':>8s} {'CPU ours s':>11s} {'CPU simulator s':>16s}")
    for name, _, _ in CASES:
        print(f"  {name:17s} {len(walls[name]):>2d}/{args.runs} {benchlib.median(walls[name]):8.2f} "
              f"{benchlib.median(cpus[name]):11.2f} {benchlib.median(sim_cpus[name]):16.2f}")
    one = benchlib.median(walls["one switch"])
    if walls["fleet at once 32"] and walls["one switch"]:
        print(f"  one at a time the fleet would take about {SWITCHES * one:.0f} s (32 x one switch)")
        print(f"  per-round ratios at once 32 / one switch: {' '.join('%.2f' % x for x in ratios)} (goal <= 1.5)")
    if not ratios:
        sys.exit("fleet of 32 at once / one switch: no round passed")
    print(f"fleet of 32 at once / one switch: {benchlib.median(ratios):.2f}")
