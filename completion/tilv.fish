# fish completion for tilv: the option names, each once with a short
# description, the trees of the current directory (for --sa and a bare
# argument) and the branch ids of the tree named on the line, each with its
# text (for the options that take a branch number).
# Tree files are read with one awk program; the words of the line are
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

# The branches of a tree file, one a line, filtered by what is typed: the
# whole pass is this one awk program, so that fish handles only the lines it
# offers (a tree of 100,000 branches is read in a tenth of a second; a loop
# in fish over its branches took fifteen). It reads each id that is a branch
# number, with the text of its branch where the object stands on one line
# ("id" before "nome", as the tool writes it; an id alone otherwise), and
# keeps the ids that start with $prefix, in the file's order. With $whole
# set, a root id of several digits gets its final dot. The text is shown as
# the printed tree shows it: its escapes \" \\ \/ decoded, the others (\n,
# \t, \u001b, ...) left as written, and a control byte the file holds raw
# (never one the tool wrote) escaped the same way, so that nothing reaches
# the terminal raw. Bytes are read as bytes (LC_ALL=C): a text need not be
# valid UTF-8, and its width is counted from its UTF-8 lead bytes (those of
# the East Asian scripts and of four-byte characters count two columns).
# $mode "fish" prints "$before id<TAB>text", the text cut so that the line
# fits $columns; "zsh" prints "id<TAB>shown line" and "ids" the ids alone.
# The program holds no backslash and no single quote, so that it reads the
# same quoted in any shell.
set -g __tilv_awk '
BEGIN {
    bs = sprintf("%c", 92); q = sprintf("%c", 34); tab = sprintf("%c", 9)
    for (i = 1; i < 256; i++) code[sprintf("%c", i)] = i
    for (i = 1; i < 32; i++) escaped[sprintf("%c", i)] = bs sprintf("u%04x", i)
    escaped[sprintf("%c", 127)] = bs "u007f"
    escaped[sprintf("%c", 8)] = bs "b"; escaped[tab] = bs "t"
    escaped[sprintf("%c", 12)] = bs "f"; escaped[sprintf("%c", 13)] = bs "r"
    controls = "[" sprintf("%c", 1) "-" sprintf("%c", 31) sprintf("%c", 127) "]"
    follow = "[" sprintf("%c", 128) "-" sprintf("%c", 191) "]"
    wide = "[" sprintf("%c", 227) "-" sprintf("%c", 237) sprintf("%c", 240) "-" sprintf("%c", 244) "]"
    key = q "id" q "[[:space:]]*:[[:space:]]*" q
    named = "[[:space:]]*,[[:space:]]*" q "nome" q "[[:space:]]*:[[:space:]]*" q
    pattern = key "[0-9.]*" q
    if (mode != "ids") pattern = pattern "(" named "([^" q bs bs "]|" bs bs ".)*" q ")?"
    if (columns !~ /^[0-9]+$/) columns = 80
}
function shown(s,   out, i, n, c, parts) {
    if (s ~ controls) {
        out = ""
        n = length(s)
        for (i = 1; i <= n; i++) {
            c = substr(s, i, 1)
            out = out (c in escaped ? escaped[c] : c)
        }
        s = out
    }
    if (index(s, bs)) {
        n = split(s, parts, bs bs bs bs)
        s = ""
        for (i = 1; i <= n; i++) {
            gsub(bs bs q, q, parts[i])
            gsub(bs bs "/", "/", parts[i])
            s = s (i > 1 ? bs : "") parts[i]
        }
    }
    return s
}
function width(s,   t) {
    t = s
    return length(s) - gsub(follow, "", t) + gsub(wide, "", t)
}
function cut(s, room,   out, used, i, j, n, add) {
    out = ""
    used = 0
    n = length(s)
    for (i = 1; i <= n; i = j) {
        for (j = i + 1; j <= n && code[substr(s, j, 1)] >= 128 && code[substr(s, j, 1)] < 192; j++)
            ;
        add = substr(s, i, 1) ~ wide ? 2 : 1
        if (used + add > room) break
        out = out substr(s, i, j - i)
        used += add
    }
    return out
}
function fitted(text, room) {
    if (room < 4) room = 4
    if (width(text) <= room) return text
    text = cut(text, room - 3)
    return text "..."
}
index($0, q "id" q) {
    line = $0
    while (match(line, pattern)) {
        found = substr(line, RSTART, RLENGTH)
        line = substr(line, RSTART + RLENGTH)
        match(found, key)
        found = substr(found, RLENGTH + 1)
        id = substr(found, 1, index(found, q) - 1)
        if (id !~ /^[0-9]+([.][0-9]+)*$/) continue
        if (whole != "" && id ~ /^[0-9][0-9]+$/) id = id "."
        if (length(id) > longest) longest = length(id)
        if (substr(id, 1, length(prefix)) != prefix) continue
        if (mode == "ids") {
            print id
            continue
        }
        text = substr(found, index(found, q) + 1)
        if (text != "") {
            match(text, named)
            text = shown(substr(text, RLENGTH + 1, length(text) - RLENGTH - 1))
        }
        if (mode == "fish") {
            if (text != "") text = tab fitted(text, columns - length(before) - 1 - length(id) - 4)
            print before id text
        } else {
            ids[++count] = id
            texts[count] = text
        }
    }
}
END {
    for (i = 1; i <= count; i++) {
        if (texts[i] == "") {
            print ids[i] tab ids[i]
        } else {
            text = fitted(texts[i], columns - 1 - longest - 5)
            printf "%s%s%-" longest "s  -- %s", ids[i], tab, ids[i], text
            printf "\n"
        }
    }
}
'

