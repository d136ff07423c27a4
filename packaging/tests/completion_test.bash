#!/usr/bin/env bash
# Drives the bash completion function the way readline does: the line is
# split into COMP_WORDS with bash's own rules (COMP_WORDBREAKS holds "=", so
# "--em=1.2" arrives as "--em", "=", "1.2"), the cursor is at the end, and
# the candidates left in COMPREPLY are compared with the expected ones.
#
# The cases run twice: with bash-completion loaded, then in a new shell that
# sources the completion file alone.
#
# usage: completion_test.bash <completion file> [alone]
set -u

completion_file=$(realpath "$1")
self=$(realpath "$0")
if [[ ${2-} == alone ]]; then
    if declare -F _init_completion >/dev/null; then
        echo "FAIL bash-completion is loaded in the shell that should lack it"
        exit 1
    fi
    # Sourcing the file alone says nothing and defines the completion.
    if [[ -n $(source "$completion_file" 2>&1) ]] || ! source "$completion_file" ||
        [[ $(complete -p tilv) != 'complete -F _tilv tilv' ]]; then
        echo "FAIL sourcing the completion file alone"
        exit 1
    fi
    echo "without bash-completion:"
else
    if ! source /usr/share/bash-completion/bash_completion; then
        echo "bash-completion is not installed (/usr/share/bash-completion/bash_completion)" >&2
        exit 1
    fi
    source "$completion_file"
    echo "with bash-completion:"
fi

# readline sorts the candidates unless the function asked it not to.
compopt() {
    [[ $* == *"-o nosort"* ]] && unsorted=1
    return 0
}

