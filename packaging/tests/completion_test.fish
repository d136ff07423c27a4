# Asks fish itself for the completions of whole command lines, as a user's
# Tab does (complete -C), and compares the candidates with the expected ones.
#
# usage: fish --no-config completion_test.fish <completion file>

set -l completion_file (realpath $argv[1])
# Only this file may complete tilv: no other copy is loaded from the path.
set -g fish_complete_path
source $completion_file

set -g failures 0
set -g checks 0

# expect LINE CANDIDATE...: the candidates, in any order.
function expect
    set -l line $argv[1]
    set -l got (complete -C $line | string replace -r '\t.*' '' | sort | string collect)
    set -l want (printf '%s\n' $argv[2..-1] | sort | string collect)
    set checks (math $checks + 1)
    if test "$got" != "$want"
        echo "FAIL [$line]"
        echo "  got:  "(string join ' ' -- (string split \n -- $got))
        echo "  want: "(string join ' ' -- $argv[2..-1])
        set failures (math $failures + 1)
    end
end

# expect_order LINE CANDIDATE...: the candidates, in the order fish lists
# them.
function expect_order
    set -l line $argv[1]
    set -l got (complete -C $line | string replace -r '\t.*' '' | string collect)
    set -l want (printf '%s\n' $argv[2..-1] | string collect)
    set checks (math $checks + 1)
    if test "$got" != "$want"
        echo "FAIL [$line] in order"
        echo "  got:  "(string join ' ' -- (string split \n -- $got))
        echo "  want: "(string join ' ' -- $argv[2..-1])
        set failures (math $failures + 1)
    end
end

# expect_described COLUMNS LINE CANDIDATE<TAB>DESCRIPTION...: the candidates
# with their descriptions, in any order, on a terminal of COLUMNS columns;
# no description holds a control byte or is too wide for its line.
function expect_described
    set -g COLUMNS $argv[1]
    set -l line $argv[2]
    set -l got (complete -C $line | sort | string collect)
    set -l want (printf '%s\n' $argv[3..-1] | sort | string collect)
    set checks (math $checks + 1)
    if test "$got" != "$want"
        echo "FAIL [$line] at $argv[1] columns"
        echo "  got:"
        printf '    %s\n' (string split \n -- $got)
        echo "  want:"
        printf '    %s\n' $argv[3..-1]
        set failures (math $failures + 1)
    end
    for entry in (string split \n -- $got)
        set -l parts (string split -m 1 \t -- $entry)
        if string match -qr '[\x00-\x08\x0a-\x1f\x7f]' -- $entry
            or test (string length --visible -- "$parts[1]  ($parts[2])") -ge $argv[1]
            echo "FAIL [$line]: a control byte or a line too wide: $entry"
            set failures (math $failures + 1)
        end
    end
    set -g COLUMNS 80
end

set -l scratch (mktemp -d)
cd $scratch; or exit 1

printf '%s\n' '{' \
    '  "marca": "tilvor",' \
    '  "nome": "notas",' \
    '  "galhos": [' \
    '    { "id": "1", "nome": "Compras" },' \
    '    { "id": "1.1", "nome": "pão" },' \
    '    { "id": "1.2", "nome": "ver \"id\": \"77\" e \\\\\"id\\\\\": \\\\\"78\\\\\"" },' \
    '    { "id": "2", "nome": "Trabalho" },' \
    '    { "id": "2.1", "nome": "relatório" },' \
    '    { "id": "10", "nome": "Outros" },' \
    '    { "id": "10.1", "nome": "x" },' \
    '    { "id": "12", "nome": "y" }' \
    '  ],' \
    '  "recolhidos": [' \
    '    "2"' \
    '  ]' \
    '}' >notas.json
# Written by hand, not by the tool: other spacing, an object over two lines,
# an id that is no branch number.
printf '%s\n' '{"marca":"tilvor","nome":"outro","galhos":[{"id":"3","nome":"a"},' \
    '{ "id" : "4",' '"nome": "b"}, {"id":"x.1","nome":"c"}],"recolhidos":[]}' >outro.json
