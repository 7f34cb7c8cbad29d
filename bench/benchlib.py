"""Shared parts of the benchmarks: the private network, the simulator, one
measured run of a child process, medians."""
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("QUORWIN_BENCH_BUILD", os.path.join(ROOT, "build-bench")), "bin")


def require_netns(script):
    if os.environ.get("QUORWIN_NETNS") != "1" or not os.environ.get("QUORWIN_FAR_NS"):
        sys.exit(f"{script}: sends datagrams; run it through bench/{script} "
                 "(or scripts/netns-run python3 bench/...)")


def far(cmd):
    return ["ip", "netns", "exec", os.environ["QUORWIN_FAR_NS"]] + list(cmd)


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


def measured(cmd, limit_s, env=None, stdin_null=True):
    """Runs cmd as a direct child: wall time (monotonic clock), user+system
    CPU and peak RSS from wait4, killed after limit_s."""
    out_r, out_w = os.pipe()
    devnull = os.open(os.devnull, os.O_RDONLY)
    t0 = time.monotonic()
    pid = os.posix_spawnp(cmd[0], cmd, env if env is not None else os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                        (os.POSIX_SPAWN_DUP2, out_w, 1),
                                        (os.POSIX_SPAWN_DUP2, out_w, 2)])
    os.close(out_w)
    os.close(devnull)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: os.read(out_r, 65536), b"")))
    reader.start()
    timed_out = []

    def kill():
        timed_out.append(True)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(limit_s, kill)
    timer.start()
    _, status, ru = os.wait4(pid, 0)
    wall = time.monotonic() - t0
    timer.cancel()
    reader.join(5)
    os.close(out_r)
    rc = os.waitstatus_to_exitcode(status)
    return Run(rc, wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss, bool(timed_out),
               b"".join(chunks).decode("utf-8", "replace"))


def median(values):
    return statistics.median(values) if values else float("nan")
