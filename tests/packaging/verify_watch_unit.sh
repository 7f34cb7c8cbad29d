#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The watch's unit file as systemd reads it (systemd-analyze verify opens no
# socket): no error and no warning, with the program it names taken from the
# build. Exit status 77 when systemd-analyze is not installed.
#   verify_watch_unit.sh UNIT BIN_DIR
set -u
unit=$1
bin=$2
command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze"; exit 77; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
sed "s|/usr/bin/quorwin-cli|$bin/quorwin-cli|" "$unit" >"$dir/quorwin-watch.service" || exit 1
out=$(systemd-analyze verify --man=no "$dir/quorwin-watch.service" 2>&1)
rc=$?
[ -z "$out" ] || printf '%s\n' "$out"
[ "$rc" -eq 0 ] || { echo "systemd-analyze verify failed ($rc)"; exit 1; }
[ -z "$out" ] || { echo "systemd-analyze verify warned"; exit 1; }
echo "the unit verifies"
