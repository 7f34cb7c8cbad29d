#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""quorwin-cli and the files and users of its host, through the real command line.

Runs only inside the private network (scripts/netns-run; ctest runs it so),
as root, in a mount namespace of its own (it makes one for itself):
  tests/e2e/watch_files_e2e.py BIN_DIR
- A full disk (a small tmpfs): the events file keeps whole lines only, the
  failed writes of events and state are counted on the metrics page with the
  events that wait, and once there is room again every event is written,
  each once.
- A log rotation: SIGHUP makes the watch reopen its events file and go on,
  even while a discovery waits for answers (which it does not cut short);
  for any other command SIGHUP stays the graceful stop.
- The files at the names given: a new events file is 0640 whatever the
  umask; a link, a FIFO, or a link at the state's old temporary name are
  refused or left alone, and nothing hangs.
- Another user (nobody): a journal it could have written is refused.
- The host's turn held by another quorwin-cli: "busy", with its process id.
- A password file of two lines is refused, never cut to the first.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from watch_e2e_support import (CLI, Failed, free_port, in_private_network, metric, read_events,  # noqa: E402
                               reconfigure, run_script, start_sim, wait_for)

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


SWITCHES = 41


def switches_ini(answering):
    """The simulator's switches, of which the first `answering` answer (the
    simulator takes no change of their number)."""
    return "".join(f"[switch]\nmac = {mac(i).replace('-', ':')}\nip = 10.77.0.{100 + i}\nsystem_name = files-{i}\n"
                   f"password = secret\n{'' if i < answering else 'silent = 1'}\n" for i in range(SWITCHES))


def mac(i):
    return f"02-51-57-00-0F-{i:02X}"


def main():
    if not in_private_network("watch_files_e2e"):
        return 2
    if os.geteuid() != 0:
        print("watch_files_e2e: needs root (a tmpfs, another user)", file=sys.stderr)
        return 2
    if os.environ.get("QUORWIN_FILES_MOUNT_NS") != "1":
        # A mount namespace of its own: the small disk is seen by this test alone.
        os.environ["QUORWIN_FILES_MOUNT_NS"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)
    return run_script("watch_files_e2e", "quorwin-files-e2e.", parts,
                      errors=(Failed, subprocess.SubprocessError, OSError))


def parts(run, work):
    os.chmod(work, 0o755)
    disk = os.path.join(work, "disk")
    os.mkdir(disk)
    mounted = False
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", disk], check=True)
        mounted = True
        sim, ini = start_sim(run, work, switches_ini(2))
        # QUORWIN_FILES_PARTS=rotation,busy runs those parts alone.
        chosen = os.environ.get("QUORWIN_FILES_PARTS", "full_disk,rotation,hangup,stdout,names,busy,journal,password")
        for part, check in (("full_disk", lambda: full_disk(run, work, disk, sim, ini)),
                            ("rotation", lambda: rotation(run, work, sim, ini)),
                            ("hangup", lambda: hangup_stops_other_commands(run)),
                            ("stdout", lambda: events_to_stdout(run, work)),
                            ("names", lambda: names(run, work)),
                            ("busy", lambda: busy(work)),
                            ("journal", lambda: journal_of_another_user(work)),
                            ("password", lambda: password_file_lines(work))):
            if part in chosen.split(","):
                check()
                print(f"ok: {part}", flush=True)
        print("PASS: watch files end to end")
        return 0
    finally:
        # Nothing may hold a file of the small disk when it is unmounted.
        run.stop_all()
        if mounted:
            subprocess.run(["umount", disk])


