# Sourced by the test scripts that try the program in other programs (git,
# pre-commit, editors): a throwaway working directory, removed at exit, with
# the program under test first on PATH as renumber-footnotes, and the
# documents the scripts renumber. The directory is one where programs can be
# run, since git runs its hooks from there: $TMPDIR (else /tmp), else, where
# that is mounted noexec, the directory the test runs in; where neither
# will do, the script exits 77 (skipped) and says why.
#   work_with PROGRAM
work_with() {
    local where
    for where in "${TMPDIR:-/tmp}" "$PWD"; do
        work=$(mktemp -d "$where/renumber-script.XXXXXX") || continue
        printf '#!/bin/sh
exit 0
' > "$work/can-run"
        chmod +x "$work/can-run"
        if "$work/can-run" 2>/dev/null; then
            rm "$work/can-run"
            break
        fi
        rm -rf "$work"
        work=
    done
    if [ -z "$work" ]; then
        echo "skipped: programs cannot be run from ${TMPDIR:-/tmp} nor from $PWD (mounted noexec?), where git would run its hooks"
        exit 77
    fi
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
