#!/usr/bin/env bash
# Every example in data/examples compiles from its sources (MIDI file and patch bank) and
# renders audibly, below full scale.
set -euo pipefail
bin=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check_render() {
  local name=$1 song=$2
  "$bin" render -q --seed 1 -o "$work/$name.wav" "$song" || fail "$name: render"
  python3 - "$work/$name.wav" "$name" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
data = w.readframes(w.getnframes())
samples = struct.unpack('<%dh' % (len(data) // 2), data)
peak = max(abs(s) for s in samples)
rms = math.sqrt(sum(s * s for s in samples) / len(samples)) / 32767.0
db = 20 * math.log10(rms) if rms > 0 else -999
assert peak < 32767, '%s: a sample reaches full scale' % sys.argv[2]
assert db > -40, '%s: too quiet to hear (%.1f dB)' % (sys.argv[2], db)
print('%s: rms %.1f dB, peak %d' % (sys.argv[2], db, peak))
PY
}

count=0
for dir in "$src"/data/examples/*/; do
  name=$(basename "$dir")
  mid="$dir$name.mid"
  bank="$dir$name.bank"
  [ -f "$mid" ] && [ -f "$bank" ] || continue
  "$bin" compile --midi "$mid" --patches "$bank" -o "$work/$name.song" > /dev/null 2>"$work/err" ||
    fail "$name: compile: $(cat "$work/err")"
  check_render "$name" "$work/$name.song"
  count=$((count + 1))
done
[ "$count" -ge 5 ] || fail "only $count examples found"
"$bin" compile --midi "$src/data/examples/demo.mid" --patches "$src/data/examples/demo.bank" -o "$work/demo.song" > /dev/null
check_render demo "$work/demo.song"
# The speech example holds its text.
"$bin" info "$work/speech.song" | grep -q 'DHAX_ !kwIH_k' || fail "the speech example has no text"
echo "examples: all $count compile and render"
