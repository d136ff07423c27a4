#!/usr/bin/env bash
# Builds the Debian package into a scratch directory, checks its metadata and
# contents, unpacks it into a scratch root with dpkg -x, runs the packaged
# binary, and runs Debian's package checker, lintian, over it. A second
# package, packed for another maintainer, must pass lintian with no tag
# overridden. Without lintian (and without root or a network to install it)
# every other check still runs, and the test then reports itself skipped.
#
# usage: deb_test.sh <cpack> <build dir> <version> <source dir> <C++ runtime package>
#                    <maintainer> <built-in default maintainer>
set -u
cpack=$1 build=$2 version=$3 source=$4 cxx_runtime=$5 maintainer=$6 default_maintainer=$7
manual=$source/man/tilv.1
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Every tool run here (lintian, dpkg, cpack, ...) keeps its temporary files
# in the scratch directory, which goes with the test.
mkdir "$scratch/tmp" && export TMPDIR=$scratch/tmp

fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

for tool in dpkg-deb dpkg-shlibdeps file gzip; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
((failures == 0)) || exit 1

# pack_deb <out dir> [cpack arguments...]: packs into <out dir> and sets deb.
pack_deb() {
    local out=$1
    shift
    if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" "$@" >"$scratch/cpack.log" 2>&1; then
        cat "$scratch/cpack.log"
        fail "cpack -G DEB${*:+ $*} failed"
        exit 1
    fi
    local debs=("$out"/*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || {
        fail "expected one .deb, found: ${debs[*]}"
        exit 1
    }
    deb=${debs[0]}
}

pack_deb "$scratch/out"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tilv ]] || fail "Package is [$(field Package)]"
[[ $(field Maintainer) == "$maintainer" ]] || fail "Maintainer is [$(field Maintainer)], want $maintainer"
[[ $(field Version) == "$version" ]] || fail "Version is [$(field Version)], want $version"
# Filled in by dpkg-shlibdeps from the binary's libraries.
[[ $(field Depends) == *libc6* ]] || fail "Depends is [$(field Depends)]"
[[ $(field Depends) == *"$cxx_runtime"* ]] || fail "Depends is [$(field Depends)], want $cxx_runtime"

# The summary and the extended description, each line within 80 columns,
# the extended one as written in the source tree.
description=$(field Description)
summary=${description%%$'\n'*}
[[ -n $summary && ${#summary} -lt 80 ]] || fail "the summary is [$summary]"
while IFS= read -r line; do
    [[ ${#line} -lt 80 ]] || fail "a description line is 80 columns or more: [$line]"
done <<<"$description"
extended=$(tail -n +2 <<<"$description" | sed -e 's/^ //' -e 's/^\.$//')
[[ $extended == "$(cat "$source/packaging/description")" ]] ||
    fail "the extended description is not packaging/description: [$extended]"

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

# The copyright file as in the source tree, its licence the one of LICENSE.
copyright=$root/usr/share/doc/tilv/copyright
if [[ -f $copyright ]]; then
    cmp -s "$copyright" "$source/packaging/copyright" || fail "the packaged copyright differs"
    holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
    grep -qx "Copyright: $holder" "$copyright" || fail "copyright does not name [$holder]"
    # The stand-alone licence paragraph, unfolded.
    licence=$(awk '!/^ / { inside = 0 }
        inside { line = substr($0, 2); print (line == "." ? "" : line) }
        blank && $0 == "License: Expat" { inside = 1 }
        { blank = ($0 == "") }' "$copyright")
    [[ $licence == "$(sed -n '/^Permission/,$p' "$source/LICENSE")" ]] ||
        fail "the licence text in copyright is not the one in LICENSE"
else
    fail "the package lacks /usr/share/doc/tilv/copyright"
fi

# changelog_fault <changelog.gz> <maintainer>: what is wrong with it, if anything.
changelog_fault() {
    [[ -f $1 && $(file -b "$1") == gzip* ]] || {
        echo "no gzipped $1"
        return
    }
    local text
    text=$(gzip -dc "$1")
    [[ ${text%%$'\n'*} == "tilv ($version) "* ]] || echo "its first entry is not for $version"
    grep -q "^ -- $2  " <<<"$text" || echo "it is not signed by $2"
}
fault=$(changelog_fault "$root/usr/share/doc/tilv/changelog.gz" "$maintainer")
[[ -z $fault ]] || fail "changelog.gz: $fault"

tool=$root/usr/bin/tilv
cd "$scratch" || exit 1
out=$("$tool" 2>"$scratch/err")
status=$?
err=$(cat "$scratch/err")
[[ $status -eq 2 ]] || fail "packaged tilv without arguments: status $status, want 2"
[[ -z $out ]] || fail "packaged tilv without arguments printed [$out]"
[[ $err == "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]" ]] ||
    fail "packaged tilv without arguments: stderr [$err]"
[[ -z $(ls -A "$scratch" | grep -v -x -e out -e root -e err -e cpack.log -e tmp) ]] ||
    fail "packaged tilv without arguments created a file"
out=$("$tool" --versao 2>&1)
status=$?
[[ $status -eq 0 && $out == "tilv $version" ]] || fail "packaged tilv --versao: status $status, [$out]"
out=$("$tool" notas --help 2>&1)
status=$?
[[ $status -eq 0 && $out == "uso: tilv "* && $out == *"man tilv" ]] ||
    fail "packaged tilv notas --help: status $status, [$out]"
[[ ! -e notas.json ]] || fail "packaged tilv notas --help created notas.json"

# lintian: installed here when it is missing, by root only. Where apt-get
# cannot install it (no network, no package lists) the lintian checks are
# skipped with that reason, as when only root could install it.
lintian_missing="lintian is not installed, and only root may install it"
if ! command -v lintian >/dev/null && [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    install_lintian() { apt-get install -y -q --no-install-recommends lintian; }
    if ! { install_lintian || { apt-get update -q && install_lintian; }; } >"$scratch/apt.log" 2>&1
    then
        tail -n 5 "$scratch/apt.log"
        lintian_missing="lintian is not installed, and apt-get could not install it (offline?)"
    fi
fi

# run_lintian <deb> [tags to override]: no error and no warning; the
# informational tags are shown.
run_lintian() {
    local report status
    report=$(lintian --allow-root --fail-on error,warning --display-info \
        ${2:+--suppress-tags "$2"} "$1" 2>&1)
    status=$?
    [[ -z $report ]] || printf 'lintian %s:\n%s\n' "$(basename "$1")" "$report"
    [[ $status -eq 0 ]] || fail "lintian on $(basename "$1"): status $status"
    ! grep -q '^[EW]: ' <<<"$report" || fail "lintian on $(basename "$1"): errors or warnings"
}

if command -v lintian >/dev/null; then
    # The built-in maintainer's address (tilv@localhost) is a placeholder
    # until whoever packages tilv gives their own with -DTILV_MAINTAINER, so
    # lintian rightly calls its host bogus, in the Maintainer field and in
    # the changelog it signs. Those two tags alone, and for that default only.
    overridden=
    [[ $maintainer == "$default_maintainer" ]] &&
        overridden=bogus-mail-host,bogus-mail-host-in-debian-changelog
    run_lintian "$deb" "$overridden"

    # Packed for a real maintainer, the package needs no override at all.
    packager="Ana Exemplo <ana@example.org>"
    pack_deb "$scratch/other" -D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$packager"
    [[ $(field Maintainer) == "$packager" ]] || fail "repacked, Maintainer is [$(field Maintainer)]"
    mkdir "$scratch/other-root" && dpkg -x "$deb" "$scratch/other-root" || fail "dpkg -x failed"
    fault=$(changelog_fault "$scratch/other-root/usr/share/doc/tilv/changelog.gz" "$packager")
    [[ -z $fault ]] || fail "repacked, changelog.gz: $fault"
    run_lintian "$deb" ""
elif ((failures == 0)); then
    echo "SKIP $lintian_missing: every other check passed"
    exit 77
fi

((failures == 0)) && echo "package: $(basename "$deb") ok"
((failures == 0))
