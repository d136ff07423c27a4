#!/usr/bin/env bash
# Whole-process benchmark: times tilv on generated trees of 10,000, 100,000
# and 1,000,000 branches, each row beside three anchors timed in turns with it
# (hyperfine, one run of each per turn): `cp` of the file, a durable copy of it
# (`dd bs=4M conv=fsync`, on the disk that holds the project), and the least a
# rewrite must do (bench/least_rewrite.cpp: read the file, write it beside
# itself starting write-back behind each 4 MiB, sync, rename it over itself,
# sync the directory), with the peak
# resident memory (GNU time) as a multiple of the file size, the growth over
# the previous size, and the median processor time (user and system) of the
# timed runs. A 100-branch tree is timed against `cat` of its file. The whole
# table is printed twice: with every core, then with every command, anchors
# included, pinned to two cores; then the processor time of each row at the
# largest size, every core against two.
#
# Usage: bash bench/run.sh [runs] [sizes...]     (defaults: 5, 10000 100000 1000000)
# Environment:
#   BASELINE=/path/to/tilv  a second binary (say, an older build) timed beside
#                           this one in every row; "x base" is tilv over it
#   CORES=0,1               the cores of the pinned table; PINNED=0 skips it
#   PEER=1                  adds jq sorting the largest tree, the peer figure
#                           (about 15 s a run at 1,000,000 branches)
# Needs hyperfine, jq, GNU time and taskset; installs them with apt-get when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
project="$PWD"
runs="${1:-5}"
shift || true
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(10000 100000 1000000)
cores="${CORES:-0,1}"
baseline="${BASELINE:-}"

stop() {
  printf 'bench: %s\n' "$@" >&2
  exit 1
}

for number in "$runs" "${sizes[@]}"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || stop "not a positive number: $number" \
    "usage: bash bench/run.sh [runs] [sizes...]"
done
if [ -n "$baseline" ]; then
  if ! baseline="$(realpath "$baseline" 2>/dev/null)" || [ ! -x "$baseline" ]; then
    stop "BASELINE is not an executable file: ${BASELINE}"
  fi
fi

install_missing_tools() {
  local need=()
  command -v hyperfine >/dev/null || need+=(hyperfine)
  command -v jq >/dev/null || need+=(jq)
  [ -x /usr/bin/time ] || need+=(time)
  command -v taskset >/dev/null || need+=(util-linux)
  [ "${#need[@]}" -gt 0 ] || return 0
  local apt=(apt-get)
  [ "$(id -u)" -eq 0 ] || apt=(sudo apt-get)
  export DEBIAN_FRONTEND=noninteractive
  { "${apt[@]}" install -y -q "${need[@]}" ||
    { "${apt[@]}" update -q && "${apt[@]}" install -y -q "${need[@]}"; }; } >/dev/null 2>&1 ||
    stop "cannot install ${need[*]}; install them and run again"
}
install_missing_tools
if [ "${PINNED:-1}" != 0 ] && ! taskset -c "$cores" true 2>/dev/null; then
  stop "cannot pin to cores $cores: set CORES, or PINNED=0"
fi

build_log="$(mktemp)"
if ! { cmake --preset bench && cmake --build --preset bench --target tilv tilv_gen_tree tilv_least_rewrite; } \
  >"$build_log" 2>&1; then
  tail -n 30 "$build_log" >&2
  rm -f "$build_log"
  stop "the bench build failed"
fi
rm -f "$build_log"
tool="$project/build/bench/tilv"
gen="$project/build/bench/bench/tilv_gen_tree"
least="$project/build/bench/bench/tilv_least_rewrite"

# The durable copy measures the disk the trees live on, so they live inside
# the project's build directory: /tmp may be a tmpfs, where fsync costs nothing.
work="$(mktemp -d "$project/build/bench-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fstype="$(stat -f -c %T "$work")"
case "$fstype" in
  tmpfs | ramfs)
    echo "bench: warning: $work is on a $fstype; the durable copy measures memory, not a disk" >&2
    ;;
esac
tree="$work/arvore.json"
copy="$work/copia.json"
durable="$work/duravel.json"
anchor="$work/ancora.json"
pin=()

# shell_words WORDS...: WORDS as one line of bash, each quoted once.
shell_words() {
  local line
  printf -v line '%q ' "$@"
  printf '%s' "${line% }"
}

# generate COUNT OUTPUT [--shuffle]: a generated tree whose name is the
# working file's, so that naming the sorted one writes back the same bytes.
generate() {
  "$gen" "$1" "$tree" "${@:3}" || stop "tilv_gen_tree $1 failed"
  mv "$tree" "$2"
}

