#!/usr/bin/env bash
# The commands of editors/, tried in the real editors, headless: Vim's
# :RenumberFootnotes and Emacs' renumber-footnotes-buffer renumber the
# buffer, and where -i would refuse (a note not yet written, a number too
# large) or leave the file as it is (no marker) they leave the buffer
# unchanged, with the messages in the quickfix list or the compilation
# buffer, which jump to the bracket, also on a line with non-ASCII text and
# in a file whose name holds a space. Exit 77 when neither editor is here.
#   editor_commands.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
source_dir=$(cd "$2" && pwd)
# shellcheck source=script_setup.sh
source "$(dirname "$0")/script_setup.sh"
work_with "$program"
export HOME="$work"
cd "$work"
undefined=$'é a[1] b[9]\n@footnotes:\n[1] one'
too_large=$'a[1] b[99999999999]\n@footnotes:\n[1] one'
no_marker=$'a[2] b[1]\n[2] two'
markdown=$'a[^7] b[^2]\n\n[^2]: two\n[^7]: seven'
markdown_sorted=$'a[^1] b[^2]\n\n[^2]: two\n[^1]: seven'
tried=0

if command -v vim >/dev/null; then
    tried=1
    vim_run() {
        vim -N -es -u NONE -i NONE --cmd "set rtp^=$source_dir/editors/vim" -c 'runtime plugin/renumber-footnotes.vim' \
            "$@" </dev/null
    }
    printf '%s\n' "$unsorted" > 'my doc.txt'
    vim_run 'my doc.txt' -c 'RenumberFootnotes' -c 'w! renumbered.txt' -c 'qa!'
    [ "$(cat renumbered.txt)" = "$sorted" ] || fail "vim: renumbering: $(cat renumbered.txt)"
    for doc in undefined too_large no_marker; do
        printf '%s\n' "${!doc}" > 'my doc.txt'
        vim_run 'my doc.txt' -c 'RenumberFootnotes' -c 'w! kept.txt' \
            -c 'call writefile(map(filter(getqflist(), "v:val.valid"), "bufname(v:val.bufnr) . \":\" . v:val.lnum . \":\" . v:val.col"), "qf.txt")' \
            -c 'qa!'
        [ "$(cat kept.txt)" = "${!doc}" ] || fail "vim: $doc changed the buffer: $(cat kept.txt)"
        case $doc in
        undefined) want='my doc.txt:1:10' ;;
        too_large) want='my doc.txt:1:7' ;;
        no_marker) want='' ;;
        esac
        [ "$(cat qf.txt)" = "$want" ] || fail "vim: $doc: quickfix list: $(cat qf.txt)"
    done
    # A Markdown buffer is read as Markdown.
    printf '%s\n' "$markdown" > notes.md
    vim_run notes.md -c 'set filetype=markdown' -c 'RenumberFootnotes' -c 'w! renumbered.md' -c 'qa!'
    [ "$(cat renumbered.md)" = "$markdown_sorted" ] || fail "vim: markdown: $(cat renumbered.md)"
    echo "vim: all passed"
else
    echo "vim: skipped, not installed (scripts/install-deps dev installs it)"
fi

if command -v emacs >/dev/null; then
    tried=1
    emacs_run() {
        emacs --batch -Q -L "$source_dir/editors/emacs" -l renumber-footnotes "$@" 2>>emacs.log ||
            fail "emacs: $(cat emacs.log)"
    }
    printf '%s\n' "$unsorted" > 'my doc.txt'
    emacs_run 'my doc.txt' --eval '(progn (renumber-footnotes-buffer) (write-region nil nil "renumbered.txt"))'
    [ "$(cat renumbered.txt)" = "$sorted" ] || fail "emacs: renumbering: $(cat renumbered.txt)"
    for doc in undefined too_large no_marker; do
        printf '%s\n' "${!doc}" > 'my doc.txt'
        # The first message visited: the buffer, line and column (from 0)
        # of point, and the character there.
        emacs_run 'my doc.txt' --eval '
          (progn
            (renumber-footnotes-buffer)
            (write-region nil nil "kept.txt")
            (let ((at (condition-case nil
                          (with-current-buffer "*renumber-footnotes*"
                            (goto-char (point-min))
                            (compilation-next-error 1)
                            (compile-goto-error)
                            (with-current-buffer (window-buffer)
                              (format "%s:%d:%d:%c" (buffer-name) (line-number-at-pos)
                                      (current-column) (char-after))))
                        (error ""))))
              (with-temp-file "visited.txt" (insert at))))'
        [ "$(cat kept.txt)" = "${!doc}" ] || fail "emacs: $doc changed the buffer: $(cat kept.txt)"
        case $doc in
        undefined) want='my doc.txt:1:8:[' ;;
        too_large) want='my doc.txt:1:6:[' ;;
        no_marker) want='' ;;
        esac
        [ "$(cat visited.txt)" = "$want" ] || fail "emacs: $doc: visited $(cat visited.txt)"
    done
    # A buffer in markdown-mode, or one derived from it, is read as
    # Markdown; where the mode is not installed, a stand-in of that name.
    printf '%s\n' "$markdown" > notes.md
    emacs_run notes.md --eval '
      (progn
        (unless (fboundp (quote markdown-mode))
          (define-derived-mode markdown-mode text-mode "Markdown"))
        (define-derived-mode gfm-like-mode markdown-mode "GFM")
        (gfm-like-mode)
        (renumber-footnotes-buffer)
        (write-region nil nil "renumbered.md"))'
    [ "$(cat renumbered.md)" = "$markdown_sorted" ] || fail "emacs: markdown: $(cat renumbered.md)"
    echo "emacs: all passed"
else
    echo "emacs: skipped, not installed (scripts/install-deps dev installs emacs-nox)"
fi
[ "$tried" = 1 ] || exit 77
