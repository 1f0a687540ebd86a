# Sourced by the test scripts that try the program in other programs (git,
# pre-commit, editors): a throwaway working directory, removed at exit, with
# the program under test first on PATH as renumber-footnotes, and the
# documents the scripts renumber.
#   work_with PROGRAM
work_with() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/bin"
    ln -s "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" "$work/bin/renumber-footnotes"
    export PATH="$work/bin:$PATH"
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

unsorted=$'a[2] b[1]\n@footnotes:\n[2] two\n[1] one'
sorted=$'a[1] b[2]\n@footnotes:\n[1] two\n[2] one'