# The ids of the branches in tree file $argv[1] that start with $argv[2],
# in the tree's order, each after $argv[4] and with its branch's text as its
# description, cut to fit the line. With $argv[3] set, a root id of several
# digits is given its final dot, since these options read digits without a
# dot one level per digit.
function __tilv_ids
    set -l file $argv[1]
    set -l prefix $argv[2]
    test -f $file -a -r $file; or return
    string match -qr '^[0-9.]*$' -- $prefix; or return
    set -l columns $COLUMNS
    test -n "$columns"; or set columns 80
    LC_ALL=C awk -v mode=fish -v prefix=$prefix -v whole="$argv[3]" -v columns=$columns \
        -v before="$argv[4]" -- $__tilv_awk $file 2>/dev/null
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

# The options starting with $argv[1], each once with the words of the help:
# those that take a value in their joined spelling (the value completes
# after the "=", and "--recolher=" with nothing after it is "--recolher"),
# the others as they are.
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
        test $i -le 12; and set name $name=
        string match -q -- "$argv[1]*" $name; or continue
        __tilv_described $columns $name $words[$i]
    end
end

# The values of option $argv[1] starting with $argv[2], for the tree
# $argv[3], each after $argv[4] (the option and its "=" in the joined
# spelling).
function __tilv_values
    set -l option $argv[1]
    set -l prefix $argv[2]
    set -l tree $argv[3]
    set -l before "$argv[4]"
    switch $option
        case --sa
            for name in (__tilv_trees $prefix)
                printf '%s%s\n' $before $name
            end
        case --em --de --para --dg --podar --recolher --expandir
            test -n "$tree"; or return
            set -l keep_whole
            contains -- $option --em --de --para; and set keep_whole 1
            __tilv_ids (__tilv_tree_file $tree) $prefix "$keep_whole" $before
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
        __tilv_values $option $prefix "$tree" $option=
    else if string match -q -- '-*' $typed
        __tilv_option_names $typed
    else if test -z "$tree"
        __tilv_trees $typed
    end
end

# -k: the candidates in the order given, the ids in the tree's.
complete -c tilv -f -k -a '(__tilv_complete)'
