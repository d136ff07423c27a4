#!/usr/bin/env bash
# Tries each small change of tests/mutations/changes.txt (or the file given)
# on a scratch copy of the source tree: applies it, builds the ci preset
# (warnings not taken as errors: a change may leave a name unused),
# runs the tests but the packaging and module-direction ones, and prints the
# changes that no test caught. Several changes go side by side, each in a
# copy of its own. Exits 1 when a change went uncaught or no longer applies.
#
#   bash tests/mutations/run.sh [changes file]
#   JOBS=4 BUILD_JOBS=4 TEST_JOBS=4 KEEP=1 bash tests/mutations/run.sh
#
# JOBS changes run at once (default 4), each building with BUILD_JOBS and
# testing with TEST_JOBS, each test stopped after TEST_TIMEOUT seconds (a
# change may make one hang); KEEP=1 keeps the scratch copies and their logs.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
changes=${1:-$top/tests/mutations/changes.txt}
parallel=${JOBS:-4}
build_jobs=${BUILD_JOBS:-4}
test_jobs=${TEST_JOBS:-4}
test_timeout=${TEST_TIMEOUT:-300}  # seconds a test may take: a change may make one hang
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tilv-mutations.XXXXXX")
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$scratch"' EXIT

# Splits the list into one directory per change: name, file, find, put.
perl -e '
  my ($list, $out) = @ARGV;
  open(my $in, "<", $list) or die "cannot read $list\n";
  my ($n, $part, %c) = (0, "");
  sub flush {
    return unless defined $c{name};
    $n++;
    my $dir = sprintf("%s/%03d", $out, $n);
    mkdir $dir or die;
    for my $k (qw(name file find put)) {
      die "change \"$c{name}\" has no $k\n" unless defined $c{$k};
      open(my $f, ">", "$dir/$k") or die;
      print $f $c{$k};
      close $f;
    }
    %c = ();
    $part = "";
  }
  while (my $line = <$in>) {
    if ($line =~ /^=== (.*)$/) { flush(); $c{name} = $1; next; }
    if (!defined $c{name}) { next; }
    if ($part eq "" && $line =~ /^#/) { next; }
    if ($line =~ /^file (\S+)$/ && $part eq "") { $c{file} = $1; next; }
    if ($line =~ /^--- (find|put)$/) { $part = $1; $c{$part} = ""; next; }
    if ($part ne "") { $c{$part} .= $line; }
  }
  flush();
' "$changes" "$scratch"

# Blank lines at the end of a block, and comments and blank lines after a
# blank line there, belong to no change.
for dir in "$scratch"/*/; do
  perl -0pi -e 's/\n\n+(#[^\n]*\n?|\n)*\z/\n/' "$dir/put"
done

# try <dir>: applies the change in <dir> to a fresh copy and writes its
# verdict to <dir>/verdict.
try() {
  local dir=$1 copy=$1/src
  mkdir "$copy"
  tar -C "$top" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
  if ! perl -0e '
      my ($file, $find_file, $put_file) = @ARGV;
      local $/;
      open(my $f, "<", $find_file) or die; my $find = <$f>;
      open($f, "<", $put_file) or die; my $put = <$f>;
      open($f, "<", $file) or die; my $text = <$f>;
      my $count = () = $text =~ /\Q$find\E/g;
      exit 3 if $count != 1;
      $text =~ s/\Q$find\E/$put/;
      open($f, ">", $file) or die; print $f $text;
    ' "$copy/$(cat "$dir/file")" "$dir/find" "$dir/put"; then
    echo "stale: the text is not found exactly once" >"$dir/verdict"
    return
  fi
  if ! (cd "$copy" && cmake --preset ci -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF && cmake --build --preset ci -j "$build_jobs") \
      >"$dir/build.log" 2>&1; then
    echo "does not build" >"$dir/verdict"
    return
  fi
  if (cd "$copy" && ctest --preset ci -j "$test_jobs" --timeout "$test_timeout" -E '^(Packaging\.|ModuleDirection$)') \
      >"$dir/test.log" 2>&1; then
    echo "NOT CAUGHT" >"$dir/verdict"
  else
    local failed
    failed=$(grep -E '^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)' \
             "$dir/test.log" | sed -E 's/^[[:space:]]*[0-9]+ - //; s/ \(.*//' | paste -sd ' ' -)
    echo "caught by ${failed:-the tests (see test.log)}" >"$dir/verdict"
  fi
  rm -rf "$copy/build"
}

started=$(date +%s)
for dir in "$scratch"/*/; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n || true
  done
  try "${dir%/}" &
done
wait

uncaught=0
for dir in "$scratch"/*/; do
  verdict=$(cat "$dir/verdict")
  printf '%-64s %s\n' "$(cat "$dir/name")" "$verdict"
  [[ $verdict == caught* ]] || uncaught=$((uncaught + 1))
done
echo "$(ls -d "$scratch"/*/ | wc -l) changes in $(($(date +%s) - started)) s;" \
  "$uncaught not caught or not applied"
[[ ${KEEP:-0} == 1 ]] && echo "scratch copies and logs: $scratch"
((uncaught == 0))
