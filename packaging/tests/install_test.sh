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
# Every tool run here (lintian, dpkg, cpack, ...) keeps its temporary files
# in the scratch directory, which goes with the test.
mkdir "$scratch/tmp" && export TMPDIR=$scratch/tmp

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

# fish finds the installed completion by itself, from the prefix on
# XDG_DATA_DIRS, once tilv is on PATH (it loads completions of known
# commands only); a scratch home keeps the user's configuration out.
if command -v fish >/dev/null; then
    mkdir -p "$scratch/home"
    got=$(cd "$scratch" && HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config \
        XDG_DATA_HOME=$scratch/home/.local/share XDG_DATA_DIRS=$scratch/prefix/$datadir \
        PATH=$scratch/prefix/$bindir:$PATH fish -c 'complete -C "tilv --leg"' </dev/null)
    if [[ $got != --legenda* ]]; then
        echo "FAIL fish does not find the installed completion: [$got]"
        failures=$((failures + 1))
    fi
fi

((failures == 0)) && echo "install: ok"
((failures == 0))
