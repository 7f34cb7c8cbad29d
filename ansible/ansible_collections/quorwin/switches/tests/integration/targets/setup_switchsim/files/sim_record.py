# SPDX-License-Identifier: GPL-3.0-or-later
"""Counts what reached the simulated switches, from quorwin-switchsim's record.

    sim_record.py RECORD [--mac MAC]

Prints one JSON object: the management requests by command (discover, set,
trigger, refresh, other) and the TFTP datagrams (tftp). With --mac only the
requests addressed to that switch are counted (discoveries, addressed to
every switch, are always counted).
"""
import argparse
import json

COMMANDS = {1: 'discover', 3: 'set', 10: 'trigger', 13: 'refresh'}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('record')
    parser.add_argument('--mac')
    options = parser.parse_args()
    want_mac = options.mac.replace(':', '').replace('-', '').lower() if options.mac else None

    counts = dict.fromkeys(list(COMMANDS.values()) + ['other', 'tftp'], 0)
    with open(options.record) as record:
        for line in record:
            fields = line.split()
            if len(fields) != 4:
                continue
            destination, data = fields[2], fields[3].lower()
            if destination.endswith(':69'):
                counts['tftp'] += 1
                continue
            if len(data) < 80:  # shorter than a request header
                continue
            command = COMMANDS.get(int(data[26:28], 16), 'other')
            if want_mac and command != 'discover' and data[8:20] != want_mac:
                continue
            counts[command] += 1
    print(json.dumps(counts, sort_keys=True))


if __name__ == '__main__':
    main()
