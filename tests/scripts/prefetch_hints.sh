#!/usr/bin/env bash
# The hints that fetch a note's entry ahead of its use reach the machine
# code of the loops that index and print: a hint in a function of its own
# was taken by the compiler for a call without effect and dropped, and
# documents with millions of notes waited on a cache miss per chunk.
# Exits 77 (skipped) without objdump, off x86-64, or where the loops are
# not functions of their own in the program (a build that merges them).
#   prefetch_hints.sh PROGRAM
set -euo pipefail
program=$1
command -v objdump >/dev/null || { echo "skipped: no objdump (Debian's binutils)"; exit 77; }
[ "$(uname -m)" = x86_64 ] || { echo "skipped: the check reads x86-64 code"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

code=$(objdump -d --no-show-raw-insn "$program")
for loop in _ZN11build_index9index_allER12input_buffer _ZN14plain_document5printERSiRSo; do
    body=$(awk -v f="<$loop>:" '$2 == f { on = 1; next } on && /^$/ { exit } on' <<< "$code")
    [ -n "$body" ] || { echo "skipped: $loop is no function of its own in this build"; exit 77; }
    grep -q prefetch <<< "$body" || fail "$loop holds no prefetch instruction"
done
echo "the indexing and printing loops hold their prefetch hints"
