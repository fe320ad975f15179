# fish completion for vynsearch: subcommands, their options with the values
# of those that take a choice, and files or directories where a subcommand
# takes them.

set -l commands match tokens compile find grep index builder gui

# The command line so far: its subcommand ("index update" for a nested
# one) on the first line, on the second how many operands follow it, on the
# third whether --code came.
function __vynsearch_state
    set -l words (commandline -opc)
    set -e words[1]
    set -l found
    set -l operands 0
    set -l code 0
    set -l skip
    for word in $words
        if set -q skip[1]
            set -e skip
            continue
        end
        switch $word
            case --code
                set code 1
                set skip 1
                continue
            case -e --template --regexp -f --file
                # After -e or -f (grep, match) every operand is a path.
                set code 1
                set skip 1
                continue
            case --encoding --color --type --kind --attr --db --root-map -t --text --near -g --glob --iglob --masks \
                --exclude --exclude-dir --max-depth --min-size --max-size '--created-*' '--accessed-*' \
                '--modified-*' -A --after-context -B --before-context -C --context -m --max-count --threads \
                -T --type-not --type-add --sort --sortr --extension --scope --max-buffer --archive-depth
                # Its value is the next word.
                set skip 1
                continue
            case '-*'
                continue
        end
        if test -z "$found"; or test "$found" = index
            set found (string trim -- "$found $word")
        else
            set operands (math $operands + 1)
        end
    end
    printf '%s\n' "$found" $operands $code
end

# True when the command line's subcommand is one of the arguments.
function __vynsearch_using
    set -l state (__vynsearch_state)
    contains -- "$state[1]" $argv
end

# True where grep and match take paths: after the template (or --code).
function __vynsearch_paths
    set -l state (__vynsearch_state)
    contains -- "$state[1]" grep match; and test $state[2] -gt 0 -o $state[3] = 1
end

# Adds an option to the subcommands given (a space-separated list).
function __vynsearch_option -a subcommands
    complete -c vynsearch -n "__vynsearch_using $subcommands" $argv[2..-1]
end

complete -c vynsearch -f
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a match -d 'Match a template against texts, files or standard input'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a tokens -d 'Show the tokens of a template'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a compile -d 'Show the code of a template'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a find -d 'Find files by name, filters and content'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a grep -d 'Print the lines of matching files'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a index -d 'Build, show or remove the index of directory trees'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a builder -d 'Edit a template in the Visual Search Builder'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -a gui -d 'Open the desktop search window'
complete -c vynsearch -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'Print the version'
complete -c vynsearch -n "__vynsearch_using index" -a update -d 'Build or refresh the index of DIRs'
complete -c vynsearch -n "__vynsearch_using index" -a watch -d 'Keep the index of DIRs current'
complete -c vynsearch -n "__vynsearch_using index" -a status -d 'Show the trees of an index'
complete -c vynsearch -n "__vynsearch_using index" -a drop -d 'Remove an index'
complete -c vynsearch -n "__vynsearch_using index" -a init -d 'Print the SQL that makes the index on a PostgreSQL server'

set -l all '' match tokens compile find grep index builder gui 'index update' 'index watch' 'index status' 'index drop' 'index init'
for command in $all
    __vynsearch_option "'$command'" -s h -l help -d 'Print the help'
    __vynsearch_option "'$command'" -l no-config -d 'Read no configuration file'
end
for command in '' match tokens compile find grep builder gui 'index status'
    __vynsearch_option "'$command'" -l encoding -x -a 'utf-8 utf8 cp1252' -d 'How templates and subjects are read'
end

# Files and directories where a subcommand takes them.
complete -c vynsearch -n __vynsearch_paths -F
for command in find gui 'index update' 'index watch' 'index status' 'index drop'
    __vynsearch_option "'$command'" -x -a '(__fish_complete_directories)'
end

# The template options.
set -l case match compile find grep builder
set -l template match find grep builder
__vynsearch_option "$case" -s i -l ignore-case -d 'Ignore letter case (the default)'
__vynsearch_option "$case" -s s -l case-sensitive -d 'Compare with case distinction'
__vynsearch_option "$case" -l match-case -d 'Compare with case distinction'
__vynsearch_option "match find grep" -s S -l smart-case -d 'Case counts where a term holds a capital'
__vynsearch_option "$template" -s w -l whole-words -d 'Terms must stand as whole words'
__vynsearch_option "$template" -l word-regexp -d 'Terms must stand as whole words'
__vynsearch_option "match find grep" -l near -x -d 'NEAR distance in bytes'
__vynsearch_option "match compile find grep" -l no-hints -d 'Write no remarks on a template that compiles'
__vynsearch_option "match compile find grep" -l hints -d 'Write remarks on a template that compiles'
__vynsearch_option "match grep" -s e -l template -x -d 'A template (repeatable: one of them)'
__vynsearch_option "match grep" -l regexp -x -d 'A template (repeatable: one of them)'
__vynsearch_option "match find grep" -s f -l file -r -F -d 'Templates from a file, one a line'
__vynsearch_option "match find grep" -s F -l fixed-strings -d 'Each template is one phrase'

