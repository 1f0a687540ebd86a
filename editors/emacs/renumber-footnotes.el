;;; renumber-footnotes.el --- renumber the footnotes of a buffer  -*- lexical-binding: t -*-

;;; Commentary:

;; M-x renumber-footnotes-buffer renumbers the bracketed footnotes of the
;; current buffer by the rules of `renumber-footnotes -i' (through its
;; --filter): the buffer is replaced only when the program succeeds, and
;; never with anything but the renumbered text.  Its messages go to the
;; *renumber-footnotes* buffer, in compilation mode, where RET and M-g n
;; jump to each; their columns, which the program counts in bytes, are
;; given there as characters, and the buffer counts them so.

;;; Code:

(require 'compile)

(defgroup renumber-footnotes nil
  "Renumber the bracketed footnotes of a plain-text document."
  :group 'text)

(defcustom renumber-footnotes-program "renumber-footnotes"
  "The renumber-footnotes program."
  :type 'string)

(defcustom renumber-footnotes-options nil
  "Options given to every run, such as (\"--order=cited\")."
  :type '(repeat string))

(defun renumber-footnotes--columns-as-characters (source)
  "Turn the byte columns of the messages at point onward into characters.
The lines they name are those of buffer SOURCE."
  (while (re-search-forward "^\\(.*?\\):\\([0-9]+\\):\\([0-9]+\\):" nil t)
    (let* ((line (string-to-number (match-string 2)))
           (bytes (1- (string-to-number (match-string 3))))
           (column
            (with-current-buffer source
              (save-excursion
                (save-restriction
                  (widen)
                  (goto-char (point-min))
                  (forward-line (1- line))
                  (let* ((text (buffer-substring-no-properties
                                (point) (line-end-position)))
                         (encoded (encode-coding-string text 'utf-8 t)))
                    (length (decode-coding-string
                             (substring encoded 0 (min bytes (length encoded)))
                             'utf-8))))))))
      (replace-match (number-to-string (1+ column)) t t nil 3))))

(defun renumber-footnotes--report (source status said)
  "Show SAID, the messages of a run on SOURCE that ended with STATUS."
  (let ((directory (with-current-buffer source default-directory))
        (report (get-buffer-create "*renumber-footnotes*")))
    (with-current-buffer report
      (let ((inhibit-read-only t))
        (erase-buffer)
        (insert (format "renumber-footnotes --filter: %s: %s\n" (buffer-name source)
                        (if (eql status 0) "renumbered" "left as it is")))
        (let ((start (point)))
          (insert said)
          (goto-char start))
        (renumber-footnotes--columns-as-characters source))
      (setq default-directory directory)
      (compilation-mode)
      (setq-local compilation-error-screen-columns nil)
      ;; Parsed at once, so that M-g n finds the messages before the
      ;; buffer is ever shown.
      (when (fboundp 'compilation--ensure-parse)
        (compilation--ensure-parse (point-max)))
      (goto-char (point-min)))
    (unless (string= said "")
      (display-buffer report))
    (if (eql status 0)
        (message "renumber-footnotes: done")
      (message "renumber-footnotes: the buffer is left as it is%s"
               (if (string= said "") ""
                 (concat ": " (car (last (split-string said "\n" t)))))))))

;;;###autoload
(defun renumber-footnotes-buffer ()
  "Renumber the footnotes of the current buffer by the rules of -i.
A buffer in `markdown-mode', or a mode derived from it, is read with
--syntax=markdown.  The buffer is replaced only when the program
succeeds; its messages go to the *renumber-footnotes* buffer."
  (interactive)
  (let* ((source (current-buffer))
         (name (if buffer-file-name
                   (file-relative-name buffer-file-name)
                 (buffer-name)))
         (output (generate-new-buffer " *renumber-footnotes output*"))
         (errors (make-temp-file "renumber-footnotes"))
         (coding-system-for-write 'utf-8-unix)
         (coding-system-for-read 'utf-8-unix)
         status)
    (unwind-protect
        (progn
          (save-restriction
            (widen)
            (setq status
                  (apply #'call-process-region (point-min) (point-max)
                         renumber-footnotes-program nil (list output errors) nil
                         "--filter" (concat "--stdin-filename=" name)
                         ;; A Markdown buffer is read as Markdown; an
                         ;; option given says otherwise.
                         (append (and (derived-mode-p 'markdown-mode) '("--syntax=markdown"))
                                 renumber-footnotes-options)))
            (when (and (eql status 0)
                       (not (string= (buffer-string)
                                     (with-current-buffer output (buffer-string)))))
              (replace-buffer-contents output 1.0)))
          (renumber-footnotes--report
           source status
           (with-temp-buffer
             (insert-file-contents errors)
             (buffer-string))))
      (kill-buffer output)
      (delete-file errors))))

(provide 'renumber-footnotes)

;;; renumber-footnotes.el ends here
