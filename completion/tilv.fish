# fish completion for tilv: the option names in both spellings, each with a
# short description, the trees of the current directory (for --sa and a bare
# argument) and the branch ids of the tree named on the line, each with its
# text (for the options that take a branch number).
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

# The branches of tree file $argv[1], one "id<TAB>text" a line: each id that
# is a branch number, with the text of its branch where the object stands
# on one line ("id" before "nome", as the tool writes it; an id alone
# otherwise). The text is shown as the printed tree shows it: its escapes
# \" \\ \/ decoded, the others (\n, \t, \u001b, ...) left as written, and a
# control byte the file holds raw (never one the tool wrote) escaped the
# same way, so that nothing reaches the terminal raw. Bytes are read as
# bytes (LC_ALL=C): a text need not be valid UTF-8. With $argv[2] set, a
# root id of several digits gets its final dot.
function __tilv_branches
    set -l id '"id"[[:space:]]*:[[:space:]]*"[0-9.]*"'
    set -l text '[[:space:]]*,[[:space:]]*"nome"[[:space:]]*:[[:space:]]*"\\([^"\\\\]\\|\\\\.\\)*"'
    set -l shown
    for byte in (seq 0 31) 127
        switch $byte
            case 8
                set -a shown -e 's/\\x08/\\\\b/g'
            case 9
                set -a shown -e 's/\\t/\\\\t/g'
            case 10
            case 12
                set -a shown -e 's/\\x0c/\\\\f/g'
            case 13
                set -a shown -e 's/\\r/\\\\r/g'
            case '*'
                set -l hex (printf '%02x' $byte)
                set -a shown -e "s/\\x$hex/\\\\u00$hex/g"
        end
    end
    set -l whole
    test -n "$argv[2]"; and set whole -e 's/^\\([0-9][0-9][0-9]*\\)\\t/\\1.\\t/'
    LC_ALL=C grep -ao -- "$id\\($text\\)\\?" $argv[1] 2>/dev/null |
        LC_ALL=C sed -n -e '/^"id"[[:space:]]*:[[:space:]]*"[0-9][0-9]*\\(\\.[0-9][0-9]*\\)*"/!d' \
        $shown \
        -e 's/^"id"[[:space:]]*:[[:space:]]*"\\([0-9.]*\\)"[[:space:]]*,[[:space:]]*"nome"[[:space:]]*:[[:space:]]*"\\(.*\\)"$/\\1\\t\\2/' \
        -e 's/^"id"[[:space:]]*:[[:space:]]*"\\([0-9.]*\\)"$/\\1\\t/' \
        -e 's/\\\\\\\\/\\n/g' -e 's/\\\\"/"/g' -e 's/\\\\\\//\\//g' -e 's/\\n/\\\\/g' \
        $whole -e p
end

# The ids of the branches in tree file $argv[1] that start with $argv[2],
# each with its branch's text as its description, cut to fit the line, less
# the $argv[4] columns that stand before the id. With $argv[3] set, a root
# id of several digits is given its final dot, since these options read
# digits without a dot one level per digit.
function __tilv_ids
    set -l file $argv[1]
    set -l prefix $argv[2]
    test -f $file -a -r $file; or return
    string match -qr '^[0-9.]*$' -- $prefix; or return
    set -l columns $COLUMNS
    test -n "$columns"; or set columns 80
    test -n "$argv[4]"; and set columns (math $columns - $argv[4])
    for line in (__tilv_branches $file "$argv[3]")
        set -l parts (string split -m 1 \t -- $line)
        string match -q -- "$prefix*" $parts[1]; or continue
        __tilv_described $columns $parts[1] "$parts[2]"
    end
end

# Prints $argv[2] and, after a tab, its description $argv[3] cut so that
# the two fit a line of $argv[1] columns, as the pager shows them.
function __tilv_described
    set -l room (math $argv[1] - 1 - (string length --visible -- $argv[2]) - 4)
    test $room -ge 4; or set room 4
    set -l text $argv[3]
    if test (string length --visible -- "$text") -gt $room
        set text (string sub -l (math $room - 3) -- $text)...
    end
    if test -n "$text"
        printf '%s\t%s\n' $argv[2] $text
    else
        printf '%s\n' $argv[2]
    end
end

# The options starting with $argv[1], each spelling with the words of the
# help.
function __tilv_option_names
    set -l names --sa --ag --em --de --para --dg --podar --eg --replace --recolher \
        --expandir --procurar --legenda --ajuda --help --versao --version
    set -l words 'a árvore, no arquivo <nome>.json' \
        'acrescenta um galho, na raiz seguinte ou em --em' \
        'onde acrescentar; o galho a editar; raiz da busca' \
        'o galho a mover com a sua subárvore' \
        'para onde mover o galho de --de' \
        'apaga o galho com tudo o que está abaixo dele' \
        'apaga o que está abaixo do galho e o conserva' \
        'troca o texto do galho --em' \
        'troca atual por novo no texto do galho --em' \
        'recolhe o galho, ou as raízes que têm filhos' \
        'expande o galho, ou a árvore toda' \
        'abre o caminho até cada galho que contém o texto' \
        'imprime a legenda' \
        'mostra a ajuda e termina' 'mostra a ajuda e termina' \
        'mostra a versão e termina' 'mostra a versão e termina'
    set -l columns $COLUMNS
    test -n "$columns"; or set columns 80
    for i in (seq (count $names))
        set -l name $names[$i]
        # Every option with a value has both spellings.
        set -l spellings $name
        test $i -le 12; and set spellings $name= $name
        for spelling in $spellings
            string match -q -- "$argv[1]*" $spelling; or continue
            __tilv_described $columns $spelling $words[$i]
        end
    end
end

# The values of option $argv[1] starting with $argv[2], for the tree
# $argv[3]; $argv[4] columns stand before each on the line.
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
            __tilv_ids (__tilv_tree_file $tree) $prefix "$keep_whole" "$argv[4]"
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
        for value in (__tilv_values $option $prefix "$tree" (string length -- $option=))
            printf '%s=%s\n' $option $value
        end
    else if string match -q -- '-*' $typed
        __tilv_option_names $typed
    else if test -z "$tree"
        __tilv_trees $typed
    end
end

complete -c tilv -f -a '(__tilv_complete)'
