#!/usr/bin/env bash
# Builds the Debian package into a scratch directory, checks its metadata and
# contents, unpacks it into a scratch root with dpkg -x and runs the packaged
# binary.
#
# usage: deb_test.sh <cpack> <build dir> <version> <tilv.1> <C++ runtime package>
set -u
cpack=$1 build=$2 version=$3 manual=$4 cxx_runtime=$5
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

for tool in dpkg-deb dpkg-shlibdeps file gzip; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
((failures == 0)) || exit 1

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack -G DEB failed"
    exit 1
fi
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || {
    fail "expected one .deb, found: ${debs[*]}"
    exit 1
}
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tilv ]] || fail "Package is [$(field Package)]"
[[ $(field Version) == "$version" ]] || fail "Version is [$(field Version)], want $version"
# Filled in by dpkg-shlibdeps from the binary's libraries.
[[ $(field Depends) == *libc6* ]] || fail "Depends is [$(field Depends)]"
[[ $(field Depends) == *"$cxx_runtime"* ]] || fail "Depends is [$(field Depends)], want $cxx_runtime"

root=$scratch/root
dpkg -x "$deb" "$root" || {
    fail "dpkg -x failed"
    exit 1
}
for path in usr/bin/tilv usr/share/man/man1/tilv.1.gz \
    usr/share/bash-completion/completions/tilv \
    usr/share/zsh/site-functions/_tilv usr/share/zsh/vendor-completions/_tilv \
    usr/share/fish/vendor_completions.d/tilv.fish; do
    [[ -f $root/$path ]] || fail "the package lacks /$path"
done
[[ -e $root/usr/share/man/man1/tilv.1 ]] && fail "the package holds the manual uncompressed"
if [[ -f $root/usr/share/man/man1/tilv.1.gz ]]; then
    [[ $(file -b "$root/usr/share/man/man1/tilv.1.gz") == gzip* ]] || fail "tilv.1.gz is not gzip"
    cmp -s <(gzip -dc "$root/usr/share/man/man1/tilv.1.gz") "$manual" ||
        fail "the packaged manual differs from $manual"
fi
[[ $(file -b "$root/usr/bin/tilv") == ELF* ]] || fail "usr/bin/tilv is not an ELF binary"

tool=$root/usr/bin/tilv
cd "$scratch" || exit 1
out=$("$tool" 2>"$scratch/err")
status=$?
err=$(cat "$scratch/err")
[[ $status -eq 2 ]] || fail "packaged tilv without arguments: status $status, want 2"
[[ -z $out ]] || fail "packaged tilv without arguments printed [$out]"
[[ $err == "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]" ]] ||
    fail "packaged tilv without arguments: stderr [$err]"
[[ -z $(ls -A "$scratch" | grep -v -x -e out -e root -e err -e cpack.log) ]] ||
    fail "packaged tilv without arguments created a file"

((failures == 0)) && echo "package: $(basename "$deb") ok"
((failures == 0))
