# SPDX-License-Identifier: GPL-3.0-or-later
"""TFTP write: the upgrade's own client and the Debian peers write the same
images to the simulator's plain TFTP server (port 69) in the far namespace;
then the command line's whole upgrade (quorwin-cli upgrade) against one
simulated switch, beside tftp-hpa, timed from the simulator's record.

  tftp_write.py [--runs 5] [--no-loss] [--loss-only] [--no-cli] [--cli-only] [--cli-strace]
"""
import argparse
import hashlib
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import benchlib

benchlib.require_netns("tftp-write")
ap = argparse.ArgumentParser()
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--no-loss", action="store_true")
ap.add_argument("--loss-only", action="store_true")
ap.add_argument("--no-cli", action="store_true", help="leave out quorwin-cli upgrade")
ap.add_argument("--cli-only", action="store_true", help="only quorwin-cli upgrade beside tftp-hpa")
ap.add_argument("--cli-strace", action="store_true",
                help="also one run of each under strace -c -f (large image), not counted")
args = ap.parse_args()

SERVER = "10.77.0.2"
SMALL, LARGE = 1 << 20, 65535 * 512 - 1  # the large one is the biggest image a write can carry
CURL_LARGE_LIMIT_S = 20
LOSS_LIMIT_S = 120
# A firmware image as the simulated switch takes it (it comes back running
# "2.0.1"); the plain server stores any bytes, so every client writes these.
FIRMWARE_HEAD = b"QWFW2.0.1\0"


def clients(image, small):
    name = os.path.basename(image)
    return {
        "ours": [os.path.join(benchlib.BIN, "bench_tftp_put"), "--dest", SERVER, "--file", image],
        "ours, image in memory": [os.path.join(benchlib.BIN, "bench_tftp_put"), "--dest", SERVER, "--file", image,
                                  "--memory"],
        "tftp-hpa": ["tftp", "-m", "binary", "-R", "50000:50000", SERVER, "-c", "put", image, name],
        "atftp": ["atftp", "--put", "-l", image, "-r", name, SERVER],
        "curl": ["curl", "-sS", "-T", image, "--tftp-no-options", "--local-port", "50001",
                 f"tftp://{SERVER}/{name}"],
    }


