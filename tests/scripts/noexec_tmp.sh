#!/usr/bin/env bash
# The recipes where $TMPDIR is mounted noexec, as /tmp is on some systems:
# git would ignore the hook there, so the script must run it elsewhere (and
# pass) or say why it cannot. Needs root for the mount; exits 77 (skipped)
# without it.
#   noexec_tmp.sh PROGRAM SOURCE_DIR
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "skipped: mounting a noexec tmpfs needs root"; exit 77; }
tmp=$(mktemp -d)
mount -t tmpfs -o noexec,size=16m tmpfs "$tmp" 2>/dev/null || { rmdir "$tmp"; echo "skipped: cannot mount a tmpfs here"; exit 77; }
trap 'umount "$tmp"; rmdir "$tmp"' EXIT
TMPDIR=$tmp bash "$(dirname "$0")/recipes.sh" "$1" "$2"
