"""TFTP write: the upgrade's own client and the Debian peers write the same
images to the simulator's plain TFTP server (port 69) in the far namespace.

  tftp_write.py [--runs 5] [--no-loss] [--loss-only]
"""
import argparse
import hashlib
import os
import re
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
args = ap.parse_args()

SERVER = "10.77.0.2"
SMALL, LARGE = 1 << 20, 65535 * 512 - 1  # the large one is the biggest image a write can carry
CURL_LARGE_LIMIT_S = 20
LOSS_LIMIT_S = 120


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


with tempfile.TemporaryDirectory(prefix="qw-tftp-") as tmp:
    outdir = os.path.join(tmp, "out")
    os.mkdir(outdir)
    images = {}
    for label, size in (("1 MiB", SMALL), ("33,553,919 B", LARGE)):
        path = os.path.join(tmp, f"image-{size}.bin")
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        images[label] = (path, size, hashlib.sha256(data).hexdigest())
    sim = benchlib.start_simulator(["--plain-tftp", "--image-dir", outdir], tmp)
    medians = {}
    try:
        if not args.loss_only:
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

        if not args.no_loss:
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
        benchlib.stop(sim)
print(f"  re-run: bench/tftp-write {' '.join(sys.argv[1:])}".rstrip())
