#!/usr/bin/env bash
# The pre-commit framework's hooks of .pre-commit-hooks.yaml, run by the real
# pre-commit on a throwaway repository: which files the fixer rewrites,
# which the checker reports, and that a commit is refused while a staged file
# is out of order. Installs nothing from outside: the hooks run the program
# under test, found on PATH.
#   pre_commit.sh PROGRAM SOURCE_DIR
# Exits 77 (skipped) when pre-commit or git is missing.
set -euo pipefail
program=$1
source_dir=$2
for tool in pre-commit git; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool (scripts/install-deps dev installs it)"; exit 77; }
done
# shellcheck source=script_setup.sh
source "$(dirname "$0")/script_setup.sh"
work_with "$program"
export PRE_COMMIT_HOME="$work/cache" GIT_CONFIG_NOSYSTEM=1 HOME="$work"
git config --global user.name test
git config --global user.email test@example.invalid
git config --global init.defaultBranch main
git config --global --add safe.directory '*'

# The hooks as this checkout has them, committed or not: a copy made a
# repository of its own, so that the test sees the working tree.
hooks="$work/hooks"
mkdir "$hooks"
cp "$source_dir/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" init -q
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -q -m hooks
rev=$(git -C "$hooks" rev-parse HEAD)


repo="$work/repo"
git init -q "$repo"
cd "$repo"
write_files() {
    printf '%s\n' "$unsorted" > out-of-order.txt
    printf '%s\n' "$sorted" > in-order.txt
    printf 'See [1].\n\n[1]: https://example.invalid\n' > no-marker.txt
    printf '%s\n' "$unsorted" > 'with spaces.txt'
    printf '%s\n' "$unsorted" > -top.txt
}
write_files
git add .

# The checker reports the two out-of-order files and nothing else.
if pre-commit try-repo "$hooks" renumber-footnotes-check --all-files > "$work/out" 2>&1; then
    fail "the checker passed out-of-order files: $(cat "$work/out")"
fi
grep -q "renumber-footnotes: out-of-order.txt: would be renumbered" "$work/out" || fail "checker output: $(cat "$work/out")"
grep -q "renumber-footnotes: with spaces.txt: would be renumbered" "$work/out" || fail "checker output: $(cat "$work/out")"
grep -q "renumber-footnotes: -top.txt: would be renumbered" "$work/out" || fail "a name that starts with -: $(cat "$work/out")"
if grep -q -e "in-order.txt" -e "no-marker.txt: would" "$work/out"; then fail "checker reported a good file: $(cat "$work/out")"; fi

# The fixer rewrites exactly those two (pre-commit fails a run that
# modified files), and leaves the others byte for byte.
if pre-commit try-repo "$hooks" renumber-footnotes --all-files > "$work/out" 2>&1; then
    fail "the fixer did not report its changes: $(cat "$work/out")"
fi
[ "$(cat out-of-order.txt)" = "$sorted" ] || fail "out-of-order.txt not fixed"
[ "$(cat 'with spaces.txt')" = "$sorted" ] || fail "'with spaces.txt' not fixed"
[ "$(cat -- -top.txt)" = "$sorted" ] || fail "-top.txt not fixed"
[ "$(cat in-order.txt)" = "$sorted" ] || fail "in-order.txt changed"
[ "$(cat no-marker.txt)" = "$(printf 'See [1].\n\n[1]: https://example.invalid')" ] || fail "no-marker.txt changed"
git add .
pre-commit try-repo "$hooks" renumber-footnotes-check --all-files > "$work/out" 2>&1 || fail "checker after the fix: $(cat "$work/out")"
pre-commit try-repo "$hooks" renumber-footnotes --all-files > "$work/out" 2>&1 || fail "fixer after the fix: $(cat "$work/out")"

# As an installed hook: the commit is refused while a staged file is out of
# order, and goes through once it is fixed and added again.
cat > .pre-commit-config.yaml <<CONFIG
repos:
- repo: $hooks
  rev: $rev
  hooks:
  - id: renumber-footnotes
CONFIG
git add .pre-commit-config.yaml
pre-commit install > /dev/null
git commit -q -m numbered > "$work/out" 2>&1 || fail "numbered files refused: $(cat "$work/out")"
printf '%s\n' "$unsorted" > chapter.txt
git add chapter.txt
if git commit -q -m unsorted > "$work/out" 2>&1; then fail "an out-of-order file was committed"; fi
[ "$(cat chapter.txt)" = "$sorted" ] || fail "the hook did not fix chapter.txt"
git add chapter.txt
git commit -q -m fixed > "$work/out" 2>&1 || fail "the fixed file refused: $(cat "$work/out")"

# A document -i refuses stays as it is and stops the commit, with the errors.
printf 'A[3] B[3]\n@footnotes:\n[3] first\n[3] second\n' > twice.txt
git add twice.txt
if git commit -q -m twice > "$work/out" 2>&1; then fail "a document -i refuses was committed"; fi
grep -q "twice.txt:4:1: error: footnote \[3\] is defined 2 times" "$work/out" || fail "refusal: $(cat "$work/out")"
[ "$(cat twice.txt)" = "$(printf 'A[3] B[3]\n@footnotes:\n[3] first\n[3] second')" ] || fail "twice.txt changed"

# The Markdown hooks take Markdown files only, read as Markdown: the
# checker reports the file out of order, the fixer rewrites it, and neither
# touches a plain-text file.
md_unsorted=$'Graphite[^4] is not lead[^9].\n\n[^9]: On the name.\n[^4]: On the mine.'
md_sorted=$'Graphite[^1] is not lead[^2].\n\n[^2]: On the name.\n[^1]: On the mine.'
printf '%s\n' "$md_unsorted" > notes.md
printf '%s\n' "$md_sorted" > sorted.md
printf '%s\n' "$unsorted" > plain.txt
git add notes.md sorted.md plain.txt
if pre-commit try-repo "$hooks" renumber-footnotes-markdown-check --all-files > "$work/out" 2>&1; then
    fail "the Markdown checker passed an out-of-order file: $(cat "$work/out")"
fi
grep -q "renumber-footnotes: notes.md: would be renumbered" "$work/out" || fail "Markdown checker: $(cat "$work/out")"
if grep -q -e "sorted.md" -e "plain.txt" "$work/out"; then fail "Markdown checker: $(cat "$work/out")"; fi
if pre-commit try-repo "$hooks" renumber-footnotes-markdown --all-files > "$work/out" 2>&1; then
    fail "the Markdown fixer did not report its change: $(cat "$work/out")"
fi
[ "$(cat notes.md)" = "$md_sorted" ] || fail "notes.md not fixed: $(cat notes.md)"
[ "$(cat sorted.md)" = "$md_sorted" ] || fail "sorted.md changed"
[ "$(cat plain.txt)" = "$unsorted" ] || fail "the Markdown fixer changed plain.txt"
echo "pre-commit: all passed"
