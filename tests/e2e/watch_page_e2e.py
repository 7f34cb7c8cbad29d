#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The metrics page of the real quorwin-cli watch under hostile clients.

Runs only inside the private network (scripts/netns-run; ctest runs it so):
  tests/e2e/watch_page_e2e.py BIN_DIR
With clients that send their request a byte at a time, clients that say
nothing and one that never reads its answer, a scrape is still answered at
once and SIGTERM ends the watch within 2 s with status 0. A request naming
another Host gets 421; on the private network's address the names given by
--metrics-host are answered. --metrics-host is refused without --metrics
and when it is no host name.
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from watch_e2e_support import CLI, Failed, free_port, run_script, wait_for  # noqa: E402

NEAR = "10.77.0.1"  # this host's address on the private network


def ask(ip, port, host, seconds=2.0):
    """(status, body) of GET /metrics naming `host`; (0, "") when no whole answer came in time."""
    try:
        with socket.create_connection((ip, port), timeout=seconds) as s:
            s.sendall(f"GET /metrics HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
            end = time.monotonic() + seconds
            got = b""
            while time.monotonic() < end:
                s.settimeout(max(end - time.monotonic(), 0.01))
                chunk = s.recv(65536)
                if not chunk:
                    head, _, body = got.partition(b"\r\n\r\n")
                    return int(head.split(b" ")[1]), body.decode(errors="replace")
                got += chunk
    except (OSError, ValueError, IndexError):
        pass
    return 0, ""


class Hostile:
    """Slow and idle clients of the page, on a thread of their own, for 20 s at most."""

    def __init__(self, port):
        self.stop = threading.Event()
        self.socks = []
        self.drippers = []
        for _ in range(4):  # a byte a second
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            self.drippers.append(s)
        for _ in range(100):  # say nothing
            self.socks.append(socket.create_connection(("127.0.0.1", port), timeout=2))
        reader = socket.socket()
        reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        reader.connect(("127.0.0.1", port))
        reader.sendall(b"GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n")  # never read
        self.socks.append(reader)
        self.thread = threading.Thread(target=self._drip)
        self.thread.start()

    def _drip(self):
        request = b"GET /metrics HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"a" * 100
        end = time.monotonic() + 20
        for i in range(len(request)):
            if self.stop.is_set() or time.monotonic() > end:
                return
            for s in self.drippers:
                try:
                    s.send(request[i:i + 1], socket.MSG_DONTWAIT)
                except OSError:
                    pass
            self.stop.wait(1.0)

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.socks + self.drippers:
            s.close()


def start_watch(run, name, metrics, extra=()):
    args = [CLI, "watch", "--timeout", "300", "--test-interval-ms", "1000",
            "--state", os.path.join(run.work, name + ".json"), "--metrics", metrics] + list(extra)
    return run.start(args, name + ".log")


def end(p, seconds):
    """SIGTERM; its exit status, and how long it took."""
    start = time.monotonic()
    p.send_signal(signal.SIGTERM)
    try:
        rc = p.wait(timeout=seconds + 10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise Failed(f"the watch did not end within {seconds + 10} s of SIGTERM")
    return rc, time.monotonic() - start


def slow_clients_and_sigterm(run):
    port = free_port()
    watch = start_watch(run, "watch", f"127.0.0.1:{port}")
    try:
        wait_for("the page", lambda: ask("127.0.0.1", port, f"127.0.0.1:{port}")[0] == 200, 10)
        for host, status in ((f"localhost:{port}", 200), ("[::1]", 200),
                             (f"rebound.example:{port}", 421), (f"{NEAR}:{port}", 421)):
            got, body = ask("127.0.0.1", port, host)
            if got != status or ("quorwin_watch_discoveries_total" in body) != (status == 200):
                raise Failed(f"Host {host}: {got} where {status} was due")
        hostile = Hostile(port)
        try:
            time.sleep(0.5)
            start = time.monotonic()
            got, body = ask("127.0.0.1", port, f"127.0.0.1:{port}")
            took = time.monotonic() - start
            if got != 200 or "quorwin_watch_discoveries_total" not in body or took > 2:
                raise Failed(f"a scrape among slow clients: {got} after {took:.1f} s")
            rc, took = end(watch, 2)
        finally:
            hostile.close()
        if rc != 0 or took > 2:
            raise Failed(f"SIGTERM among slow clients: status {rc} after {took:.1f} s")
        print(f"scrape answered and SIGTERM took {took:.2f} s among slow clients")
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()


def names_on_another_address(run):
    port = free_port()
    watch = start_watch(run, "watch2", f"{NEAR}:{port}",
                        ["--metrics-any-address", "--metrics-host", "prom.example", "--metrics-host", "Watch-2"])
    try:
        wait_for("the page", lambda: ask(NEAR, port, f"{NEAR}:{port}")[0] == 200, 10)
        for host, status in (("prom.example", 200), (f"watch-2:{port}", 200), (f"localhost:{port}", 421),
                             ("127.0.0.1", 421), ("rebound.example", 421)):
            got, _ = ask(NEAR, port, host)
            if got != status:
                raise Failed(f"on {NEAR}, Host {host}: {got} where {status} was due")
        rc, _ = end(watch, 5)
        if rc != 0:
            raise Failed(f"the watch on {NEAR} ended with status {rc}")
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()


def refused_command_lines():
    for args, says in ((["--metrics-host", "prom.example"], "--metrics-host goes with --metrics"),
                       (["--metrics", "9184", "--metrics-host", "prom example"], "no host name"),
                       (["--metrics", "9184", "--metrics-host", ""], "no host name")):
        p = subprocess.run([CLI, "watch"] + args, capture_output=True, text=True, timeout=20)
        if p.returncode != 2 or says not in p.stderr:
            raise Failed(f"watch {' '.join(args)}: status {p.returncode}, {p.stderr.strip()}")


def main():
    return run_script("watch_page_e2e", "quorwin-watch-page-e2e.", scenarios)


def scenarios(run, work):
    refused_command_lines()
    slow_clients_and_sigterm(run)
    names_on_another_address(run)
    print("PASS: the watch's page under hostile clients")
    return 0


if __name__ == "__main__":
    sys.exit(main())