def full_disk(run, work, disk, sim, ini):
    events = os.path.join(disk, "events.jsonl")
    state = os.path.join(disk, "state.json")
    port = free_port()
    watch = run.start([CLI, "watch", "--timeout", "300", "--test-interval-ms", "700", "--events", events,
                       "--state", state, "--metrics", f"127.0.0.1:{port}"], "watch-full.log")
    wait_for("two switches to appear", lambda: len(read_events(events)) == 2, 20)
    # The disk filled up by another program; what is left of the events
    # file's last block takes part of the next events.
    filler = os.path.join(disk, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        for _ in range(100000):
            os.write(fd, b"x" * 512)
    except OSError:
        pass
    finally:
        os.close(fd)
    reconfigure(sim, ini, switches_ini(40))
    wait_for("a warning of events not written", lambda: "not written" in run.log("watch-full.log"), 20)
    read_events(events)
    wait_for("a failed write of events", lambda: metric(port, 'quorwin_watch_write_failures_total{file="events"}') >= 1, 20)
    wait_for("a failed write of the state", lambda: metric(port, 'quorwin_watch_write_failures_total{file="state"}') >= 1, 20)
    pending = metric(port, "quorwin_watch_events_pending")
    written = read_events(events)
    if pending <= 0 or len(written) + pending != 40:
        raise Failed(f"{len(written)} events written and {pending} waiting, of 40")
    os.unlink(filler)
    wait_for("the waiting events written", lambda: metric(port, "quorwin_watch_events_pending") == 0, 20)
    told = [e["mac"] for e in read_events(events) if e["event"] == "appeared"]
    if sorted(told) != sorted(mac(i) for i in range(40)):
        raise Failed(f"the events told {len(told)} appearances, each of 40 switches once expected: {told}")
    wait_for("the state written again", lambda: os.path.exists(state) and len(json.load(open(state))["switches"]) == 40,
             20)
    if watch.poll() is not None:
        raise Failed(f"the watch ended ({watch.returncode}) on a full disk")
    if run.stop(watch) != 0:
        raise Failed("the watch did not end cleanly on SIGTERM")
    reconfigure(sim, ini, switches_ini(2))


def rotation(run, work, sim, ini):
    """SIGHUP reopens the events file (a rotation moved it away) and the watch
    goes on; a SIGHUP during a discovery's wait does not cut it short."""
    events = os.path.join(work, "events.jsonl")
    state = os.path.join(work, "state-rotation.json")
    port = free_port()
    watch = run.start([CLI, "watch", "--timeout", "1500", "--test-interval-ms", "1600", "--events", events,
                       "--state", state, "--metrics", f"127.0.0.1:{port}"], "watch-rotation.log",
                      preexec_fn=lambda: os.umask(0))
    wait_for("two switches to appear", lambda: len(read_events(events)) == 2, 20)
    mode = os.stat(events).st_mode & 0o7777
    if mode != 0o640:
        raise Failed(f"the events file was made with mode {mode:04o} under umask 0, not 0640")
    rotate(work, events, watch.pid)
    wait_for("the events file made again at its path", lambda: os.path.exists(events), 10)
    made = metric(port, "quorwin_watch_discoveries_total")
    # Hang-ups all through the next two discoveries' waits.
    end = time.monotonic() + 4.0
    while time.monotonic() < end:
        watch.send_signal(signal.SIGHUP)
        time.sleep(0.15)
        if watch.poll() is not None:
            raise Failed(f"the watch ended ({watch.returncode}) on SIGHUP")
    wait_for("a discovery after the hang-ups", lambda: metric(port, "quorwin_watch_discoveries_total") >= made + 2, 10)
    took = metric(port, "quorwin_watch_discovery_duration_seconds")
    if took < 1.4:
        raise Failed(f"a discovery under hang-ups took {took} s of its 1.5 s")
    if not os.path.exists(events):
        raise Failed("SIGHUP did not reopen the events file at its path")
    if os.stat(events).st_mode & 0o7777 != 0o640:
        raise Failed("the reopened events file is not 0640")
    # An event after the rotation goes to the new file.
    reconfigure(sim, ini, switches_ini(3))
    wait_for("the third switch told in the new file",
             lambda: [e["mac"] for e in read_events(events)] == [mac(2)], 20)
    if [e["mac"] for e in read_events(events + ".1")] != [mac(0), mac(1)]:
        raise Failed(f"the rotated file holds {read_events(events + '.1')}")
    if run.stop(watch) != 0:
        raise Failed("the watch did not end cleanly on SIGTERM after the hang-ups")


def rotate(work, events, pid):
    """The package's logrotate snippet, on this folder and telling this watch
    (logrotate -f); without logrotate, what it does: a rename and SIGHUP."""
    if shutil.which("logrotate") is None:
        os.rename(events, events + ".1")
        os.kill(pid, signal.SIGHUP)
        return
    shipped = open(os.path.join(SOURCE, "packaging", "quorwin-watch.logrotate")).read()
    ours = shipped.replace("/var/log/quorwin-watch/*.jsonl", os.path.join(os.path.dirname(events), "*.jsonl")).replace(
        "systemctl kill -s HUP --kill-whom=main quorwin-watch.service", f"kill -HUP {pid}")
    if ours.count(str(pid)) != 1 or os.path.dirname(events) not in ours:
        raise Failed("the logrotate snippet no longer names the events and the service as this test expects")
    conf = os.path.join(work, "logrotate.conf")
    with open(conf, "w") as f:
        f.write(ours)
    p = subprocess.run(["logrotate", "-f", "-s", os.path.join(work, "logrotate.state"), conf], capture_output=True,
                       text=True, timeout=30)
    if p.returncode != 0 or not os.path.exists(events + ".1"):
        raise Failed(f"logrotate: status {p.returncode}, {p.stderr.strip()}")


def hangup_stops_other_commands(run):
    """For every other command a hang-up is still the graceful stop."""
    p = run.start([CLI, "discover", "--timeout", "8000"], "discover-hup.log")
    time.sleep(0.5)
    start = time.monotonic()
    rc = run.stop(p, signal.SIGHUP, seconds=5)
    if rc != 130 or time.monotonic() - start > 3:
        raise Failed(f"discover ended with {rc} {time.monotonic() - start:.1f} s after SIGHUP, not 130 at once")


def events_to_stdout(run, work):
    """--events - writes the events to standard output, a hang-up included."""
    out = os.path.join(work, "stdout.jsonl")
    watch = subprocess.Popen([CLI, "watch", "--timeout", "300", "--test-interval-ms", "500", "--events", "-"],
                             stdout=open(out, "w"), stderr=open(os.path.join(work, "watch-stdout.log"), "w"))
    run.procs.append(watch)
    wait_for("the switches on stdout", lambda: len(read_events(out)) >= 2, 20)
    watch.send_signal(signal.SIGHUP)
    time.sleep(1.2)
    if watch.poll() is not None:
        raise Failed(f"watch --events - ended ({watch.returncode}) on SIGHUP")
    if run.stop(watch) != 0:
        raise Failed("watch --events - did not end cleanly on SIGTERM")
    if sorted(e["event"] for e in read_events(out)) != ["appeared"] * len(read_events(out)):
        raise Failed(f"stdout told {read_events(out)}")


def names(run, work):
    """What is at the names given: a link or a FIFO is refused at once, and a
    link at the state's old temporary name is never written through."""
    target = os.path.join(work, "not-events")
    open(target, "w").close()
    link = os.path.join(work, "events-link")
    os.symlink(target, link)
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    for args, says in ((["--events", link], "it is a symbolic link"),
                       (["--events", fifo], "it is not a regular file"),
                       (["--state", fifo], "it is not a regular file")):
        start = time.monotonic()
        try:
            p = subprocess.run([CLI, "watch", "--test-interval-ms", "100"] + args, capture_output=True, text=True,
                               timeout=10)
        except subprocess.TimeoutExpired:
            raise Failed(f"watch {' '.join(args)} hung")
        if p.returncode != 4 or says not in p.stderr or time.monotonic() - start > 3:
            raise Failed(f"watch {' '.join(args)}: status {p.returncode}, {p.stderr.strip()}")
    if os.path.getsize(target) != 0:
        raise Failed("an event was written through a link")
    # Another user's link where the state's temporary file once was.
    state = os.path.join(work, "shared", "state.json")
    os.mkdir(os.path.dirname(state))
    os.chmod(os.path.dirname(state), 0o1777)
    victim = os.path.join(work, "victim")
    with open(victim, "w") as f:
        f.write("keep\n")
    subprocess.run(NOBODY + ["ln", "-s", victim, state + ".tmp"], check=True)
    port = free_port()
    watch = run.start([CLI, "watch", "--timeout", "300", "--test-interval-ms", "500", "--state", state,
                       "--metrics", f"127.0.0.1:{port}"], "watch-names.log")
    wait_for("a discovery", lambda: metric(port, "quorwin_watch_discoveries_total") >= 1, 20)
    if run.stop(watch) != 0:
        raise Failed("the watch did not end cleanly")
    if open(victim).read() != "keep\n" or not os.path.islink(state + ".tmp"):
        raise Failed("the state was written through another user's link")
    if len(json.load(open(state))["switches"]) < 2:
        raise Failed("the state was not written")
    leftovers = [n for n in os.listdir(os.path.dirname(state)) if n not in ("state.json", "state.json.tmp")]
    if leftovers:
        raise Failed(f"temporary files left beside the state: {leftovers}")


def busy(work):
    """The turn held by another quorwin-cli of the host for all of --lock-wait:
    "busy", exit 4, its process id; never a port said to be in use."""
    holder = subprocess.Popen([sys.executable, "-c",
                               "import fcntl, sys, time\n"
                               "f = open(sys.argv[1], 'a+')\n"
                               "fcntl.flock(f, fcntl.LOCK_EX)\n"
                               "print('held', flush=True)\n"
                               "time.sleep(30)\n", os.environ["QUORWIN_LOCK_FILE"]],
                              stdout=subprocess.PIPE, text=True)
    try:
        if holder.stdout.readline().strip() != "held":
            raise Failed("the lock holder did not start")
        p = subprocess.run([CLI, "--json", "discover", "--lock-wait", "1"], capture_output=True, text=True, timeout=20)
    finally:
        holder.kill()
        holder.wait()
    last = json.loads(p.stderr.strip().splitlines()[-1])
    if p.returncode != 4 or last.get("error") != "busy" or last.get("exit") != 4 or last.get("pid") != holder.pid:
        raise Failed(f"a turn not had: status {p.returncode}, {p.stderr.strip()}")
    if "another quorwin-cli of this host holds its turn" not in p.stderr or "port" in last["message"].replace(
            "management port", ""):
        raise Failed(f"a turn not had is told as {p.stderr.strip()}")


def journal_of_another_user(work):
    """A journal that nobody (another user) made is refused for --resume and
    for --journal before anything is sent; so is one anyone may write."""
    image = os.path.join(work, "image.bin")
    with open(image, "wb") as f:
        f.write(b"\0" * 4096)
    shared = os.path.join(work, "journals")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    theirs = os.path.join(shared, "theirs.jsonl")
    subprocess.run(NOBODY + ["sh", "-c", f"umask 022; : > {theirs}"], check=True)
    open_one = os.path.join(work, "open.jsonl")
    open(open_one, "w").close()
    os.chmod(open_one, 0o666)
    # The journal is read and opened before the management port is.
    for args, says in ((["--dry-run", "--resume", theirs], "belongs to another user"),
                       (["--journal", theirs], "belongs to another user"),
                       (["--dry-run", "--resume", open_one], "may be written by other users (permissions 0666)")):
        p = subprocess.run([CLI, "upgrade", "--image", image, "--all", "--every-product", "--timeout", "300"] + args,
                           capture_output=True, text=True, timeout=30)
        if p.returncode != 4 or says not in p.stderr:
            raise Failed(f"upgrade {' '.join(args)}: status {p.returncode}, {p.stderr.strip()}")


def password_file_lines(work):
    """A password file of more than one line is refused, never cut to its first."""
    for text, status in (("secret\n", 0), ("secret\nsecond\n", 2), ("secret\n\n", 2)):
        path = os.path.join(work, "password")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        p = subprocess.run([CLI, "dhcp-refresh", mac(0), "--password-file", path, "--timeout", "1000"],
                           capture_output=True, text=True, timeout=30)
        if p.returncode != status or (status and "holds more than one line" not in p.stderr):
            raise Failed(f"a password file {text!r}: status {p.returncode}, {p.stderr.strip()}")


if __name__ == "__main__":
    sys.exit(main())
