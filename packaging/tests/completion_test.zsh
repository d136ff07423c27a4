#!/usr/bin/env zsh
# Calls the zsh completion function outside the line editor: compadd and
# compset are replaced by stand-ins that record the candidates that would
# match what is typed, and the lines that would show them, so the reading of
# the line, the candidates and their descriptions can be checked without a
# terminal.
#
# usage: completion_test.zsh <completion file>
emulate -L zsh
setopt extendedglob

completion_dir=${1:A:h}
fpath=($completion_dir $fpath)
autoload -Uz _tilv

typeset -ga got shown_lines
# Each call is one group of matches; zsh sorts a group unless it was made
# with -V, as _wanted -V makes it, so the stand-in sorts it too.
compadd() {
  local -a candidates displays kept
  local -i sorted=1
  while (( $# )); do
    case $1 in
      (-V) sorted=0; shift 2 ;;
      (-S|-J|-X) shift 2 ;;
      (-d) shift; displays=( "${(@P)1}" ); shift ;;
      (-a) shift; candidates+=( ${(P)1} ); shift ;;
      (--) shift; candidates+=( "$@" ); break ;;
      (-*) shift ;;
      (*) candidates+=( "$1" ); shift ;;
    esac
  done
  local -i i
  for (( i = 1; i <= $#candidates; i++ )); do
    [[ ${candidates[i]} == ${PREFIX}* ]] &&
      kept+=( "${candidates[i]}"$'\0'"${displays[i]:-${candidates[i]}}" )
  done
  (( sorted )) && kept=( ${(o)kept} )
  got+=( ${kept%%$'\0'*} )
  shown_lines+=( "${(@)kept#*$'\0'}" )
  return 0
}
compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=}; return 0 }
# Passes the group's options to the command, after its name, as
# _all_labels does.
_wanted() {
  local group=-J
  [[ $1 == -V ]] && { group=-V; shift }
  local tag=$1
  shift 3
  "$1" $group $tag "${@[2,-1]}"
}

failures=0
# expect LINE CANDIDATE...: the last word of LINE is being completed.
expect() {
  local line=$1
  shift
  local -a words
  words=( ${(z)line} )
  [[ $line == *' ' ]] && words+=( '' )
  local -i CURRENT=$#words
  local PREFIX=${words[CURRENT]} IPREFIX=
  got=()
  _tilv
  if [[ ${(j: :)${(o)got}} != ${(j: :)${(o)@}} ]]; then
    print -r -- "FAIL [$line]: got ${(o)got}, want ${(o)@}"
    (( failures++ ))
  fi
}

# expect_order LINE CANDIDATE...: the candidates, in the order zsh lists
# them.
expect_order() {
  local line=$1
  shift
  local -a words
  words=( ${(z)line} )
  [[ $line == *' ' ]] && words+=( '' )
  local -i CURRENT=$#words
  local PREFIX=${words[CURRENT]} IPREFIX=
  got=()
  _tilv
  if [[ ${(j: :)got} != ${(j: :)@} ]]; then
    print -r -- "FAIL [$line] in order: got $got, want $@"
    (( failures++ ))
  fi
}

# expect_shown COLUMNS LINE SHOWN...: the lines that show the candidates, in
# the order offered, on a terminal of COLUMNS columns.
expect_shown() {
  local -i COLUMNS=$1
  local line=$2
  shift 2
  local -a words
  words=( ${(z)line} )
  [[ $line == *' ' ]] && words+=( '' )
  local -i CURRENT=$#words
  local PREFIX=${words[CURRENT]} IPREFIX=
  got=()
  shown_lines=()
  _tilv
  if [[ ${(pj:\n:)shown_lines} != ${(pj:\n:)@} ]]; then
    print -r -- "FAIL [$line] at $COLUMNS columns: got"
    print -rl -- $shown_lines
    print -r -- "want"
    print -rl -- "$@"
    (( failures++ ))
  fi
  local entry
  for entry in $shown_lines; do
    if (( ${(m)#entry} >= COLUMNS )) || [[ $entry == *[[:cntrl:]]* ]]; then
      print -r -- "FAIL [$line]: a line too wide or with a control byte: $entry"
      (( failures++ ))
    fi
  done
}

scratch=$(mktemp -d)
trap 'rm -rf $scratch' EXIT
cd $scratch
print -r -- '{ "galhos": [
    { "id": "1", "nome": "a" },
    { "id": "1.1", "nome": "ver \"id\": \"77\"" },
    { "id": "10", "nome": "b" },
    { "id": "12.1", "nome": "c" }
  ] }' > notas.json
print -r -- '{"galhos":[{"id":"5","nome":"a"}]}' > 'minha lista.json'
print -r -- '{"galhos":[{"id":"7","nome":"a"}]}' > a.json.json

# Each option once: those with a value in their joined spelling.
expect 'tilv --' --ag= --ajuda --de= --dg= --eg= --em= --expandir= --help --legenda \
  --para= --podar= --procurar= --recolher= --replace= --sa= --versao --version
expect 'tilv --s' --sa=
expect 'tilv --rec' --recolher=
# Help and version, in both languages, wherever they stand.
expect 'tilv --h' --help
expect 'tilv --aj' --ajuda
expect 'tilv notas --ver' --versao --version
expect 'tilv notas --recolher --aj' --ajuda
expect 'tilv ' notas 'minha lista' a.json.json
expect 'tilv --sa=no' notas
expect 'tilv --sa no' notas
expect 'tilv notas '
expect 'tilv notas --em=1' 1 1.1 10. 12.1
expect 'tilv --sa=notas --de 1' 1 1.1 10. 12.1
expect 'tilv notas --dg=1' 1 1.1 10 12.1
expect 'tilv notas --recolher ' 1 1.1 10 12.1
expect 'tilv notas --recolher --le' --legenda
expect "tilv 'minha lista' --podar=" 5
expect 'tilv --sa=a.json.json --podar=' 7
expect 'tilv --sa=sumiu --em='
expect 'tilv --em='
expect 'tilv notas --ag --em 1'
expect 'tilv notas --ag='

# Each branch's text beside its id, as the printed tree shows it: escapes
# decoded where the tree shows the byte, control bytes escaped wherever the
# file holds them, cut to fit the line. An object over several lines gives
# its id alone.
print -r -- '{ "galhos": [
    { "id": "1", "nome": "leite \"integral\" \\ \/ e\ttab \u001b[31m" },
    { "id": "2", "nome": "trabalho com um texto longo que não cabe numa linha" },
    { "id": "2.1", "nome": "'$'\t''cru'$'\x01\x7f\r\b\f''" },
    { "id": "10",
      "nome": "dez" },
    { "id": "11", "nome": "" }
  ] }' > textos.json
expect_shown 80 'tilv textos --dg=' \
  '1    -- leite "integral" \ / e\ttab \u001b[31m' \
  '2    -- trabalho com um texto longo que não cabe numa linha' \
  '2.1  -- \tcru\u0001\u007f\r\b\f' 10 11
expect_shown 40 'tilv textos --em=2' \
  '2    -- trabalho com um texto longo ...' \
  '2.1  -- \tcru\u0001\u007f\r\b\f'
expect_shown 40 'tilv textos --em=1' \
  '1    -- leite "integral" \ / e\ttab ...' 10. 11.
expect_shown 80 'tilv notas --podar=1.' '1.1   -- ver "id": "77"'
# Each option with a few words of what it does, both spellings alike, the
# options aligned as one list.
expect_shown 80 'tilv --s' '--sa=        -- a árvore, no arquivo <nome>.json'
expect_shown 80 'tilv notas --ver' \
  '--versao     -- mostra a versão e termina' '--version    -- mostra a versão e termina'
expect_shown 30 'tilv --rec' '--recolher=  -- recolhe o ...'
expect_shown 80 'tilv --e' '--eg=        -- troca o texto do galho --em' \
  '--em=        -- onde acrescentar; o galho a editar; raiz da busca' \
  '--expandir=  -- expande o galho, ou a árvore toda'

# The ids in the tree's order, which is neither the order of their texts
# (3.10 after 3.9) nor always that of their numbers (a file edited by hand
# may hold them in any order).
print -r -- '{ "galhos": [' > ordem.json
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
  print -r -- '{ "id": "3.'$i'", "nome": "n'$i'" },' >> ordem.json
done
print -r -- '{ "id": "2", "nome": "dois" }, { "id": "1", "nome": "um" } ] }' >> ordem.json
expect_order 'tilv ordem --dg=' 3.{1..12} 2 1
expect_order 'tilv ordem --dg=3.1' 3.1 3.10 3.11 3.12
expect_order 'tilv ordem --em=' 3.{1..12} 2 1

print "zsh completion: $failures failed"
(( failures == 0 ))
