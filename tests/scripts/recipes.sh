#!/usr/bin/env bash
# The README's recipes, run as they are written: the git pre-commit hook
# (examples/pre-commit, which the README shows) in a throwaway repository,
# and the pipe through zcat with pipefail.
#   recipes.sh PROGRAM SOURCE_DIR
# Exits 77 (skipped) when git or gzip is missing.
set -euo pipefail
program=$1
source_dir=$2
for tool in git gzip zcat; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
# shellcheck source=script_setup.sh
source "$(dirname "$0")/script_setup.sh"
work_with "$program"

# The README shows the hook exactly as the file holds it.
diff <(sed -n '/^#!\/bin\/bash$/,/^exit \$status$/p' "$source_dir/README.md") "$source_dir/examples/pre-commit" ||
    fail "README's hook differs from examples/pre-commit"

cd "$work"
git init -q repo
cd repo
git config user.name test
git config user.email test@example.invalid
cp "$source_dir/examples/pre-commit" .git/hooks/pre-commit

printf '%s\n' "$sorted" > sorted.txt
printf 'See [1].\n\n[1]: https://example.invalid\n' > links.txt
git add sorted.txt links.txt
git commit -q -m numbered 2>err || fail "numbered files and a file without marker refused: $(cat err)"

printf '%s\n' "$unsorted" > 'my chapter.txt'
git add 'my chapter.txt'
if git commit -q -m unsorted 2>err; then fail "out-of-order file committed"; fi
grep -q "^renumber-footnotes: my chapter.txt: would be renumbered" err || fail "hook check message: $(cat err)"
grep -q "^my chapter.txt: run: renumber-footnotes -i -- 'my chapter.txt' && git add -- 'my chapter.txt'" err ||
    fail "hook message: $(cat err)"

# Renumbered in the working tree but not added again: the staged content
# is still out of order.
renumber-footnotes -i 'my chapter.txt'
if git commit -q -m unsorted 2>err; then fail "staged out-of-order content committed"; fi
git add 'my chapter.txt'
git commit -q -m renumbered 2>err || fail "renumbered file refused: $(cat err)"
[ "$(git show ':my chapter.txt')" = "$sorted" ] || fail "committed content"

# A document that -i would refuse: the hook shows the errors, and does not
# send the writer to -i.
printf 'Draft[1] and, later,[7].\n@footnotes:\n[1] one\n' > draft.txt
git add draft.txt
if git commit -q -m draft 2>err; then fail "a document -i refuses was committed"; fi
grep -q "^draft.txt:1:21: error: footnote \[7\] has no definition" err || fail "hook errors: $(cat err)"
grep -q "^draft.txt: renumber-footnotes -i would leave it as it is: mend what is said above" err ||
    fail "hook advice for a refused file: $(cat err)"
if grep -q "draft.txt: run: renumber-footnotes -i" err; then fail "the hook sent a refused file to -i: $(cat err)"; fi
git rm -q --cached draft.txt

# A file renamed in the commit is checked under its new name.
printf '%s\n' "$unsorted" > old-name.txt
git add old-name.txt
git commit -q --no-verify -m "out of order, past the hook"
git mv old-name.txt new-name.txt
if git commit -q -m renamed 2>err; then fail "a renamed out-of-order file was committed"; fi
grep -q "^renumber-footnotes: new-name.txt: would be renumbered" err || fail "renamed file: $(cat err)"
git mv new-name.txt old-name.txt

# Without the program the hook stops the commit and says why.
printf '%s\n' "$sorted" > more.txt
git add more.txt
if PATH=/nonexistent /bin/bash .git/hooks/pre-commit 2>err; then fail "the hook passed without the program"; fi
grep -q "renumber-footnotes is not installed" err || fail "hook without the program: $(cat err)"
git rm -q --cached more.txt

# The pipe: a failure anywhere fails the whole.
cd "$work"
printf '%s\n' "$unsorted" | gzip > notes.txt.gz
( set -o pipefail; zcat notes.txt.gz | renumber-footnotes | gzip > out.gz ) || fail "zcat recipe"
[ "$(zcat out.gz)" = "$sorted" ] || fail "zcat recipe output"
printf 'not gzip' > broken.gz
if ( set -o pipefail; zcat broken.gz 2>/dev/null | renumber-footnotes | gzip > out.gz ); then
    fail "a broken archive passed the zcat recipe"
fi
echo "recipes: all passed"
