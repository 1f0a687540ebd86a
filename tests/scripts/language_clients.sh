#!/usr/bin/env bash
# The language server in the real clients, headless, set up as the README
# says (its Lua snippet for Neovim, its eglot-server-programs entry for
# Emacs): each opens a document, wait for its diagnostics
# and check their ranges (in bytes on a line with non-ASCII text, as both
# editors count columns once they have converted the server's UTF-16),
# format a document -i would refuse (no edit, the reason said), change the
# text, format it (the buffer renumbered) and go to a citation's
# definition. A client that is not installed is skipped with a message;
# exit 77 when neither is.
#   language_clients.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
readme=$(cd "$2" && pwd)/README.md
# shellcheck source=script_setup.sh
source "$(dirname "$0")/script_setup.sh"
work_with "$program"
export HOME="$work"
cd "$work"
refused=$'é a[2] b[9]\n@footnotes:\n[2] two'
# After the change: the notes out of order, a citation at line 1, column 1.
changed=$'a[2] b[1]\n@footnotes:\n[2] two\n[1] one'
renumbered=$'a[1] b[2]\n@footnotes:\n[1] two\n[2] one'
want=$'diagnostics: 0:9-0:12 error
refused: not renumbered: a footnote has no definition (the diagnostics say where)
unchanged: yes
diagnostics after the change: none
formatted: yes
definition: line 3'
tried=0

if command -v nvim >/dev/null; then
    tried=1
    printf '%s\n' "$refused" > doc.txt
    sed -n '/^```lua$/,/^```$/p' "$readme" | sed '1d;$d' > setup.lua
    [ -s setup.lua ] || fail "neovim: no Lua snippet in the README"
    cat > client.lua <<'LUA'
