#!/usr/bin/env zsh
# Calls the zsh completion function outside the line editor: compadd and
# compset are replaced by stand-ins that record the candidates that would
# match what is typed, so the reading of the line and the candidates can be
# checked without a terminal.
#
# usage: completion_test.zsh <completion file>
emulate -L zsh
setopt extendedglob

completion_dir=${1:A:h}
fpath=($completion_dir $fpath)
autoload -Uz _tilv

typeset -ga got
compadd() {
  local -a candidates
  while (( $# )); do
    case $1 in
      (-S|-J|-X|-V) shift 2 ;;
      (-a) shift; candidates+=( ${(P)1} ); shift ;;
      (--) shift; candidates+=( "$@" ); break ;;
      (-*) shift ;;
      (*) candidates+=( "$1" ); shift ;;
    esac
  done
  local c
  for c in $candidates; do
    [[ $c == ${PREFIX}* ]] && got+=( $c )
  done
  return 0
}
compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=}; return 0 }
_wanted() { shift 3; "$@" }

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

expect 'tilv --s' --sa= --sa
expect 'tilv --rec' --recolher= --recolher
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

print "zsh completion: $failures failed"
(( failures == 0 ))
