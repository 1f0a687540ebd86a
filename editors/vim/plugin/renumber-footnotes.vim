" :RenumberFootnotes renumbers the footnotes of the current buffer by the
" rules of renumber-footnotes -i (through its --filter): the buffer is
" replaced only when the program succeeds, and never with anything but the
" renumbered text; its messages go to the quickfix list, where :cnext jumps
" to each. A buffer of filetype markdown is read with --syntax=markdown.
" Options for every run: g:renumber_footnotes_options, a list
" (['--order=cited']); arguments to the command are added to them.
if exists('g:loaded_renumber_footnotes')
    finish
endif
let g:loaded_renumber_footnotes = 1

function! s:renumber(...) abort
    let l:program = get(g:, 'renumber_footnotes_program', 'renumber-footnotes')
    let l:options = get(g:, 'renumber_footnotes_options', []) + a:000
    let l:name = expand('%') ==# '' ? '-' : expand('%')
    let l:input = tempname()
    let l:output = tempname()
    let l:errors = tempname()
    let l:lines = getline(1, '$')
    " The text as the file holds it: its last line ends in a line break
    " where the file's does, or will once it is written.
    call writefile(l:lines, l:input, (&endofline || &fixendofline) ? '' : 'b')
    let l:command = shellescape(l:program) . ' --filter --stdin-filename=' . shellescape(l:name)
    " A Markdown buffer is read as Markdown; an option given says otherwise.
    if &filetype =~# '^markdown'
        let l:command .= ' --syntax=markdown'
    endif
    for l:option in l:options
        let l:command .= ' ' . shellescape(l:option)
    endfor
    let l:command .= ' <' . shellescape(l:input) . ' >' . shellescape(l:output) . ' 2>' . shellescape(l:errors)
    call system(l:command)
    let l:status = v:shell_error
    let l:said = filereadable(l:errors) ? readfile(l:errors) : []
    if l:status == 0
        let l:new = readfile(l:output, 'b')
        let l:ends_in_break = !empty(l:new) && l:new[-1] ==# ''
        if l:ends_in_break
            call remove(l:new, -1)
        endif
        if l:new !=# l:lines
            let l:view = winsaveview()
            call setline(1, l:new)
            if line('$') > len(l:new)
                silent execute (len(l:new) + 1) . ',$delete _'
            endif
            call winrestview(l:view)
        endif
        if !l:ends_in_break && (&endofline || &fixendofline)
            setlocal noendofline nofixendofline
        endif
    endif
    call delete(l:input)
    call delete(l:output)
    call delete(l:errors)
    call setqflist([], 'r', {'title': 'renumber-footnotes', 'lines': l:said})
    if l:status != 0
        echohl ErrorMsg
        echomsg 'renumber-footnotes: the buffer is left as it is' . (empty(l:said) ? '' : ': ' . l:said[-1])
        echohl None
    endif
    " The list is shown, the cursor stays in the text.
    if !empty(l:said)
        let l:here = win_getid()
        cwindow
        call win_gotoid(l:here)
    endif
endfunction

command! -nargs=* -bar RenumberFootnotes call s:renumber(<f-args>)
