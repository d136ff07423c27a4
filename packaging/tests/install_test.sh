#!/usr/bin/env bash
# cmake --install puts the binary, the manual and the completions under the
# prefix, and under DESTDIR when it is given.
#
# usage: install_test.sh <cmake> <build dir> <bindir> <mandir> <datadir>
set -u
cmake=$1 build=$2 bindir=$3 mandir=$4 datadir=$5
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

expect_tree() {
    local root=$1 path
    for path in "$bindir/tilv" "$mandir/man1/tilv.1" \
        "$datadir/bash-completion/completions/tilv" "$datadir/zsh/site-functions/_tilv" \
        "$datadir/fish/vendor_completions.d/tilv.fish"; do
        [[ -f $root/$path ]] || {
            echo "FAIL missing $root/$path"
            failures=$((failures + 1))
        }
    done
    [[ -x $root/$bindir/tilv ]] || {
        echo "FAIL $root/$bindir/tilv is not executable"
        failures=$((failures + 1))
    }
}

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null || exit 1
expect_tree "$scratch/prefix"

DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /opt/tilv >/dev/null || exit 1
expect_tree "$scratch/stage/opt/tilv"

# The installed binary runs: no arguments gives the usage line and status 2.
err=$("$scratch/prefix/$bindir/tilv" 2>&1 >/dev/null)
status=$?
if [[ $status -ne 2 || $err != "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]" ]]; then
    echo "FAIL installed tilv: status $status, stderr [$err]"
    failures=$((failures + 1))
fi

((failures == 0)) && echo "install: ok"
((failures == 0))