# The walk and its filters.
set -l walk find grep "'index update'" "'index watch'"
__vynsearch_option "$walk" -s g -l glob -x -d "Paths that match ripgrep's globs, ; lists"
__vynsearch_option "$walk" -l iglob -x -d 'As --glob, case ignored'
__vynsearch_option "$walk" -l masks -x -d 'Name masks with * and ?, ; lists'
__vynsearch_option "$walk" -l exclude -x -d 'Names that are no hits'
__vynsearch_option "$walk" -l exclude-dir -x -d 'Directories not entered'
__vynsearch_option "$walk" -l no-recurse -d 'Do not descend into subdirectories'
__vynsearch_option "$walk" -l max-depth -x -d 'Descend at most N levels'
__vynsearch_option "$walk" -s L -l follow -d 'Follow links'
# grep takes -P and -x by their long names only.
__vynsearch_option "find 'index update' 'index watch'" -s P -l no-follow -d 'Never follow links'
__vynsearch_option "find 'index update' 'index watch'" -s x -l one-file-system -d 'Stay on the named file systems'
__vynsearch_option grep -l no-follow -d 'Never follow links'
__vynsearch_option grep -l one-file-system -d 'Stay on the named file systems'
__vynsearch_option "find 'index update' 'index watch'" -l kind -x -a 'f\tregular\ files d\tdirectories' -d 'Regular files or directories only'
__vynsearch_option "find 'index update' 'index watch'" -l type -x -a 'f\tregular\ files d\tdirectories' -d 'Regular files or directories only'
__vynsearch_option "$walk" -l hidden -d 'Search hidden entries'
__vynsearch_option "$walk" -l skip-hidden -d 'Skip hidden entries'
__vynsearch_option "$walk" -l no-hidden -d 'Skip hidden entries'
__vynsearch_option "$walk" -l ignore -d 'Skip what ignore files ignore'
__vynsearch_option "$walk" -l no-ignore -d 'Read no ignore files'
__vynsearch_option "$walk" -l require-git -d 'Read .gitignore files only inside a git work tree'
__vynsearch_option "$walk" -l no-require-git -d 'Read .gitignore files outside git work trees too'
__vynsearch_option "$walk" -l skip-binary -d 'Skip binary files'
__vynsearch_option "$walk" -s a -l text -d 'Search binary files as text'
__vynsearch_option "$walk" -s u -l unrestricted -d 'Lift filters: ignore files, hidden entries, binary files'
__vynsearch_option "$walk" -l min-size -x -d 'Smallest size (k, M, G)'
__vynsearch_option "$walk" -l max-size -x -d 'Largest size (k, M, G)'
__vynsearch_option "$walk" -l attr -x -d 'Attributes a hit must have (r h s a)'
for time in created accessed modified
    __vynsearch_option "$walk" -l $time-after -x -d "$time at or after (YYYY-MM-DD[THH:MM[:SS]])"
    __vynsearch_option "$walk" -l $time-before -x -d "$time at or before (YYYY-MM-DD[THH:MM[:SS]])"
    __vynsearch_option "$walk" -l $time-within -x -d "$time within an age (45s 30m 3h 2d 1w)"
    __vynsearch_option "$walk" -l $time-older -x -d "$time an age or more ago (45s 30m 3h 2d 1w)"
end
__vynsearch_option "find grep" -l threaded -d 'Run the search through the worker thread'

# Documents and archives.
set -l documents match find grep "'index update'"
__vynsearch_option "$documents" -l documents -d 'Search the text of documents (=pdf,docx,...)'
complete -c vynsearch -n "__vynsearch_using $documents; and string match -q -- '--documents=*' (commandline -ct)" \
    -l documents -a 'all pdf docx xlsx pptx odt ods odp epub utf16'
__vynsearch_option "$documents" -l no-documents -d 'Search documents as their bytes'
__vynsearch_option "$documents" -s z -l search-zip -d 'Search compressed files and the members of archives'
__vynsearch_option "$documents" -l no-search-zip -d 'Search compressed files and archives as their bytes'
__vynsearch_option "$documents" -l archive-depth -x -d 'Enter archives inside archives N levels deep'