# Splits a line into words as bash does before calling a completion function:
# blanks separate words, every run of COMP_WORDBREAKS characters outside
# quotes is a word of its own, and quoted stretches stay inside their word.
# A line ending in a blank gets an empty current word.
split_line() {
    local line=$1 word= quote= char i breaks=${COMP_WORDBREAKS//[\"\' ]/}
    words_out=()
    for ((i = 0; i < ${#line}; i++)); do
        char=${line:i:1}
        if [[ -n $quote ]]; then
            word+=$char
            if [[ $char == "$quote" ]]; then
                quote=
            elif [[ $quote == '"' && $char == '\' ]]; then
                word+=${line:i+1:1}
                ((i++))
            fi
        elif [[ $char == [\"\'] ]]; then
            if [[ -n $word && $breaks == *"${word: -1}"* ]]; then
                words_out+=("$word")
                word=
            fi
            quote=$char
            word+=$char
        elif [[ $char == '\' ]]; then
            word+=$char${line:i+1:1}
            ((i++))
        elif [[ $char == [[:blank:]] ]]; then
            [[ -n $word ]] && words_out+=("$word")
            word=
        elif [[ $breaks == *"$char"* ]]; then
            if [[ -n $word && $breaks != *"${word: -1}"* ]]; then
                words_out+=("$word")
                word=
            fi
            word+=$char
        else
            if [[ -n $word && $breaks == *"${word: -1}"* ]]; then
                words_out+=("$word")
                word=
            fi
            word+=$char
        fi
    done
    words_out+=("$word")
}

complete_line() {
    local line=$1 words_out
    split_line "$line"
    COMP_WORDS=("${words_out[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    unsorted=0
    _tilv tilv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    if ((!unsorted)) && ((${#COMPREPLY[@]})); then
        mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | sort)
    fi
}

failures=0
checks=0

# expect_words LINE WORD...: the splitter itself, on the lines that matter.
expect_words() {
    local line=$1 words_out
    shift
    split_line "$line"
    checks=$((checks + 1))
    if [[ "${words_out[*]@Q}" != "$*" ]]; then
        echo "FAIL split [$line]: got ${words_out[*]@Q}, want $*"
        failures=$((failures + 1))
    fi
}

# expect LINE CANDIDATE...: the candidates, in any order.
expect() {
    local line=$1 got want
    shift
    complete_line "$line"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
    want=$(printf '%s\n' "$@" | LC_ALL=C sort)
    checks=$((checks + 1))
    if [[ $got != "$want" ]]; then
        echo "FAIL [$line]"
        echo "  got:  $(echo $got)"
        echo "  want: $(echo $want)"
        failures=$((failures + 1))
    fi
}

# expect_order LINE CANDIDATE...: the candidates, in the order readline
# lists them.
expect_order() {
    local line=$1
    shift
    complete_line "$line"
    checks=$((checks + 1))
    if [[ "${COMPREPLY[*]}" != "$*" ]]; then
        echo "FAIL [$line] in order"
        echo "  got:  ${COMPREPLY[*]}"
        echo "  want: $*"
        failures=$((failures + 1))
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

cat >notas.json <<'JSON'
{
  "marca": "tilvor",
  "nome": "notas",
  "galhos": [
    { "id": "1", "nome": "Compras" },
    { "id": "1.1", "nome": "pão" },
    { "id": "1.2", "nome": "ver \"id\": \"77\" e \\\"id\\\": \\\"78\\\"" },
    { "id": "2", "nome": "Trabalho" },
    { "id": "2.1", "nome": "relatório" },
    { "id": "10", "nome": "Outros" },
    { "id": "10.1", "nome": "x" },
    { "id": "12", "nome": "y" }
  ],
  "recolhidos": [
    "2"
  ]
}
JSON
# Written by hand, not by the tool: other spacing, an object over two lines,
# an id that is no branch number.
printf '%s\n' '{"marca":"tilvor","nome":"outro","galhos":[{"id":"3","nome":"a"},' \
    '{ "id" : "4",' '"nome": "b"}, {"id":"x.1","nome":"c"}],"recolhidos":[]}' >outro.json
printf '{"galhos":[{"id":"7","nome":"a"}]}\n' >a.json.json
printf '{"galhos":[{"id":"5","nome":"a"}]}\n' >'minha lista.json'
mkdir -p sub/dir arquivo.json
printf '{"galhos":[{"id":"6","nome":"a"}]}\n' >sub/dir/x.json
touch leia.txt
mkfifo cano.json

# How bash splits the lines below; the cases after it rely on this.
expect_words 'tilv --em=1.2' "'tilv' '--em' '=' '1.2'"
expect_words 'tilv --sa=' "'tilv' '--sa' '='"
expect_words 'tilv --sa=notas --em ' "'tilv' '--sa' '=' 'notas' '--em' ''"
expect_words 'tilv --sa="minha lista" --dg=' "'tilv' '--sa' '=' '\"minha lista\"' '--dg' '='"
expect_words 'tilv minha\ lista --em=1' "'tilv' 'minha\\ lista' '--em' '=' '1'"

# Option names, each once: those with a value in their joined spelling.
expect 'tilv --' --sa= --ag= --em= --de= --para= --dg= --podar= --eg= --replace= \
    --recolher= --expandir= --procurar= --legenda --ajuda --help --versao --version
expect 'tilv --s' --sa=
expect 'tilv --p' --para= --podar= --procurar=
expect 'tilv --rec' --recolher=
expect 'tilv --leg' --legenda
expect 'tilv notas --e' --em= --eg= --expandir=
expect 'tilv --x'
# Help and version, in both languages, wherever they stand.
expect 'tilv --h' --help
expect 'tilv --aj' --ajuda
expect 'tilv notas --ver' --versao --version
expect 'tilv notas --recolher --aj' --ajuda

# Trees: the *.json files of the directory, as the name that reaches each.
trees=(notas outro a.json.json 'minha lista')
expect 'tilv ' "${trees[@]}"
expect 'tilv no' notas
expect 'tilv --sa=' "${trees[@]}"
expect 'tilv --sa=o' outro
expect 'tilv --sa ou' outro
expect 'tilv --sa=a.' a.json.json
expect 'tilv --sa=sub/dir/' sub/dir/x
expect 'tilv --sa=min' 'minha lista'
expect 'tilv notas '
expect 'tilv --sa=notas o'
expect 'tilv --ag --sa ' "${trees[@]}"

# Branch ids of the named tree. --em, --de and --para read digits without a
# dot one level per digit, so a root of several digits gets its final dot.
expect 'tilv --sa=notas --em=' 1 1.1 1.2 2 2.1 10. 10.1 12.
expect 'tilv --sa=notas --em=1' 1 1.1 1.2 10. 10.1 12.
expect 'tilv --sa=notas --em=1.' 1.1 1.2
expect 'tilv --sa=notas --em=10' 10. 10.1
expect 'tilv --sa notas --em 2' 2 2.1
expect 'tilv notas --em ' 1 1.1 1.2 2 2.1 10. 10.1 12.
expect 'tilv notas --de=1' 1 1.1 1.2 10. 10.1 12.
expect 'tilv notas --de=1.1 --para=' 1 1.1 1.2 2 2.1 10. 10.1 12.
expect 'tilv notas --para 12' 12.
expect 'tilv --sa=notas.json --em=2' 2 2.1
# The other options take numbers as typed.
expect 'tilv notas --dg=1' 1 1.1 1.2 10 10.1 12
expect 'tilv notas --dg ' 1 1.1 1.2 2 2.1 10 10.1 12
expect 'tilv notas --podar=2' 2 2.1
expect 'tilv notas --recolher=1' 1 1.1 1.2 10 10.1 12
expect 'tilv notas --recolher ' 1 1.1 1.2 2 2.1 10 10.1 12
expect 'tilv notas --expandir 10' 10 10.1
expect 'tilv notas --expandir=' 1 1.1 1.2 2 2.1 10 10.1 12
# --recolher and --expandir leave an option after them alone.
expect 'tilv notas --recolher --le' --legenda
expect 'tilv notas --recolher --expandir 2' 2 2.1
# The tree may be named before or after the option, in every form.
expect 'tilv outro --em=' 3 4
expect 'tilv --sa=outro --dg=' 3 4
expect 'tilv "minha lista" --em=' 5
expect 'tilv --sa="minha lista" --dg=' 5
expect "tilv --sa='minha lista' --dg=" 5
expect 'tilv minha\ lista --dg=' 5
expect 'tilv --sa=sub/dir/x --dg=' 6
expect 'tilv --sa=a.json.json --dg=' 7
expect 'tilv x --sa=notas --podar=2' 2 2.1
expect 'tilv notas --sa=outro --podar=' 3 4
expect 'tilv notas ignorada --podar=2' 2 2.1
# Nothing when no tree is named, its file is missing or is not a file, or
# what is typed cannot start an id.
expect 'tilv --em='
expect 'tilv --ag=x --dg='
expect 'tilv --sa=sumiu --em='
expect 'tilv --sa=a.json --em='
expect 'tilv --sa=arquivo --em='
expect 'tilv --sa=cano --em='
expect 'tilv notas --em=x'
expect 'tilv notas --em=1*'
# A value taken by the option before it is not an option of its own.
expect 'tilv notas --ag --em 1'
expect 'tilv notas --procurar --dg '
# Free texts have no candidates.
expect 'tilv notas --ag='
expect 'tilv notas --eg '
expect 'tilv notas --procurar=c'
expect 'tilv notas --replace='

# bash has no descriptions: the ids alone, whatever the texts hold (control
# bytes raw and escaped, an object over two lines).
printf '%s\n' '{ "galhos": [' \
    '    { "id": "1", "nome": "leite \"integral\" \\ e\ttab \u001b[31m" },' \
    $'    { "id": "2", "nome": "\tcru\x01" },' \
    '    { "id": "10",' '      "nome": "dez" }' '  ] }' >textos.json
expect 'tilv textos --dg ' 1 2 10
expect 'tilv textos --em=1' 1 10.

# The ids in the tree's order, which is neither the order of their texts
# (3.10 after 3.9) nor always that of their numbers (a file edited by hand
# may hold them in any order).
{
    echo '{ "galhos": ['
    for i in {1..12}; do echo '{ "id": "3.'$i'", "nome": "n'$i'" },'; done
    echo '{ "id": "2", "nome": "dois" }, { "id": "1", "nome": "um" } ] }'
} >ordem.json
expect_order 'tilv ordem --dg ' 3.{1..12} 2 1
expect_order 'tilv ordem --dg=3.1' 3.1 3.10 3.11 3.12
expect_order 'tilv ordem --em=' 3.{1..12} 2 1

# Inside double quotes a backslash quotes only $ ` " and \, as in the
# shell: the tree below is named "a$b", then "a\c" with its backslash.
printf '{"galhos":[{"id":"8","nome":"a"}]}\n' >'a$b.json'
printf '{"galhos":[{"id":"9","nome":"a"}]}\n' >'a\c.json'
expect 'tilv "a\$b" --dg=' 8
expect 'tilv --sa="a\$b" --dg=' 8
expect 'tilv "a\c" --dg=' 9
expect 'tilv "a\\c" --dg=' 9
expect 'tilv a\\c --dg=' 9

# Completing never runs what is typed on the line.
expect 'tilv --sa=$(touch executado) --em='
expect 'tilv --sa="`touch executado`" --em='
checks=$((checks + 1))
if [[ -e executado ]]; then
    echo "FAIL a command on the line was run while completing"
    failures=$((failures + 1))
fi

echo "$checks checks, $failures failed"
if [[ ${2-} != alone ]]; then
    bash --norc --noprofile "$self" "$completion_file" alone || failures=$((failures + 1))
fi
((failures == 0))
