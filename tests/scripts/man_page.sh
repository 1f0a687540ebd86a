#!/usr/bin/env bash
# The man page as man shows it: every option that --help names begins an
# entry of its own (at the start of a line, indented as the other entries),
# not a sentence run into the entry before it; and every warning a Markdown
# document can draw has its entry. Exits 77 (skipped) without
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

# Every warning a Markdown document can draw is listed: the longest stretch
# of its fixed words (no label, number, count or quoted text) before its first ";"
# stands in the page's source.
source=$(sed -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e 's/^\.[A-Z]* //' "$source_dir/doc/renumber-footnotes.1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# warnings DOCUMENT [OPTION]...: what the program says about DOCUMENT (printf's %b).
warnings() {
    printf '%b' "$1" > "$work/doc.md"
    shift
    { "$program" --no-config "$@" "$work/doc.md" >/dev/null; } 2>&1
}
messages=$(
    warnings 'a[^1] b\n\n[^1]: one\n'
    warnings 'a[^1] b[^x] c[^x] d[^5] e[^2]\n\n[^1]: one\n[^1]: uno\n[^5]: five\n[^3]: three\n' --syntax=markdown
    warnings 'a[^1] b[^1\n] c[^7] [^9] d[^2\n]\n\n[^1]: one\n[^2]: two\n[^7]: seven\n[^9]: nine\n' --syntax=markdown
    warnings 'See[^3].\n\n[^3]: three\n\n[ ^1]: http://example.com/\n' --syntax=markdown
    warnings 'x[^2]\n\n[^3]: n3 [^1]\n[^1]: n1 [^3] [^2]\n[^2]: n2 [^2]\n' --syntax=markdown --order=cited
)
[ "$(grep -c "warning: " <<< "$messages")" -ge 9 ] || fail "the Markdown documents drew too few warnings: $messages"
while IFS= read -r message; do
    text=${message#*warning: }
    phrase=$(awk '{ n = split($0, parts, /[";(0-9^\[\]]+/); best = ""
                    for (i = 1; i <= n; i++) { if (index($0, ";") && index($0, parts[i]) > index($0, ";")) break
                                               if (length(parts[i]) > length(best)) best = parts[i] }
                    print best }' <<< "$text")
    if [ ${#phrase} -lt 20 ] || ! grep -qF -- "$phrase" <<< "$source"; then
        fail "the man page does not list the message: $text"
    fi
done < <(grep 'warning: ' <<< "$messages")
echo "every Markdown warning is listed in the man page"
