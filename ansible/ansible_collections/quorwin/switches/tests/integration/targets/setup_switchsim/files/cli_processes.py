# SPDX-License-Identifier: GPL-3.0-or-later
"""Lists the quorwin-cli processes of one test run: those whose command line
names a path under WORK (the run's own folder, made by mktemp).

    cli_processes.py WORK

Prints one line per process, its id and command line; nothing when none is
left.
"""
import os
import sys


def main():
    work = sys.argv[1].rstrip('/') + '/'
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                argv = f.read().decode('utf-8', 'replace').split('\0')
        except OSError:
            continue  # ended meanwhile
        # quorwin-cli itself, or the tests' wrapper script before its exec
        programs = [os.path.basename(a) for a in argv[:2]]
        if 'quorwin-cli' in programs and any(work in a for a in argv):
            print('%s %s' % (entry, ' '.join(a for a in argv if a)))


if __name__ == '__main__':
    main()
