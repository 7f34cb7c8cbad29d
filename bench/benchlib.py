# SPDX-License-Identifier: GPL-3.0-or-later
"""Shared parts of the benchmarks: the private network, the simulator, one
measured run of a child process, medians."""
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("QUORWIN_BENCH_BUILD", os.path.join(ROOT, "build-bench")), "bin")


def require_netns(script):
    if os.environ.get("QUORWIN_NETNS") != "1" or not os.environ.get("QUORWIN_FAR_NS"):
        sys.exit(f"{script}: sends datagrams; run it through bench/{script} "
                 "(or scripts/netns-run python3 bench/...)")


def far(cmd):
    return ["ip", "netns", "exec", os.environ["QUORWIN_FAR_NS"]] + list(cmd)


def write_secret(path, text):
    """A password file as quorwin-cli takes one: the user's own, mode 600."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    os.fchmod(fd, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def wait_for_file(path, seconds, proc=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def start_simulator(args, tmpdir, name="sim"):
    ready = os.path.join(tmpdir, name + ".ready")
    if os.path.exists(ready):
        os.unlink(ready)
    log = open(os.path.join(tmpdir, name + ".log"), "w")
    proc = subprocess.Popen(far([os.path.join(BIN, "quorwin-switchsim"), "--ready-file", ready] + args),
                            stdout=log, stderr=subprocess.STDOUT)
    if not wait_for_file(ready, 15, proc):
        stop(proc)
        sys.exit(f"the simulator did not come up; see {log.name}")
    return proc


def stop(proc, seconds=5):
    """Ends a process this benchmark started, by its pid."""
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(seconds)


class Run:
    def __init__(self, rc, wall, cpu, maxrss_kib, timed_out, output):
        self.rc, self.wall, self.cpu, self.maxrss_kib = rc, wall, cpu, maxrss_kib
        self.timed_out, self.output = timed_out, output


def measured(cmd, limit_s):
    """Runs cmd under bench_rusage: wall time (monotonic clock), user+system
    CPU and peak RSS from wait4; killed after limit_s."""
    p = subprocess.run([os.path.join(BIN, "bench_rusage"), str(int(limit_s))] + list(cmd),
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                       timeout=limit_s + 30)
    lines = [l for l in p.stderr.splitlines() if l.startswith("RUSAGE ")]
    if not lines:
        return Run(-1, float("nan"), float("nan"), 0, False, p.stdout + p.stderr)
    rc, wall, cpu, rss, timed_out = lines[-1].split()[1:]
    return Run(int(rc), float(wall), float(cpu), int(rss), timed_out == "1", p.stdout + p.stderr)


def median(values):
    return statistics.median(values) if values else float("nan")