# Output.
__vynsearch_option "match find grep" -s c -l count -d 'Print counts'
__vynsearch_option "match grep" -s l -l files-with-matches -d 'Print the names of matching files'
__vynsearch_option "match grep" -l files-without-match -d 'Print the names of files that do not match'
__vynsearch_option "match find grep 'index update' 'index drop'" -s q -l quiet -d 'Print nothing (exit 0 at the first match)'
__vynsearch_option "match find grep" -s 0 -l null -d 'End each path with a NUL byte'
__vynsearch_option "match grep" -s H -l with-filename -d 'Print the path with each result'
__vynsearch_option "match grep" -l no-filename -d 'Never print the path'
__vynsearch_option "match tokens compile find grep builder 'index status'" -l json -d 'Print JSON, one object per line'
__vynsearch_option "match find grep" -l color -x -a 'auto always never' -d 'Highlight hits'

# Each subcommand's own.
__vynsearch_option match -l code -r -F -d 'Template code as compile --json prints it'
__vynsearch_option match -l text -x -d 'Match TEXT'
__vynsearch_option match -l details -d "List every term's hits"
__vynsearch_option find -s t -l template -x -d 'Only files whose content matches'
__vynsearch_option "find grep match" -l scope -x -a 'file line paragraph' -d 'What the template answers for'
__vynsearch_option "grep match" -l max-buffer -x -d 'Memory for what may still be printed'
__vynsearch_option grep -s v -l invert-match -d 'Lines without hits, or subjects that do not match'
__vynsearch_option grep -l line-buffered -d 'Write each line at once'
__vynsearch_option grep -l block-buffered -d 'Write in blocks'
__vynsearch_option find -s e -l extension -x -d 'Names that end in .EXT'
__vynsearch_option "find grep" -l sort -x -a 'none path modified accessed created size' -d 'Sort the results'
__vynsearch_option "find grep" -l sortr -x -a 'none path modified accessed created size' -d 'Sort the results, descending'
__vynsearch_option find -l no-progress -d 'Never show progress'
__vynsearch_option find -l events -d 'With --json: every directory and entry'
__vynsearch_option "find 'index update'" -l progress -d 'Show progress'
__vynsearch_option "find grep" -l index -d 'Answer from the index'
# Values that may be left out come only after '=': none after a blank.
complete -c vynsearch -n "__vynsearch_using find grep; and string match -q -- '--index=*' (commandline -ct)" \
    -l index -a 'exact as-of-update'
__vynsearch_option "find grep 'index update' 'index watch' 'index status' 'index drop'" -l db -r -F -d 'The index database'
__vynsearch_option "'index init'" -l db -x -d 'The PostgreSQL server\'s connection string'
__vynsearch_option "find grep" -l root-map -x -d 'With --index and a server: a crawler\'s root onto this mount (FROM=TO)'
__vynsearch_option grep -s n -l line-number -d 'Print line numbers'
__vynsearch_option grep -l column -d 'Print the column of the first hit'
__vynsearch_option grep -s o -l only-matching -d 'Print each hit alone'
__vynsearch_option grep -s A -l after-context -x -d 'Lines after each group'
__vynsearch_option grep -s B -l before-context -x -d 'Lines before each group'
__vynsearch_option grep -s C -l context -x -d 'Lines around each group'
__vynsearch_option grep -s m -l max-count -x -d 'Matching lines per file'
__vynsearch_option grep -s b -l byte-offset -d 'Print the byte offset of each line'
__vynsearch_option grep -l heading -d 'Print each path once, above its lines'
__vynsearch_option grep -l no-heading -d 'Print the path on each line'
__vynsearch_option grep -s t -l type -x -a '(vynsearch grep --no-config --type-list 2>/dev/null | string replace -r ":.*" "")' -d 'Only files of a type'
__vynsearch_option grep -s T -l type-not -x -a '(vynsearch grep --no-config --type-list 2>/dev/null | string replace -r ":.*" "")' -d 'No files of a type'
__vynsearch_option grep -l type-add -x -d 'Define a type: NAME:GLOB,...'
__vynsearch_option grep -l type-list -d 'List the file types'
__vynsearch_option grep -s r -l recursive -d 'Accepted as grep takes it'
__vynsearch_option grep -s R -l dereference-recursive -d 'Accepted as grep takes it'
__vynsearch_option builder -l tree -d 'Open the tree interface'
__vynsearch_option "'index update' 'index watch'" -l threads -x -d 'Threads that read files'
__vynsearch_option "'index watch'" -s q -l quiet -d 'Print nothing but errors'
__vynsearch_option "'index watch'" -l inotify -d 'Watch each directory with inotify, never the file system'
__vynsearch_option "'index status'" -l check -d 'Check each database'
__vynsearch_option "find grep" -l verbose -d 'With --index: say which index answers'
__vynsearch_option "'index update'" -l no-progress -d 'Never show progress'
