#!/usr/bin/env bash
# Tries each small change of tests/mutations/changes.txt (or the file given)
# on a scratch copy of the source tree and says which test caught it.
#
#   bash tests/mutations/run.sh [changes file]
#   JOBS=3 BUILD_JOBS=4 TEST_JOBS=4 ONLY='lock|ring' KEEP=1 bash tests/mutations/run.sh
#
# First the unchanged tree is built and every test run: a test that fails
# there would pass any change off as caught, so the run stops and names it.
# Then each change is applied to a copy of its own (JOBS at once, each
# building with BUILD_JOBS and testing with TEST_JOBS), built with warnings
# not taken as errors (a change may leave a name unused) and tested: all
# but the packaging tests and the module-direction check, and the packaging
# tests too for a change to the completion scripts or the manual.
#
# A change is caught when a test fails by an assertion or a wrong status
# (a crash is named as such). A change whose tests only ran out of time is
# a hang, not caught: every wait in a test has a deadline of its own, so a
# hang is a wait the tests do not bound. A change that does not build, or
# whose text no longer stands exactly once in its file, is not caught
# either. Each test may take TEST_TIMEOUT seconds (150: past the tests' own
# deadlines, so that those fail first), each change's whole test run
# ROW_TIMEOUT (900). ONLY keeps the changes whose name matches an extended
# regular expression, for trying a few while writing them; KEEP=1 keeps the
# copies and their logs. Interrupted, the run stops its changes
# and still prints what it has. Exits 0 when every change was caught, 1
# when one was not, 2 when the unchanged tree fails.
set -uo pipefail
# The whole script is read before any of it runs (the braces end at the
# last line), so that editing it meanwhile cannot change a run under way.
{

top=$(cd "$(dirname "$0")/../.." && pwd)
changes=${1:-$top/tests/mutations/changes.txt}
parallel=${JOBS:-4}
build_jobs=${BUILD_JOBS:-4}
test_jobs=${TEST_JOBS:-4}
test_timeout=${TEST_TIMEOUT:-150}
row_timeout=${ROW_TIMEOUT:-900}
only=${ONLY:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tilv-mutations.XXXXXX")
started=$(date +%s)

# Splits the list into one directory per change: name, file, find, put.
perl -e '
  my ($list, $out, $only) = @ARGV;
  open(my $in, "<", $list) or die "cannot read $list\n";
  my ($n, $part, %c) = (0, "");
  sub flush {
    return unless defined $c{name};
    $n++;
    if ($only eq "" || $c{name} =~ /$only/) {
      my $dir = sprintf("%s/%03d", $out, $n);
      mkdir $dir or die;
      for my $k (qw(name file find put)) {
        die "change \"$c{name}\" has no $k\n" unless defined $c{$k};
        open(my $f, ">", "$dir/$k") or die;
        print $f $c{$k};
        close $f;
      }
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
' "$changes" "$scratch" "$only" || exit 2
rows=("$scratch"/[0-9]*/)
if [[ ! -d ${rows[0]} ]]; then
  echo "no change to try${only:+ matches $only}"
  exit 2
fi

# Blank lines at the end of a block, and comments and blank lines after a
# blank line there, belong to no change.
for dir in "${rows[@]}"; do
  perl -0pi -e 's/\n\n+(#[^\n]*\n?|\n)*\z/\n/' "$dir/put"
done

# The tree as it stands when the run starts, which every copy is made
# from: edits made to the checkout while the changes run reach none of them.
snapshot=$scratch/tree
mkdir "$snapshot"
tar -C "$top" --exclude=./build --exclude=./.git -cf - . | tar -C "$snapshot" -xf -

copy_tree() {
  cp -a "$snapshot" "$1"
}

build_in() {
  (cd "$1" && cmake --preset ci -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF &&
    cmake --build --preset ci -j "$build_jobs")
}

# test_in <copy> <log> <with packaging>: the tests of the copy; the status
# is ctest's, or 124 when the whole run passed ROW_TIMEOUT.
test_in() {
  local exclude='^(Packaging\.|ModuleDirection$)'
  [[ $3 == yes ]] && exclude='^ModuleDirection$'
  (cd "$1" && timeout -k 10 "$row_timeout" \
    ctest --preset ci -j "$test_jobs" --timeout "$test_timeout" -E "$exclude") >"$2" 2>&1
}

# The tests a ctest log lists as not passed, whose reason in brackets
# matches the extended regular expression given: Failed (an assertion or a
# wrong status), Timeout, SEGFAULT, Subprocess aborted, ...
tests_listed() {
  sed -n '/^The following tests FAILED:/,$p' "$1" |
    grep -E "^[[:space:]]*[0-9]+ - .* \\(($2)\\)\$" |
    sed -E 's/^[[:space:]]*[0-9]+ - //' | paste -sd ' ' -
}

# try <dir>: applies the change in <dir> to a fresh copy and writes its
# verdict to <dir>/verdict.
try() {
  local dir=$1 copy=$1/src file
  file=$(cat "$dir/file")
  copy_tree "$copy"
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
    ' "$copy/$file" "$dir/find" "$dir/put"; then
    echo "stale: the text is not found exactly once" >"$dir/verdict"
    return
  fi
  if ! build_in "$copy" >"$dir/build.log" 2>&1; then
    echo "does not build (see build.log)" >"$dir/verdict"
    return
  fi
  local packaging=no
  [[ $file == completion/* || $file == man/* ]] && packaging=yes
  test_in "$copy" "$dir/test.log" "$packaging"
  local status=$? caught hung
  # Anything a test ended by but a time-out: a failed assertion or status
  # (Failed), or a crash (SEGFAULT, Subprocess aborted, ...), named.
  caught=$(tests_listed "$dir/test.log" 'Failed|SEGFAULT|ILLEGAL|INTERRUPT|NUMERICAL|BUS|OTHER_FAULT|Subprocess aborted|Child aborted|Exception[^)]*')
  hung=$(tests_listed "$dir/test.log" 'Timeout')
  if [[ -n $caught ]]; then
    echo "caught by $caught${hung:+; timed out: $hung}" >"$dir/verdict"
  elif [[ -n $hung ]]; then
    echo "HANG: nothing failed, timed out: $hung" >"$dir/verdict"
  elif ((status == 124)); then
    echo "HANG: the tests ran past ${row_timeout} s" >"$dir/verdict"
  elif ((status == 0)); then
    echo "NOT CAUGHT" >"$dir/verdict"
  else
    echo "unclear: ctest ended with $status and named no test (see test.log)" >"$dir/verdict"
  fi
  rm -rf "$copy/build"
}

summary() {
  local uncaught=0 hung=0 done=0 verdict
  for dir in "${rows[@]}"; do
    if [[ -f $dir/verdict ]]; then
      verdict=$(cat "$dir/verdict")
      done=$((done + 1))
    else
      verdict="not finished"
    fi
    printf '%-72s %s\n' "$(cat "$dir/name")" "$verdict"
    [[ $verdict == caught* ]] || uncaught=$((uncaught + 1))
    [[ $verdict == HANG* ]] && hung=$((hung + 1))
  done
  echo "${#rows[@]} changes, $done tried, in $(($(date +%s) - started)) s;" \
    "$uncaught not caught (of which $hung hung)"
  if [[ ${KEEP:-0} == 1 ]]; then
    echo "scratch copies and logs: $scratch"
  else
    rm -rf "$scratch"
  fi
  ((uncaught == 0))
}

# Each change runs as a job of its own process group (set -m), so that an
# interrupt can stop it with everything it started.
interrupted() {
  trap - INT TERM
  echo
  echo "interrupted: stopping the changes under way"
  for job in $(jobs -p); do
    kill -TERM -- "-$job" 2>/dev/null
  done
  wait
  summary
  exit 130
}
trap interrupted INT TERM

echo "== the unchanged tree"
base=$scratch/base
copy_tree "$base"
if ! build_in "$base" >"$scratch/base.log" 2>&1; then
  tail -n 30 "$scratch/base.log"
  echo "the unchanged tree does not build: no change tried"
  [[ ${KEEP:-0} == 1 ]] || rm -rf "$scratch"
  exit 2
fi
test_in "$base" "$scratch/base-test.log" yes
base_status=$?
if ((base_status != 0)); then
  failing=$(tests_listed "$scratch/base-test.log" '.*')
  echo "the unchanged tree fails its tests: ${failing:-ctest ended with $base_status}"
  echo "no change tried: fix those first (log: $scratch/base-test.log)"
  KEEP=1
  exit 2
fi
skipped=$(grep -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)' "$scratch/base-test.log" |
  sed -E 's/^[[:space:]]*[0-9]+ - //; s/ \(Skipped\)//' | paste -sd ' ' -)
echo "every test passes$([[ -n $skipped ]] && echo "; skipped here: $skipped")"
rm -rf "$base"

echo "== ${#rows[@]} changes, $parallel at a time"
set -m
for dir in "${rows[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n
  done
  try "${dir%/}" &
done
wait
set +m
trap - INT TERM
summary
exit
}
