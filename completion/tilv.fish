# fish completion for tilv: the option names in both spellings, the trees of
# the current directory (for --sa and a bare argument) and the branch ids of
# the tree named on the line (for the options that take a branch number).
# Tree files are read with grep and sed only; the words of the line are
# taken as fish splits and unquotes them, never evaluated.

# The tree file of a tree name: the name itself when its extension is
# already ".json", else the name with ".json" appended.
function __tilv_tree_file
    set -l name (string trim -- $argv[1])
    set -l base (string replace -r '.*/' '' -- $name)
    if string match -qr '^.+\.json$' -- $base
        printf '%s\n' $name
    else
        printf '%s\n' $name.json
    end
end

# The trees whose files start with $argv[1]: each *.json regular file as the
# name that leads back to it.
function __tilv_trees
    set -l prefix $argv[1]
    for file in $prefix*.json
        test -f $file; or continue
        set -l name (string replace -r '\.json$' '' -- $file)
        # "a.json.json" is reached as itself: "a.json" would name a.json.
        string match -qr '(^|/)[^/]+\.json$' -- $name; and set name $file
        string match -qr '[^/]$' -- $name; and printf '%s\n' $name
    end
end

# The ids of the branches in tree file $argv[1] that start with $argv[2].
# With $argv[3] set, a root id of several digits is given its final dot,
# since these options read digits without a dot one level per digit.
function __tilv_ids
    set -l file $argv[1]
    set -l prefix $argv[2]
    test -f $file -a -r $file; or return
    string match -qr '^[0-9.]*$' -- $prefix; or return
    set -l ids (grep -o '"id"[[:space:]]*:[[:space:]]*"[0-9.]*"' -- $file 2>/dev/null |
        sed -n 's/^"id"[[:space:]]*:[[:space:]]*"\([0-9][0-9]*\(\.[0-9][0-9]*\)*\)"$/\1/p')
    test -n "$argv[3]"; and set ids (string replace -r '^([0-9]{2,})$' '$1.' -- $ids)
    for id in $ids
        string match -q -- "$prefix*" $id; and printf '%s\n' $id
    end
end

function __tilv_option_names
    set -l names --sa= --sa --ag= --ag --em= --em --de= --de --para= --para --dg= --dg \
        --podar= --podar --eg= --eg --replace= --replace --recolher= --recolher \
        --expandir= --expandir --procurar= --procurar --legenda \
        --ajuda --help --versao --version
    for name in $names
        string match -q -- "$argv[1]*" $name; and printf '%s\n' $name
    end
end

# The values of option $argv[1] starting with $argv[2], for the tree
# $argv[3].
function __tilv_values
    set -l option $argv[1]
    set -l prefix $argv[2]
    set -l tree $argv[3]
    switch $option
        case --sa
            __tilv_trees $prefix
        case --em --de --para --dg --podar --recolher --expandir
            test -n "$tree"; or return
            set -l keep_whole
            contains -- $option --em --de --para; and set keep_whole 1
            __tilv_ids (__tilv_tree_file $tree) $prefix "$keep_whole"
    end
end

function __tilv_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l typed (commandline -ct | string unescape)
    set -l tree
    set -l value_of
    # The tool's own reading of the words before the cursor; the word being
    # completed is a value where it falls, but never read.
    set -l count (count $words)
    set -l i 1
    while test $i -le $count
        set -l word $words[$i]
        switch $word
            case '--sa=*'
                set tree (string replace -- --sa= '' $word)
            case --sa --ag --em --de --para --dg --podar --eg --replace --procurar
                if test $i -eq $count
                    set value_of $word
                else if test $word = --sa
                    set tree $words[(math $i + 1)]
                end
                set i (math $i + 1)
            case --recolher --expandir
                if test $i -eq $count
                    set value_of $word
                else if not string match -q -- '--*' $words[(math $i + 1)]
                    set i (math $i + 1)
                end
            case '--*'
            case '*'
                test -z "$tree"; and set tree $word
        end
        set i (math $i + 1)
    end

    if test -n "$value_of"
        if contains -- $value_of --recolher --expandir; and string match -q -- '-*' $typed
            __tilv_option_names $typed
        else
            __tilv_values $value_of $typed "$tree"
        end
    else if string match -qr '^--[^=]+=' -- $typed
        set -l option (string replace -r '=.*' '' -- $typed)
        set -l prefix (string replace -r '^[^=]*=' '' -- $typed)
        for value in (__tilv_values $option $prefix "$tree")
            printf '%s=%s\n' $option $value
        end
    else if string match -q -- '-*' $typed
        __tilv_option_names $typed
    else if test -z "$tree"
        __tilv_trees $typed
    end
end

complete -c tilv -f -a '(__tilv_complete)'
