# fish completion for renumber-footnotes: options, and files for operands.
complete -c renumber-footnotes -s i -l in-place -d 'Rewrite each FILE in place'
complete -c renumber-footnotes -s c -l check -d 'Write nothing; exit 1 if -i would rewrite or refuse a FILE'
complete -c renumber-footnotes -s d -l diff -d 'Write a unified diff of what -i would change'
complete -c renumber-footnotes -l strict -d 'Make every warning an error'
complete -c renumber-footnotes -l stdin-filename -r -F -d 'Name standard input in messages and diffs'
complete -c renumber-footnotes -s q -l quiet -d 'Write no warnings'
complete -c renumber-footnotes -s h -l help -d 'Show the help and exit'
complete -c renumber-footnotes -s V -l version -d 'Show the version and exit'