def landed(outdir, image, digest, seconds=3.0):
    """The server stores the image once its final block is in; compare it."""
    path = os.path.join(outdir, os.path.basename(image))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) == os.path.getsize(image):
            with open(path, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() == digest:
                    return True
        time.sleep(0.02)
    return False


def run_client(cmd, image, digest, outdir, limit):
    out = os.path.join(outdir, os.path.basename(image))
    if os.path.exists(out):
        os.unlink(out)
    r = benchlib.measured(cmd, limit)
    ok = r.rc == 0 and not r.timed_out and landed(outdir, image, digest)
    return r, ok


def nft(*a):
    return subprocess.run(benchlib.far(["nft"] + list(a)), capture_output=True, text=True, check=True).stdout


def dropped():
    m = re.search(r"counter packets (\d+)", nft("list", "chain", "ip", "qwbench", "pre"))
    return int(m.group(1)) if m else 0


# quorwin-cli upgrade against one simulated switch in normal mode: discovery,
# trigger, the write from port 64517, the wait and the rediscovery, all of the
# real command. The resend time stays the shipped 1.5 s, so the transfer runs
# as shipped; the waits after it are cut to 50 ms (40 rediscovery tries, the
# switch back after 100 ms) so that they cost little.
CLI_SWITCH_IP, CLI_SWITCH_MAC = "10.77.0.11", "02:51:57:00:05:01"
CLI_STORED = "025157000501.bin"  # where the simulated switch puts what it received
CLI_TIMINGS = "1500,50,50,50,40"  # RESEND,POST,FIRST,INTERVAL,TRIES
CLI_LIMIT_S = 60
CLI_SWITCH_INI = f"""[switch]
mac = {CLI_SWITCH_MAC}
ip = {CLI_SWITCH_IP}
mask = 255.255.255.0
gateway = 10.77.0.1
password = bench-pw
reboot_ms = 100
"""
CLI, HPA = "quorwin-cli upgrade", "tftp-hpa, same switch"
CLI_PLAIN, HPA_PLAIN = "quorwin-cli upgrade, plain server", "tftp-hpa, plain server"
HPA_UNRECORDED, CLI_SMALL = "tftp-hpa, plain, no record", "quorwin-cli upgrade, 100 B image"
ENGINE_PLAIN = "bench_tftp_put, plain server"
# Each client, the server it writes to: "switch" is the simulated switch
# (normal mode; tftp-hpa's write follows a trigger this script sends, the same
# bytes as the command's), "plain" the same simulator as a plain TFTP server
# at the same address. The plain rows tell the client's share from the
# server's, and bench_tftp_put (the same transfer engine in a bare poll loop)
# the command's own share; with the plain server the command's run ends in
# "Timeout" (the switch never reboots), so only its image and its TFTP phase
# count there.
CLI_CLIENTS = {
    CLI: ("switch", "cli"),
    HPA: ("switch", "tftp"),
    CLI_PLAIN: ("plain", "cli"),
    ENGINE_PLAIN: ("plain", "put"),
    HPA_PLAIN: ("plain", "tftp"),
    HPA_UNRECORDED: ("plain", "tftp"),
    CLI_SMALL: ("switch", "cli"),
}


def read_record(record):
    """The TFTP phase from the simulator's record (ms since its start, whole
    milliseconds): from the first write request received on port 69 to the
    first receipt of the final data block (under 512 bytes). Its
    acknowledgement goes out in the same pass of the simulator, after the
    image is stored: that write is left out, for every client alike. Also the
    data datagrams received (more than the blocks: resends) and the first
    upgrade trigger, as hex."""
    wrq = final = trigger = None
    data = 0
    with open(record) as f:
        for line in f:
            parts = line.split(" ", 3)
            if len(parts) < 4:
                continue
            if not parts[2].endswith(":69"):
                if trigger is None and len(parts[3]) > 80 and parts[3][26:28] == "0a":
                    trigger = parts[3].rstrip()
                continue
            opcode = parts[3][:4]
            if opcode == "0002" and wrq is None:
                wrq = int(parts[0])
            elif opcode == "0003" and wrq is not None:
                data += 1
                if final is None and len(parts[3].rstrip()) // 2 - 4 < 512:
                    final = int(parts[0])
    return (final - wrq if wrq is not None and final is not None else None), data, trigger


def send_trigger(trigger_hex, seconds=3.0):
    """The command's own trigger, sent again, until the switch answers it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind(("0.0.0.0", 0))
        request = bytes.fromhex(trigger_hex)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            s.sendto(request, ("255.255.255.255", 19842))
            s.settimeout(0.5)
            try:
                while True:
                    reply = s.recv(2048)
                    # the answer: reply flag set, command 11, its MAC
                    if len(reply) >= 40 and reply[13] == 11 and reply[4:10] == request[4:10]:
                        return True
            except socket.timeout:
                pass
        return False
    finally:
        s.close()


def same_file(path, size, digest):
    if not os.path.exists(path) or os.path.getsize(path) != size:
        return False
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest() == digest


class CliRun:
    def __init__(self, r, ok, phase, data, trigger=None, note=""):
        self.r, self.ok, self.phase, self.data = r, ok, phase, data
        self.trigger, self.note = trigger, note  # the trigger the switch received, as hex


def cli_run(tmp, name, image, size, digest, trigger=None, wrap=()):
    """One run on a simulator of its own (a fresh record, a switch not yet
    upgraded)."""
    server, client = CLI_CLIENTS[name]
    outdir = os.path.join(tmp, "cli-out")
    os.makedirs(outdir, exist_ok=True)
    ini, pw = os.path.join(tmp, "switch.ini"), os.path.join(tmp, "upgrade-pw.txt")
    # The record (72 MB for the large image, one write a datagram) goes to
    # memory where it can, so that it slows the simulator as little as it may.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else tmp
    record = os.path.join(shm, f"qw-tftp-{os.getpid()}.rec")
    with open(ini, "w") as f:
        f.write(CLI_SWITCH_INI)
    benchlib.write_secret(pw, "bench-pw\n")
    sim_args = ["--config", ini, "--add-addresses", "--image-dir", outdir]
    if name != HPA_UNRECORDED:
        sim_args += ["--record", record]
    if server == "plain":
        sim_args.append("--plain-tftp")
    if client == "cli":
        cmd = [os.path.join(benchlib.BIN, "quorwin-cli"), "upgrade", "--image", image, "--password-file", pw,
               "--timeout", "3000", "--test-timings", CLI_TIMINGS, CLI_SWITCH_MAC]
    elif client == "put":
        cmd = [os.path.join(benchlib.BIN, "bench_tftp_put"), "--dest", CLI_SWITCH_IP, "--file", image]
    else:
        cmd = ["tftp", "-m", "binary", "-R", "50000:50000", CLI_SWITCH_IP, "-c", "put", image,
               os.path.basename(image)]
    # The switch stores under its MAC, the plain server under the name sent.
    stored = os.path.join(outdir, CLI_STORED if server == "switch" else os.path.basename(image))
    for path in (stored, record):
        if os.path.exists(path):
            os.unlink(path)
    try:
        sim = benchlib.start_simulator(sim_args, tmp, "cli-sim")
        try:
            if server == "switch" and client == "tftp" and (trigger is None or not send_trigger(trigger)):
                return CliRun(benchlib.Run(-1, float("nan"), float("nan"), 0, False, ""), False, None, 0,
                              note="the switch took no trigger")
            r = benchlib.measured(list(wrap) + cmd, CLI_LIMIT_S)
        finally:
            benchlib.stop(sim)  # the record is complete once the simulator has ended
        ok = not r.timed_out and same_file(stored, size, digest)
        if client != "cli" or server == "switch":
            ok = ok and r.rc == 0
        if client == "cli" and server == "switch":
            ok = ok and "Upgrade successful" in r.output
        phase, data, seen_trigger = read_record(record) if os.path.exists(record) else (None, 0, None)
        return CliRun(r, ok, phase, data, seen_trigger)
    finally:
        for path in (stored, record):
            if os.path.exists(path):
                os.unlink(path)


def cli_section(tmp, images):
    if not os.access(os.path.join(benchlib.BIN, "quorwin-cli"), os.X_OK):
        sys.exit(f"no quorwin-cli in {benchlib.BIN}: build it (bench/tftp-write does)")
    small_image = os.path.join(tmp, "image-100.bin")
    small_data = FIRMWARE_HEAD + os.urandom(100 - len(FIRMWARE_HEAD))
    with open(small_image, "wb") as f:
        f.write(small_data)
    small = (small_image, 100, hashlib.sha256(small_data).hexdigest())
    print(f"quorwin-cli upgrade (discovery, trigger, TFTP from port 64517, wait, rediscovery; test timings "
          f"{CLI_TIMINGS})\nagainst one simulated switch, beside tftp-hpa; the TFTP phase from the simulator's "
          "record:\nwrite request received -> final data block received (whole ms)")
    trigger = None
    fixed_cpu = None
    for label, (image, size, digest) in images.items():
        mib = size / (1 << 20)
        table = {}
        names = [n for n in CLI_CLIENTS if n != CLI_SMALL or size == SMALL]
        for run in range(args.runs):
            for name in names:  # interleaved: load drifts hit every client
                one = cli_run(tmp, name, *(small if name == CLI_SMALL else (image, size, digest)), trigger=trigger)
                if name == CLI and one.trigger:
                    trigger = one.trigger  # the command's trigger, for tftp-hpa's write to the switch
                table.setdefault(name, []).append(one)
                r = one.r
                print(f"{label:13s} run {run + 1} {name:33s} {'ok ' if one.ok else 'FAIL'} "
                      f"tftp {'%6d ms' % one.phase if one.phase is not None else '       -'}  wall {r.wall:7.3f} s  "
                      f"cpu {r.cpu:6.3f} s  rss {r.maxrss_kib / 1024:5.1f} MiB  data {one.data}"
                      + ("  (time limit)" if r.timed_out else ""), flush=True)
                if not one.ok:
                    tail = r.output.strip().splitlines()[-4:] if r.output else [one.note]
                    print("    " + "\n    ".join(tail))
        print(f"\n{label}: median of {args.runs}, runs whose image arrived intact (and, for quorwin-cli on the "
              "switch, that\nreported \"Upgrade successful\"). CPU and RSS: the whole client process (wait4).")
        print(f"  {'client':33s} {'ok':>5s} {'TFTP ms':>8s} {'process s':>9s} {'CPU ms':>8s} {'CPU ms/MiB':>10s} "
              f"{'RSS MiB':>7s} {'data':>6s}")
        med = {}
        for name, rows in table.items():
            good = [one for one in rows if one.ok]
            if not good:
                print(f"  {name:33s} {0:>2d}/{len(rows)}  no intact run")
                continue
            phases = [one.phase for one in good if one.phase is not None]
            m = {"phase": benchlib.median(phases) if phases else float("nan"),
                 "wall": benchlib.median([one.r.wall for one in good]),
                 "cpu": benchlib.median([one.r.cpu for one in good]) * 1000,
                 "rss": benchlib.median([one.r.maxrss_kib for one in good]) / 1024,
                 "data": benchlib.median([one.data for one in good])}
            med[name] = m
            per_mib = m["cpu"] / mib if name != CLI_SMALL else float("nan")
            print(f"  {name:33s} {len(good):>2d}/{len(rows)} {m['phase']:8.0f} {m['wall']:9.3f} {m['cpu']:8.1f} "
                  f"{per_mib:10.1f} {m['rss']:7.1f} {m['data']:6.0f}")
            if name == CLI_SMALL:
                fixed_cpu = m["cpu"]
        for ours, peer, where in ((CLI, HPA, "the same switch"), (CLI, HPA_PLAIN, "tftp-hpa on the plain server")):
            if ours in med and peer in med:
                c, h = med[ours], med[peer]
                print(f"  ratio quorwin-cli/tftp-hpa, {where}: TFTP phase {c['phase'] / h['phase']:.2f}, "
                      f"CPU per MiB {c['cpu'] / h['cpu']:.2f}, peak RSS {c['rss'] / h['rss']:.2f}")
                # The machine's pace drifts by +-20 % between rounds; the
                # command and tftp-hpa on the same switch run back to back, so
                # their ratio in each round, and the median of those, sees the
                # least of it.
                pairs = [(a, b) for a, b in zip(table[ours], table[peer])
                         if a.ok and b.ok and a.phase and b.phase]
                if pairs and peer == HPA:
                    phase = [a.phase / b.phase for a, b in pairs]
                    cpu = [a.r.cpu / b.r.cpu for a, b in pairs]
                    print(f"    per round ({len(pairs)}): TFTP phase {' '.join('%.2f' % x for x in phase)} "
                          f"(median {benchlib.median(phase):.2f}); CPU {' '.join('%.2f' % x for x in cpu)} "
                          f"(median {benchlib.median(cpu):.2f})")
        if CLI_PLAIN in med and HPA_PLAIN in med:
            print(f"  ratio of the TFTP phase on the plain server, quorwin-cli/tftp-hpa: "
                  f"{med[CLI_PLAIN]['phase'] / med[HPA_PLAIN]['phase']:.2f}"
                  + (f", bench_tftp_put/tftp-hpa: {med[ENGINE_PLAIN]['phase'] / med[HPA_PLAIN]['phase']:.2f}"
                     if ENGINE_PLAIN in med else ""))
        print("  (goal <= 1.0 for the TFTP phase and the CPU per MiB)")
        if fixed_cpu is not None and CLI in med and HPA in med:
            rest = med[CLI]["cpu"] - fixed_cpu
            print(f"  quorwin-cli CPU less that of the 100 B upgrade ({fixed_cpu:.1f} ms: start-up, discovery, "
                  f"trigger, waits, rediscovery): {rest / mib:.1f} ms/MiB, ratio to tftp-hpa on the switch "
                  f"{rest / med[HPA]['cpu']:.2f}")
        if HPA_PLAIN in med and HPA_UNRECORDED in med:
            print(f"  tftp-hpa process time, plain server recording / not: {med[HPA_PLAIN]['wall']:.3f} / "
                  f"{med[HPA_UNRECORDED]['wall']:.3f} s (what the record costs the server)")
        print()
    if args.cli_strace and trigger:
        image, size, digest = images["33,553,919 B"]
        for name in (CLI, HPA):
            out = os.path.join(tmp, "strace.txt")
            one = cli_run(tmp, name, image, size, digest, trigger=trigger, wrap=["strace", "-c", "-f", "-o", out])
            print(f"strace -c -f of {name}, 33,553,919 B ({'ok' if one.ok else 'FAIL'}, process {one.r.wall:.3f} s "
                  "under strace; not counted above):")
            if os.path.exists(out):
                with open(out) as f:
                    print("".join(f.readlines()[:16]))


with tempfile.TemporaryDirectory(prefix="qw-tftp-") as tmp:
    outdir = os.path.join(tmp, "out")
    os.mkdir(outdir)
    images = {}
    for label, size in (("1 MiB", SMALL), ("33,553,919 B", LARGE)):
        path = os.path.join(tmp, f"image-{size}.bin")
        data = FIRMWARE_HEAD + os.urandom(size - len(FIRMWARE_HEAD))
        with open(path, "wb") as f:
            f.write(data)
        images[label] = (path, size, hashlib.sha256(data).hexdigest())
    sim = None if args.cli_only else benchlib.start_simulator(["--plain-tftp", "--image-dir", outdir], tmp)
    medians = {}
    try:
        if not args.loss_only and not args.cli_only:
            for label, (image, size, digest) in images.items():
                mib = size / (1 << 20)
                table = {}
                cl = clients(image, size == SMALL)
                for run in range(args.runs):
                    for name, cmd in cl.items():  # interleaved: load drifts hit every client
                        limit = 120
                        if name == "curl" and size == LARGE:
                            limit = CURL_LARGE_LIMIT_S
                        r, ok = run_client(cmd, image, digest, outdir, limit)
                        table.setdefault(name, []).append((r, ok))
                        print(f"{label:13s} run {run + 1} {name:22s} {'ok ' if ok else 'FAIL'} wall {r.wall:7.3f} s  "
                              f"cpu {r.cpu:6.3f} s  rss {r.maxrss_kib / 1024:5.1f} MiB"
                              + ("  (time limit)" if r.timed_out else ""), flush=True)
                print(f"\nTFTP write of {label} to the plain server, median of {args.runs} "
                      "(only runs whose image arrived intact)")
                print(f"  {'client':22s} {'ok':>4s} {'wall s':>8s} {'CPU ms/MiB':>11s} {'peak RSS MiB':>13s}")
                best_peer = None
                for name, rows in table.items():
                    good = [r for r, ok in rows if ok]
                    if not good:
                        print(f"  {name:22s} {0:>2d}/{len(rows)}  did not finish"
                              + (f" within {CURL_LARGE_LIMIT_S} s" if name == "curl" and size == LARGE else ""))
                        continue
                    wall = benchlib.median([r.wall for r in good])
                    cpu = benchlib.median([r.cpu for r in good]) * 1000 / mib
                    rss = benchlib.median([r.maxrss_kib for r in good]) / 1024
                    medians[(label, name)] = wall
                    print(f"  {name:22s} {len(good):>2d}/{len(rows)} {wall:8.3f} {cpu:11.1f} {rss:13.1f}")
                    if not name.startswith("ours") and (best_peer is None or wall < best_peer[1]):
                        best_peer = (name, wall)
                if best_peer and (label, "ours") in medians:
                    print(f"  ratio ours/fastest peer ({best_peer[0]}), wall: "
                          f"{medians[(label, 'ours')] / best_peer[1]:.2f}   (goal <= 1.0)\n")

        if not args.no_loss and not args.cli_only:
            image, size, digest = images["1 MiB"]
            nft("add", "table", "ip", "qwbench")
            nft("add", "chain", "ip", "qwbench", "pre", "{ type filter hook prerouting priority -300 ; }")
            nft("add", "rule", "ip", "qwbench", "pre", "ip", "daddr", SERVER, "udp", "dport", "69",
                "numgen", "random", "mod", "100", "<", "2", "counter", "drop")
            print("1 MiB with 2% of the datagrams to the server dropped (nftables numgen random), one run each")
            print(f"  {'client':22s} {'ok':>4s} {'wall s':>8s} {'lost':>5s} {'s per lost datagram':>20s}")
            for name, cmd in clients(image, True).items():
                if name == "ours, image in memory":
                    continue
                before = dropped()
                r, ok = run_client(cmd, image, digest, outdir, LOSS_LIMIT_S)
                lost = dropped() - before
                base = medians.get(("1 MiB", name))
                per = (r.wall - base) / lost if lost and base is not None else float("nan")
                print(f"  {name:22s} {'yes' if ok else 'NO':>4s} {r.wall:8.3f} {lost:5d} {per:20.3f}"
                      + ("  (time limit)" if r.timed_out else ""), flush=True)
            nft("delete", "table", "ip", "qwbench")
    finally:
        if sim is not None:
            benchlib.stop(sim)
    if not args.no_cli:
        cli_section(tmp, images)
print(f"  re-run: bench/tftp-write {' '.join(sys.argv[1:])}".rstrip())
