#!/usr/bin/env bash
# The processor share of live playback: `play` of the built-in tune (or SONG) on SDL's dummy
# output, in a pseudo-terminal so that its display draws, measured over SECONDS once the
# first three have passed, as a percentage of one core, in all and per thread. With
# --start the playback begins MS milliseconds into the song. The tune's first minute is
# lighter than the rest: 240 seconds cover nearly all of it.
#   bench/live_cpu.sh [--start MS] PENDULUM SECONDS [SONG]
set -euo pipefail
start=0
if [ "${1:-}" = --start ]; then
  [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { echo "$0: --start wants milliseconds" >&2; exit 2; }
  start=$2
  shift 2
fi
[ $# -ge 2 ] || { echo "usage: $0 [--start MS] PENDULUM SECONDS [SONG]" >&2; exit 2; }
bin=$(realpath "$1") seconds=$2 song=${3:-}
command -v script >/dev/null || { echo "$0: script (bsdutils) is needed" >&2; exit 2; }
command=$(printf '%q play --start %q' "$bin" "$start")
[ -z "$song" ] || command+=" $(printf '%q' "$song")"
SDL_AUDIODRIVER=dummy script -qfc "$command" /dev/null >/dev/null 2>&1 &
wrapper=$!
sleep 3
pid=$(pgrep -n -f "^$bin play") || { echo "$0: the player did not start" >&2; kill "$wrapper"; exit 1; }
# Thread id, name and nanoseconds on a processor, for every thread of the player.
snapshot() {
  for t in /proc/"$pid"/task/*; do
    echo "$(basename "$t") $(cat "$t"/comm) $(cut -d' ' -f1 "$t"/schedstat)"
  done
}
a=$(snapshot) t0=$(date +%s%N)
sleep "$seconds"
b=$(snapshot) t1=$(date +%s%N)
kill "$pid" 2>/dev/null || true
wait "$wrapper" 2>/dev/null || true
awk -v span=$((t1 - t0)) -v first="$a" '
  BEGIN { n = split(first, lines, "\n"); for (i = 1; i <= n; ++i) { split(lines[i], f, " "); before[f[1]] = f[3] } }
  { used = $3 - before[$1]; total += used; parts = parts sprintf(", %s %.3f %%", $2, 100 * used / span) }
  END { printf "%.3f %% of one core over %.1f s%s\n", 100 * total / span, span / 1e9, parts }' <<<"$b"
