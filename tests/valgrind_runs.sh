#!/usr/bin/env bash
# A few whole runs of the built binary under valgrind's memory checker; any
# error it reports fails the script.
set -euo pipefail
tool="$(realpath "$1")"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$(dirname "$0")/../examples/lista.json" "$dir/lista.json"
cd "$dir"
check() {
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    "$tool" "$@" >/dev/null 2>valgrind.err || { status=$?; [ "$status" -ne 99 ] || { cat valgrind.err; exit 1; }; }
}
check
check --legenda
check --sa=lista --ag="novo galho" --em=1.2 --legenda
check --sa=lista --de=1 --para=2.1
check --sa=lista --procurar=a --em=1
check --sa=lista --recolher --expandir=2
check --sa=lista --replace='[a][b]' --em=1
check --sa=lista --podar=1
check --sa=lista --dg=1
check --sa=lista --eg=x
echo "valgrind: all runs clean"
