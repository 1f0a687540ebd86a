#!/usr/bin/env bash
# The shell completions: the bash one loaded into a real bash with Debian's
# bash-completion, asked what "--in", "-", an option's value and an operand
# complete to; the zsh one read by zsh (syntax only), the fish one by fish,
# which is also asked what "--in" completes to. Every option that --help
# names must be offered by each. Tries one shell; exits 77 (skipped) when it,
# or bash-completion, is missing.
#   completion.sh PROGRAM SOURCE_DIR bash|zsh|fish
set -euo pipefail
program=$1
source_dir=$2
shell=$3
framework=/usr/share/bash-completion/bash_completion
case "$shell" in
bash) [ -r "$framework" ] || { echo "skipped: no bash-completion (scripts/install-deps dev installs it)"; exit 77; } ;;
zsh | fish) command -v "$shell" >/dev/null || { echo "skipped: no $shell (scripts/install-deps dev installs it)"; exit 77; } ;;
*) echo "completion.sh: no check for $shell" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch chapter.txt notes.txt
fail() { echo "FAILED: $*" >&2; exit 1; }

# The options --help names: "-x, --name" and "--name=VALUE" at the start of
# its lines.
help_options=$("$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+=?' | tr -d ' ,' | sed 's/^\(-[a-zA-Z]\)--/\1\n--/')
[ -n "$help_options" ] || fail "no options in --help"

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

if [ "$shell" = bash ]; then
    [ "$(complete_line 'renumber-footnotes --in')" = "--in-place" ] || fail "--in: $(complete_line 'renumber-footnotes --in')"
    options=$(complete_line 'renumber-footnotes -')
    for o in $help_options; do
        grep -qx -- "$o" <<< "$options" || fail "bash: '-' does not offer $o (named by --help): $options"
    done
    [ "$(complete_line 'renumber-footnotes --order ')" = "$(printf 'cited\ndefined')" ] ||
        fail "--order values: $(complete_line 'renumber-footnotes --order ')"
    [ "$(complete_line 'renumber-footnotes -q ch')" = "chapter.txt" ] || fail "operand: $(complete_line 'renumber-footnotes -q ch')"
    [ "$(complete_line 'renumber-footnotes --stdin-filename=no')" = "notes.txt" ] ||
        fail "--stdin-filename=: $(complete_line 'renumber-footnotes --stdin-filename=no')"
    [ "$(complete_line 'renumber-footnotes --syntax=m')" = "markdown" ] ||
        fail "--syntax=: $(complete_line 'renumber-footnotes --syntax=m')"
    echo "bash: all passed"
fi

if [ "$shell" = zsh ]; then
    zsh -n "$source_dir/completions/_renumber-footnotes" || fail "zsh: syntax"
    for o in $help_options; do
        name=${o%=}
        case $name in
        --*) grep -qE -- "['\\)]$name[=[]" "$source_dir/completions/_renumber-footnotes" ||
                 grep -q -- ",$name}" "$source_dir/completions/_renumber-footnotes" ||
                 fail "zsh: $name (named by --help) is not offered" ;;
        esac
    done
    echo "zsh: syntax checked, every option of --help offered"
fi
if [ "$shell" = fish ]; then
    fish --no-execute "$source_dir/completions/renumber-footnotes.fish" || fail "fish: syntax"
    for o in $help_options; do
        name=${o%=}
        case $name in
        --*) grep -q -- "-l ${name#--} " "$source_dir/completions/renumber-footnotes.fish" ||
                 fail "fish: $name (named by --help) is not offered" ;;
        esac
    done
    got=$(fish --no-config -c "source '$source_dir/completions/renumber-footnotes.fish'; complete -C 'renumber-footnotes --in'")
    [ "$(cut -f1 <<< "$got")" = "--in-place" ] || fail "fish: --in: $got"
    echo "fish: --in completes to --in-place, every option of --help offered"
fi