local said = {}
local function say(s) table.insert(said, s) end
local ok, err = pcall(function()
  local buf = vim.api.nvim_get_current_buf()
  vim.wait(5000, function() return #vim.lsp.get_active_clients() > 0 end, 10)
  local client = vim.lsp.get_active_clients()[1]
  assert(client and client.name == 'renumber-footnotes', 'the README snippet started no client')
  vim.wait(5000, function() return #vim.diagnostic.get(buf) > 0 end, 10)
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    say(string.format('diagnostics: %d:%d-%d:%d %s', d.lnum, d.col, d.end_lnum, d.end_col,
                      d.severity == vim.diagnostic.severity.ERROR and 'error' or 'warning'))
  end
  local before = table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n')
  local params = vim.lsp.util.make_formatting_params({})
  local answer = client.request_sync('textDocument/formatting', params, 5000, buf)
  say('refused: ' .. (answer and answer.err and answer.err.message or 'no error'))
  say('unchanged: ' .. (table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n') == before and 'yes' or 'no'))
  vim.api.nvim_buf_set_lines(buf, 0, -1, false, vim.split(os.getenv('CHANGED'), '\n'))
  vim.wait(5000, function() return #vim.diagnostic.get(buf) == 0 end, 10)
  say('diagnostics after the change: ' .. (#vim.diagnostic.get(buf) == 0 and 'none' or 'some'))
  answer = client.request_sync('textDocument/formatting', params, 5000, buf)
  vim.lsp.util.apply_text_edits(answer.result, buf, client.offset_encoding)
  local text = table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n')
  say('formatted: ' .. (text == os.getenv('RENUMBERED') and 'yes' or text))
  vim.api.nvim_win_set_cursor(0, { 1, 2 })
  vim.lsp.buf.definition()
  vim.wait(5000, function() return vim.api.nvim_win_get_cursor(0)[1] ~= 1 end, 10)
  say('definition: line ' .. vim.api.nvim_win_get_cursor(0)[1])
end)
if not ok then say('failed: ' .. tostring(err)) end
vim.fn.writefile(said, 'nvim.txt')
vim.cmd('qa!')
LUA
    CHANGED=$changed RENUMBERED=$renumbered timeout 60 nvim --headless --clean -n \
        -c 'luafile setup.lua' -c 'edit doc.txt' -c 'luafile client.lua' \
        >nvim.log 2>&1 || fail "neovim: $(cat nvim.log)"
    [ "$(cat nvim.txt)" = "$want" ] || fail "neovim: $(cat nvim.txt)"
    echo "neovim: all passed"
else
    echo "neovim: skipped, not installed (scripts/install-deps dev installs it)"
fi

# Debian's elpa packages, which emacs -Q does not activate.
elpa=()
for d in /usr/share/emacs/site-lisp/elpa/*/; do
    [ -d "$d" ] && elpa+=(-L "$d")
done
if command -v emacs >/dev/null && emacs --batch -Q "${elpa[@]}" --eval '(require (quote eglot))' 2>/dev/null; then
    tried=1
    printf '%s\n' "$refused" > doc.txt
    git init -q . 2>/dev/null || true
    sed -n '/^```elisp$/,/^```$/p' "$readme" | sed '1d;$d' > setup.el
    [ -s setup.el ] || fail "eglot: no eglot-server-programs entry in the README"
    cat > client.el <<'ELISP'
(load (expand-file-name "setup.el"))
(require 'eglot)
(require 'xref)
(defvar said nil)
(defun say (s) (setq said (append said (list s))))
(defun wait-for (test)
  (let ((tries 0))
    (while (and (not (funcall test)) (< tries 200))
      (accept-process-output nil 0.025)
      (setq tries (1+ tries)))))
(condition-case err
    (progn
      (find-file "doc.txt")
      (text-mode)
      (call-interactively #'eglot)
      (wait-for (lambda () (flymake-diagnostics)))
      (dolist (d (flymake-diagnostics))
        (let ((from (flymake-diagnostic-beg d)) (to (flymake-diagnostic-end d)))
          (say (format "diagnostics: %d:%d-%d:%d %s"
                       (1- (line-number-at-pos from))
                       (save-excursion (goto-char from) (- (position-bytes from) (position-bytes (line-beginning-position))))
                       (1- (line-number-at-pos to))
                       (save-excursion (goto-char to) (- (position-bytes to) (position-bytes (line-beginning-position))))
                       (if (eq (flymake-diagnostic-type d) 'eglot-error) "error" (flymake-diagnostic-type d))))))
      (let ((before (buffer-string)))
        (say (concat "refused: " (condition-case e (progn (eglot-format-buffer) "no error")
                                   (error (let ((m (error-message-string e)))
                                            (if (string-match "not renumbered: [^\"]*" m) (match-string 0 m) m))))))
        (say (concat "unchanged: " (if (string= before (buffer-string)) "yes" "no"))))
      (erase-buffer)
      (insert (getenv "CHANGED"))
      (wait-for (lambda () (null (flymake-diagnostics))))
      (say (concat "diagnostics after the change: " (if (flymake-diagnostics) "some" "none")))
      (eglot-format-buffer)
      (say (concat "formatted: " (if (string= (buffer-string) (getenv "RENUMBERED")) "yes" (buffer-string))))
      (goto-char (point-min))
      (forward-char 2)
      (xref-find-definitions (xref-backend-identifier-at-point (xref-find-backend)))
      (say (format "definition: line %d" (line-number-at-pos))))
  (error (say (format "failed: %S" err))))
(with-temp-file "emacs.txt" (insert (mapconcat #'identity said "\n")))
(kill-emacs 0)
ELISP
    CHANGED=$changed RENUMBERED=$renumbered timeout 60 emacs --batch -Q "${elpa[@]}" -l client.el >emacs.log 2>&1 ||
        fail "eglot: $(cat emacs.log)"
    [ "$(cat emacs.txt)" = "$want" ] || fail "eglot: $(cat emacs.txt)"
    echo "eglot: all passed"
else
    echo "eglot: skipped, Emacs or eglot is not installed (scripts/install-deps dev installs elpa-eglot)"
fi
[ "$tried" = 1 ] || exit 77
