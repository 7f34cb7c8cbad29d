# SPDX-License-Identifier: GPL-3.0-or-later
"""Far-side listener of the start-up benchmark: prints the monotonic time (ns)
and the length of every datagram to PORT, until SECONDS pass."""
import os
import socket
import sys
import time

port, ready, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", port))
open(ready, "w").write("ready\n")
end = time.monotonic() + seconds
while time.monotonic() < end:
    s.settimeout(max(0.01, end - time.monotonic()))
    try:
        data = s.recv(2048)
    except socket.timeout:
        break
    print(time.monotonic_ns(), len(data), flush=True)
