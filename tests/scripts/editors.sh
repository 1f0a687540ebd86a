#!/usr/bin/env bash
# The README's editor recipes, tried in the real editors, headless: Vim
# (renumbering the file on disk and reloading it, the messages of --check in
# the quickfix list through makeprg, both for a name with a space) and Emacs
# (M-x compile jumping to a message); and the plain filters that the
# commands of editors/ replace (:%! and shell-command-on-region), which
# write an error into the buffer. An editor
# that is not installed is skipped with a message; exit 77 when neither is.
#   editors.sh PROGRAM
set -euo pipefail
program=$1
editor=$2
case "$editor" in
vim) package=vim ;;
emacs) package=emacs-nox ;;
*) echo "editors.sh: no recipe for $editor" >&2; exit 2 ;;
esac
command -v "$editor" >/dev/null || { echo "skipped: no $editor (scripts/install-deps dev installs $package)"; exit 77; }
# shellcheck source=script_setup.sh
source "$(dirname "$0")/script_setup.sh"
work_with "$program"
export HOME="$work"
cd "$work"
broken=$'a[1] b[99999999999]\n@footnotes:\n[1] one'

if [ "$editor" = vim ]; then
    vim_run() { vim -N -es -u NONE -i NONE "$@" </dev/null; }
    # :%!renumber-footnotes -q replaces the buffer with the renumbered text.
    printf '%s\n' "$unsorted" > doc.txt
    vim_run doc.txt -c '%!renumber-footnotes -q' -c 'w! filtered.txt' -c 'qa!'
    [ "$(cat filtered.txt)" = "$sorted" ] || fail "vim: filtering the buffer"
    # An error comes into the buffer in place of the text (Vim reads
    # standard error too); u brings the text back.
    printf '%s\n' "$broken" > doc.txt
    vim_run doc.txt -c '%!renumber-footnotes -q' -c 'w! replaced.txt' -c 'undo' -c 'w! undone.txt' -c 'qa!'
    grep -q "error: footnote number" replaced.txt || fail "vim: the error in the buffer: $(cat replaced.txt)"
    [ "$(cat undone.txt)" = "$broken" ] || fail "vim: u after an error"
    # Renumbering the file on disk, then reloading it.
    printf '%s\n' "$unsorted" > 'my doc.txt'
    vim_run 'my doc.txt' -c 'w | silent !renumber-footnotes -i -- %:S' -c 'edit' -c 'w! reloaded.txt' -c 'qa!'
    [ "$(cat reloaded.txt)" = "$sorted" ] || fail "vim: -i and reload"
    # makeprg and :make fill the quickfix list with file, line and column.
    printf 'a[1] b[9]\n@footnotes:\n[1] one\n' > 'my doc.txt'
    vim_run 'my doc.txt' -c 'set makeprg=renumber-footnotes\ --check\ --\ %:S' -c 'silent make' >/dev/null \
        -c 'call writefile(map(filter(getqflist(), "v:val.valid"), "bufname(v:val.bufnr) . \":\" . v:val.lnum . \":\" . v:val.col"), "qf.txt")' \
        -c 'qa!'
    [ "$(cat qf.txt)" = "my doc.txt:1:7" ] || fail "vim: makeprg quickfix: $(cat qf.txt)"
    echo "vim: all passed"
fi

if [ "$editor" = emacs ]; then
    # M-x compile with --check, then the first error visited: line 1,
    # column 7 (compilation-mode counts columns from 1, current-column
    # from 0).
    printf 'a[1] b[9]\n@footnotes:\n[1] one\n' > doc.txt
    emacs --batch -Q --eval '
      (progn
        (require (quote compile))
        (let ((buf (compile "renumber-footnotes --check -- doc.txt")))
          (while (get-buffer-process buf) (accept-process-output nil 0.1))
          (with-current-buffer buf
            (goto-char (point-min))
            (compilation-next-error 1)
            (compile-goto-error))
          (let ((at (with-current-buffer (window-buffer)
                      (format "%s:%d:%d" (buffer-name) (line-number-at-pos) (current-column)))))
            (with-temp-file "compiled.txt" (insert at)))))' \
        2>emacs.log || fail "emacs: compile: $(cat emacs.log)"
    [ "$(cat compiled.txt)" = "doc.txt:1:6" ] || fail "emacs: compile jumped to $(cat compiled.txt)"
    # shell-command-on-region with -q over the whole buffer.
    printf '%s\n' "$unsorted" > doc.txt
    emacs --batch -Q doc.txt --eval '
      (progn
        (shell-command-on-region (point-min) (point-max) "renumber-footnotes -q" t t)
        (write-region (point-min) (point-max) "region.txt"))' 2>emacs.log || fail "emacs: region: $(cat emacs.log)"
    [ "$(cat region.txt)" = "$sorted" ] || fail "emacs: shell-command-on-region: $(cat region.txt)"
    echo "emacs: all passed"
fi
