#!/usr/bin/env bash
# The shell completions: the bash one loaded into a real bash with Debian's
# bash-completion, asked what "--in", "-" and an operand complete to; the zsh
# and fish ones read by their shells (syntax only). Exits 77 (skipped) when
# bash-completion is missing.
#   completion.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "skipped: no bash-completion (scripts/install-deps dev installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch chapter.txt notes.txt
fail() { echo "FAILED: $*" >&2; exit 1; }

# complete LINE: what bash offers for the last word of LINE, one per line.
complete_line() {
    bash --norc --noprofile -c '
        source "$1"
        source "$2"
        COMP_LINE=$3
        COMP_POINT=${#COMP_LINE}
        read -r -a COMP_WORDS <<< "$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
        _renumber_footnotes renumber-footnotes "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' \
        bash "$framework" "$source_dir/completions/renumber-footnotes.bash" "$1"
}

[ "$(complete_line 'renumber-footnotes --in')" = "--in-place" ] || fail "--in: $(complete_line 'renumber-footnotes --in')"
options=$(complete_line 'renumber-footnotes -')
for o in -i --in-place -c --check -d --diff --strict --stdin-filename= --syntax= -q --quiet -h --help -V --version; do
    grep -qx -- "$o" <<< "$options" || fail "'-' does not offer $o: $options"
done
[ "$(complete_line 'renumber-footnotes -q ch')" = "chapter.txt" ] || fail "operand: $(complete_line 'renumber-footnotes -q ch')"
[ "$(complete_line 'renumber-footnotes --stdin-filename=no')" = "notes.txt" ] ||
    fail "--stdin-filename=: $(complete_line 'renumber-footnotes --stdin-filename=no')"
[ "$(complete_line 'renumber-footnotes --syntax=m')" = "markdown" ] ||
    fail "--syntax=: $(complete_line 'renumber-footnotes --syntax=m')"
echo "bash: all passed"

if command -v zsh >/dev/null; then
    zsh -n "$source_dir/completions/_renumber-footnotes" || fail "zsh: syntax"
    echo "zsh: syntax checked"
fi
if command -v fish >/dev/null; then
    fish --no-execute "$source_dir/completions/renumber-footnotes.fish" || fail "fish: syntax"
    got=$(fish --no-config -c "source '$source_dir/completions/renumber-footnotes.fish'; complete -C 'renumber-footnotes --in'")
    [ "$(cut -f1 <<< "$got")" = "--in-place" ] || fail "fish: --in: $got"
    echo "fish: --in completes to --in-place"
fi
