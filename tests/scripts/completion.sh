#!/usr/bin/env bash
# The shell completions: the bash one loaded into a real bash with Debian's
# bash-completion, asked what "--in", "-", an option's value and an operand
# complete to; the zsh and fish ones read by their shells. Every option that
# --help names must be offered by all three. Exits 77 (skipped) when
# bash-completion is missing.
#   completion.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
source_dir=$2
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
# The options --help names: "-x, --name" and "--name=VALUE" at the start of
# its lines.
help_options=$("$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+=?' | tr -d ' ,' | sed 's/^\(-[a-zA-Z]\)--/\1\n--/')
[ -n "$help_options" ] || fail "no options in --help"
options=$(complete_line 'renumber-footnotes -')
for o in $help_options; do
    grep -qx -- "$o" <<< "$options" || fail "bash: '-' does not offer $o (named by --help): $options"
done
[ "$(complete_line 'renumber-footnotes --order ')" = "$(printf 'cited\ndefined')" ] ||
    fail "--order values: $(complete_line 'renumber-footnotes --order ')"
[ "$(complete_line 'renumber-footnotes -q ch')" = "chapter.txt" ] || fail "operand: $(complete_line 'renumber-footnotes -q ch')"
[ "$(complete_line 'renumber-footnotes --stdin-filename=no')" = "notes.txt" ] ||
    fail "--stdin-filename=: $(complete_line 'renumber-footnotes --stdin-filename=no')"
echo "bash: all passed"

for o in $help_options; do
    name=${o%=}
    case $name in
    --*) grep -qE -- "['\\)]$name[=[]" "$source_dir/completions/_renumber-footnotes" ||
             grep -q -- ",$name}" "$source_dir/completions/_renumber-footnotes" ||
             fail "zsh: $name (named by --help) is not offered" ;;
    esac
    case $name in
    --*) grep -q -- "-l ${name#--} " "$source_dir/completions/renumber-footnotes.fish" ||
             fail "fish: $name (named by --help) is not offered" ;;
    esac
done
echo "every option of --help in all three"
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
