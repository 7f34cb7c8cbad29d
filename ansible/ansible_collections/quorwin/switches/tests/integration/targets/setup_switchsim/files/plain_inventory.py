# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs `ansible-inventory ARGS... --list` and prints its JSON with the
values it marks unsafe ({"__ansible_unsafe": TEXT}) as plain values, for
tests that compare the values, and under "_unsafe" the names of each host's
variables that it showed marked so (wholly, or every element of a list).
Its stderr and exit status are passed on.

    plain_inventory.py ARGS...
"""
import json
import subprocess
import sys


def plain(value):
    if isinstance(value, dict):
        if list(value) == ['__ansible_unsafe']:
            return value['__ansible_unsafe']
        return dict((k, plain(v)) for k, v in value.items())
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


def marked(value):
    if isinstance(value, list):
        return bool(value) and all(marked(v) for v in value)
    return isinstance(value, dict) and list(value) == ['__ansible_unsafe']


def main():
    proc = subprocess.run(['ansible-inventory'] + sys.argv[1:] + ['--list'], stdout=subprocess.PIPE, check=False)
    if proc.returncode != 0:
        return proc.returncode
    listed = json.loads(proc.stdout)
    shown = plain(listed)
    shown['_unsafe'] = dict((host, sorted(name for name, value in variables.items() if marked(value)))
                            for host, variables in listed['_meta']['hostvars'].items())
    print(json.dumps(shown))
    return 0


if __name__ == '__main__':
    sys.exit(main())
