#!/usr/bin/env bash
# Times the shell completions on a generated tree of 100,000 branches
# (fan-out 10, written in the tool's layout and order): for each shell on the
# machine, the completion of `tilv arvore --em=1.2.3.` (a narrow prefix,
# 110 ids) and of `tilv arvore --em=` (every id), each run in a fresh shell
# that has already read the completion file, so that the figure is the time
# from the request to the list the shell would show. The median and the
# slowest of the runs are printed, with the number of candidates.
#
# bash: the completion function called as readline calls it (bash-completion
# loaded when installed). zsh: the completion function with compadd standing
# in for the line editor's (it keeps the candidates that match what is typed,
# as compadd does); zsh's own sorting and listing are not counted. fish:
# `complete -C`, fish's own completion of the whole line.
#
# A second table, where tmux is installed, times what a user meets: each
# shell started interactively in a tmux window of 150 columns with the
# completion file loaded, the line typed, then from the Tab key to the
# first change of the screen (the list, or the shell's question whether to
# show it all), the screen read every few milliseconds.
#
# usage: bash bench/completion.sh [runs] [branches]     (defaults: 5, 100000)
# Environment:
#   COMPLETIONS=dir  the completion files to time (default: completion/)
#   BASELINE=dir     a second set of completion files (say, an older
#                    checkout's completion/), timed beside in every row; "x base"
#                    is the baseline's median over this one's
#   TMUX_ROWS=0      skips the table timed in tmux
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
branches="${2:-100000}"
completions="$(realpath "${COMPLETIONS:-completion}")"
baseline="${BASELINE:+$(realpath "$BASELINE")}"

stop() {
  printf 'bench: %s\n' "$@" >&2
  exit 1
}
for number in "$runs" "$branches"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || stop "not a positive number: $number" \
    "usage: bash bench/completion.sh [runs] [branches]"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The tree: ids numbered breadth-first with ten children a branch, written
# depth-first (parents before children, siblings in order), as the tool
# writes them.
awk -v count="$branches" 'BEGIN {
  words[0] = "mercado"; words[1] = "trabalho"; words[2] = "ligar para a Ana"
  words[3] = "relatório"; words[4] = "pão de queijo"; words[5] = "revisão"
  n = 0
  queue[0] = ""; head = 0; tail = 1
  while (n < count && head < tail) {
    parent = queue[head++]
    for (c = 1; c <= 10 && n < count; c++) {
      id = parent == "" ? c "" : parent "." c
      kids[parent] = kids[parent] " " id
      queue[tail++] = id
      n++
    }
  }
  printf "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"arvore\",\n  \"galhos\": [\n"
  written = 0
  depth = 0; stack[0] = kids[""]
  while (depth >= 0) {
    if (stack[depth] == "") { depth--; continue }
    split(stack[depth], first, " ")
    id = first[1]
    sub(/^ [^ ]*/, "", stack[depth])
    written++
    printf "    { \"id\": \"%s\", \"nome\": \"%s %d\" }%s\n", id, words[written % 6], written, written < n ? "," : ""
    if (id in kids) stack[++depth] = kids[id]
  }
  printf "  ],\n  \"recolhidos\": [\n  ]\n}\n"
}' >"$work/arvore.json"