printf '{"galhos":[{"id":"7","nome":"a"}]}\n' >a.json.json
printf '{"galhos":[{"id":"5","nome":"a"}]}\n' >'minha lista.json'
mkdir -p sub/dir arquivo.json
printf '{"galhos":[{"id":"6","nome":"a"}]}\n' >sub/dir/x.json
touch leia.txt
# Reading it would block the shell for good.
mkfifo cano.json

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
set -l trees notas outro a.json.json 'minha lista'
expect 'tilv ' $trees
expect 'tilv no' notas
expect 'tilv --sa=' --sa=$trees
expect 'tilv --sa=o' --sa=outro
expect 'tilv --sa ou' outro
expect 'tilv --sa=a.' --sa=a.json.json
expect 'tilv --sa=sub/dir/' --sa=sub/dir/x
expect 'tilv --sa=min' '--sa=minha lista'
expect 'tilv min' 'minha lista'
expect "tilv 'minha l" 'minha lista'
expect 'tilv minha\ l' 'minha lista'
expect 'tilv notas '
expect 'tilv --sa=notas o'
expect 'tilv --ag --sa ' $trees

# Branch ids of the named tree. --em, --de and --para read digits without a
# dot one level per digit, so a root of several digits gets its final dot.
expect 'tilv --sa=notas --em=' --em={1,1.1,1.2,2,2.1,10.,10.1,12.}
expect 'tilv --sa=notas --em=1' --em={1,1.1,1.2,10.,10.1,12.}
expect 'tilv --sa=notas --em=1.' --em=1.1 --em=1.2
expect 'tilv --sa=notas --em=10' --em=10. --em=10.1
expect 'tilv --sa notas --em 2' 2 2.1
expect 'tilv notas --em ' 1 1.1 1.2 2 2.1 10. 10.1 12.
expect 'tilv notas --de=1' --de={1,1.1,1.2,10.,10.1,12.}
expect 'tilv notas --de=1.1 --para=' --para={1,1.1,1.2,2,2.1,10.,10.1,12.}
expect 'tilv notas --para 12' 12.
expect 'tilv --sa=notas.json --em=2' --em=2 --em=2.1
# The other options take numbers as typed.
expect 'tilv notas --dg=1' --dg={1,1.1,1.2,10,10.1,12}
expect 'tilv notas --dg ' 1 1.1 1.2 2 2.1 10 10.1 12
expect 'tilv notas --podar=2' --podar=2 --podar=2.1
expect 'tilv notas --recolher=1' --recolher={1,1.1,1.2,10,10.1,12}
expect 'tilv notas --recolher ' 1 1.1 1.2 2 2.1 10 10.1 12
expect 'tilv notas --expandir 10' 10 10.1
expect 'tilv notas --expandir=' --expandir={1,1.1,1.2,2,2.1,10,10.1,12}
# --recolher and --expandir leave an option after them alone.
expect 'tilv notas --recolher --le' --legenda
expect 'tilv notas --recolher --expandir 2' 2 2.1
# The tree may be named before or after the option, in every form.
expect 'tilv outro --em=' --em=3 --em=4
expect 'tilv --sa=outro --dg=' --dg=3 --dg=4
expect 'tilv "minha lista" --em=' --em=5
expect 'tilv --sa="minha lista" --dg=' --dg=5
expect "tilv --sa='minha lista' --dg=" --dg=5
expect 'tilv minha\ lista --dg=' --dg=5
expect 'tilv --sa=sub/dir/x --dg=' --dg=6
expect 'tilv --sa=a.json.json --dg=' --dg=7
expect 'tilv x --sa=notas --podar=2' --podar=2 --podar=2.1
expect 'tilv notas --sa=outro --podar=' --podar=3 --podar=4
expect 'tilv notas ignorada --podar=2' --podar=2 --podar=2.1
# Nothing when no tree is named, its file is missing or is not a file, or
# what is typed cannot start an id.
expect 'tilv --em='
expect 'tilv --ag=x --dg='
expect 'tilv --sa=sumiu --em='
expect 'tilv --sa=a.json --em='
expect 'tilv --sa=arquivo --em='
expect 'tilv --sa=cano --em='
expect 'tilv cano --dg '
expect 'tilv notas --em=x'
expect 'tilv notas --em=1*'
# A value taken by the option before it is not an option of its own.
expect 'tilv notas --ag --em 1'
expect 'tilv notas --procurar --dg '
# Free texts have no candidates, and neither has a file that is no tree.
expect 'tilv notas --ag='
expect 'tilv notas --eg '
expect 'tilv notas --procurar=c'
expect 'tilv notas --replace='
expect 'tilv lei'

