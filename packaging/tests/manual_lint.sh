#!/usr/bin/env bash
# The manual must lint clean with groff and mandoc, render with man, and
# name every option in both spellings and every message of the tool.
#
# usage: manual_lint.sh <tilv.1>
set -u
manual=$1
failures=0

fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

for tool in groff mandoc man; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
((failures == 0)) || exit 1

# Any output at all is a warning.
quiet() {
    local output
    output=$("$@" 2>&1)
    [[ $? -eq 0 && -z $output ]] || fail "$*: $output"
}
quiet groff -man -K utf8 -ww -z "$manual"
quiet mandoc -T lint -W warning "$manual"

rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$manual" 2>&1 >/dev/null)
[[ -z $rendered ]] || fail "man -l in UTF-8: $rendered"
rendered=$(LC_ALL=C MANWIDTH=80 man -l "$manual" 2>&1 >/dev/null)
[[ -z $rendered ]] || fail "man -l in ASCII: $rendered"

text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$manual" 2>/dev/null | col -b)
contains() {
    [[ $text == *"$1"* ]] || fail "the manual does not show: $1"
}
for option in sa ag em de para dg podar eg replace procurar; do
    contains "--$option="
    contains "--$option "
done
for option in recolher expandir; do
    contains "--$option[="
    contains "--$option ["
done
contains "--legenda"
for option in ajuda help versao version; do
    contains "--$option"
done

contains "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]"
messages=(
    "use --em <numero> com --replace '[atual][novo]'"
    "use --em <numero> com --eg <nome>"
    "use --de <origem> e --para <destino>"
    "numeração inválida: "
    "numeração inválida para editar: "
    "numeração inválida para deletar: "
    "numeração inválida para podar: "
    "numeração inválida para replace: "
    "numeração inválida para mover"
    "numeração inválida para expandir: "
    "numeração além do limite: "
    "galho não encontrado: "
    "galho pai não encontrado: "
    "galho de origem não encontrado: "
    "destino dentro do próprio galho"
    "formato inválido para --replace. use '[texto atual][texto novo]'"
    "texto não encontrado no galho: "
    "galho não encontrado para recolher: "
    "galho não encontrado para procurar: "
    "não foi possível gravar: "
    "árvore em uso por outro processo: "
    "não foi possível travar a árvore: "
    "não foi possível ler: "
)
for message in "${messages[@]}"; do
    contains "$message"
done
contains "tilvor:"
for colour in ciano rosa "âmbar brilhante"; do
    contains "$colour"
done
# The marks that stand for the colours under NO_COLOR, and the note of
# skipped objects with its line.
for mark in "[trecho]" "(+)" "(*)" "1 objeto não pôde ser lido (na linha" \
    "objetos não puderam ser lidos (o primeiro na linha"; do
    contains "$mark"
done

((failures == 0)) && echo "manual: clean"
((failures == 0))