# The drivers: each prints the milliseconds and the number of candidates.
cat >"$work/driver.bash" <<'EOF'
[ -r /usr/share/bash-completion/bash_completion ] && source /usr/share/bash-completion/bash_completion
source "$1/tilv"
cd "$2"
COMP_WORDS=(tilv arvore --em = "$3")
COMP_CWORD=4
COMP_LINE="tilv arvore --em=$3"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
start=$EPOCHREALTIME
_tilv tilv "$3" = 2>/dev/null
end=$EPOCHREALTIME
echo "$(((${end/./} - ${start/./}) / 1000)) ${#COMPREPLY[@]}"
EOF
cat >"$work/driver.zsh" <<'EOF'
zmodload zsh/datetime
fpath=($1 $fpath)
autoload -Uz _tilv
typeset -gi found
compadd() {
  local -a candidates
  while (( $# )); do
    case $1 in
      (-a) shift; candidates+=( ${(P)1} ) ;;
      (-[SJXVdPpoQ]) shift ;;
      (--) shift; candidates+=( "$@" ); break ;;
      (-*) ;;
      (*) candidates+=( "$1" ) ;;
    esac
    shift
  done
  found+=${#${(M)candidates:#${PREFIX}*}}
}
compset() { [[ $1 == -P ]] && { IPREFIX=${PREFIX%%=*}=; PREFIX=${PREFIX#*=} }; return 0 }
_wanted() { while [[ $1 == -* ]]; do shift; done; local -a expl; shift 3; "$@" }
cd $2
words=( tilv arvore --em=$3 )
CURRENT=3
PREFIX=--em=$3
IPREFIX=
start=$EPOCHREALTIME
_tilv
end=$EPOCHREALTIME
printf '%d %d\n' $(( (end - start) * 1000 )) $found
EOF
cat >"$work/driver.fish" <<'EOF'
set -g fish_complete_path
source $argv[1]/tilv.fish
cd $argv[2]
set -l start (date +%s%N)
set -l count (complete -C "tilv arvore --em=$argv[3]" | count)
set -l end (date +%s%N)
echo (math --scale=0 "($end - $start) / 1000000") $count
EOF

shells=()
for shell in bash zsh fish; do
  command -v "$shell" >/dev/null && shells+=("$shell")
done

# time_rows SHELL PREFIX DIR...: for each DIR, "median slowest candidates"
# over the runs, the DIRs run in turns so that a load on the machine falls on
# all alike.
time_rows() {
  local shell=$1 prefix=$2 i dir
  shift 2
  local -a command
  case $shell in
    bash) command=(bash --norc --noprofile "$work/driver.bash") ;;
    zsh) command=(zsh -f "$work/driver.zsh") ;;
    fish) command=(fish --no-config "$work/driver.fish") ;;
  esac
  for ((i = 0; i < runs; i++)); do
    local -i set=0
    for dir in "$@"; do
      echo "$set $("${command[@]}" "$dir" "$work" "$prefix")"
      set+=1
    done
  done | sort -k1,1n -k2,2n | awk '
    { t[$1, ++n[$1]] = $2; count[$1] = $3 }
    END {
      for (s = 0; s in n; s++)
        printf "%d %d %d ", t[s, int((n[s] + 1) / 2)], t[s, n[s]], count[s]
      printf "\n"
    }'
}

# print_table TIMER TITLE: one row a shell and prefix, from TIMER SHELL
# PREFIX DIR...
print_table() {
  local timer=$1 median slowest count base
  echo "$2"
  if [ -n "$baseline" ]; then
    printf '%-5s %-13s %8s %8s %10s %8s %8s\n' shell typed median slowest candidates base "x base"
  else
    printf '%-5s %-13s %8s %8s %10s\n' shell typed median slowest candidates
  fi
  for shell in "${shells[@]}"; do
    for prefix in 1.2.3. ''; do
      if [ -n "$baseline" ]; then
        read -r median slowest count base _ _ < <("$timer" "$shell" "$prefix" "$completions" "$baseline")
        printf '%-5s %-13s %8d %8d %10s %8d %8s\n' "$shell" "--em=$prefix" "$median" "$slowest" \
          "$count" "$base" "$(awk -v a="$base" -v b="$median" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')"
      else
        read -r median slowest count < <("$timer" "$shell" "$prefix" "$completions")
        printf '%-5s %-13s %8d %8d %10s\n' "$shell" "--em=$prefix" "$median" "$slowest" "$count"
      fi
    done
  done
}

# on_screen SHELL DIR PREFIX: milliseconds from the Tab key to the first
# change of the screen, in a new tmux session; "-" for the candidates, which
# the screen does not count.
on_screen() {
  local shell=$1 dir=$2 prefix=$3 session="tilv-bench-$$" setup before now start
  local home="$work/home"
  mkdir -p "$home"
  case $shell in
    bash) setup="source /usr/share/bash-completion/bash_completion 2>/dev/null; source '$dir/tilv'; bind 'set show-all-if-ambiguous on'; PS1='$ '" ;;
    zsh) setup="fpath=('$dir' \$fpath); autoload -Uz compinit && compinit -u -d '$work/zcompdump-$RANDOM'; PS1='%# '" ;;
    fish) setup="set -g fish_complete_path; source '$dir/tilv.fish'; function fish_prompt; echo '> '; end" ;;
  esac
  local -a command
  case $shell in
    bash) command=(bash --norc --noprofile -i) ;;
    zsh) command=(zsh -f -i) ;;
    fish) command=(fish --no-config -i) ;;
  esac
  tmux new-session -d -s "$session" -x 150 -y 45 -c "$work" \
    "env HOME='$home' XDG_CONFIG_HOME='$home/config' XDG_DATA_HOME='$home/data' ${command[*]}"
  sleep 1
  tmux send-keys -t "$session" "$setup" Enter
  sleep 1
  tmux send-keys -t "$session" C-l
  sleep 0.3
  tmux send-keys -t "$session" -l "tilv arvore --em=$prefix"
  sleep 0.5
  before=$(tmux capture-pane -t "$session" -p)
  start=$(date +%s%N)
  tmux send-keys -t "$session" Tab
  while now=$(tmux capture-pane -t "$session" -p) && [ "$now" = "$before" ]; do
    if (($(date +%s%N) - start > 120000000000)); then
      echo "bench: no list on screen after 120 s ($shell, --em=$prefix)" >&2
      break
    fi
  done
  echo "$((($(date +%s%N) - start) / 1000000)) -"
  tmux kill-session -t "$session"
}

# screen_rows SHELL PREFIX DIR...: as time_rows, timed on screen.
screen_rows() {
  local shell=$1 prefix=$2 i dir
  shift 2
  for ((i = 0; i < runs; i++)); do
    local -i set=0
    for dir in "$@"; do
      echo "$set $(on_screen "$shell" "$dir" "$prefix")"
      set+=1
    done
  done | sort -k1,1n -k2,2n | awk '
    { t[$1, ++n[$1]] = $2 }
    END {
      for (s = 0; s in n; s++)
        printf "%d %d - ", t[s, int((n[s] + 1) / 2)], t[s, n[s]]
      printf "\n"
    }'
}

print_table time_rows "completion on a tree of $branches branches, $runs runs each (milliseconds): the completion function"
if [ "${TMUX_ROWS:-1}" != 0 ] && command -v tmux >/dev/null; then
  echo
  print_table screen_rows "the same, in tmux from the Tab key to the list on screen (milliseconds)"
fi