# Each branch's text beside its id, as the printed tree shows it: escapes
# decoded where the tree shows the byte, control bytes escaped wherever the
# file holds them, cut to fit the line. An object over several lines gives
# its id alone.
printf '%s\n' '{ "galhos": [' \
    '    { "id": "1", "nome": "leite \\"integral\\" \\\\ \\/ e\\ttab \\u001b[31m" },' \
    '    { "id": "2", "nome": "trabalho com um texto longo que não cabe numa linha" },' \
    '    { "id": "2.1", "nome": "'\t'cru'\x01\x7f\r\b\f'" },' \
    '    { "id": "10",' \
    '      "nome": "dez" },' \
    '    { "id": "11", "nome": "" }' \
    '  ] }' >textos.json
expect_described 80 'tilv textos --dg ' \
    1\t'leite "integral" \\ / e\\ttab \\u001b[31m' \
    2\t'trabalho com um texto longo que não cabe numa linha' \
    2.1\t'\\tcru\\u0001\\u007f\\r\\b\\f' 10 11
expect_described 40 'tilv textos --dg 2' \
    2\t'trabalho com um texto longo que...' 2.1\t'\\tcru\\u0001\\u007f\\r\\b\\f'
# The joined form leaves less room for the text.
expect_described 40 'tilv textos --dg=2' \
    --dg=2\t'trabalho com um texto long...' --dg=2.1\t'\\tcru\\u0001\\u007f\\r\\b\\f'
expect_described 80 'tilv notas --podar=1.' \
    --podar=1.1\tpão --podar=1.2\t'ver "id": "77" e \\"id\\": \\"78\\"'
# Each option with a few words of what it does.
expect_described 80 'tilv --s' --sa=\t'a árvore, no arquivo <nome>.json'
expect_described 80 'tilv notas --ver' --versao\t'mostra a versão e termina' \
    --version\t'mostra a versão e termina'
expect_described 30 'tilv --rec' --recolher=\t'recolhe o g...'

# The ids in the tree's order, which is neither the order of their texts
# (3.10 after 3.9) nor always that of their numbers (a file edited by hand
# may hold them in any order).
begin
    echo '{ "galhos": ['
    for i in (seq 12)
        echo '{ "id": "3.'$i'", "nome": "n'$i'" },'
    end
    echo '{ "id": "2", "nome": "dois" }, { "id": "1", "nome": "um" } ] }'
end >ordem.json
expect_order 'tilv ordem --dg ' 3.{1,2,3,4,5,6,7,8,9,10,11,12} 2 1
expect_order 'tilv ordem --dg=3.1' --dg=3.{1,10,11,12}
expect_order 'tilv ordem --em=' --em=3.{1,2,3,4,5,6,7,8,9,10,11,12} --em=2 --em=1

# Completing never runs what is typed on the line.
expect 'tilv --sa=$(touch executado) --em='
expect 'tilv --sa=(touch executado) --em='
expect 'tilv --sa="`touch executado`" --em='
expect 'tilv (touch executado) --em='
set checks (math $checks + 1)
if test -e executado
    echo "FAIL a command on the line was run while completing"
    set failures (math $failures + 1)
end

cd /
rm -rf $scratch
echo "$checks checks, $failures failed"
test $failures -eq 0
