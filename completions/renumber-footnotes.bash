# bash completion for renumber-footnotes: options, their values, and files
# for operands.
_renumber_footnotes() {
    local cur prev words cword split
    _init_completion -s || return
    case $prev in
    --stdin-filename | --config)
        _filedir
        return
        ;;
    --syntax)
        COMPREPLY=($(compgen -W 'plain markdown' -- "$cur"))
        return
        ;;
    --order)
        COMPREPLY=($(compgen -W 'defined cited' -- "$cur"))
        return
        ;;
    --definitions)
        COMPREPLY=($(compgen -W 'any line-start' -- "$cur"))
        return
        ;;
    --marker | --first | --chapter | -j | --jobs)
        return
        ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-i --in-place -c --check -d --diff --order= --definitions= --marker=
            --keep-undefined --renumber-groups --first= --continue --chapter= --config= --no-config
            --show-config --filter --lsp --strict -j --jobs= --stdin-filename= --syntax= -q --quiet -h --help -V --version --' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _renumber_footnotes renumber-footnotes
