#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How the collection's module_utils stops the command it runs when the
module is told to stop: the interrupt first, a kill only after the grace
period, the interrupt too when the module is killed outright, and the output
of a command that ends by itself kept whole.

    stop_child.py COLLECTIONS_DIR

Runs no quorwin-cli and opens no socket (the commands are sh and sleep).
Prints each check; exit status 1 when one fails.
"""
import os
import signal
import sys
import threading
import time

failures = 0


def check(what, ok, detail=''):
    global failures
    print('%s: %s%s' % ('ok' if ok else 'FAILED', what, '' if ok else ' (%s)' % detail))
    if not ok:
        failures += 1


def stopped_after(run_stoppable, argv, grace, delay=0.3):
    """Runs argv; SIGTERM reaches this process `delay` seconds in, as it
    would reach a module. Returns (rc, stop, seconds)."""
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGTERM))
    start = time.monotonic()
    timer.start()
    try:
        rc, _, _, stop = run_stoppable(argv, dict(os.environ), grace=grace)
    finally:
        timer.cancel()
    return rc, stop, time.monotonic() - start


ORPHAN_MODULE = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import run_stoppable
run_stoppable(['sh', '-c', 'echo $$ > "$0.tmp" && mv "$0.tmp" "$0" && exec sleep 30', sys.argv[2]], dict(os.environ))
"""


def orphan_interrupted(collections):
    """Starts a module-like process whose command writes its id, SIGKILLs the
    module, and says whether the command ended soon after."""
    import subprocess
    import tempfile
    folder = tempfile.mkdtemp(prefix='stop-child.')
    pid_file = os.path.join(folder, 'pid')
    module = subprocess.Popen([sys.executable, '-c', ORPHAN_MODULE, collections, pid_file])
    command = None
    try:
        for _ in range(100):
            if os.path.exists(pid_file):
                with open(pid_file) as f:
                    command = int(f.read())
                break
            time.sleep(0.05)
        if command is None:
            return False
        time.sleep(0.2)  # past the exec of sleep
        module.kill()
        module.wait()
        for _ in range(50):
            if not alive(command):
                return True
            time.sleep(0.1)
        return False
    finally:
        if module.poll() is None:
            module.kill()
            module.wait()
        if command is not None and alive(command):
            os.kill(command, signal.SIGKILL)  # this test's own sleep, by its id
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)


def alive(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except (OSError, IndexError):
        return False


def main():
    sys.path.insert(0, sys.argv[1])
    from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import run_stoppable

    rc, out, err, stop = run_stoppable(['sh', '-c', 'echo out; sleep 0.2; echo err >&2; exit 3'], dict(os.environ))
    check('a command that ends by itself: its status and both outputs', (rc, out, err, stop) == (3, b'out\n', b'err\n', None),
          repr((rc, out, err, stop)))

    # sleep ends at the interrupt: it must not wait for the grace period.
    rc, stop, seconds = stopped_after(run_stoppable, ['sleep', '30'], grace=20)
    check('a signal to the module interrupts the command (SIGINT, not a kill)', rc == -signal.SIGINT and seconds < 5,
          'status %s after %.1f s' % (rc, seconds))
    check('the stop says why', stop is not None and 'signal %d' % signal.SIGTERM in stop.reason, repr(stop and stop.reason))

    # One that ignores the interrupt is killed once the grace period is over.
    rc, stop, seconds = stopped_after(run_stoppable, ['sh', '-c', "trap '' INT; exec sleep 30"], grace=1)
    check('a command that ignores the interrupt is killed after the grace period',
          rc == -signal.SIGKILL and 1 <= seconds < 5, 'status %s after %.1f s' % (rc, seconds))

    # A module killed outright (as async's time limit does) cannot forward
    # anything: the command must be interrupted all the same.
    check('a command whose module is killed is interrupted', orphan_interrupted(sys.argv[1]), 'still running')

    # The module's own handlers are back afterwards.
    check('the signal handlers are restored', signal.getsignal(signal.SIGTERM) == signal.SIG_DFL,
          repr(signal.getsignal(signal.SIGTERM)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
