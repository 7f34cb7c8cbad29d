# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up: from exec to the first datagram on the wire, and peak RSS, of the
real program against a minimal Qt 6 Widgets dialog of the same shape."""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

import benchlib

benchlib.require_netns("startup")
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 11
SETTLE_S = 0.5  # after the datagram, so both windows have been shown and painted
PORT = 19842


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def one(name, cmd, env, listener):
    t0 = time.monotonic_ns()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    arrival = None
    ready, _, _ = select.select([listener.stdout], [], [], 10)
    if ready:
        line = listener.stdout.readline().split()
        if line:
            arrival = int(line[0])
    time.sleep(SETTLE_S)
    hwm = vm_hwm_kib(proc.pid) if proc.poll() is None else -1
    if name == "ours":
        benchlib.stop(proc)  # the program runs until closed
    else:
        try:
            proc.wait(10)  # ends by itself (QUORWIN_BENCH_QUIT_AFTER_MS)
        except subprocess.TimeoutExpired:
            benchlib.stop(proc)
            print("  minimal dialog did not end by itself", file=sys.stderr)
    if arrival is None:
        return None, hwm
    return (arrival - t0) / 1e6, hwm


with tempfile.TemporaryDirectory(prefix="qw-startup-") as tmp:
    ready = os.path.join(tmp, "listener.ready")
    listener = subprocess.Popen(benchlib.far([sys.executable, os.path.join(benchlib.ROOT, "bench", "udp_stamp.py"),
                                              str(PORT), ready, "900"]), stdout=subprocess.PIPE, text=True)
    if not benchlib.wait_for_file(ready, 10, listener):
        sys.exit("the listener did not come up")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QUORWIN_BENCH_QUIT_AFTER_MS=str(int(SETTLE_S * 1000) + 500))
    programs = {
        "ours": [os.path.join(benchlib.BIN, "quorwin-discovery")],
        "minimal": [os.path.join(benchlib.BIN, "bench_minimal_dialog")],
    }
    results = {k: ([], []) for k in programs}
    try:
        for name, cmd in programs.items():  # warm the page cache once
            one(name, cmd, env, listener)
        for i in range(runs):
            for name, cmd in programs.items():  # interleaved, so load drifts hit both
                ms, hwm = one(name, cmd, env, listener)
                print(f"run {i + 1:2d} {name:8s}: datagram after {ms if ms is not None else float('nan'):7.1f} ms, "
                      f"peak RSS {hwm / 1024:5.1f} MiB")
                if ms is not None:
                    results[name][0].append(ms)
                if hwm > 0:
                    results[name][1].append(hwm / 1024)
    finally:
        benchlib.stop(listener)

t_ours, t_min = benchlib.median(results["ours"][0]), benchlib.median(results["minimal"][0])
r_ours, r_min = benchlib.median(results["ours"][1]), benchlib.median(results["minimal"][1])
print(f"\nStart-up (offscreen), median of {runs}, exec -> discovery datagram arriving on the far side")
print(f"  {'':10s} {'ours':>10s} {'minimal Qt':>12s} {'ratio':>7s} {'goal':>6s}")
print(f"  {'time':10s} {t_ours:8.1f}ms {t_min:10.1f}ms {t_ours / t_min:7.2f} {'<=1.2':>6s}")
print(f"  {'peak RSS':10s} {r_ours:7.1f}MiB {r_min:9.1f}MiB {r_ours / r_min:7.2f} {'<=1.2':>6s}")
print(f"  (peak RSS = VmHWM {SETTLE_S * 1000:.0f} ms after the datagram, the window shown)")
print(f"  re-run: bench/startup {runs}")
