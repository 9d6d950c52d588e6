#!/usr/bin/env bash
# Times `render` of two builds side by side, alternating them round by round so that a
# machine whose speed drifts weighs on both alike, with --threads 1, --threads 4 and the
# default thread choice. Prints per build, song and thread count the median and best wall
# time, their multiples of real time, and the median processor time.
#   bench/compare_renders.sh BEFORE AFTER ROUNDS [SONG ...]
# BEFORE and AFTER are pendulum executables. A SONG of "tune" (the default) is the built-in
# tune; build/pendulum_dense_song FILE writes the dense benchmark song as another.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BEFORE AFTER ROUNDS [SONG ...]" >&2; exit 2; }
before=$1 after=$2 rounds=$3
shift 3
songs=("${@:-tune}")
log=$(mktemp)
trap 'rm -f "$log" "$log.time"' EXIT
for ((i = 0; i < rounds; ++i)); do
  for side in before after; do
    bin=$before
    [ "$side" = after ] && bin=$after
    for song in "${songs[@]}"; do
      file=()
      [ "$song" = tune ] || file=("$song")
      for t in 1 4 default; do
        opt=()
        [ "$t" = default ] || opt=(--threads "$t")
        /usr/bin/time -f "%e %U %S" -o "$log.time" "$bin" render "${file[@]}" --seed 1 "${opt[@]}" \
          -o - -q >/dev/null 2>&1
        read -r wall user sys <"$log.time"
        echo "$side $i $(basename "$song") $t $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >>"$log"
      done
    done
  done
done
for song in "${songs[@]}"; do
  s=$(basename "$song")
  file=()
  [ "$song" = tune ] || file=("$song")
  ms=$("$after" info "${file[@]}" | awk '/^length:/ { print $3 }')
  echo "$s: $ms ms"
  for side in before after; do
    for t in 1 4 default; do
      walls=$(awk -v a="$side" -v b="$s" -v c="$t" '$1 == a && $3 == b && $4 == c { print $5 }' "$log" | sort -n)
      cpus=$(awk -v a="$side" -v b="$s" -v c="$t" '$1 == a && $3 == b && $4 == c { print $6 }' "$log" | sort -n)
      n=$(echo "$walls" | wc -l)
      mid=$(((n + 1) / 2))
      median=$(echo "$walls" | sed -n "${mid}p") best=$(echo "$walls" | head -1)
      awk -v side="$side" -v t="$t" -v n="$n" -v m="$median" -v b="$best" -v c="$(echo "$cpus" | sed -n "${mid}p")" \
        -v ms="$ms" 'BEGIN {
          printf "  %-6s threads %-7s n=%-3d wall median %6.3f s (%5.1fx), best %6.3f s (%5.1fx), processor median %6.2f s\n",
                 side, t, n, m, ms / 1000 / m, b, ms / 1000 / b, c }'
    done
  done
done
