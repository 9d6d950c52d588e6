#!/usr/bin/env bash
# The default thread choice on a busy machine: a busy loop on every processor, then `render`
# of the built-in tune (or SONG) with the default choice and with --threads 1, alternately,
# for ROUNDS rounds. Prints wall and processor time per round and the medians.
#   bench/busy_render.sh PENDULUM ROUNDS [SONG]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PENDULUM ROUNDS [SONG]" >&2; exit 2; }
bin=$1 rounds=$2
file=("${@:3}")
loops=()
trap 'kill "${loops[@]}" 2>/dev/null || true' EXIT
for ((i = 0; i < $(nproc); ++i)); do
  (while :; do :; done) &
  loops+=($!)
done
sleep 2
log=$(mktemp)
for ((i = 0; i < rounds; ++i)); do
  for t in default 1; do
    opt=()
    [ "$t" = default ] || opt=(--threads "$t")
    /usr/bin/time -f "$t %e %U %S" -o "$log.time" "$bin" render "${file[@]}" --seed 1 "${opt[@]}" -o - -q >/dev/null 2>&1
    read -r what wall user sys <"$log.time"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    echo "round $i threads $what: wall $wall s, processor $cpu s"
    echo "$what $wall $cpu" >>"$log"
  done
done
for t in default 1; do
  awk -v t="$t" '$1 == t { print $2, $3 }' "$log" | sort -n | awk -v t="$t" '
    { w[NR] = $1; c[NR] = $2 }
    END { printf "threads %-7s wall median %.2f s, best %.2f s\n", t, w[int((NR + 1) / 2)], w[1] }'
  awk -v t="$t" '$1 == t { print $3 }' "$log" | sort -n | awk -v t="$t" '
    { c[NR] = $1 } END { printf "threads %-7s processor median %.2f s\n", t, c[int((NR + 1) / 2)] }'
done
rm -f "$log" "$log.time"
