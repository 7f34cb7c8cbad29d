# SPDX-License-Identifier: GPL-3.0-or-later
"""Discovery burst: 256 simulated switches answer one discovery in the same
instant; the real main window must list all of them, every time.

Two layouts in the same run: all 256 switches behind the first link, and
128 behind each of two adapters (the discovery leaves on both, the answers
come in on both). The layouts alternate in rounds, so a busy moment of the
machine falls on both alike; the figures compared are medians over every
repetition of a layout."""
import os
import subprocess
import sys
import tempfile

import benchlib

COUNT = 256
GOAL = 1.5  # two links may cost at most this much more than one
FLOOR_GOAL = 2.0  # the window may take at most this much longer than the bare socket

benchlib.require_netns("discovery-burst")
if not os.environ.get("QUORWIN_FAR2_NS"):
    sys.exit("discovery-burst: needs the second link; run it through bench/discovery-burst "
             "(scripts/netns-run --second-link)")
reps = max(1, min(int(sys.argv[1]) if len(sys.argv) > 1 else 20, 1000))
extra = sys.argv[2:]
rounds = 2 if reps >= 2 else 1


def start_far2(args, tmpdir, name):
    """The simulator in the second far namespace (benchlib's knows the first)."""
    ready = os.path.join(tmpdir, name + ".ready")
    if os.path.exists(ready):
        os.unlink(ready)
    log = open(os.path.join(tmpdir, name + ".log"), "w")
    proc = subprocess.Popen(["ip", "netns", "exec", os.environ["QUORWIN_FAR2_NS"],
                             os.path.join(benchlib.BIN, "quorwin-switchsim"), "--ready-file", ready] + args,
                            stdout=log, stderr=subprocess.STDOUT)
    if not benchlib.wait_for_file(ready, 15, proc):
        benchlib.stop(proc)
        sys.exit(f"the simulator did not come up; see {log.name}")
    return proc


def config(tmp, name, count, mac, ip):
    path = os.path.join(tmp, name + ".ini")
    with open(path, "w") as f:
        f.write(f"[switch]\ncount = {count}\nmac = {mac}\nip = {ip}\n"
                "system_name = sw-%d\nlocation = bench\n")
    return path


def run_layout(label, tmp, n):
    """Starts the layout's simulators, runs the window n times; the TIME rows."""
    sims = []
    try:
        if label == "one-link":
            cfg = config(tmp, "one", COUNT, "02:00:00:00:10:00", "10.77.1.1")
            sims.append(benchlib.start_simulator(["--config", cfg], tmp, "one"))
        else:
            half = COUNT // 2
            cfg1 = config(tmp, "first", half, "02:00:00:00:10:00", "10.77.1.1")
            cfg2 = config(tmp, "second", COUNT - half, "02:00:00:00:11:00", "10.78.1.1")
            sims.append(benchlib.start_simulator(["--config", cfg1], tmp, "first"))
            sims.append(start_far2(["--config", cfg2], tmp, "second"))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        p = subprocess.run([os.path.join(benchlib.BIN, "bench_discovery_burst"), "--reps", str(n),
                            "--expect", str(COUNT), "--bound-ms", "5000", "--label", label] + extra,
                           env=env, timeout=600, capture_output=True, text=True, errors="replace")
    finally:
        for s in sims:
            benchlib.stop(s)
    sys.stdout.write(p.stdout)
    sys.stderr.write(p.stderr)
    rows = []
    for line in p.stdout.splitlines():
        f = line.split()
        if len(f) == 9 and f[0] == "TIME":
            rows.append({"rows": int(f[3]), "at": float(f[4]), "cpu": float(f[5]),
                         "floor_n": int(f[6]), "floor": float(f[7]), "painted": float(f[8])})
    # A repetition the program never printed counts as one that failed.
    rows += [{"rows": 0, "at": -1.0, "cpu": float("nan"), "floor_n": 0, "floor": float("nan"),
              "painted": -1.0}] * (n - len(rows))
    return rows


results = {"one-link": [], "two-links": []}
with tempfile.TemporaryDirectory(prefix="qw-burst-") as tmp:
    for r in range(rounds):
        n = reps // rounds + (1 if r < reps % rounds else 0)
        for label in ("one-link", "two-links"):
            print(f"== round {r + 1} of {rounds}: {label}, {n} repetitions", flush=True)
            results[label] += run_layout(label, tmp, n)


def summary(rows):
    ok = [x for x in rows if x["at"] >= 0 and x["rows"] == COUNT]
    times = [x["at"] for x in rows if x["at"] >= 0]
    # Each repetition's own ratio: its floor was measured right before it.
    ratios = [x["at"] / x["floor"] for x in rows if x["at"] >= 0 and x["floor_n"] == COUNT and x["floor"] > 0]
    return {
        "complete": len(ok),
        "median": benchlib.median(times),
        "painted": benchlib.median([x["painted"] for x in rows if x["painted"] >= 0]),
        "ratio": benchlib.median(ratios),
        "min": min(times) if times else float("nan"),
        "max": max(times) if times else float("nan"),
        "cpu": benchlib.median([x["cpu"] for x in rows if x["cpu"] == x["cpu"]]),
        "floor": benchlib.median([x["floor"] for x in rows if x["floor_n"] == COUNT]),
        "floor_complete": sum(1 for x in rows if x["floor_n"] == COUNT),
    }


one, two = summary(results["one-link"]), summary(results["two-links"])
n1, n2 = len(results["one-link"]), len(results["two-links"])
print(f"\nDiscovery burst over two links, {COUNT} switches, {reps} repetitions per layout in {rounds} round(s)")
print(f"  listed all {COUNT}: one link {one['complete']} of {n1}, two links (128 + 128) {two['complete']} of {n2}")
for name, s, n in (("one link ", one, n1), ("two links", two, n2)):
    print(f"  {name}: broadcast -> row {COUNT}: median {s['median']:.2f} ms (min {s['min']:.2f}, "
          f"max {s['max']:.2f}), painted {s['painted']:.2f} ms (CPU to then {s['cpu']:.2f} ms); floor (bare socket) "
          f"median {s['floor']:.2f} ms ({s['floor_complete']} of {n} complete)")
    print(f"             ratio to the floor, median of the repetitions' own: {s['ratio']:.2f} "
          f"(goal <= {FLOOR_GOAL}: {'met' if s['ratio'] <= FLOOR_GOAL else 'missed'})")
ratio = two["median"] / one["median"] if one["median"] > 0 else float("nan")
print(f"  ratio two links / one link: {ratio:.2f} (goal <= {GOAL}: {'met' if ratio <= GOAL else 'missed'})")
print(f"  re-run: bench/discovery-burst {reps}")
sys.exit(0 if one["complete"] == n1 and two["complete"] == n2 else 1)
