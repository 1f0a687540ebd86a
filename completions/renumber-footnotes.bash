# bash completion for renumber-footnotes: options, and files for operands.
_renumber_footnotes() {
    local cur prev words cword split
    _init_completion -s || return
    case $prev in
    --stdin-filename)
        _filedir
        return
        ;;
    --syntax)
        COMPREPLY=($(compgen -W 'plain markdown' -- "$cur"))
        return
        ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-i --in-place -c --check -d --diff --strict --stdin-filename= --syntax= -q --quiet
            -h --help -V --version --' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _renumber_footnotes renumber-footnotes
