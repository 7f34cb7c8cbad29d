"""Discovery burst: 256 simulated switches answer one discovery in the same
instant; the real main window must list all of them, every time."""
import os
import subprocess
import sys
import tempfile

import benchlib

benchlib.require_netns("discovery-burst")
reps = sys.argv[1] if len(sys.argv) > 1 else "20"
count = 256
with tempfile.TemporaryDirectory(prefix="qw-burst-") as tmp:
    cfg = os.path.join(tmp, "burst.ini")
    with open(cfg, "w") as f:
        f.write(f"[switch]\ncount = {count}\nmac = 02:00:00:00:10:00\nip = 10.77.1.1\n"
                "system_name = sw-%d\nlocation = bench\n")
    sim = benchlib.start_simulator(["--config", cfg], tmp)
    try:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        rc = subprocess.run([os.path.join(benchlib.BIN, "bench_discovery_burst"), "--reps", reps,
                             "--expect", str(count), "--bound-ms", "5000"] + sys.argv[2:], env=env, timeout=600).returncode
    finally:
        benchlib.stop(sim)
print(f"  re-run: bench/discovery-burst {reps}")
sys.exit(rc)
