#!/usr/bin/env bash
# The man page as man shows it: every option that --help names begins an
# entry of its own (at the start of a line, indented as the other entries),
# not a sentence run into the entry before it. Exits 77 (skipped) without
# groff.
#   man_page.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
source_dir=$2
command -v groff >/dev/null || { echo "skipped: no groff to format the man page (Debian's groff-base)"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

page=$(groff -man -Tutf8 -P-cbou -rLL=80n "$source_dir/doc/renumber-footnotes.1" 2>&1)
[ -n "$page" ] || fail "groff wrote nothing"
help_options=$("$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
[ -n "$help_options" ] || fail "no options in --help"
for option in $help_options; do
    grep -qE -- "^ {7}(-[a-zA-Z]( [A-Z]+)?, )?$option([=, ]|\$)" <<< "$page" ||
        fail "the man page has no entry that begins with $option"
done
echo "every option of --help has its entry in the man page"