# check_once LABEL PREPARE COMMAND: runs COMMAND once after PREPARE and stops
# the whole run unless it exits with 0; leaves its peak resident KiB in
# $work/mem.
check_once() {
  bash -c "$2" || stop "preparing '$1' failed: $2"
  local status=0
  /usr/bin/time -f '%M' -o "$work/usage" bash -c "exec $3" >/dev/null 2>"$work/err" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    head -n 20 "$work/err" >&2
    stop "'$1' failed with status $status, so it is not timed:" "  $3"
  fi
  awk '{ print $1 }' "$work/usage" >"$work/mem"
}

# expect_file LABEL ORIGINAL change|same: stops unless the run that was just
# checked left the tree file changed (an edit) or byte for byte the same.
expect_file() {
  if cmp -s "$2" "$tree"; then
    [ "$3" = same ] || stop "'$1' left the tree unchanged: it measures no edit"
  else
    [ "$3" = change ] || stop "'$1' changed a saved tree that it should leave as it was"
  fi
}

# time_side_by_side TURNS PREPARE COMMAND ...: times the commands in turns,
# one run of each per turn, so that a burst of load on the shared machine falls
# on every figure of a row alike, and starts each turn one command further on,
# so that none always runs just after another's fsync. Leaves one object of
# seconds by command per turn in $work/turns, in the order of `timed`. The
# checking runs just before warmed the caches.
timed=()
time_side_by_side() {
  local count="$1"
  shift
  local pairs=()
  timed=()
  while [ "$#" -gt 0 ]; do
    pairs+=("$(shell_words --prepare "$(shell_words bash -c "$1")" "$2")")
    timed+=("$2")
    shift 2
  done
  : >"$work/turns"
  : >"$work/cpu_turns"
  local turn first i arguments
  for ((turn = 0; turn < count; turn++)); do
    arguments=()
    first=$((turn % ${#pairs[@]}))
    for ((i = 0; i < ${#pairs[@]}; i++)); do
      eval "arguments+=(${pairs[(first + i) % ${#pairs[@]}]})"
    done
    hyperfine --shell=none --style none --runs 1 --export-json "$work/h.json" \
      "${arguments[@]}" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; stop "hyperfine failed"; }
    jq -c '[.results[] | {(.command): .mean}] | add' "$work/h.json" >>"$work/turns"
    jq -c '[.results[] | {(.command): (.user + .system)}] | add' "$work/h.json" >>"$work/cpu_turns"
  done
}

# median_of N: the median seconds of the Nth command given to time_side_by_side.
median_of() {
  jq -s --arg c "${timed[$1]}" '[.[][$c]] | sort | (length / 2 | floor) as $h |
    if length % 2 == 1 then .[$h] else (.[$h - 1] + .[$h]) / 2 end' "$work/turns"
}

# median_cpu_of N: the median processor seconds (user and system) of the Nth
# command given to time_side_by_side.
median_cpu_of() {
  jq -s --arg c "${timed[$1]}" '[.[][$c]] | sort | (length / 2 | floor) as $h |
    if length % 2 == 1 then .[$h] else (.[$h - 1] + .[$h]) / 2 end' "$work/cpu_turns"
}

# spread_of N: the standard deviation of the Nth command in percent of its mean.
spread_of() {
  jq -s --arg c "${timed[$1]}" '[.[][$c]] | (add / length) as $m |
    (map((. - $m) * (. - $m)) | add / length | sqrt) * 100 / $m' "$work/turns"
}

# runs_for BRANCHES: more runs for smaller trees, whose runs are short and noisy.
runs_for() {
  if [ "$1" -ge 1000000 ]; then
    echo "$runs"
  elif [ "$1" -ge 100000 ]; then
    echo $((runs * 2))
  else
    echo $((runs * 4))
  fi
}

# Each row: label | file (sorted or shuffled) | what the run does to the file | options.
# `a` is in nine generated texts out of ten; the text of branch 1 holds an `a`.
rows=(
  "name only|sorted|same|"
  "--ag=x --em=1|sorted|change|--ag=x --em=1"
  "--dg=1|sorted|change|--dg=1"
  "--de=1 --para=9|sorted|change|--de=1 --para=9"
  "--podar=1|sorted|change|--podar=1"
  "--eg=y --em=1|sorted|change|--eg=y --em=1"
  "--em=1 --replace=[a][b]|sorted|change|--em=1 --replace=[a][b]"
  "--procurar=a|sorted|change|--procurar=a"
  "--recolher|sorted|change|--recolher"
  "--expandir|sorted|change|--expandir"
  "shuffled, name only|shuffled|change|"
)

declare -A previous_median
declare -A processor_seconds
previous_size=""

# measure_row TABLE SIZE ROW: checks, then times one row and prints it.
measure_row() {
  local table="$1" size="$2" label order effect options
  IFS='|' read -r label order effect options <<<"$3"
  local original="$work/original-$size-$order.json"
  local bytes
  bytes=$(stat -c %s "$original")
  local -a words
  read -r -a words <<<"$options"
  local prepare_tree prepare_copy prepare_durable prepare_anchor
  prepare_tree="$(shell_words cp "$original" "$tree") && $(shell_words sync "$tree")"
  prepare_copy="$(shell_words rm -f "$copy")"
  prepare_durable="$(shell_words rm -f "$durable")"
  prepare_anchor="$(shell_words cp "$original" "$anchor") && $(shell_words sync "$anchor")"
  local copy_command durable_command anchor_command tool_command base_command="" base_sum=""
  copy_command="$(shell_words "${pin[@]}" cp "$original" "$copy")"
  durable_command="$(shell_words "${pin[@]}" dd if="$original" of="$durable" bs=4M conv=fsync)"
  anchor_command="$(shell_words "${pin[@]}" "$least" "$anchor")"
  tool_command="$(shell_words "${pin[@]}" "$tool" --sa="$tree" "${words[@]}")"

  check_once "cp at $size" "$prepare_copy" "$copy_command"
  check_once "dd at $size" "$prepare_durable" "$durable_command"
  check_once "least rewrite at $size" "$prepare_anchor" "$anchor_command"
  if [ -n "$baseline" ]; then
    base_command="$(shell_words "${pin[@]}" "$baseline" --sa="$tree" "${words[@]}")"
    check_once "baseline $label at $size" "$prepare_tree" "$base_command"
    base_sum="$(md5sum <"$tree")"
  fi
  check_once "tilv $label at $size" "$prepare_tree" "$tool_command"
  local peak
  peak=$(cat "$work/mem")
  expect_file "tilv $label at $size" "$original" "$effect"
  if [ -n "$baseline" ] && [ "$(md5sum <"$tree")" != "$base_sum" ]; then
    echo "bench: note: '$label' at $size wrote other bytes than the baseline" >&2
  fi

  local commands=("$prepare_copy" "$copy_command" "$prepare_durable" "$durable_command"
    "$prepare_anchor" "$anchor_command" "$prepare_tree" "$tool_command")
  [ -z "$baseline" ] || commands+=("$prepare_tree" "$base_command")
  time_side_by_side "$(runs_for "$size")" "${commands[@]}"
  local copy_s durable_s anchor_s tool_s spread base_s=0
  copy_s=$(median_of 0)
  durable_s=$(median_of 1)
  anchor_s=$(median_of 2)
  tool_s=$(median_of 3)
  spread=$(spread_of 3)
  processor_seconds["$table|$size|$label"]=$(median_cpu_of 3)
  [ -z "$baseline" ] || base_s=$(median_of 4)
  local before=0
  [ -z "$previous_size" ] || before="${previous_median[$table|$previous_size|$label]:-0}"
  previous_median["$table|$size|$label"]="$tool_s"
  awk -v n="$size" -v l="$label" -v t="$tool_s" -v s="$spread" -v c="$copy_s" \
    -v d="$durable_s" -v a="$anchor_s" -v p="$peak" -v b="$bytes" -v g="$before" \
    -v base="$base_s" -v u="${processor_seconds["$table|$size|$label"]}" 'BEGIN {
      printf "%-8s %-24s %8.1f %4.0f %7.1f %7.1f %7.1f %6.1f %6.2f %6.2f %8.2f %7.0f", n, l, t*1000,
        s, c*1000, d*1000, a*1000, t/c, t/d, t/a, p*1024/b, u*1000
      if (g > 0) printf " %7.1f", t/g; else printf " %7s", "-"
      if (base > 0) printf " %8.1f %6.2f", base*1000, t/base
      printf "\n" }'
}

# measure_small_view: a view of a 100-branch tree against `cat` of its file.
measure_small_view() {
  local original="$work/original-100-sorted.json"
  local prepare_tree cat_command tool_command base_command=""
  prepare_tree="$(shell_words cp "$original" "$tree") && $(shell_words sync "$tree")"
  cat_command="$(shell_words "${pin[@]}" cat "$original")"
  tool_command="$(shell_words "${pin[@]}" "$tool" --sa="$tree")"
  check_once "cat at 100" "true" "$cat_command"
  check_once "tilv name only at 100" "$prepare_tree" "$tool_command"
  expect_file "tilv name only at 100" "$original" same
  local commands=("true" "$cat_command" "$prepare_tree" "$tool_command")
  if [ -n "$baseline" ]; then
    base_command="$(shell_words "${pin[@]}" "$baseline" --sa="$tree")"
    check_once "baseline name only at 100" "$prepare_tree" "$base_command"
    commands+=("$prepare_tree" "$base_command")
  fi
  time_side_by_side $((runs * 20)) "${commands[@]}"
  local cat_s tool_s base_s=0
  cat_s=$(median_of 0)
  tool_s=$(median_of 1)
  [ -z "$baseline" ] || base_s=$(median_of 2)
  awk -v c="$cat_s" -v t="$tool_s" -v base="$base_s" 'BEGIN {
    printf "100 branches, name only: tilv %.2f ms, cat %.2f ms, %.2f x cat", t*1000, c*1000, t/c
    if (base > 0) printf "; baseline %.2f ms, %.2f x base", base*1000, t/base
    printf "\n" }'
}

# print_table TABLE: every size and row, then the 100-branch view.
print_table() {
  previous_size=""
  printf '%-8s %-24s %8s %4s %7s %7s %7s %6s %6s %6s %8s %7s %7s' branches run "tilv ms" "±%" \
    "cp ms" "dd ms" "anc ms" "x cp" "x dd" "x anc" "mem x f" "cpu ms" growth
  [ -z "$baseline" ] || printf ' %8s %6s' "base ms" "x base"
  printf '\n'
  for size in "${sizes[@]}"; do
    for row in "${rows[@]}"; do
      measure_row "$1" "$size" "$row"
    done
    previous_size="$size"
  done
  measure_small_view
}

for size in 100 "${sizes[@]}"; do
  generate "$size" "$work/original-$size-sorted.json"
  [ "$size" -eq 100 ] || generate "$size" "$work/original-$size-shuffled.json" --shuffle
done

echo "tilv $tool"
[ -z "$baseline" ] || echo "baseline $baseline"
echo "$(date -u '+%F %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "trees in $work ($fstype, $(df -P "$work" | awk 'NR == 2 { print $1 }'))"
echo "median of $runs runs at 1,000,000 branches (2x at 100,000, 4x below, 20x at 100); ±% is tilv's" \
  "standard deviation over its mean; dd is 'dd bs=4M conv=fsync' of the same file;" \
  "anc is the least rewrite (tilv_least_rewrite) of the same file;" \
  "mem x f is of one checking run, cpu ms (user and system time) the median of the timed runs;" \
  "growth is over the previous size; x base is tilv over the baseline, pinned alike"
echo
echo "== every core =="
print_table all

if [ "${PINNED:-1}" != 0 ]; then
  pin=(taskset -c "$cores")
  echo
  echo "== every command pinned: taskset -c $cores =="
  print_table pinned
  pin=()
  largest="${sizes[${#sizes[@]}-1]}"
  echo
  echo "== processor time at $largest branches (median): every core, taskset -c $cores, ratio =="
  for row in "${rows[@]}"; do
    label="${row%%|*}"
    awk -v l="$label" -v a="${processor_seconds["all|$largest|$label"]}" \
      -v p="${processor_seconds["pinned|$largest|$label"]}" 'BEGIN {
        printf "%-24s %7.0f ms %7.0f ms %6.2f\n", l, a*1000, p*1000, (p > 0 ? a / p : 0) }'
  done
fi

if [ "${PEER:-0}" != 0 ]; then
  largest="${sizes[${#sizes[@]}-1]}"
  peer="$work/original-$largest-sorted.json"
  peer_command="$(shell_words jq '.galhos | sort_by(.id | split(".") | map(tonumber))' "$peer")"
  prepare_tree="$(shell_words cp "$peer" "$tree") && $(shell_words sync "$tree")"
  tool_command="$(shell_words "$tool" --sa="$tree")"
  check_once "jq" "true" "$peer_command"
  time_side_by_side 2 true "$peer_command" "$prepare_tree" "$tool_command"
  awk -v j="$(median_of 0)" -v t="$(median_of 1)" -v n="$largest" 'BEGIN {
    printf "\npeer: jq sorting %s branches %.1f ms; tilv naming the same tree %.1f ms (%.1fx faster)\n",
      n, j*1000, t*1000, j/t }'
fi
