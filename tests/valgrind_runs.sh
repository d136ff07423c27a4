#!/usr/bin/env bash
# A few whole runs of the built binary under valgrind's memory checker: each
# must end with its expected status, and any error the checker reports (an
# invalid read or write, a use of uninitialised memory, a definite leak)
# fails the script.
set -euo pipefail
tool="$(realpath "$1")"
examples="$(realpath "$(dirname "$0")/../examples")"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
cp "$examples/lista.json" lista.json
mkdir pasta.json
mkfifo fifo.json
printf '[{"id":"1","nome":"a\\\\"}, {"id":"1.1","nome":"\\"b\\u001b"}]' >estranho.json
head -c 65536 /dev/urandom >ruido.json
printf '{"galhos":[{"id":"1","nome":"a"},{"nome":"b","id":"2"}]}' >editado.json

# Valgrind's own status when it finds an error; no run of the tool ends so.
readonly memcheck_failed=99
failures=0

# check <expected status> <arguments...>
check() {
  local expected="$1"
  shift
  local status=0
  valgrind --quiet --error-exitcode=$memcheck_failed --leak-check=full \
    --errors-for-leak-kinds=definite --track-origins=yes \
    "$tool" "$@" >/dev/null 2>valgrind.err || status=$?
  if [ "$status" -eq $memcheck_failed ]; then
    echo "valgrind: memory errors in: tilv $*"
    cat valgrind.err
    failures=$((failures + 1))
  elif [ "$status" -ne "$expected" ]; then
    echo "valgrind: status $status (expected $expected) for: tilv $*"
    cat valgrind.err
    failures=$((failures + 1))
  fi
}

check 2
check 0 --legenda
check 0 --sa=lista --ag="novo galho" --em=1.2 --legenda
check 0 --sa=lista --de=1 --para=2.1
check 0 --sa=lista --procurar=a --em=1
check 0 --sa=lista --recolher --expandir=2
check 0 --sa=lista --replace='[a][b]' --em=1
check 0 --sa=lista --podar=1
check 0 --sa=lista --dg=1
check 2 --sa=lista --eg=x
check 1 --sa=lista --dg=$'9\n\x1b[2J'
check 0 --sa=estranho --eg=$'\xff\x01' --em=1.1
check 1 --sa=ruido
check 0 --sa=editado --ag=c
check 1 --sa=pasta
check 1 --sa=fifo
check 1 --sa=falta/lista
if [ "$failures" -gt 0 ]; then
  echo "valgrind: $failures run(s) failed"
  exit 1
fi
echo "valgrind: all runs clean"
