#!/usr/bin/env bash
# Long playback through SDL's dummy audio driver, which pulls at the pace of a real
# device: a song of several minutes plays in one process while its resident memory is
# sampled every second. The memory must stay flat once playback has settled, and the
# program must end by itself at the tune's end with exit code 0 (or, for the short run,
# fade out and exit 0 on an interrupt).
#
# Always: about ten seconds of playback, then Ctrl-C. With PENDULUM_LONG=1: a song of
# PENDULUM_LONG_SECONDS (default 240) played to its end.
set -euo pipefail
bin=$1
src=$2
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

long=${PENDULUM_LONG:-0}
if [ "$long" = 1 ]; then seconds=${PENDULUM_LONG_SECONDS:-240}; else seconds=30; fi

# A song of the given length: an arpeggio on MIDI channel 1, a bass line on channel 2 and
# notes with the sung text on channel 16, so that voices, channel strips, the global
# effects and the speech voice all stay busy.
python3 - "$work/long.mid" "$seconds" <<'PY'
import struct, sys
path, seconds = sys.argv[1], int(sys.argv[2])
def var(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F)); v >>= 7
    return bytes(out)
def track(events):
    events.sort(key=lambda e: e[0])
    body, last = b"", 0
    for tick, data in events:
        body += var(tick - last) + data; last = tick
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body
beats = seconds * 2  # 120 beats per minute, 96 ticks per beat
tempo = track([(0, b"\xff\x51\x03\x07\xa1\x20")])
arp, bass, voice = [], [], [(0, b"\xff\x20\x01\x0f"), (0, b"\xff\x05\x0f!DHAX_ !kwIH_k ")]
for b in range(beats):
    for k, key in enumerate((60, 64, 67, 72)):
        t = b * 96 + k * 24
        arp += [(t, bytes([0x90, key + (b // 8) % 3, 90])), (t + 20, bytes([0x80, key + (b // 8) % 3, 0]))]
    if b % 2 == 0:
        bass += [(b * 96, bytes([0x91, 36 + (b // 4) % 5, 100])), (b * 96 + 150, bytes([0x81, 36 + (b // 4) % 5, 0]))]
    if b % 4 == 0:
        voice += [(b * 96, bytes([0x9F, 57, 100])), (b * 96 + 200, bytes([0x8F, 57, 0]))]
with open(path, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 4, 96) + tempo + track(arp) + track(bass) + track(voice))
PY
"$bin" compile -q --midi "$work/long.mid" --patches "$src/data/examples/demo.bank" -o "$work/long.song" \
  || fail "the long song does not compile"

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

SDL_AUDIODRIVER=dummy "$bin" play --seed 3 "$work/long.song" </dev/null >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
began=$(date +%s)
samples=()
if [ "$long" = 1 ]; then limit=$((seconds + 30)); else limit=10; fi
for ((t = 1; t <= limit; t++)); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || break
  samples+=("$(rss "$pid")")
done
if [ "$long" != 1 ]; then
  kill -0 "$pid" 2>/dev/null || fail "play ended after ${#samples[@]} s of a ${seconds} s song: $(cat "$work/err.txt")"
  kill -INT "$pid"
fi
set +e
wait "$pid"
status=$?
set -e
pid=
elapsed=$(( $(date +%s) - began ))
[ "$status" -eq 0 ] || fail "play exited with $status: $(cat "$work/err.txt")"
[ -z "$(cat "$work/err.txt")" ] || fail "play printed: $(cat "$work/err.txt")"
# Flat memory: from the third second on (libraries, the device and the synthesizer's
# pages are in place by then) the resident set may move by page noise only.
n=${#samples[@]}
[ "$n" -ge 8 ] || fail "only $n memory samples"
base=${samples[2]}
max=$base
for s in "${samples[@]:2}"; do [ "$s" -gt "$max" ] && max=$s; done
echo "long_play: ${elapsed} s of playback, resident ${base} kB at 3 s, at most ${max} kB later, last ${samples[n-1]} kB"
[ "$max" -le $((base + 512)) ] || fail "resident memory grew from ${base} kB to ${max} kB"
if [ "$long" = 1 ]; then
  # The dummy driver sleeps whole milliseconds per buffer and so runs a few per cent fast;
  # the song still takes about its length, not a fraction or a multiple of it.
  [ "$elapsed" -ge $((seconds * 85 / 100)) ] && [ "$elapsed" -le $((seconds + 15)) ] \
    || fail "a ${seconds} s song played for ${elapsed} s"
fi
echo "long_play: all checks passed"
