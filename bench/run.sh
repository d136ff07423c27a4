#!/usr/bin/env bash
# Whole-process benchmark: times tilv on generated trees of 10,000, 100,000
# and 1,000,000 branches against cp of the same file, and jq sorting the same
# branches once as a peer. Usage: bash bench/run.sh [runs] [sizes...]
# Needs hyperfine, jq and GNU time; installs them with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
shift || true
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(10000 100000 1000000)

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v jq >/dev/null || need+=(jq)
[ -x /usr/bin/time ] || need+=(time)
if [ "${#need[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
tool="$PWD/build/bench/tilv"
gen="$PWD/build/bench/bench/tilv_gen_tree"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# median_seconds COMMAND PREPARE: the median wall time of COMMAND over $runs runs.
median_seconds() {
  hyperfine --style none --runs "$runs" --warmup 1 --prepare "$2" --export-json "$work/h.json" \
    "$1" >/dev/null 2>&1
  jq '.results[0].median' "$work/h.json"
}

# peak_kib COMMAND PREPARE: the peak resident memory of one run of COMMAND.
peak_kib() {
  bash -c "$2"
  /usr/bin/time -f '%M' -o "$work/mem" bash -c "exec $1" >/dev/null 2>&1 || true
  cat "$work/mem"
}

scenarios=(
  "só o nome|"
  "--ag=x --em=1|--ag=x --em=1"
  "--dg=1|--dg=1"
  "--de=1 --para=9|--de=1 --para=9"
  "--podar=1|--podar=1"
  "--procurar=a|--procurar=a"
  "--recolher|--recolher"
  "--expandir|--expandir"
)

printf '%-9s %-9s %-18s %10s %10s %8s %10s\n' branches order run "tilv ms" "cp ms" "x cp" "mem x file"
for size in "${sizes[@]}"; do
  for order in sorted shuffled; do
    original="$work/original-$size-$order.json"
    flag=""
    [ "$order" = shuffled ] && flag="--shuffle"
    "$gen" "$size" "$original" $flag
    bytes=$(stat -c %s "$original")
    tree="$work/arvore.json"
    copy="$work/copia.json"
    cp_median=$(median_seconds "cp $original $copy" "rm -f $copy")
    for scenario in "${scenarios[@]}"; do
      label="${scenario%%|*}"
      arguments="${scenario#*|}"
      [ "$order" = shuffled ] && [ "$label" != "só o nome" ] && continue
      command="$tool --sa=$tree $arguments"
      prepare="cp $original $tree"
      median=$(median_seconds "$command >/dev/null" "$prepare")
      peak=$(peak_kib "$command" "$prepare")
      awk -v n="$size" -v o="$order" -v l="$label" -v m="$median" -v c="$cp_median" \
        -v p="$peak" -v b="$bytes" 'BEGIN {
          printf "%-9s %-9s %-18s %10.1f %10.1f %8.1f %10.2f\n", n, o, l, m*1000, c*1000, m/c, p*1024/b }'
    done
  done
done

largest="${sizes[${#sizes[@]}-1]}"
peer="$work/original-$largest-sorted.json"
jq_median=$(median_seconds "jq '.galhos | sort_by(.id | split(\".\") | map(tonumber))' $peer" "true")
tool_median=$(median_seconds "$tool --sa=$work/arvore.json" "cp $peer $work/arvore.json")
awk -v j="$jq_median" -v t="$tool_median" -v n="$largest" 'BEGIN {
  printf "\npeer: jq sorting %s branches %.1f ms; tilv naming the same tree %.1f ms (%.1fx faster)\n", n, j*1000, t*1000, j/t }'
