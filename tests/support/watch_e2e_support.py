# SPDX-License-Identifier: GPL-3.0-or-later
"""What the watch's end-to-end scripts share: the processes they start and
stop, waiting, the metrics page, the events file and the simulator.

Each script runs as `SCRIPT BIN_DIR` inside the private network
(scripts/netns-run); BIN and CLI name the executables of that folder.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
CLI = os.path.join(BIN, "quorwin-cli")


class Failed(Exception):
    pass


def wait_for(what, check, seconds):
    """Polls check() until it gives a true value, at most `seconds`; returns that value."""
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"waited {seconds} s for {what}")
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(port):
    """The watch's metrics page on 127.0.0.1:`port`, "" when it does not answer."""
    out = subprocess.run(["curl", "-sf", "--max-time", "5", f"http://127.0.0.1:{port}/metrics"],
                         capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else ""


def metric(port, name):
    """The value of the sample `name` (labels included) of the page, -1 when it is not there."""
    for line in scrape(port).splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    return -1


def read_events(path):
    """The events of the file, each line checked whole: JSON, ended; [] when there is no file."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines[-1] != b"":
        raise Failed(f"{path} ends in half a line: {lines[-1][-80:]!r}")
    events = []
    for line in lines[:-1]:
        try:
            events.append(json.loads(line))
        except ValueError:
            raise Failed(f"{path} holds a line that is no event: {line[:120]!r}")
    return events


class Run:
    """The processes a script starts, near or in the far namespace, each
    with its output in a log of the work folder; all stopped at the end."""

    def __init__(self, work):
        self.work = work
        self.procs = []

    def start(self, args, log, far=False, **kw):
        prefix = ["ip", "netns", "exec", os.environ["QUORWIN_FAR_NS"]] if far else []
        with open(os.path.join(self.work, log), "w") as out:
            p = subprocess.Popen(prefix + args, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.procs.append(p)
        return p

    def log(self, name):
        path = os.path.join(self.work, name)
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def stop(self, p, sig=signal.SIGTERM, seconds=20):
        """Signals `p` and returns its exit status; Failed when it does not end in time."""
        if p.poll() is None:
            p.send_signal(sig)
        try:
            return p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise Failed(f"{p.args} did not end within {seconds} s of signal {sig}")

    def stop_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def print_logs(self):
        for name in sorted(os.listdir(self.work)):
            if name.endswith(".log"):
                print(f"--- {name}")
                print(self.log(name)[-4000:])


def in_private_network(script):
    """True inside scripts/netns-run; otherwise says so on stderr."""
    if os.environ.get("QUORWIN_NETNS") == "1" and os.environ.get("QUORWIN_FAR_NS"):
        return True
    print(f"{script}: needs the private network: run it under scripts/netns-run", file=sys.stderr)
    return False


def make_work(prefix):
    """A new work folder, which also holds the host's turn lock of every quorwin-cli started."""
    work = tempfile.mkdtemp(prefix=prefix)
    os.environ["QUORWIN_LOCK_FILE"] = os.path.join(work, "quorwin-cli.lock")
    return work


def remove_work(work):
    if not os.environ.get("QUORWIN_KEEP_WORK"):
        shutil.rmtree(work, ignore_errors=True)


def run_script(script, prefix, body, errors=(Failed,)):
    """A script's run in the private network: body(run, work) in a new work
    folder gives the exit status; an error of `errors` prints FAIL and the
    logs and gives 1. Every process started is stopped and the folder
    removed (kept with QUORWIN_KEEP_WORK set) however it ends."""
    if not in_private_network(script):
        return 2
    work = make_work(prefix)
    run = Run(work)
    try:
        return body(run, work)
    except errors as e:
        print(f"FAIL: {e}")
        run.print_logs()
        return 1
    finally:
        run.stop_all()
        remove_work(work)


def start_sim(run, work, ini_text, name="sim"):
    """The simulator in the far namespace with `ini_text` as NAME.ini, its
    events in NAME.events; returns (process, ini path) once it is ready."""
    ini = os.path.join(work, name + ".ini")
    ready = os.path.join(work, name + ".ready")
    with open(ini, "w") as f:
        f.write(ini_text)
    sim = run.start([os.path.join(BIN, "quorwin-switchsim"), "--config", ini, "--ready-file", ready,
                     "--events", os.path.join(work, name + ".events")], name + ".log", far=True)
    wait_for("the simulator", lambda: os.path.exists(ready), 10)
    return sim, ini


def reconfigure(sim, ini, ini_text):
    """The running simulator reads `ini_text` (SIGUSR1)."""
    with open(ini, "w") as f:
        f.write(ini_text)
    sim.send_signal(signal.SIGUSR1)
